// The built tq against names, files and inputs chosen to break it: dot
// segments that would change a request's target, device nodes and links
// where a file was expected, endless inputs, broken manifests holding
// secrets, bad refresh answers and leftover locks. Device nodes are private
// ones made with mknod in a temporary folder, never a system device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/json/json.h"
#include "lib/yaml/yaml.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing::hostile_input {
namespace {

using platform::PlatformServer;
namespace fs = std::filesystem;

// Marker that tests put where a secret would be and that ExpectNoSecret then looks for in the
// output. It is unusual enough that a match means the input was echoed.
constexpr std::string_view kPlanted = "PLANTED-s3cr3t-Zq9";

// A file that is missing or cannot be opened gives an empty string, so callers that must tell it
// from an empty file need a check of their own.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders and replaces the old content. The temporary stream closes at the
// end of the statement, so the text is on its way to the file before tq is started.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A cluster in workspace demo, whose objects carry the namespace ws-demo. The kubeconfig tests
// look for c1 in the written file as "demo.c1".
json::Value Cluster(const std::string& name) {
  return {{"apiVersion", "compute.corvane.io/v2beta1"},
          {"kind", "Cluster"},
          {"metadata", {{"name", name}, {"namespace", "ws-demo"}}},
          {"spec", {{"kind", "EKS"}}},
          {"status", {{"status", "Success"}, {"authProxyEndpoint", "127.0.0.1:1"}}}};
}

// Fixture with a private home, configuration and server for each test. The configuration starts
// with a plain token for user "local"; SignIn adds the profile p1 with an identity that can be
// refreshed, and ExpireToken then ages its token so that the next command has to refresh it. Tests
// judge a command by its output, by the files it leaves and by the requests the server recorded.
class HostileInputE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-hostile-input"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    // Keeps ~/.kube/config inside the temporary folder, away from the home of whoever runs the
    // tests.
    home_ = dir_->Path() + "/home";
    fs::create_directories(home_);
    config_ = dir_->Path() + "/tessary";
    platform::Options opts;
    opts.tokens = {"good-token"};
    // The account that SignIn and the password test log in with.
    opts.users = {{"alice", "secret", {"demo"}}};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    json::Value ws{{"apiVersion", "org.corvane.io/v2beta1"},
                   {"kind", "Workspace"},
                   {"metadata", {{"name", "demo"}}}};
    json::Value cm{{"apiVersion", "v1"},
                   {"kind", "ConfigMap"},
                   {"metadata", {{"name", "cm"}, {"namespace", "ws-demo"}}},
                   {"data", {{"a", "b"}}}};
    TQ_ASSERT_OK(server_->Seed(json::Value{{"items", {ws, cm, Cluster("c1")}}}.dump()));
    WriteFile(config_,
              "users:\n  local:\n    token: good-token\ncurrent-profile: local\n"
              "profiles:\n  local:\n    user: local\n    server: local\n"
              "    workspace: demo\nservers:\n  local:\n    server: " +
                  server_->Url() + "\nversion: v2.3.2\n");
  }

  // Fills in the configuration and home only where the caller left them empty, but sets the
  // arguments and the timeout in any case. The timeout keeps an endless input from hanging the
  // test. Run only reads the fixture's members, which lets ConcurrentCommandsRefreshOnce call it
  // from several threads.
  RunResult Run(std::vector<std::string> args, RunOptions o = {}) {
    o.args = std::move(args);
    if (o.config.empty()) o.config = config_;
    if (o.home.empty()) o.home = home_;
    o.timeout = std::chrono::seconds(120);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Runs `script` with sh; "$TQ" in it is the built tq.
  RunResult Shell(const std::string& script, RunOptions o = {}) {
    // The exit code is that of the shell, and for a pipeline this is its last command. Scripts
    // therefore put tq at the end of the pipe.
    o.binary = "/bin/sh";
    o.env.push_back({"TQ", TqBinaryPath()});
    return Run({"-c", script}, std::move(o));
  }

  // A private character device with the numbers of the null or zero device.
  std::string Device(const std::string& name, unsigned minor) {
    std::string path = dir_->Path() + "/" + name;
    // Making a device node needs a privilege the test may not have. An empty path tells the caller
    // to skip.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return "";
    return path;
  }

  // lstat does not follow links, so a link put in the place of the device does not count as one.
  static bool IsCharDevice(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  }

  // A password login of "alice": the configuration then holds an identity.
  void SignIn() {
    // A failed assertion here leaves only this helper, and the calling test goes on.
    auto r = Run({"login", "p1", "-a", server_->Url(), "-u", "alice", "-p", "secret"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Turns the YAML configuration into JSON for lookups. A file that cannot be converted or parsed
  // gives a default value.
  json::Value ConfigDoc() {
    auto j = yaml::YAMLToJSON(ReadFile(config_));
    if (!j) return json::Value();
    auto v = json::Parse(*j);
    return v ? *v : json::Value();
  }

  // Replaces the stored identity token of "p1" by one that has expired.
  std::string ExpireToken() {
    // Needs SignIn first, since it looks up p1's token. The new token comes from the same server
    // with a lifetime of minus one hour, so its age is what is wrong with it. Replacing it in the
    // text leaves the rest of the file, including the refresh token, as tq wrote it.
    std::string text = ReadFile(config_);
    std::string token = ConfigDoc()["users"]["p1"]["identity"]["token"].get<std::string>();
    std::string expired = server_->IssueToken("alice", -std::chrono::hours(1));
    text.replace(text.find(token), token.size(), expired);
    WriteFile(config_, text);
    return expired;
  }

  // Counts requests since the last ClearRequests. The path is the full one with /api/v1alpha1/,
  // unlike the path of a Fault.
  size_t Count(std::string_view method, std::string_view path) {
    size_t n = 0;
    for (const auto& r : server_->Requests()) n += r.method == method && r.path == path;
    return n;
  }

  static void ExpectNoSecret(const RunResult& r, std::string_view what) {
    // The message is cut to 2000 bytes, because some of these inputs can lead to very large
    // output.
    EXPECT_EQ(r.out.find(kPlanted), std::string::npos) << what << ": " << r.out.substr(0, 2000);
    EXPECT_EQ(r.err.find(kPlanted), std::string::npos) << what << ": " << r.err.substr(0, 2000);
  }

  std::unique_ptr<TempDir> dir_;
  std::string home_;
  std::string config_;
  std::unique_ptr<PlatformServer> server_;
};

// In a URL a last segment ".." removes the one before it: workspaces/demo/configmaps/.. would mean
// workspaces/demo/, so deleting a configmap could hit the whole workspace. Names that are "." or
// ".." must be refused on every way into a path: a manifest, an argument and -w.
TEST_F(HostileInputE2E, DotSegmentsNeverReachTheServer) {
  for (const char* name : {"..", "."}) {
    WriteFile(dir_->Path() + "/cm.yaml",
              std::string("apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: \"") + name +
                  "\"\ndata:\n  a: b\n");
    const std::vector<std::vector<std::string>> cases = {
        {"delete", "-f", dir_->Path() + "/cm.yaml", "-w", "demo"},
        {"apply", "-f", dir_->Path() + "/cm.yaml", "-w", "demo"},
        {"delete", "configmap", name, "-w", "demo"},
        {"get", "configmap", name, "-w", "demo"},
        {"edit", "configmap", name, "-w", "demo"},
        {"delete", "cluster", name, "-w", "demo", "--confirm"},
        {"get", "configmaps", "-w", name},
        {"get", "workspace", name},
    };
    for (const auto& args : cases) {
      server_->ClearRequests();
      RunOptions o;
      // The command "true" exits at once, so an edit that got past the name check would not wait
      // for input.
      o.env = {{"EDITOR", "true"}};
      auto r = Run(args, o);
      std::string what = std::string(name) + " " + args[0] + " " + args[1] + " " + args[2];
      EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.out << r.err;
      // delete -f reports each document on its line, then fails.
      EXPECT_NE((r.out + r.err).find(std::string("may not be '") + name + "'"), std::string::npos)
          << what << ": " << r.out << r.err;
      EXPECT_EQ(r.out.find("deleted"), std::string::npos) << what;
      // Some commands may send other requests before they fail, so the list need not be empty.
      // What counts is that there is no DELETE and no dot segment, at the end or inside a path.
      for (const auto& req : server_->Requests()) {
        EXPECT_NE(req.method, "DELETE") << what << ": " << req.path;
        EXPECT_FALSE(req.path.ends_with("/.") || req.path.ends_with("/..") ||
                     req.path.find("/./") != std::string::npos ||
                     req.path.find("/../") != std::string::npos)
            << what << ": " << req.path;
      }
    }
  }
  // An empty name is refused as well, before any request.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"get", "configmap", "", "-w", "demo"},
                                             {"delete", "configmap", "", "-w", "demo"},
                                             {"edit", "configmap", "", "-w", "demo"}}) {
    server_->ClearRequests();
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.out;
    EXPECT_EQ(r.err, "Error: name is missing\n") << args[0];
    EXPECT_TRUE(server_->Requests().empty()) << args[0];
  }
  // The workspace and its configmap are what a misdirected delete would have removed.
  EXPECT_TRUE(server_->Get("workspaces", "", "demo").has_value());
  EXPECT_TRUE(server_->Get("configmaps", "demo", "cm").has_value());
}

// A kind without its own subcommand is refused by the command parser and not passed on to a
// general delete, so no request is sent.
TEST_F(HostileInputE2E, DeleteOfAKindWithoutItsOwnChildFails) {
  server_->ClearRequests();
  auto r = Run({"delete", "namespaceclaim", "foo", "-w", "demo"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: unknown command \"namespaceclaim\" for \"tq delete\"\n");
  EXPECT_TRUE(server_->Requests().empty());
}

// The kubeconfig is written only over a regular file the user may write, or
// through a link (created when it dangles), or in place when it is a mount
// point; the success line comes only after the write.
class KubeconfigFilesE2E : public HostileInputE2E {
 protected:
  RunResult Import(const std::string& kubeconfig, RunOptions o = {}) {
    // With an empty argument no KUBECONFIG is passed, and the file under the fixture's home is
    // used.
    if (!kubeconfig.empty()) o.env.push_back({"KUBECONFIG", kubeconfig});
    return Run({"kubeconfig", "-w", "demo", "-p"}, std::move(o));
  }
};

// Saving by renaming a new file over the path would turn a device into a regular file. The command
// has to fail before that, whether the device is named directly or reached through a link.
TEST_F(KubeconfigFilesE2E, DevicesAreNeverReplaced) {
  SignIn();
  const std::string null = Device("null", 3);
  const std::string zero = Device("zero", 5);
  if (null.empty() || zero.empty()) GTEST_SKIP() << "mknod is not permitted here";
  fs::create_directories(home_ + "/.kube");
  // The third case has no KUBECONFIG and gets to the null device through this link.
  fs::create_symlink(null, home_ + "/.kube/config");
  struct Case {
    std::string what;
    std::string kubeconfig;
  } cases[] = {{"KUBECONFIG names a null device", null},
               {"KUBECONFIG names a zero device", zero},
               {"~/.kube/config links to a device", ""}};
  for (const auto& c : cases) {
    auto r = Import(c.kubeconfig);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out.find("Imported"), std::string::npos) << c.what;
  }
  // The nodes and the link must be what they were, not regular files of the same name.
  EXPECT_TRUE(IsCharDevice(null));
  EXPECT_TRUE(IsCharDevice(zero));
  EXPECT_TRUE(fs::is_symlink(home_ + "/.kube/config"));
}

TEST_F(KubeconfigFilesE2E, DanglingLinkGetsItsTargetCreated) {
  SignIn();
  fs::create_directories(home_ + "/.kube");
  // The folders above the target are missing as well, so they have to be created along with the
  // file.
  const std::string target = dir_->Path() + "/dotfiles/kube/config";
  fs::create_symlink(target, home_ + "/.kube/config");
  auto r = Import("");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A rename over the link would have replaced it and left the target missing.
  EXPECT_TRUE(fs::is_symlink(home_ + "/.kube/config"));
  EXPECT_NE(ReadFile(target).find("demo.c1"), std::string::npos) << ReadFile(target);
}

TEST_F(KubeconfigFilesE2E, LiteralKubeconfigListAndALeftoverLock) {
  SignIn();
  // "$SUB" is part of the name, as kubectl reads it.
  const std::string literal = dir_->Path() + "/$SUB/kc";
  RunOptions o;
  // If the name were expanded, the file would land in the folder "expanded" instead of one really
  // called "$SUB".
  o.env = {{"SUB", "expanded"}};
  auto r = Import(literal, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(literal));
  EXPECT_FALSE(fs::exists(dir_->Path() + "/expanded"));

  const std::string kube = dir_->Path() + "/kc";
  // Nobody will remove this lock, so the command has to give up by itself.
  WriteFile(kube + ".lock", "");
  auto started = std::chrono::steady_clock::now();
  auto locked = Import(kube);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(locked.exit_code, 1);
  // Well below the 120 seconds of Run, so the wait ended through tq's own limit and not by the
  // timeout.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_NE(locked.err.find("Waiting for the kubeconfig lock " + kube + ".lock"), std::string::npos)
      << locked.err;
  EXPECT_NE(locked.err.find("Error: kubeconfig " + kube + " is locked by another process: " + kube +
                            ".lock exists"),
            std::string::npos)
      << locked.err;
  // Without the lock nothing may be written, not even a new file.
  EXPECT_FALSE(fs::exists(kube));
}

// Renaming over a file needs write permission on the folder only, so a read-only file could be
// replaced without an error. This checks that the mode of the file itself is respected.
TEST_F(KubeconfigFilesE2E, ReadOnlyFileIsNotReplaced) {
  SignIn();
  const std::string kube = dir_->Path() + "/ro/kubeconfig";
  WriteFile(kube, "apiVersion: v1\nkind: Config\n");
  ::chmod(kube.c_str(), 0444);
  RunOptions o;
  // Permission bits do not stop root, so the test would prove nothing if tq ran as root.
  if (::geteuid() == 0) {
    // Root may write anything: the run is as an unprivileged user.
    for (const auto& e : fs::recursive_directory_iterator(dir_->Path())) {
      // The whole tree goes to the unprivileged user, who then can read the configuration and
      // write in the folders. That leaves the mode 0444 as the one obstacle. lchown changes a link
      // itself and not its target.
      if (::lchown(e.path().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "chown not permitted";
    }
    // The iteration above does not include the top folder, so it is changed separately.
    if (::chown(dir_->Path().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "chown not permitted";
    o.binary = "/usr/bin/setpriv";
    o.env = {{"KUBECONFIG", kube}};
    // setpriv is the program started here, so the path of tq is passed as an argument after "--",
    // which ends setpriv's own options.
    auto r = Run({"--reuid=65534", "--regid=65534", "--clear-groups", "--", TqBinaryPath(),
                  "kubeconfig", "-w", "demo", "-p"},
                 o);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
  } else {
    auto r = Import(kube);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(kube), "apiVersion: v1\nkind: Config\n");
  struct stat st {};
  ASSERT_EQ(::stat(kube.c_str(), &st), 0);
  // An unchanged mode also rules out that the file was made writable for the write.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A mount point cannot be renamed over; the system answers that it is busy. The new text therefore
// has to be written into the existing file.
TEST_F(KubeconfigFilesE2E, BindMountedFileIsWrittenInPlace) {
  SignIn();
  const std::string kube = dir_->Path() + "/kubeconfig";
  const std::string source = dir_->Path() + "/host-kubeconfig";
  // A bind mount needs an existing file to cover. It stays empty, so any text found in it later
  // was written to the wrong place.
  WriteFile(kube, "");
  WriteFile(source, "apiVersion: v1\nkind: Config\npreferences: {}\n");
  RunOptions o;
  o.binary = "/usr/bin/unshare";
  o.env = {{"KUBECONFIG", kube}};
  // After -c and the script, source becomes $0 and kube $1; the shift drops kube, so "$@" is the
  // tq command line. Exit code 77 marks a mount that was refused, which the test skips. The mount
  // exists only in the new namespace and goes away with the process.
  auto r = Run({"-m", "sh", "-c", "mount --bind \"$0\" \"$1\" || exit 77; shift; exec \"$@\"",
                source, kube, TqBinaryPath(), "kubeconfig", "-w", "demo", "-p"},
               o);
  if (r.exit_code == 77 || r.err.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << r.err;
  }
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Imported 1 clusters"), std::string::npos) << r.out;
  // Outside the namespace the mounted file is visible under its own path.
  EXPECT_NE(ReadFile(source).find("demo.c1"), std::string::npos) << ReadFile(source);
  EXPECT_EQ(ReadFile(kube), "") << "the mount point was written, not the file below it";
}

// The configuration likewise: a refresh is saved into the mounted file.
TEST_F(HostileInputE2E, BindMountedConfigurationIsWrittenInPlace) {
  SignIn();
  const std::string expired = ExpireToken();
  const std::string source = dir_->Path() + "/host-config";
  // Copied after ExpireToken, so the mounted configuration holds the expired token and the command
  // has to refresh.
  fs::copy_file(config_, source);
  RunOptions o;
  o.binary = "/usr/bin/unshare";
  auto r = Run({"-m", "sh", "-c", "mount --bind \"$0\" \"$1\" || exit 77; shift; exec \"$@\"",
                source, config_, TqBinaryPath(), "get", "workspaces"},
               o);
  if (r.exit_code == 77 || r.err.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << r.err;
  }
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // One refresh shows that the command really used the mounted configuration and had something to
  // save.
  EXPECT_EQ(Count("POST", "/api/v1alpha1/login/token"), 1u);
  const std::string saved = ReadFile(source);
  EXPECT_EQ(saved.find(expired), std::string::npos) << "the refreshed token was saved";
  EXPECT_NE(saved.find("refresh-token"), std::string::npos) << saved;
  EXPECT_NE(ReadFile(config_).find(expired), std::string::npos) << "the file below is untouched";
}

// Covers both ways to bound an input: a path must be a regular file, and standard input, which is
// a pipe here, is read up to a number of bytes.
TEST_F(HostileInputE2E, InputsAreReadUpToALimit) {
  SignIn();
  const std::string zero = Device("zero", 5);
  if (zero.empty()) GTEST_SKIP() << "mknod is not permitted here";
  for (const char* verb : {"apply", "delete", "diff"}) {
    auto r = Run({verb, "-f", zero, "-w", "demo"});
    EXPECT_EQ(r.exit_code, 1) << verb << r.err;
    // tq has to end by itself with an error, not be killed by a signal.
    EXPECT_EQ(r.signal, 0) << verb;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << verb << ": " << r.err;
  }
  auto secret =
      Run({"create", "secret", "generic", "s", "-d", "x", "--from-file=k=" + zero, "-w", "demo"});
  EXPECT_EQ(secret.exit_code, 1) << secret.err;
  EXPECT_NE(secret.err.find("not a regular file"), std::string::npos) << secret.err;

  // yes writes without end until tq closes the pipe. The limit of 268435456 bytes is 256 MiB.
  auto endless = Shell("yes 'a: b' | \"$TQ\" apply -f - -w demo");
  EXPECT_EQ(endless.exit_code, 1) << endless.err.substr(0, 500);
  EXPECT_NE(endless.err.find("read standard input: larger than the limit of 268435456 bytes"),
            std::string::npos)
      << endless.err.substr(0, 500);

  // Drops the requests of SignIn, which would otherwise be counted as logins below.
  server_->ClearRequests();
  // The password is 200000 letters x, about three times the limit of 65536 bytes. It must be
  // refused before a login request is sent.
  auto password = Shell("head -c 200000 /dev/zero | tr '\\0' x | \"$TQ\" login p2 -a " +
                        server_->Url() + " -u alice -p -");
  EXPECT_EQ(password.exit_code, 1) << password.err;
  EXPECT_NE(password.err.find("larger than the limit of 65536 bytes"), std::string::npos)
      << password.err;
  EXPECT_EQ(Count("POST", "/api/v1alpha1/login"), 0u);
}

// Parse errors tend to quote the line they failed on. These manifests place a secret or terminal
// control codes on such lines, and the error must show neither the secret nor a raw escape byte,
// and must stay short.
TEST_F(HostileInputE2E, BrokenManifestsAreQuotedShortAndEscaped) {
  const std::string p(kPlanted);
  struct Case {
    std::string what;
    std::string text;
  } cases[] = {
      {"a Secret with an escape sequence",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s\nstringData:\n  pw: \"" + p +
           "\x1b]0;pwned\x07\x1b[2J\n  x: [\n"},
      {"a Secret whose value the parser quotes",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s\nstringData:\n  pw: !!int " + p + "\n"},
      {"a secret-looking key",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: c\ndata:\n"
       "  password: " +
           p + "\n  x: [1\n"},
      {"a document without kind",
       R"({"apiVersion":"v1","metadata":{"name":"x"},"token":")" + p + R"("})"},
  };
  // Grown to at least 20 MiB (20 << 20 is 20971520 bytes) and broken only in its last line, so an
  // error that quoted the document would be huge.
  std::string huge = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: big\ndata:\n";
  while (huge.size() < (size_t{20} << 20)) huge += "  key-of-some-length: \x1b[2J value\n";
  huge += "  x: [\n";
  for (const auto& c : cases) {
    WriteFile(dir_->Path() + "/bad.yaml", c.text);
    for (const char* verb : {"apply", "delete"}) {
      // Debug output is held to the same rule, although it prints more.
      for (bool debug : {false, true}) {
        std::vector<std::string> args = {verb, "-f", dir_->Path() + "/bad.yaml", "-w", "demo"};
        if (debug) args.push_back("--debug");
        auto r = Run(args);
        std::string what = c.what + " " + verb + (debug ? " --debug" : "");
        EXPECT_EQ(r.exit_code, 1) << what;
        // Other lines may come before the error, so it is looked for at the start of any line.
        EXPECT_TRUE(r.err.starts_with("Error: ") || r.err.find("\nError: ") != std::string::npos)
            << what << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << what;
        ExpectNoSecret(r, what);
      }
    }
  }
  WriteFile(dir_->Path() + "/huge.yaml", huge);
  auto r = Run({"apply", "-f", dir_->Path() + "/huge.yaml", "-w", "demo"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_LT(r.err.size(), 4096u) << r.err.substr(0, 200);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  // The escape byte must appear as the four visible characters \x1b, so the quoted text is still
  // readable but has no effect on a terminal.
  EXPECT_NE(r.err.find("\\x1b[2J"), std::string::npos) << r.err;
}

// The file handed to the editor holds the secret in plain text, so it has to be gone even when a
// signal ends tq while the editor is open.
TEST_F(HostileInputE2E, EditRemovesItsFileOnTermination) {
  const std::string p(kPlanted);
  json::Value secret{{"apiVersion", "v1"},
                     {"kind", "Secret"},
                     {"metadata", {{"name", "creds"}, {"namespace", "ws-demo"}}},
                     {"stringData", {{"password", p}}}};
  TQ_ASSERT_OK(server_->Seed(secret.dump()));
  const std::string seen = dir_->Path() + "/edited-path";
  const std::string editor = dir_->Path() + "/editor";
  // The script notes the path it was given, sends the signal to its parent process and keeps
  // running for a while. The file therefore cannot have been removed because the editor returned.
  WriteFile(editor, "#!/bin/sh\necho \"$1\" > " + seen + "\nkill -$SIG $PPID\nsleep 10\n");
  ::chmod(editor.c_str(), 0755);
  for (const char* sig : {"TERM", "HUP"}) {
    RunOptions o;
    o.env = {{"TESSARY_EDITOR", editor}, {"SIG", sig}, {"TMPDIR", dir_->Path()}};
    auto r = Run({"edit", "secret", "creds", "-w", "demo"}, o);
    // Ending through a signal, and not with an exit code, shows that tq cleaned up and then still
    // let the signal take effect.
    EXPECT_NE(r.signal, 0) << sig << " " << r.exit_code << r.err;
    std::string path = ReadFile(seen);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    // An empty path would make the check below pass without having tested anything.
    ASSERT_FALSE(path.empty()) << sig;
    EXPECT_FALSE(fs::exists(path)) << sig << ": " << path;
    ExpectNoSecret(r, sig);
    // Otherwise the next round could read the path left by this one.
    fs::remove(seen);
  }
}

TEST_F(HostileInputE2E, LongNamesAreExported) {
  // With ".yaml" this makes 245 bytes, which fits the usual limit of 255 for a file name, so the
  // name is kept whole.
  const std::string long_name(240, 'a');
  // 200 + 1 + 52 is 253, and ".yaml" makes it 258, which is over 255. The export has to shorten
  // this one.
  const std::string longest = std::string(200, 'b') + "." + std::string(52, 'c');  // 253
  std::vector<json::Value> items;
  for (const auto& n : {long_name, longest}) {
    items.push_back({{"apiVersion", "compute.corvane.io/v2beta1"},
                     {"kind", "ClusterPlan"},
                     {"metadata", {{"name", n}}},
                     {"spec", {{"summary", "plan"}}}});
  }
  TQ_ASSERT_OK(server_->Seed(json::Value{{"items", items}}.dump()));
  const std::string tree = dir_->Path() + "/tree";
  auto r = Run({"export", "--scope", "platform", "-p", tree});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(tree + "/clusterplans/" + long_name + ".yaml"));
  std::vector<std::string> shortened;
  for (const auto& e : fs::directory_iterator(tree + "/clusterplans")) {
    std::string f = e.path().filename().string();
    if (f.starts_with("bbbb")) shortened.push_back(f);
  }
  ASSERT_EQ(shortened.size(), 1u);
  // The shortened file name uses the full 255 bytes, extension included.
  EXPECT_EQ(shortened[0].size(), 255u) << shortened[0];
  // Shortening touches the file name alone; the manifest inside keeps the full name.
  EXPECT_NE(ReadFile(tree + "/clusterplans/" + shortened[0]).find(longest), std::string::npos);
  // The same name gives the same file.
  ASSERT_EQ(Run({"export", "--scope", "platform", "-p", tree}).exit_code, 0);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(tree + "/clusterplans")) files += e.is_regular_file();
  // Still two files after the second export: a shortened name that varied would have left a third.
  EXPECT_EQ(files, 2u);
  // Applying the folder works because the name is taken from the manifest and not from the file
  // name.
  auto applied = Run({"apply", "-f", tree + "/clusterplans"});
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_NE(applied.out.find(longest), std::string::npos) << applied.out;
}

TEST_F(HostileInputE2E, BadRefreshAnswerIsNeverStored) {
  SignIn();
  std::string expired = ExpireToken();
  // Read before the commands run, to compare with what they leave behind.
  const std::string refresh =
      ConfigDoc()["users"]["p1"]["identity"]["refresh-token"].get<std::string>();
  platform::Fault f;
  f.method = "POST";
  f.path = "login/token";
  // The status says success, so the content of the answer has to be checked before it is saved.
  f.status = 200;
  // Enough for the three commands below, even if one of them asks more than once.
  f.count = 10;
  f.body = R"({"token":"not-a-jwt-)" + std::string(kPlanted) + R"("})";
  server_->AddFault(f);
  for (std::vector<std::string> args : {std::vector<std::string>{"get", "workspaces"},
                                        std::vector<std::string>{"get", "workspaces", "--debug"},
                                        std::vector<std::string>{"alpha", "authorize"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << r.out << r.err;
    EXPECT_NE(r.err.find("holds no usable token"), std::string::npos) << r.err;
    ExpectNoSecret(r, args.back());
    // Read again after each command. Storing the bad answer would lose the identity, while keeping
    // both old tokens lets a later command try the refresh again.
    auto user = ConfigDoc()["users"]["p1"]["identity"];
    EXPECT_EQ(user["token"], expired);
    EXPECT_EQ(user["refresh-token"], refresh);
  }
}

// All processes start from the same expired token. One has to refresh and save the result, and the
// others have to pick up the saved token instead of sending a refresh of their own.
TEST_F(HostileInputE2E, ConcurrentCommandsRefreshOnce) {
  SignIn();
  ExpireToken();
  server_->ClearRequests();
  constexpr int kRuns = 12;
  // Sized up front, so each thread writes to its own element and no lock is needed.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // The index is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, i] { results[i] = Run({"get", "workspaces"}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
  // Twelve successful commands but a single refresh request.
  EXPECT_EQ(Count("POST", "/api/v1alpha1/login/token"), 1u);
}

}  // namespace
}  // namespace tq::testing::hostile_input
