// tq kubeconfig, checked by real kubectl reaching a TLS fake of a cluster's
// authentication proxy through the credential plug-in.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/json/value.h"
#include "lib/yaml/yaml.h"
#include "testing/certs.h"
#include "testing/fake_server.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;

// The tests fill a local platform server with clusters, sign in as alice, run tq kubeconfig and
// examine the resulting file through kubectl. A separate TLS server plays the clusters'
// authentication proxy. A kubectl request to it exercises the whole chain: kubectl starts the
// credential plug-in, the plug-in takes the token from tq's configuration, and the proxy records
// the Authorization header it receives. Seeding and signing in come before the run, and tq and
// kubectl share one configuration path and one default kubeconfig.
json::Value Cluster(const std::string& ws, const std::string& name, const std::string& status,
                    const std::string& endpoint, const std::string& cert) {
  json::Value st{{"status", status}};
  // An empty endpoint or certificate leaves its key out altogether, which is how the tests
  // describe a cluster that is still pending.
  if (!endpoint.empty()) st["authProxyEndpoint"] = endpoint;
  if (!cert.empty()) st["authProxyCertificate"] = cert;
  return {{"apiVersion", "compute.corvane.io/v2beta1"},
          {"kind", "Cluster"},
          {"metadata", {{"name", name}, {"namespace", "ws-" + ws}}},
          {"spec", {{"kind", "EKS"}}},
          {"status", st}};
}

