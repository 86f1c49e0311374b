// apply, diff and export of the built tq against the local platform server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;
using ::testing::HasSubstr;
using ::testing::Not;
using JsonDoc = nlohmann::json;
namespace fs = std::filesystem;

// The four manifests refer to each other: the cluster's namespace ws-team belongs to workspace
// team, and the plan's template names channel fast. Tests match these names in output, request
// paths and server lookups, so renaming one object means changing those expectations too.
constexpr std::string_view kWorkspace = R"(apiVersion: org.corvane.io/v2beta1
kind: Workspace
metadata:
  name: team
spec:
  summary: The team
)";
constexpr std::string_view kChannel = R"(apiVersion: org.corvane.io/v2beta1
kind: Channel
metadata:
  name: fast
)";
// Namespace ws-team turns into workspace team in request paths and server lookups, while tq's
// output prints Cluster/ws-team/c1. DiffGolden searches this text for eu-west-1, so that region
// has to stay.
constexpr std::string_view kCluster = R"(apiVersion: compute.corvane.io/v2beta1
kind: Cluster
metadata:
  name: c1
  namespace: ws-team
spec:
  provider: EKS
  region: eu-west-1
)";
constexpr std::string_view kPlan = R"(apiVersion: compute.corvane.io/v2beta1
kind: ClusterPlan
metadata:
  name: plan-a
spec:
  summary: A plan
  template:
    channel: fast
)";

