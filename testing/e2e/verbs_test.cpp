// The resource verbs (delete, describe, edit, patch, wait, follow, pause,
// resume) of the built tq against the local platform server.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

// Runs the built tq as a child process against a platform server started for the test, and checks
// what the user sees and what the server saw. The fixture seeds one workspace, cluster and secret
// and writes a profile pointing at the server; Run starts tq and waits for its end. Tests then
// compare exit code and output, the requests the server recorded (Sent), and the object left
// behind (Stored). The request log grows until ClearRequests, so its place in a test decides which
// requests a later check covers. The interrupt test needs tq while it still runs, so it goes
// through StartTq and ReadUntil instead of Run.
extern char** environ;

namespace tq::testing {
namespace {

using platform::Fault;
using platform::PlatformServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using JsonDoc = nlohmann::json;

// Workspace "dev" in request paths corresponds to namespace "ws-dev" in the objects.
// spec.futureField is read back after edit, patch, pause and resume, to show that fields a command
// does not touch survive its write. The wait cases rely on the Ready and Degraded conditions and
// on clusterID, so changing them here changes those results.
constexpr std::string_view kVerbsSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c1","namespace":"ws-dev"},
   "spec":{"kind":"EKS","futureField":{"kept":true},"configuration":{"description":"old","authProxyAllowedIPs":["1.1.1.1/32"]}},
   "status":{"status":"Success","clusterID":"1234","conditions":[{"type":"Ready","status":"True"},{"type":"Degraded","status":"False"}]}},
  {"apiVersion":"v1","kind":"Secret","metadata":{"name":"s1","namespace":"ws-dev"},"data":{"k":"dg=="}}
]})";

// GoogleTest builds a new fixture for each test, so each has its own directory, server and stored
// objects, and no test depends on what another deleted or changed.
class VerbsE2E : public ::testing::Test {
 protected:
  // The server has to be up before the configuration is written, because the profile needs its
  // URL. The token in the file must be among opts.tokens.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-verbs"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kVerbsSeed));
    config_ = dir_->Path() + "/config";
    // The stream is flushed and closed when SetUp returns, which is before a test body can start
    // tq on the file.
    std::ofstream out(config_);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
    // Tests that never clear the log themselves count their requests from here.
    server_->ClearRequests();
  }

  // Runs tq to its end with the fixture's profile, whose workspace is dev, so commands without -w
  // act there. A failed start is recorded as a test failure and gives a default RunResult, so the
  // caller can still read its fields.
  RunResult Run(std::vector<std::string> args,
                std::vector<std::pair<std::string, std::string>> env = {},
                std::string stdin_text = "") {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    // No editor of the machine: an empty variable is passed over.
    o.env = {{"TESSARY_EDITOR", ""}, {"KUBE_EDITOR", ""}, {"EDITOR", "false"}};
    // The caller's entries follow the defaults. The edit tests pass a second EDITOR and rely on
    // the later entry taking effect.
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.stdin_text = std::move(stdin_text);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // The name may hold a subdirectory, as in "manifests/a.yaml"; its parents are made first. Pass
  // exec for a script that tq is to start as an editor.
  std::string Write(const std::string& name, const std::string& text, bool exec = false) {
    std::string path = dir_->Path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is complete on disk
    // before the mode changes or the script is run; Linux refuses to execute a file still open for
    // writing.
    std::ofstream(path) << text;
    if (exec) ::chmod(path.c_str(), 0755);
    return path;
  }

  // Gives the logged requests in the log's order as "METHOD path?query", leaving out the "?" when
  // there is no query. An empty method selects all of them. Tests compare whole lists, so both
  // order and count matter.
  std::vector<std::string> Sent(std::string_view method = "") {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      if (method.empty() || r.method == method) {
        out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
      }
    }
    return out;
  }

  // Reads the object straight from the server, not through tq, so no request is added by tq. An
  // absent object gives a null JsonDoc, for which is_object() is false.
  JsonDoc Stored(std::string_view resource, std::string_view name, std::string_view ws = "dev") {
    auto text = server_->Get(resource, ws, name);
    return text ? JsonDoc::parse(*text) : JsonDoc();
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

// A minimal manifest of four lines without a namespace, so a workspace scoped kind must get its
// workspace from -w or the profile. The eol goes after every line, which lets a test build the
// same document with "\r\n".
std::string Doc(std::string_view kind, std::string_view name, std::string_view eol = "\n") {
  std::string out = "apiVersion: compute.corvane.io/v2beta1" + std::string(eol) +
                    "kind: " + std::string(kind) + std::string(eol) +
                    "metadata:" + std::string(eol) + "  name: " + std::string(name) +
                    std::string(eol);
  return out;
}

TEST_F(VerbsE2E, DeleteByManifestLastFirstGoingOnAfterAFailure) {
  TQ_ASSERT_OK(server_->Seed(R"({"items":[
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"a"}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"b"}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"c"}}]})"));
  // The file lists a, b, c and the deletions are expected as c, b, a, so that what is declared
  // later, and may depend on earlier documents, goes first.
  std::string file = Write("abc.yaml", Doc("ClusterPlan", "a") + "---\n" + Doc("ClusterPlan", "b") +
                                           "---\n" + Doc("ClusterPlan", "c"));
  Fault broken;
  broken.method = "DELETE";
  // Only b's deletion fails. Its place in the middle shows that a is still tried after the
  // failure, while the exit code remains 1.
  broken.path = "clusterplans/b";
  broken.status = 500;
  broken.message = "boom";
  server_->AddFault(broken);
  server_->ClearRequests();
  auto r = Run({"delete", "-f", file});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(Sent("DELETE"), ElementsAre("DELETE /api/v1alpha1/clusterplans/c",
                                          "DELETE /api/v1alpha1/clusterplans/b",
                                          "DELETE /api/v1alpha1/clusterplans/a"));
  EXPECT_EQ(r.out,
            "compute.corvane.io/v2beta1/c deleted\n"
            "ClusterPlan \"compute.corvane.io/v2beta1/b\" failed to delete: boom\n"
            "compute.corvane.io/v2beta1/a deleted\n");
  EXPECT_EQ(r.err, "Error: one or more resources failed to delete\n");

  // What is gone already is "not found", which is no failure.
  auto again = Run({"delete", "-f", file});
  // Exit 0 also needs b to be deletable now: the first run has used up the fault, whose count was
  // left at its default.
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("ClusterPlan \"compute.corvane.io/v2beta1/a\" not found\n"));
}

