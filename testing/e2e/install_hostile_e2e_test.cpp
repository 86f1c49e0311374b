// `tq install` (over scripted clouds, tq-fakeclouds) against what an
// operator's machine can hold: links and pipes where its files go, names
// that climb out of the working directory, runs killed while they write,
// standard input given for a file, numbers too large for their field and
// namespaces others have labelled. A planted administrator password,
// client secret and AWS secret key must show nowhere but in the password
// block of a run whose output file could not be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "lib/json/value.h"
#include "testing/kube/api_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing::install_hostile {
namespace {

namespace fs = std::filesystem;

// Long, unmistakable strings, so that a plain substring search for them in the output cannot match
// by chance.
constexpr char kPassword[] = "PLANTED-admin-Pw0rd-7q";
constexpr char kClientSecret[] = "PLANTED-client-secret-4x";
constexpr char kAwsSecret[] = "PLANTEDawsSECRETkey0123456789";
// Repeats kClientSecret literally. The two must stay the same, or the searches for the client
// secret would pass without testing anything. It is a whole top-level block, so it can also be
// appended to another YAML document.
constexpr char kSecretsYaml[] = "idp:\n  clientSecret: PLANTED-client-secret-4x\n";

// lstat looks at the link itself, so a dangling link counts as a link. A missing path gives false.
bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// stat follows links, so for a link this is the mode of its target. The mask leaves the permission
// bits: 0100600 becomes 0600. The -1 for a missing file equals no mode a test expects.
int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Every entry below `dir`, relative to it.
std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // An error ends the walk and the entries found so far are returned, so a missing directory gives
  // an empty set. Linked directories are not entered.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // fs::relative resolves links first, so a link is listed under the path of its target.
    out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

// Looks at direct entries only. ".tmp" is searched for anywhere in the name because more
// characters follow it, as in ".tq-install.yaml.tmp9876543210". A missing directory throws.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Every run starts in work_, with its own home beside it. Both are below the temporary directory,
// so a file written one level above work_ still shows up in a Tree of that directory.
class InstallHostileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-install-hostile"));
    dir_.emplace(std::move(d));
    work_ = dir_->Path() + "/work";
    fs::create_directories(work_);
    fs::create_directories(dir_->Path() + "/home");
    TQ_ASSERT_OK_AND_ASSIGN(api_, kube::FakeApiServer::Start());
    // The token registered here and the one in the script must be the same, or tq could not log in
    // to the cluster.
    api_->AddToken("cluster-token", "admin");
    api_->AddKind({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig", "cloudaccessconfigs"});
    // Only held in memory for now. Run writes it out before each process, so a test may change it
    // first.
    script_ = {
        {"api",
         {{"host", api_->Url()}, {"ca", api_->Certificates().ca_pem}, {"token", "cluster-token"}}},
        {"password", kPassword},
        {"dns", {{"api.example.org", {"203.0.113.10"}}, {"portal.example.org", {"203.0.113.10"}}}},
        {"calls_file", dir_->Path() + "/calls.txt"}};
  }

  // Does not write the script. A test that passes these options to RunProcess itself has to write
  // fakeclouds.json beforehand.
  RunOptions Options(std::vector<std::string> args, std::string stdin_text = "") {
    RunOptions o;
    o.binary = TQ_BINARY_DIR "/tq-fakeclouds";
    o.args = std::move(args);
    o.cwd = work_;
    o.home = dir_->Path() + "/home";
    o.stdin_text = std::move(stdin_text);
    // The planted AWS secret reaches each run through the environment, as an operator's would, so
    // any output could leak it.
    o.env = {{"TQ_FAKECLOUDS", dir_->Path() + "/fakeclouds.json"},
             {"AWS_ACCESS_KEY_ID", "AKIAPLANTED"},
             {"AWS_SECRET_ACCESS_KEY", kAwsSecret}};
    o.timeout = std::chrono::seconds(120);
    return o;
  }

  // EXPECT, not ASSERT, because gtest's ASSERT macros need a function that returns void. When the
  // process cannot be run, the test is marked as failed and goes on with an empty result.
  RunResult Run(std::vector<std::string> args, std::string stdin_text = "",
                std::vector<std::pair<std::string, std::string>> env = {}) {
    EXPECT_TRUE(dir_->Write("fakeclouds.json", script_.dump()));
    RunOptions o = Options(std::move(args), std::move(stdin_text));
    o.env.insert(o.env.end(), env.begin(), env.end());
    auto r = RunProcess(o);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : RunResult{};
  }

  // A full cloud install that reaches the summary.
  static std::vector<std::string> Install(std::vector<std::string> more) {
    // No region and no --json-file: a test that wants the summary to go to a file adds the flag
    // through `more`.
    std::vector<std::string> args = {"install",
                                     "--non-interactive",
                                     "--cloud",
                                     "aws",
                                     "--cluster-name",
                                     "tessary",
                                     "--domain",
                                     "example.org",
                                     "--api-host",
                                     "api.example.org",
                                     "--ui-host",
                                     "portal.example.org",
                                     "--instance-identifier",
                                     "inst-hostile",
                                     "--skip-kube-depends"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static std::vector<std::string> InitOnly(std::vector<std::string> more = {}) {
    // Stops after saving tq-install.yaml and tq-install-secrets.yaml, so no administrator password
    // is expected in its output.
    std::vector<std::string> args = {"install",
                                     "--init-only",
                                     "--non-interactive",
                                     "--no-dns-check",
                                     "--cloud",
                                     "aws",
                                     "--region",
                                     "eu-west-2",
                                     "--cluster-name",
                                     "tessary",
                                     "--instance-identifier",
                                     "inst-hostile"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // None of the planted secrets, save the password where `password_block`
  // allows it: once, in the block that says it was set.
  static void ExpectNoSecrets(const RunResult& r, bool password_block = false) {
    for (const char* s : {kClientSecret, kAwsSecret}) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
      EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    }
    // The password block belongs to standard output, so standard error must be free of the
    // password even when the block is allowed.
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    // The newline is part of the match, so nothing may follow the password on its line.
    const std::string line = std::string("Initial password: ") + kPassword + "\n";
    size_t at = r.out.find(kPassword);
    if (!password_block) {
      EXPECT_EQ(at, std::string::npos) << r.out;
      return;
    }
    // With `password_block` the block is required, not just permitted. The ASSERT also protects
    // the search below: without a match `at` would be npos, and at + 1 would wrap round to 0.
    ASSERT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kPassword, at + 1), std::string::npos) << "shown twice: " << r.out;
  }

  // Destroyed in reverse order, so the API server stops before the directory is removed.
  std::optional<TempDir> dir_;
  std::string work_;
  std::unique_ptr<kube::FakeApiServer> api_;
  json::Value script_;
};

TEST_F(InstallHostileE2E, ThePasswordIsShownWhenTheOutputFileCannotBeWritten) {
  ASSERT_TRUE(dir_->Write("work/plain", "a file"));
  fs::create_directories(work_ + "/adir");
  // Opening a FIFO for writing blocks until someone reads from it. Nobody does here, so a run that
  // simply opened the file would hang until its timeout.
  ASSERT_EQ(::mkfifo((work_ + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    const char* json_file;
    const char* cause;
  } cases[] = {
      {"parent is a file", "plain/out.json", "Not a directory"},
      {"a directory", "adir", "not a regular file"},
      {"a FIFO", "fifo", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is relative, so it is resolved against work_, where the three obstacles were made.
    RunResult r = Run(Install({"--json-file", c.json_file}));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Error: unable to save install output file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    const size_t password = r.out.find(std::string("Initial password: ") + kPassword);
    const size_t error = r.out.find("Error saving file: ");
    // Must hold before the comparison below, which would mean nothing with npos.
    ASSERT_NE(password, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Username:         localadmin\n"), std::string::npos) << r.out;
    // The password first, then the failure.
    if (error != std::string::npos) {
      EXPECT_LT(password, error) << r.out;
    }
    ExpectNoSecrets(r, true);
  }
  // The refused runs must not have replaced what stood in the way, neither the directory nor the
  // plain file.
  EXPECT_TRUE(fs::is_directory(work_ + "/adir"));
  EXPECT_EQ(ReadFile(work_ + "/plain"), "a file");
}

TEST_F(InstallHostileE2E, FilesAreWrittenThroughLinks) {
  // Outside the working directory, so a file found here can only have come through a link.
  const std::string vault = dir_->Path() + "/vault";
  fs::create_directories(vault);
  ASSERT_TRUE(dir_->Write("vault/secrets.yaml", kSecretsYaml));
  // An existing target, a dangling one, and a relative chain of two links.
  fs::create_symlink(vault + "/secrets.yaml", work_ + "/tq-install-secrets.yaml");
  // A relative target is resolved from the link's own directory: work/tq-install.yaml leads to
  // work/values-link, and that to vault/values.yaml, which does not exist until the run creates
  // it.
  fs::create_symlink("../vault/values.yaml", work_ + "/values-link");
  fs::create_symlink("values-link", work_ + "/tq-install.yaml");
  RunResult init = Run(InitOnly());
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  ExpectNoSecrets(init);
  // Saving by renaming a new file over the name would turn the link into a regular file and leave
  // the target untouched.
  for (const char* link : {"tq-install.yaml", "values-link", "tq-install-secrets.yaml"}) {
    EXPECT_TRUE(IsLink(work_ + "/" + link)) << link;
  }
  EXPECT_NE(ReadFile(vault + "/values.yaml").find("clusterName: tessary"), std::string::npos);
  // The secret was in the file before the run, so this shows that saving kept it.
  EXPECT_NE(ReadFile(vault + "/secrets.yaml").find(kClientSecret), std::string::npos);
  // The file with secrets is for its owner alone, while the values file may be read by others.
  EXPECT_EQ(Mode(vault + "/secrets.yaml"), 0600);
  EXPECT_EQ(Mode(vault + "/values.yaml"), 0644);

  // The output file through a dangling link.
  fs::create_symlink(vault + "/out.json", work_ + "/out.json");
  RunResult r = Run(Install({"--json-file", "out.json"}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(IsLink(work_ + "/out.json"));
  EXPECT_NE(ReadFile(vault + "/out.json").find(kPassword), std::string::npos);
  EXPECT_EQ(Mode(vault + "/out.json"), 0600);
  // Both directories are searched, since a temporary file could be made beside the link or beside
  // its target.
  EXPECT_TRUE(Temporaries(work_).empty());
  EXPECT_TRUE(Temporaries(vault).empty());
}

TEST_F(InstallHostileE2E, InClusterNamesThatAreNoKubernetesNamesAreRefused) {
  TQ_ASSERT_OK_AND_ASSIGN(
      auto kc, dir_->Write("kubeconfig", api_->KubeConfigYaml({{"token", "cluster-token"}})));
  // Written before the snapshot; otherwise the first Run would add the file and the trees would
  // differ.
  ASSERT_TRUE(dir_->Write("fakeclouds.json", script_.dump()));
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  } cases[] = {
      {{"--cluster-name", "../../../outside"}, "invalid --cluster-name \"../../../outside\""},
      {{"--cluster-name", "Upper"}, "invalid --cluster-name \"Upper\""},
      {{"--cluster-name", std::string(46, 'a')}, "at most 45 characters"},
      {{"--cluster-name", "one", "--in-cluster-instance", "a/b"},
       "invalid --in-cluster-instance \"a/b\""},
  };
  auto before = Tree(dir_->Path());
  // The home directory is left out of both snapshots, so whatever a run keeps there does not count
  // as a difference.
  std::erase_if(before, [](const std::string& p) { return p.starts_with("home"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags[1]);
    std::vector<std::string> args = {"install",     "--in-cluster",     "--in-cluster-namespace",
                                     "apps",        "--domain",         "example.org",
                                     "--init-only", "--non-interactive"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The kubeconfig is a working one, so a refusal cannot be blamed on the cluster access.
    RunResult r = Run(args, "", {{"KUBECONFIG", kc}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    ExpectNoSecrets(r);
  }
  // Nothing was written, inside the working directory or above it.
  auto after = Tree(dir_->Path());
  // The script names this file as its calls_file, so it may appear although tq itself wrote
  // nothing.
  after.erase("calls.txt");
  std::erase_if(after, [](const std::string& p) { return p.starts_with("home"); });
  EXPECT_EQ(after, before);
}

TEST_F(InstallHostileE2E, KilledRunsLeaveNoTemporaryFiles) {
  ASSERT_TRUE(dir_->Write("work/tq-install-secrets.yaml", kSecretsYaml));
  // What a run killed for good (SIGKILL) left: the next run removes its own
  // old leftovers, and nothing else.
  const std::vector<std::string> leftovers = {".tq-install-secrets.yaml.tmp0123456789",
                                              ".tq-install.yaml.tmp9876543210"};
  for (const auto& name : leftovers) {
    ASSERT_TRUE(dir_->Write("work/" + name, kClientSecret));
    // Dated an hour back, so that these look abandoned and not like the files of a run still
    // writing.
    struct timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes((work_ + "/" + name).c_str(), old), 0);
  }
  ASSERT_TRUE(dir_->Write("work/.tq-install.yaml.tmpnotours", "x"));
  RunResult first = Run(InitOnly());
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  // The survivor differs from the two leftovers in both ways: its suffix is not ten digits, and it
  // is fresh.
  EXPECT_EQ(Temporaries(work_), std::vector<std::string>{".tq-install.yaml.tmpnotours"});
  // Otherwise the loop below, which expects no temporary files at all, would fail on its first
  // pass.
  fs::remove(work_ + "/.tq-install.yaml.tmpnotours");

  // Interrupted and terminated runs, spread over a run's length: the
  // temporary file of a write in progress goes with the process.
  ASSERT_TRUE(dir_->Write("fakeclouds.json", script_.dump()));
  const auto started = std::chrono::steady_clock::now();
  // One undisturbed run measures how long a run takes; the kills are spread over that time.
  ASSERT_TRUE(RunProcess(Options(InitOnly())));
  const auto length = std::chrono::steady_clock::now() - started;
  constexpr int kKills = 30;
  int killed = 0;
  for (int i = 0; i < kKills; ++i) {
    // For a run of 300 ms, kill 0 comes at once, kill 15 after 150 ms and kill 29 after 290 ms, so
    // that some can hit a write in progress.
    const auto delay = length * i / kKills;
    RunOptions o = Options(InitOnly());
    // Even passes send SIGTERM and odd ones SIGINT. Unlike SIGKILL, both can be caught, so the
    // process has a chance to clean up.
    o.on_start = [&](int pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, i % 2 == 0 ? SIGTERM : SIGINT);
    };
    auto r = RunProcess(o);
    ASSERT_TRUE(r);
    // A late signal can miss a run that has already finished, so not every pass has to count.
    killed += r->exit_code != 0;
    ASSERT_TRUE(Temporaries(work_).empty())
        << "kill " << i << " after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
        << " ms: " << Temporaries(work_)[0];
    ExpectNoSecrets(*r);
  }
  // If every run had finished before its signal, the checks in the loop would have proved nothing.
  EXPECT_GT(killed, 0);
  // After thirty interrupted runs the secrets file still holds its secret, so no kill left it
  // empty or cut short.
  EXPECT_NE(ReadFile(work_ + "/tq-install-secrets.yaml").find(kClientSecret), std::string::npos);
}

TEST_F(InstallHostileE2E, StandardInputIsReadOnceAndNeverWritten) {
  // A plain install reads one document for both files.
  RunResult r = Run(Install({"--values", "-", "--secrets", "-"}),
                    "preInstall:\n  networkName: from-stdin\n" + std::string(kSecretsYaml));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Loading previous values from: -"), std::string::npos) << r.out;
  // A file named "-" would mean that the dash was taken for a path.
  EXPECT_FALSE(fs::exists(work_ + "/-"));
  // Without --json-file the password is shown on standard output, so the block is required here.
  ExpectNoSecrets(r, true);

  // A run that saves its files cannot save them to standard input.
  struct Case {
    // Where both flags are given, the message is expected to name --values.
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {InitOnly({"--values", "-", "--secrets", "-"}), "--values - (standard input) cannot be used"},
      {InitOnly({"--secrets", "-"}), "--secrets - (standard input) cannot be used"},
      {Install({"--json-file", "-"}), "--json-file - (standard input) cannot be written to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    RunResult refused = Run(c.args, std::string(kSecretsYaml));
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(c.want), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(work_ + "/-"));
    // The directory is shared with the plain install above, so this also shows that the install
    // saved no values file.
    EXPECT_FALSE(fs::exists(work_ + "/tq-install.yaml"));
    ExpectNoSecrets(refused);
  }
}

TEST_F(InstallHostileE2E, ANumberTooLargeForItsFieldIsRefused) {
  // 1e300 is a valid floating-point number but beyond any integer type. The error prints it as
  // 1e+300, which is the form matched below.
  const std::string values = "preInstall:\n  numberOfAvailabilityZones: 1e300\n";
  ASSERT_TRUE(dir_->Write("work/tq-install.yaml", values));
  ASSERT_TRUE(dir_->Write("work/tq-install-secrets.yaml", kSecretsYaml));
  RunResult r = Run(InitOnly());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("invalid value for preInstall.numberOfAvailabilityZones in file - 1e+300 "
                       "is out of range"),
            std::string::npos)
      << r.err;
  // The refused file is left exactly as the operator wrote it.
  EXPECT_EQ(ReadFile(work_ + "/tq-install.yaml"), values);
  ExpectNoSecrets(r);
}

TEST_F(InstallHostileE2E, ABadFeedVersionIsNamed) {
  script_["release_line"] = "2.3";
  // The broken version is marked as the default for the 2.3 line, the release line set above, so
  // the run has to choose it and then fail to parse it.
  script_["feed"] = {{"*", {{{"Version", "one.two"}, {"Default", {"2.3"}}}}}};
  RunResult r =
      Run({"install", "infra", "--cloud", "aws", "--cluster-name", "tessary", "--non-interactive"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // The match ends at "error: ", so the parser's own wording after it is free to change.
  EXPECT_NE(r.err.find("invalid semver version: one.two, error: "), std::string::npos) << r.err;
  ExpectNoSecrets(r);
}

TEST_F(InstallHostileE2E, OthersLabelsOnThePlatformNamespaceStay) {
  // The namespace exists before the install with one label tq does not set, one that it does, and
  // a foreign annotation.
  ASSERT_TRUE(api_->Put({{"apiVersion", "v1"},
                         {"kind", "Namespace"},
                         {"metadata",
                          {{"name", "tessary"},
                           {"labels", {{"istio-injection", "enabled"}, {"name", "old"}}},
                           {"annotations", {{"keep", "me"}}}}}}));
  RunResult r = Run(Install({}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto ns = api_->Object("", "namespaces", "", "tessary");
  ASSERT_TRUE(ns);
  const json::Value& meta = (*ns)["metadata"];
  EXPECT_EQ(meta["labels"].value("istio-injection", ""), "enabled") << meta.dump();
  // The label tq sets itself is overwritten, from "old" to "tessary", while the foreign label
  // beside it survives.
  EXPECT_EQ(meta["labels"].value("name", ""), "tessary");
  EXPECT_EQ(meta["labels"].value("pod-security.kubernetes.io/enforce", ""), "baseline");
  EXPECT_EQ(meta["annotations"].value("keep", ""), "me") << meta.dump();
}

TEST_F(InstallHostileE2E, InClusterWithoutAnyKubeconfig) {
  // The variable names a file that does not exist, and the test's home starts out empty, so there
  // is no default kubeconfig to fall back on.
  RunResult r = Run({"install", "--in-cluster", "--in-cluster-namespace", "apps", "--cluster-name",
                     "one", "--domain", "example.org", "--non-interactive"},
                    "", {{"KUBECONFIG", dir_->Path() + "/no-such-kubeconfig"}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // Compared as a whole, so neither the missing path nor a system error may be added to the
  // message.
  EXPECT_EQ(r.err,
            "Error: cannot open your kubeconfig file, ensure you have kubectl configured to point "
            "at the cluster you wish to use\n");
}

}  // namespace
}  // namespace tq::testing::install_hostile