// Gives each test its own directory, server and config. Members are destroyed in reverse order of
// declaration, so the server goes away before the directory.
class ApplyE2E : public ::testing::Test {
 protected:
  // The order matters: the config file is written into dir_ and contains the server's URL, so both
  // have to exist first.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-apply-e2e"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    server_ = StartServer();
    config_ = WriteConfig("config", *server_);
  }

  // Returns the server instead of setting server_, so that a test can start a second, empty one.
  // ASSERT macros only work in void functions, hence EXPECT plus a null result when the start
  // fails. The token has to match the one WriteConfig writes.
  std::unique_ptr<PlatformServer> StartServer() {
    platform::Options opts;
    opts.tokens = {"good-token"};
    auto s = PlatformServer::Start(opts);
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::move(*s) : nullptr;
  }

  // The name keeps configs for different servers side by side in one directory. The stream closes
  // when the function returns, so the file is complete before tq reads it.
  std::string WriteConfig(const std::string& name, PlatformServer& server) {
    std::string path = dir_->Path() + "/" + name;
    std::ofstream out(path);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n"
        << "servers:\n  local:\n    server: " << server.Url() << "\nversion: v2.3.2\n";
    return path;
  }

  // An empty config means config_. A nonzero exit code still counts as a successful run here; the
  // EXPECT fires only when tq could not be run, and the caller then gets a default RunResult.
  RunResult Run(std::vector<std::string> args, std::string config = "") {
    RunOptions o;
    o.args = std::move(args);
    o.config = config.empty() ? config_ : config;
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Creates parent directories, so a name like set/a-cluster.yaml works at once. The temporary
  // stream closes at the end of its statement, which flushes the text before the path is returned.
  std::string Write(const std::string& name, std::string_view text) {
    std::string path = dir_->Path() + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }

  // The a to d prefixes sort the files against their dependencies: the cluster comes first and its
  // workspace last. Calling this again writes all four files back, including the plan that
  // PruneE2E removes, so the prune tests pass the directory path instead.
  std::string Set() {
    Write("set/a-cluster.yaml", kCluster);
    Write("set/b-plan.yaml", kPlan);
    Write("set/c-channel.yaml", kChannel);
    Write("set/d-workspace.yaml", kWorkspace);
    return dir_->Path() + "/set";
  }

  // Lists everything but GET in the order the server recorded it, for example "POST
  // /api/v1alpha1/channels". The query is left out, so a dry run looks the same as a real write
  // here.
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      if (r.method != "GET") out.push_back(r.method + " " + r.path);
    }
    return out;
  }

  // Returns the process while it is still running, so the test can wait for a prompt and type an
  // answer. The config path travels in TESSARY_CONFIG because this does not go through RunTq.
  std::unique_ptr<PtyProcess> StartPty(std::vector<std::string> args) {
    PtyOptions o;
    o.argv = {TqBinaryPath()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HOME", dir_->Path()}, {"TESSARY_CONFIG", config_}, {"TERM", "xterm"}};
    o.cols = 200;
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    return p.ok() ? std::move(*p) : nullptr;
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

TEST_F(ApplyE2E, DirectoryInDependencyOrderThenNoChanges) {
  auto first = Run({"apply", "-f", Set()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // ElementsAre fixes the order and also rules out extra writes. File order would have posted the
  // cluster before workspace team existed.
  EXPECT_THAT(Writes(),
              ::testing::ElementsAre("POST /api/v1alpha1/workspaces", "POST /api/v1alpha1/channels",
                                     "POST /api/v1alpha1/workspaces/team/clusters",
                                     "POST /api/v1alpha1/clusterplans"));
  EXPECT_THAT(first.out, HasSubstr("Resource Workspace/team does not exist, creating...\n"));
  EXPECT_THAT(first.out, HasSubstr(" Workspace/team configured\n"));
  EXPECT_EQ(first.err, "");

  server_->ClearRequests();
  auto again = Run({"apply", "-f", Set()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  for (const char* name :
       {"Workspace/team", "Channel/fast", "Cluster/ws-team/c1", "ClusterPlan/plan-a"}) {
    EXPECT_THAT(again.out, HasSubstr(std::string(" ") + name + " no changes\n"));
  }
  EXPECT_THAT(again.out, Not(HasSubstr("does not exist")));
}

TEST_F(ApplyE2E, ServerDryRunStoresNothing) {
  auto r = Run({"apply", "-f", Set(), "--dry-run", "server", "--owner", "ci", "--prune",
                "--prune-scope", "all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The workspace is only validated and not stored, so its cluster cannot be checked on the server
  // and tq falls back to client validation.
  EXPECT_THAT(r.out, HasSubstr("Cluster/ws-team/c1 validated (server dry run, workspace not "
                               "present - client only validation, no changes applied)\n"));
  EXPECT_THAT(r.out, HasSubstr("No resources identified to prune\n"));
  for (const auto& req : server_->Requests()) {
    if (req.method != "GET") {
      EXPECT_EQ(req.Param("dryRun"), "All") << req.path;
    }
  }
  for (auto [res, name] : {std::pair{"workspaces", "team"}, std::pair{"channels", "fast"}}) {
    EXPECT_FALSE(server_->Get(res, "", name).has_value()) << res;
  }
}

// Every prune test starts with four stored objects owned by ci and only three files left, so the
// plan is the one prune candidate. The request log is cleared to keep the setup's writes out of
// later checks.
class PruneE2E : public ApplyE2E {
 protected:
  void SetUp() override {
    ApplyE2E::SetUp();
    ASSERT_EQ(Run({"apply", "-f", Set(), "--owner", "ci"}).exit_code, 0);
    // Dropped from the files: the plan is owned and no longer applied.
    fs::remove(dir_->Path() + "/set/b-plan.yaml");
    server_->ClearRequests();
  }
  bool PlanStored() { return server_->Get("clusterplans", "", "plan-a").has_value(); }
};

TEST_F(PruneE2E, ConfirmTypedOnTheTerminal) {
  auto p = StartPty(
      {"apply", "-f", dir_->Path() + "/set", "--owner", "ci", "--prune", "--prune-scope", "all"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->WaitForText("Type 'confirm' to apply the prune")) << p->Output();
  // The server is queried between prompt and answer, which proves that the deletion waits for the
  // confirmation.
  EXPECT_TRUE(PlanStored()) << "nothing deleted before the answer";
  ASSERT_TRUE(p->Send("confirm\r").ok());
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  EXPECT_THAT(p->Output(), HasSubstr("ClusterPlan/plan-a deleted"));
  EXPECT_THAT(p->Output(), HasSubstr("1 resource(s) successfully pruned"));
  EXPECT_FALSE(PlanStored());
  // The cluster is owned by ci as well but still has its file, so the prune has to leave it alone.
  EXPECT_TRUE(server_->Get("clusters", "team", "c1").has_value());
}

TEST_F(PruneE2E, InterruptOnTheTerminalDeletesNothing) {
  auto p = StartPty(
      {"apply", "-f", dir_->Path() + "/set", "--owner", "ci", "--prune", "--prune-scope", "all"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->WaitForText("Type 'confirm'")) << p->Output();
  // Byte 0x03 is what Ctrl-C sends. The run has to end with exit code 1 and its own error message,
  // with the plan still stored.
  ASSERT_TRUE(p->Send("\x03").ok());
  EXPECT_EQ(p->Wait(), 1) << p->Output();
  EXPECT_THAT(p->Output(), HasSubstr("Error: interrupt"));
  EXPECT_TRUE(PlanStored());
}

TEST_F(PruneE2E, NonInteractiveAndSkippedFiles) {
  const std::string set = dir_->Path() + "/set";
  // Without --confirm and without a way to ask, the prune still lists its candidates on standard
  // output before it fails.
  auto refused = Run({"apply", "-f", set, "--owner", "ci", "--prune", "--prune-scope", "all",
                      "--non-interactive"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error: cannot prune without confirmation\n");
  EXPECT_THAT(refused.out, HasSubstr("Identified the following resources to prune:\n"
                                     "ClusterPlan/plan-a\n"));
  EXPECT_TRUE(PlanStored());

  // A file that does not parse would look like deleted objects: the prune
  // refuses before any request.
  Write("set/broken.yaml", "kind: [\n");
  server_->ClearRequests();
  auto skipped =
      Run({"apply", "-f", set, "--owner", "ci", "--prune", "--prune-scope", "all", "--confirm"});
  EXPECT_EQ(skipped.exit_code, 1);
  EXPECT_THAT(skipped.err, HasSubstr("Error: failed to parse file " + set + "/broken.yaml: "));
  EXPECT_THAT(skipped.out, HasSubstr("Cannot process file " + set + "/broken.yaml, skipping"));
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(PlanStored());
}

TEST_F(ApplyE2E, DiffGolden) {
  ASSERT_EQ(Run({"apply", "-f", Set(), "--owner", "ci"}).exit_code, 0);
  std::string changed(kCluster);
  // Both region names are nine characters long, which is the count passed to replace. Together
  // with the next files this gives one changed, one unchanged and one new object.
  changed.replace(changed.find("eu-west-1"), 9, "us-east-1");
  const std::string dir = dir_->Path() + "/d";
  Write("d/cluster.yaml", changed);
  Write("d/plan.yaml", kPlan);
  Write("d/new.yaml", R"(apiVersion: compute.corvane.io/v2beta1
kind: ClusterPlan
metadata:
  name: plan-b
spec:
  summary: New
)");
  server_->ClearRequests();
  auto r = Run({"diff", "-f", dir, "--fail-on-diff"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: diff found\n");
  std::string out = r.out;
  // The temporary path differs on each run, so it becomes DIR before the comparison. The loop ends
  // because DIR does not contain that path.
  for (size_t at; (at = out.find(dir)) != std::string::npos;) out.replace(at, dir.size(), "DIR");
  const std::string golden_path = TQ_SOURCE_DIR "/testing/e2e/testdata/diff.golden";
  // With TQ_UPDATE_GOLDEN set, the golden file is rewritten first, so the comparison below then
  // reads back the same output. Inspect the changed file before keeping it.
  if (std::getenv("TQ_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path) << out;
  EXPECT_EQ(out, ReadFile(golden_path));
  // Reads are held to this as well: every request of a diff has to be a dry-run apply, so plan-b
  // never gets stored.
  for (const auto& req : server_->Requests()) {
    EXPECT_EQ(req.Param("dryRun"), "All") << req.method << " " << req.path;
    EXPECT_EQ(req.Param("apply"), "true") << req.method << " " << req.path;
  }
  EXPECT_FALSE(server_->Get("clusterplans", "", "plan-b").has_value());
}

TEST_F(ApplyE2E, ExportThenApplyOntoAnEmptyServer) {
  ASSERT_EQ(Run({"apply", "-f", Set(), "--owner", "ci"}).exit_code, 0);
  Write("s.yaml", R"(apiVersion: v1
kind: Secret
metadata:
  name: creds
  namespace: ws-team
data:
  password: c2VjcmV0
)");
  ASSERT_EQ(Run({"apply", "-f", dir_->Path() + "/s.yaml"}).exit_code, 0);
  const std::string tree = dir_->Path() + "/tree";
  auto exported = Run({"export", "--scope", "all", "-p", tree, "--with-secrets"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_THAT(exported.out, HasSubstr("All requested resources written\n"));
  struct stat st {};
  ASSERT_EQ(::stat((tree + "/workspaces/team/secrets/creds.yaml").c_str(), &st), 0);
  // The mask drops the file type bits. Secrets must be readable by their owner only, while other
  // exported files also allow the group to read.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((tree + "/workspaces/team/clusters/c1.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  auto empty = StartServer();
  const std::string other = WriteConfig("other", *empty);
  auto applied = Run({"apply", "-f", tree}, other);
  ASSERT_EQ(applied.exit_code, 0) << applied.err << applied.out;

  // Drops what legitimately differs between two servers: the fields listed below and the owner
  // label, which only the first apply set through --owner. A labels map left empty is removed too,
  // so {} and no labels compare equal. A missing object becomes JSON null.
  auto user_facing = [](std::optional<std::string> text) {
    if (!text) return JsonDoc();
    JsonDoc v = JsonDoc::parse(*text);
    for (const char* k : {"resourceVersion", "uid", "generation", "creationTimestamp"}) {
      v["metadata"].erase(k);
    }
    if (v["metadata"].contains("labels")) v["metadata"]["labels"].erase("corvane.io/ownedBy");
    if (v["metadata"].contains("labels") && v["metadata"]["labels"].empty()) {
      v["metadata"].erase("labels");
    }
    return v;
  };
  struct Key {
    const char* resource;
    const char* ws;
    const char* name;
  };
  for (Key k :
       {Key{"workspaces", "", "team"}, Key{"channels", "", "fast"}, Key{"clusters", "team", "c1"},
        Key{"clusterplans", "", "plan-a"}, Key{"secrets", "team", "creds"}}) {
    JsonDoc before = user_facing(server_->Get(k.resource, k.ws, k.name));
    JsonDoc after = user_facing(empty->Get(k.resource, k.ws, k.name));
    // Without this check, an object missing on both servers would compare null with null and pass.
    ASSERT_FALSE(before.is_null()) << k.resource;
    EXPECT_EQ(after, before) << k.resource;
  }
}

TEST_F(ApplyE2E, ExportRefusesAServerNameThatLeavesThePath) {
  ASSERT_TRUE(server_
                  ->Seed(R"({"items":[
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"../x"}}]})")
                  .ok());
  // The extra inner level keeps an escaped file inside the temporary directory: ../x next to tree
  // would become inner/x.yaml, where the checks below can find it.
  const std::string tree = dir_->Path() + "/inner/tree";
  auto r = Run({"export", "--scope", "platform", "-p", tree});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("\"../x\""));
  for (const auto& e : fs::recursive_directory_iterator(dir_->Path())) {
    EXPECT_FALSE(e.is_regular_file() && e.path().filename() == "x.yaml") << e.path();
  }
  EXPECT_FALSE(fs::exists(dir_->Path() + "/inner/x.yaml"));
}

}  // namespace
}  // namespace tq::testing