class KubeconfigE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-kube"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    // Only the paths are chosen here. Neither file exists until a run or a test writes it, and
    // some tests depend on that.
    config_ = dir_->Path() + "/tessary";
    kube_ = dir_->Path() + "/kubeconfig";
    FakeServer::Options po;
    po.tls = true;
    TQ_ASSERT_OK_AND_ASSIGN(proxy_, FakeServer::Start(po));
    // The one path the proxy has an answer for. Seeing v1.32.0 in kubectl's output proves that the
    // request came through.
    proxy_->Handle("GET", "/version", [](const RecordedRequest&) {
      return Answer::Json(200, R"({"major":"1","minor":"32","gitVersion":"v1.32.0"})");
    });
    platform::Options opts;
    opts.users = {{"alice", "secret", {"team1"}}};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    endpoint_ = "127.0.0.1:" + std::to_string(proxy_->Port());
    const auto& certs = proxy_->Certificates();
    // The proxy's own certificate comes first and its CA second, in one PEM text.
    pem_ = certs.cert_pem + certs.ca_pem;
  }

  void Seed(const std::vector<json::Value>& clusters) {
    json::Value doc{{"items", clusters}};
    TQ_ASSERT_OK(server_->Seed(doc.dump()));
  }

  // The profile name p1 comes back later as the name of the kubeconfig user and in the plug-in's
  // --profile argument.
  void SignIn() {
    auto r = Run({"login", "p1", "-a", server_->Url(), "-u", "alice", "-p", "secret"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // An empty kubeconfig means the fixture's own file; the argument may also be a colon-separated
  // list. If the program cannot be run, a failure is recorded and an empty result returned. The
  // parallel test calls this from several threads, which works because the fixture's members are
  // only read here.
  RunResult Run(std::vector<std::string> args, std::string kubeconfig = "") {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    o.home = dir_->Path();
    o.env = {{"KUBECONFIG", kubeconfig.empty() ? kube_ : kubeconfig}};
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Runs the installed kubectl, not a fake, with the same home and configuration as tq, since the
  // plug-in that it starts needs them.
  RunResult Kubectl(std::vector<std::string> args, std::string kubeconfig = "") {
    RunOptions o;
    o.binary = "/usr/bin/kubectl";
    o.args = std::move(args);
    o.home = dir_->Path();
    o.config = config_;
    o.env = {{"KUBECONFIG", kubeconfig.empty() ? kube_ : kubeconfig}};
    auto r = RunProcess(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Without --raw kubectl masks tokens and certificate data, and a comparison of two views could
  // miss a change in them.
  json::Value View(std::string kubeconfig = "") {
    auto r = Kubectl({"config", "view", "--raw", "-o", "json"}, kubeconfig);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::Value::parse(r.out, nullptr, false);
  }

  // The result points into view, so the caller has to keep view alive and unchanged while using
  // it. Null means that the section has no entry of that name.
  static const json::Value* Named(const json::Value& view, const char* section,
                                  const std::string& name) {
    for (const auto& e : view[section]) {
      if (e["name"] == name) return &e;
    }
    return nullptr;
  }

  std::unique_ptr<TempDir> dir_;
  std::string config_, kube_, endpoint_, pem_;
  std::unique_ptr<FakeServer> proxy_;
  std::unique_ptr<PlatformServer> server_;
};

TEST_F(KubeconfigE2E, WritesReadyClustersAndKubectlUsesThePlugin) {
  // One cluster for each outcome: c1 is ready, c2 is being deleted and c3 has no endpoint yet.
  // Only c1 is imported by default, hence the count of 1 below.
  Seed({Cluster("team1", "c1", "Success", endpoint_, pem_),
        Cluster("team1", "c2", "Deleting", endpoint_, pem_),
        Cluster("team1", "c3", "Pending", "", "")});
  SignIn();
  auto r = Run({"kubeconfig", "-w", "team1", "-p"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Cluster: c3 is still pending, ignoring for now"), std::string::npos);
  EXPECT_NE(r.out.find("Imported 1 clusters into your kubeconfig"), std::string::npos) << r.out;
  struct stat st;
  ASSERT_EQ(::stat(kube_.c_str(), &st), 0);
  // The mask drops the file type bits. A newly created kubeconfig must be open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto names = Kubectl({"config", "get-contexts", "-o", "name"});
  ASSERT_EQ(names.exit_code, 0) << names.err;
  // Comparing the whole output also proves that c2 and c3 got no context. A context is named after
  // workspace and cluster, joined by a dot.
  EXPECT_EQ(names.out, "team1.c1\n");

  auto version = Kubectl({"--context", "team1.c1", "get", "--raw", "/version"});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  EXPECT_NE(version.out.find("v1.32.0"), std::string::npos);
  // The token is read from where the login stored it, to be compared with what the proxy received.
  auto cfg = yaml::ToValue(ReadFile(config_));
  ASSERT_TRUE(cfg.ok());
  std::string token = (*cfg)["users"]["p1"]["identity"]["token"];
  bool sent = false;
  for (const auto& req : proxy_->Requests())
    sent = sent || req.Header("Authorization") == "Bearer " + token;
  EXPECT_TRUE(sent) << "the proxy saw the profile's token";

  auto view = View();
  const auto* user = Named(view, "users", "p1");
  ASSERT_NE(user, nullptr);
  const auto& exec = (*user)["user"]["exec"];
  EXPECT_EQ(exec["args"], json::Value({"--profile=p1", "alpha", "authorize"}));
  // The entry carries the configuration path itself, so the plug-in finds the right profile even
  // when kubectl is started without that variable.
  EXPECT_EQ(exec["env"][0]["name"], "TESSARY_CONFIG");
  EXPECT_EQ(exec["env"][0]["value"], config_);

  // With the filter off c2 joins c1, while c3 stays out because it is pending and not because of
  // this flag.
  auto all = Run({"kubeconfig", "-w", "team1", "-p", "--ignore-deleting=false"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(Kubectl({"config", "get-contexts", "-o", "name"}).out, "team1.c1\nteam1.c2\n");
}

TEST_F(KubeconfigE2E, ExpiredTokenIsRefreshedByThePlugin) {
  Seed({Cluster("team1", "c1", "Success", endpoint_, pem_)});
  SignIn();
  // The stored token expires; kubectl's plug-in run must renew it.
  auto cfg = yaml::ToValue(ReadFile(config_));
  ASSERT_TRUE(cfg.ok());
  std::string old_token = (*cfg)["users"]["p1"]["identity"]["token"];
  std::string text = ReadFile(config_);
  // A negative lifetime gives a token from the server itself that ran out 30 seconds ago.
  std::string expired = server_->IssueToken("alice", std::chrono::seconds(-30));
  // Swapping the token in the text leaves the rest of the file as the login wrote it.
  text.replace(text.find(old_token), old_token.size(), expired);
  std::ofstream(config_) << text;
  ASSERT_EQ(Run({"kubeconfig", "-w", "team1", "-c", "c1"}).exit_code, 0);
  auto version = Kubectl({"--context", "team1.c1", "get", "--raw", "/version"});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  int refreshes = 0;
  // Counts over the whole test, so both the tq run and the plug-in runs are included. If the
  // renewed token were not stored, a later run would renew again and the count would exceed 1.
  for (const auto& req : server_->Requests()) refreshes += req.path == "/api/v1alpha1/login/token";
  EXPECT_EQ(refreshes, 1);
  auto after = yaml::ToValue(ReadFile(config_));
  std::string fresh = (*after)["users"]["p1"]["identity"]["token"];
  // Together with the search below, this shows that the token saved in the configuration is the
  // one sent to the proxy.
  EXPECT_NE(fresh, expired);
  bool sent = false;
  for (const auto& req : proxy_->Requests())
    sent = sent || req.Header("Authorization") == "Bearer " + fresh;
  EXPECT_TRUE(sent);
}

TEST_F(KubeconfigE2E, CertificateForAnotherHostGivesServerOnly) {
  TQ_ASSERT_OK_AND_ASSIGN(auto other, TestCertificates::Generate({"other.example"}));
  // Three certificates for the same endpoint: one for another host, one that is no certificate,
  // and a fitting one as the control.
  Seed({Cluster("team1", "c1", "Success", endpoint_, other.cert_pem),
        Cluster("team1", "c2", "Success", endpoint_, "not a certificate"),
        Cluster("team1", "c3", "Success", endpoint_, pem_)});
  SignIn();
  ASSERT_EQ(Run({"kubeconfig", "-w", "team1", "-p"}).exit_code, 0);
  auto view = View();
  for (std::string name : {"team1.c1", "team1.c2"}) {
    const auto* c = Named(view, "clusters", name);
    ASSERT_NE(c, nullptr) << name;
    // Compares the whole object, so neither certificate data nor a setting that skips verification
    // may stand beside the server.
    EXPECT_EQ((*c)["cluster"], json::Value({{"server", "https://" + endpoint_}})) << name;
  }
  const auto* good = Named(view, "clusters", "team1.c3");
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE((*good)["cluster"].contains("certificate-authority-data"));
}

TEST_F(KubeconfigE2E, ForeignEntriesStayAndNamespaceIsKept) {
  Seed({Cluster("team1", "c1", "Success", endpoint_, pem_)});
  SignIn();
  // The file holds entries that tq did not write, among them extensions and preferences, plus a
  // team1.c1 context with an old cluster, an old user and the namespace dev. tq must update that
  // context without losing its namespace.
  std::ofstream(kube_) << R"(apiVersion: v1
kind: Config
clusters:
- name: foreign
  cluster:
    server: https://foreign.example:6443
    extensions:
    - name: ext
      extension: {note: kept}
contexts:
- name: team1.c1
  context: {cluster: old, user: old, namespace: dev}
- name: foreign
  context: {cluster: foreign, user: someone}
users:
- name: someone
  user: {token: foreign-token}
preferences:
  colors: true
extensions:
- name: top
  extension: {a: b}
current-context: foreign
)";
  ::chmod(kube_.c_str(), 0640);
  // Taken through kubectl before the run, so the comparisons below concern content and not layout.
  auto before = View();
  ASSERT_EQ(Run({"kubeconfig", "-w", "team1", "-p"}).exit_code, 0);
  auto after = View();
  EXPECT_EQ(*Named(after, "clusters", "foreign"), *Named(before, "clusters", "foreign"));
  EXPECT_EQ(*Named(after, "users", "someone"), *Named(before, "users", "someone"));
  EXPECT_EQ(*Named(after, "contexts", "foreign"), *Named(before, "contexts", "foreign"));
  EXPECT_EQ(after["preferences"], before["preferences"]);
  EXPECT_EQ(after["extensions"], before["extensions"]);
  EXPECT_EQ(after["current-context"], "foreign") << "non-interactive: no switch";
  EXPECT_EQ((*Named(after, "contexts", "team1.c1"))["context"]["namespace"], "dev");
  struct stat st;
  ASSERT_EQ(::stat(kube_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing file keeps its mode";

  // An explicit -n replaces the kept namespace dev. Naming a single cluster with -c also switches
  // the current context, which the run with -p left at foreign.
  ASSERT_EQ(Run({"kubeconfig", "-w", "team1", "-c", "c1", "-n", "prod"}).exit_code, 0);
  after = View();
  EXPECT_EQ((*Named(after, "contexts", "team1.c1"))["context"]["namespace"], "prod");
  EXPECT_EQ(after["current-context"], "team1.c1");
}

TEST_F(KubeconfigE2E, StaticTokenProfileChangesNothing) {
  Seed({Cluster("team1", "c1", "Success", endpoint_, pem_)});
  // Written by hand because a login would store an identity. This profile has nothing but a fixed
  // token.
  std::ofstream(config_) << "users:\n  P:\n    token: static\ncurrent-profile: P\nprofiles:\n"
                            "  P:\n    user: P\n    server: P\nservers:\n  P:\n    server: "
                         << server_->Url() << "\n";
  // The server accepts the token, so the refusal below is about the kind of profile and not a
  // failed request.
  server_->AddToken("static", "alice");
  std::ofstream(kube_) << "apiVersion: v1\nkind: Config\ncurrent-context: x\n";
  const std::string before = ReadFile(kube_);
  auto r = Run({"kubeconfig", "-w", "team1", "-p"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: invalid: \"P\" authentication method not supported\n");
  // The refusal must come before any write: the file stays the same byte for byte, and no lock
  // file remains.
  EXPECT_EQ(ReadFile(kube_), before);
  EXPECT_FALSE(std::filesystem::exists(kube_ + ".lock"));
}

TEST_F(KubeconfigE2E, NoClustersTouchesNoFileAndOwnWorkspaceNamesContext) {
  SignIn();
  auto none = Run({"kubeconfig", "-w", "team1", "-p"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No clusters provisioned in workspace: \"team1\"\n");
  // An empty workspace must not even create an empty kubeconfig.
  EXPECT_FALSE(std::filesystem::exists(kube_));

  // A cluster shared from another workspace keeps its own workspace's key.
  json::Value list{{"apiVersion", "compute.corvane.io/v2beta1"},
                   {"kind", "ClusterList"},
                   {"items", {Cluster("other", "cx", "Success", endpoint_, pem_)}}};
  // With status 200 the fault serves as a prepared answer: asked for the clusters of team1, the
  // server returns one that lives in ws-other.
  platform::Fault f;
  f.method = "GET";
  f.path = "workspaces/team1/clusters";
  f.status = 200;
  f.body = list.dump();
  server_->AddFault(f);
  ASSERT_EQ(Run({"kubeconfig", "-w", "team1", "-p"}).exit_code, 0);
  // The name comes from the cluster's own namespace, ws-other without its prefix, and not from the
  // workspace given with -w.
  EXPECT_EQ(Kubectl({"config", "get-contexts", "-o", "name"}).out, "other.cx\n");
}

TEST_F(KubeconfigE2E, KubeconfigListFollowsKubectl) {
  Seed({Cluster("team1", "c1", "Success", endpoint_, pem_)});
  SignIn();
  // Only a is created, so the list has one file that exists and one that does not.
  const std::string a = dir_->Path() + "/a", b = dir_->Path() + "/b";
  std::ofstream(a) << "apiVersion: v1\nkind: Config\npreferences: {}\n";
  const std::string list = a + ":" + b;
  auto r = Run({"kubeconfig", "-w", "team1", "-c", "c1"}, list);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(b)) << "the first existing file takes new entries";
  EXPECT_EQ(Kubectl({"config", "current-context"}, list).out, "team1.c1\n");
  // Reads through the same list, which shows that kubectl can use the entry where tq put it.
  EXPECT_EQ(Kubectl({"--context", "team1.c1", "get", "--raw", "/version"}, list).exit_code, 0);

  // None exists: the last one is written.
  const std::string c = dir_->Path() + "/c", d = dir_->Path() + "/d";
  ASSERT_EQ(Run({"kubeconfig", "-w", "team1", "-c", "c1"}, c + ":" + d).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(c));
  EXPECT_TRUE(std::filesystem::exists(d));
}

TEST_F(KubeconfigE2E, ParallelRunsKeepEveryContext) {
  std::vector<json::Value> clusters;
  for (int i = 1; i <= 20; ++i) {
    clusters.push_back(Cluster("team1", "c" + std::to_string(i), "Success", endpoint_, pem_));
  }
  Seed(clusters);
  SignIn();
  // Waves of five: the local platform server serves eight connections at a
  // time, and twenty waiting runs holding theirs open would starve it.
  std::vector<RunResult> runs(20);
  // Wave 2, for example, covers i from 10 to 14 and so the clusters c11 to c15.
  for (int wave = 0; wave < 4; ++wave) {
    std::vector<std::thread> threads;
    for (int i = wave * 5; i < wave * 5 + 5; ++i) {
      // i is copied because the loop changes it while the thread runs. Each thread writes its own
      // element of runs, so the results need no lock.
      threads.emplace_back([&, i] {
        runs[i] = Run({"kubeconfig", "-w", "team1", "-c", "c" + std::to_string(i + 1)});
      });
    }
    // The whole wave has to be finished before kubectl writes to the same file.
    for (auto& t : threads) t.join();
    // kubectl writes between the waves. (Run beside them it could drop our
    // entries itself: it reads the file before taking the lock.)
    auto set = Kubectl({"config", "set-context", "k" + std::to_string(wave), "--cluster=x"});
    EXPECT_EQ(set.exit_code, 0) << set.err;
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(runs[i].exit_code, 0) << i << ": " << runs[i].err;
  auto names = Kubectl({"config", "get-contexts", "-o", "name"}).out;
  for (int i = 1; i <= 20; ++i) {
    // The line end is part of the search, as team1.c1 would otherwise be found inside team1.c10.
    EXPECT_NE(names.find("team1.c" + std::to_string(i) + "\n"), std::string::npos) << names;
  }
  for (int k = 0; k < 4; ++k) {
    // The contexts that kubectl added between the waves must survive the tq runs that followed.
    EXPECT_NE(names.find("k" + std::to_string(k) + "\n"), std::string::npos) << names;
  }
  // The file must still parse as YAML after all these writers.
  EXPECT_TRUE(yaml::ToValue(ReadFile(kube_)).ok());
}

}  // namespace
}  // namespace tq::testing