TEST_F(VerbsE2E, DeleteByManifestCrlfWorkspaceAndDryRun) {
  // The separators end in "\r\n" too, so a splitter looking only for "---\n" would miss them. The
  // plans p1 and p2 are not in the seed; only c1 exists.
  std::string file = Write("crlf.yaml", Doc("Cluster", "c1", "\r\n") + "---\r\n" +
                                            Doc("ClusterPlan", "p1", "\r\n") + "---\r\n" +
                                            Doc("ClusterPlan", "p2", "\r\n"));
  auto dry = Run({"delete", "-f", file, "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << "plans that do not exist are no failure: " << dry.err;
  EXPECT_THAT(Sent("DELETE"),
              ElementsAre("DELETE /api/v1alpha1/clusterplans/p2?dryRun=All",
                          "DELETE /api/v1alpha1/clusterplans/p1?dryRun=All",
                          "DELETE /api/v1alpha1/workspaces/dev/clusters/c1?dryRun=All"))
      << "three documents, the cluster in the -w workspace";
  EXPECT_THAT(dry.out, HasSubstr("compute.corvane.io/v2beta1/c1 deletion validated (dry run)\n"));
  EXPECT_THAT(dry.out, HasSubstr("ClusterPlan \"compute.corvane.io/v2beta1/p2\" not found\n"));
  EXPECT_TRUE(Stored("clusters", "c1").is_object()) << "a dry run deletes nothing";

  // Documents are deleted last to first, so the latest request belongs to c1, the first document.
  // The manifest has no namespace; "ws-dev" was filled in from the profile's workspace dev.
  auto body = JsonDoc::parse(server_->Requests().back().body);
  EXPECT_EQ(body["metadata"]["namespace"], "ws-dev") << "the manifest object is the body";

  // An explicit empty -w overrides the profile's workspace instead of falling back to it.
  auto none = Run({"delete", "-f", file, "-w", ""});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Error: resource is workspace scoped and requires a workspace name\n");
}

TEST_F(VerbsE2E, DeleteOneObject) {
  auto missing = Run({"delete", "accessrolebinding", "b9", "-w", "dev"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: accessrolebinding b9 does not exist in workspace dev\n");

  auto dry = Run({"delete", "secret", "s1", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("Resource \"s1\" deletion validated (dry run)\n"));
  // Deleting by name sends just the name as a JSON string, unlike deletion by manifest, which
  // sends the object.
  EXPECT_EQ(server_->Requests().back().body, "\"s1\"\n");

  // The cluster's own command asks first; --confirm answers for the user.
  auto gone = Run({"rm", "cluster", "c1", "--cascade", "--confirm"});
  EXPECT_EQ(gone.exit_code, 0) << gone.err;
  EXPECT_THAT(gone.out, HasSubstr("Resource \"c1\" has been deleted\n"));
  // --cascade travels as a query parameter. back() picks the cluster's deletion, since the
  // secret's dry run above is in the log as well.
  EXPECT_THAT(Sent("DELETE").back(), HasSubstr("/workspaces/dev/clusters/c1?cascade=true"));

  // No child of its own: an error, not a deletion that never happened.
  auto audit = Run({"delete", "audit", "x"});
  EXPECT_EQ(audit.exit_code, 1);
  EXPECT_EQ(audit.err, "Error: unknown command \"audit\" for \"tq delete\"\n");
  EXPECT_EQ(audit.out, "");
  auto none = Run({"delete"});
  EXPECT_EQ(none.err, "Error: resource is missing\n");
  auto noname = Run({"delete", "clusterplan"});
  EXPECT_EQ(noname.err, "Error: name is missing\n");
}

// Starts tq with the test's configuration and gives its pid and a pipe of
// its standard output.
struct Started {
  // Stays -1 when the pipe or the fork fails, so check it before signalling or waiting. The caller
  // has to reap the process with waitpid.
  pid_t pid = -1;
  // The read end of the pipe; the caller closes it.
  int out = -1;
};
// Returns while tq is still running, which Run cannot do. Only standard output is captured;
// standard error stays that of the test program.
Started StartTq(const std::string& config, const std::string& home,
                const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // Everything that allocates is done before fork(). In a program with several threads the child
  // may call only async-signal-safe functions until it execs, and building strings is not among
  // them.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    // Settings of the machine running the test must not reach tq. HOME and TESSARY_CONFIG are
    // added again below with the test's values, so neither appears twice.
    if (v.starts_with("TESSARY_") || v.starts_with("HOME=")) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home);
  env.push_back("TESSARY_CONFIG=" + config);
  std::vector<std::string> argv = {TqBinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // These arrays point into the strings of argv and env, so neither vector may change from here
  // until execve. The closing null pointers mark the end of each list for execve.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // The child makes the pipe its standard output and turns into tq. Exit code 127 is reached only
  // if execve fails, and _exit skips the exit handlers inherited from the test program.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its copy of the write end by now; with it open, read would never report
  // end of file after tq exits.
  return {pid, fds[0]};
}

// Reads until `want` has been seen (or 30 seconds pass).
std::string ReadUntil(int fd, std::string_view want) {
  // Holds everything read so far, so `want` is found even when split across two reads. It is
  // returned at end of file or timeout as well, so the caller has to check the text itself.
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) or an interrupted poll (-1) goes back to the loop condition. The 200 ms limit
    // is what lets the 30 second deadline be noticed while tq prints nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The fault answers each GET of c1 as if it still existed, so the wait after the deletion cannot
// finish by itself and only the interrupt can end it.
TEST_F(VerbsE2E, DeletionWaitEndsQuietlyOnInterrupt) {
  Fault stays;
  stays.method = "GET";
  stays.path = "workspaces/dev/clusters/c1";
  stays.status = 200;
  stays.body = R"({"kind":"Cluster","metadata":{"name":"c1"}})";
  // Must outlast the polls made before the signal; once the fault is spent, tq would see the
  // cluster gone and finish normally.
  stays.count = 100;
  server_->AddFault(stays);
  Started tq = StartTq(config_, dir_->Path(), {"delete", "cluster", "c1", "--confirm"});
  ASSERT_GT(tq.pid, 0);
  // The signal is sent only after this line appears, so that it meets tq in its wait and not
  // during startup or the deletion.
  std::string out = ReadUntil(tq.out, "to delete\n");
  ASSERT_THAT(out, HasSubstr("Waiting for resource \"c1\" to delete\n"));
  ::kill(tq.pid, SIGINT);
  // This word is not expected in the output, so the call reads on to end of file, that is until tq
  // has exited, and collects all that was printed after the signal.
  out += ReadUntil(tq.out, "never");
  int status = 0;
  ::waitpid(tq.pid, &status, 0);
  ::close(tq.out);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of the wait";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(out, Not(HasSubstr("has been deleted")));
}

TEST_F(VerbsE2E, EditUnchangedChangedAndFailedEditor) {
  // The editor scripts write the path of tq's temporary file here, since the file is gone by the
  // time the test can look for it.
  std::string seen = dir_->Path() + "/seen";
  // Each editor notes the path it was given, then does its part.
  auto editor = [&](const std::string& name, const std::string& action) {
    // The action runs inside the script and sees the file as "$1": "true" leaves it alone, "exit
    // 1" makes the editor fail.
    return Write(name, "#!/bin/sh\necho \"$1\" > " + seen + "\n" + action + "\n", true);
  };
  // Strips the newline that echo adds; with it the path would name no file and each exists() check
  // would pass for the wrong reason.
  auto noted = [&] {
    std::string p = ReadFile(seen);
    while (!p.empty() && p.back() == '\n') p.pop_back();
    return p;
  };

  auto same = Run({"edit", "cluster", "c1"}, {{"EDITOR", editor("same.sh", "true")}});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_THAT(same.out, HasSubstr("Edit cancelled, no changes made\n"));
  std::string path = noted();
  EXPECT_THAT(std::filesystem::path(path).filename().string(), ::testing::StartsWith("tq-edit-"));
  EXPECT_FALSE(std::filesystem::exists(path)) << "the file is removed";

  auto failing = Run({"edit", "cluster", "c1"}, {{"KUBE_EDITOR", editor("fail.sh", "exit 1")}});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_EQ(failing.err, "Error: exit status 1\n");
  EXPECT_FALSE(std::filesystem::exists(noted()));

  // A text with a quote runs through the shell with the path quoted.
  std::string sed = editor("sed.sh", "sed -i 's/description: old/description: new/' \"$1\"");
  // EDITOR is "false", which would fail the edit if chosen, so exit code 0 shows that
  // TESSARY_EDITOR comes first.
  auto changed = Run({"edit", "cluster", "c1", "--owner", "me"},
                     {{"TESSARY_EDITOR", "sh '" + sed + "'"}, {"EDITOR", "false"}});
  EXPECT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("Edited content saved\n"));
  EXPECT_FALSE(std::filesystem::exists(noted()));
  // The log has not been cleared since SetUp, so this single PUT also shows that the unchanged
  // edit and the failed editor wrote nothing.
  EXPECT_THAT(Sent("PUT"), ElementsAre("PUT /api/v1alpha1/workspaces/dev/clusters/c1?owner=me"));
  JsonDoc stored = Stored("clusters", "c1");
  EXPECT_EQ(stored["spec"]["configuration"]["description"], "new");
  EXPECT_EQ(stored["spec"]["futureField"]["kept"], true);

  // The editor replaces the text with "a: [", a YAML list that is never closed. The temporary file
  // has to go on this path too.
  auto broken =
      Run({"edit", "cluster", "c1"}, {{"EDITOR", editor("break.sh", "printf 'a: [\\n' > \"$1\"")}});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_THAT(broken.err, HasSubstr("Error: failed to parse edited content: "));
  EXPECT_FALSE(std::filesystem::exists(noted()));
}

TEST_F(VerbsE2E, EditFileOfASecretIsPrivate) {
  std::string mode_file = dir_->Path() + "/mode";
  // The mode is taken while the editor runs, the only time the file can be seen. 600 means read
  // and write for the owner and nothing for others.
  std::string script = Write("stat.sh", "#!/bin/sh\nstat -c %a \"$1\" > " + mode_file + "\n", true);
  auto r = Run({"edit", "secret", "s1"}, {{"EDITOR", script}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(mode_file), "600\n");
}

TEST_F(VerbsE2E, PatchSetsAppendsAndRemoves) {
  struct Case {
    std::vector<std::string> args;  // after "patch cluster c1"
    std::string path;               // JSON pointer into the stored object
    JsonDoc want;                   // null: removed
  };
  const Case cases[] = {
      {{"spec.configuration.description", "My cluster"},
       "/spec/configuration/description",
       "My cluster"},
      {{"spec.configuration.authProxyAllowedIPs.-1", "10.0.0.0/8"},
       "/spec/configuration/authProxyAllowedIPs",
       JsonDoc::array({"1.1.1.1/32", "10.0.0.0/8"})},
      {{"spec.configuration.authProxyAllowedIPs.0"},
       "/spec/configuration/authProxyAllowedIPs",
       JsonDoc::array({"10.0.0.0/8"})},
      {{"spec.x", "true"}, "/spec/x", true},
      {{"spec.x", "\"true\""}, "/spec/x", "true"},
      {{"spec.x", "42"}, "/spec/x", 42},
      {{"spec.x", "{\"a\":1}"}, "/spec/x", JsonDoc{{"a", 1}}},
      {{"spec.x", "null"}, "/spec/x", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"patch", "cluster", "c1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "compute.corvane.io/v2beta1/cluster/c1 configured\n") << c.args[0];
    JsonDoc stored = Stored("clusters", "c1");
    auto ptr = JsonDoc::json_pointer(c.path);
    // Asking contains() first matters: a removed field must be absent, not present with the value
    // null.
    if (c.want.is_null()) {
      EXPECT_FALSE(stored.contains(ptr)) << c.args[0];
    } else {
      EXPECT_EQ(stored[ptr], c.want) << c.args[0];
    }
    EXPECT_EQ(stored["spec"]["futureField"]["kept"], true);
  }
  server_->ClearRequests();
  auto same = Run({"patch", "cluster", "c1", "spec.kind", "EKS", "--force", "extra"});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.out, "compute.corvane.io/v2beta1/cluster/c1 no changes\n");
  // The value equals the stored one, yet the PUT is still sent; "no changes" describes the result,
  // not a skipped request.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters/c1",
                                  "PUT /api/v1alpha1/workspaces/dev/clusters/c1?force=true"));

  auto nokey = Run({"patch", "cluster", "c1"});
  EXPECT_EQ(nokey.err, "Error: invalid parameter: \"key\", value: \"missing\"\n");
}

TEST_F(VerbsE2E, WaitForConditionsAndValues) {
  struct Case {
    // Several --for flags in one run must all hold before the wait succeeds.
    std::vector<std::string> fors;
    int status;
    std::string out_or_err;
  };
  // The seeded status already satisfies the good cases, so they end at once. Without a value,
  // condition=Ready accepts status True and a jsonpath only needs the field to exist. "Condition"
  // with a capital shows that the flag's type ignores case.
  const Case cases[] = {
      {{"--for=condition=Ready"}, 0, "Resource cluster/c1 is ready\n"},
      {{"--for=Condition=Degraded=False", "--for=jsonpath={.status.clusterID}=1234"},
       0,
       "Resource cluster/c1 is ready\n"},
      {{"--for=jsonpath={.status.clusterID}"}, 0, "Resource cluster/c1 is ready\n"},
      {{"--for=jsonpath={.a}{.b}"}, 1, "Error: jsonpath references multiple values\n"},
      {{"--for=condition"}, 1, "Error: you must specify a condition as TYPE=RESOURCE[=VALUE]\n"},
      {{"--for=status=Ready"},
       1,
       "Error: you must specify a valid condition type i.e. condition, jsonpath\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"wait", "cluster", "c1"};
    args.insert(args.end(), c.fors.begin(), c.fors.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, c.status) << c.fors[0] << r.err;
    // Success is reported on standard output and errors on standard error, so the expected status
    // picks the stream.
    EXPECT_THAT(c.status == 0 ? r.out : r.err, HasSubstr(c.out_or_err)) << c.fors[0];
  }
  server_->ClearRequests();
  auto zero = Run({"wait", "cluster", "c1", "--for=condition=Ready", "--timeout", "0"});
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_EQ(zero.err, "Error: operation has been cancelled\n");
  EXPECT_TRUE(Sent().empty()) << "no request before the limit is checked";
}

TEST_F(VerbsE2E, FollowAndDescribe) {
  auto one = Run({"follow", "cluster", "c1", "--timeout", "1m"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  // The duration is printed in normalized form: 1m comes out as 1m0s.
  EXPECT_THAT(one.out, HasSubstr("Waiting up to 1m0s for resources to be ready...\n"));
  EXPECT_THAT(one.out, HasSubstr("Resource ready cluster/ws-dev/c1: "));
  EXPECT_THAT(one.out, HasSubstr("All resources are ready\n"));

  auto untimed = Run({"follow", "cluster", "c1"});
  EXPECT_EQ(untimed.exit_code, 1);
  EXPECT_THAT(untimed.err, HasSubstr("required flag(s) \"timeout\" not set"));
  auto zero = Run({"follow", "cluster", "c1", "--timeout", "0s"});
  EXPECT_EQ(zero.err, "Error: timout duration must be more than 0\n");
  std::string dir = dir_->Path() + "/manifests";
  Write("manifests/a.yaml", Doc("Cluster", "c1"));
  // With files a zero timeout is accepted and nothing is printed, whereas the type and name form
  // above rejects it.
  auto files = Run({"follow", "-f", dir, "--timeout", "0s"});
  EXPECT_EQ(files.exit_code, 0) << files.err;
  EXPECT_EQ(files.out, "");
  auto both = Run({"follow", "cluster", "c1", "-f", dir, "--timeout", "1m"});
  EXPECT_EQ(both.err, "Error: can not specify resource type and name, and path to files\n");

  auto describe = Run({"describe", "cluster", "c1"});
  EXPECT_EQ(describe.exit_code, 1);
  EXPECT_EQ(describe.err, "Error: no describer for resource type\n");
  auto help = Run({"--help"});
  // The command can be run, as shown above, but the help does not list it.
  EXPECT_THAT(help.out, Not(HasSubstr("describe")));
}

TEST_F(VerbsE2E, PauseAndResumeKeepWhatTheServerSent) {
  // Both kinds run through the same steps: pause, resume, then resume again when nothing is
  // paused. The secret checks that its data survives the write.
  for (std::string kind : {"cluster", "secret"}) {
    SCOPED_TRACE(kind);
    std::string name = kind == "cluster" ? "c1" : "s1";
    // Adding "s" gives the right resource name for these two kinds; another kind may need its own
    // plural.
    std::string resource = kind + "s";
    server_->ClearRequests();
    auto paused = Run({"pause", "reconciliation", kind, name, "-r", "maintenance", "--force"});
    EXPECT_EQ(paused.exit_code, 0) << paused.err;
    // rfind with position 0 matches only at the very start, so this is a prefix check.
    EXPECT_EQ(paused.out.rfind("o Pausing " + kind + " " + name + "...\n", 0), 0u) << paused.out;
    EXPECT_THAT(paused.out, HasSubstr("`tq resume reconciliation " + kind + " " + name + "`"));
    JsonDoc stored = Stored(resource, name);
    EXPECT_EQ(stored["metadata"]["annotations"]["corvane.io/paused"], "maintenance");
    if (kind == "cluster") {
      EXPECT_EQ(stored["spec"]["futureField"]["kept"], true);
    }
    if (kind == "secret") {
      EXPECT_EQ(stored["data"]["k"], "dg==");
    }
    // --force must be on every request of the pause, reads included, not just on the PUT.
    for (const auto& r : server_->Requests()) EXPECT_EQ(r.Param("force"), "true") << r.path;

    server_->ClearRequests();
    auto resumed = Run({"resume", "management", kind, name});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_THAT(resumed.out, HasSubstr("Resource reconciliation resumed\n"));
    stored = Stored(resource, name);
    // Either outcome is accepted: the whole annotations map is gone, or it remains without the
    // paused key.
    EXPECT_FALSE(stored["metadata"].contains("annotations") &&
                 stored["metadata"]["annotations"].contains("corvane.io/paused"));
    if (kind == "cluster") {
      EXPECT_EQ(stored["spec"]["futureField"]["kept"], true);
    }

    server_->ClearRequests();
    auto idle = Run({"resume", "reconciliation", kind, name});
    EXPECT_THAT(idle.out, HasSubstr("Resource is not paused, nothing to do\n"));
    // Resuming an object that is not paused only reads it.
    EXPECT_TRUE(Sent("PUT").empty());
  }
  auto noreason = Run({"pause", "reconciliation", "cluster", "c1", "-r", ""});
  EXPECT_EQ(noreason.err, "Error: must provide --reason that the resource is being paused\n");
  // The name is missing as well, but the missing workspace is what gets reported.
  auto nows = Run({"pause", "reconciliation", "cluster", "-w", "", "-r", "x"});
  EXPECT_EQ(nows.err,
            "Error: resource cluster is workspace scoped, you must provide a workspace with -w\n");
}

}  // namespace
}  // namespace tq::testing
