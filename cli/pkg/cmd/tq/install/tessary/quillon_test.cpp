// The Quillon server beside the platform, against a fake API server on a
// test clock: the token the platform chart made, the release's names and
// values, re-runs, failures, removal, and what reaches logs and traces.
#include "pkg/charts/quillon/quillon.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/tq/install/tessary/deployment_test.h"
#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/base/log.h"
#include "lib/http/client.h"
#include "lib/os/process.h"
#include "pkg/utils/charts/charts.h"
#include "testing/helm_oracle.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/temp_dir.h"

namespace tq::cmd::install::tessary {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Shared fixture: a fake API server that already has the "tessary" namespace, with Quillon
// switched on. Tests adjust opts_ first and then call Make(), so that the manager is built from
// the finished options.
class QuillonDeploymentTest : public deploytest::DeploymentTest {
 protected:
  void SetUp() override {
    DeploymentTest::SetUp();
    deploytest::PrepareCluster(*api_);
    ASSERT_TRUE(api_->Put(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "tessary"}}}}));
    // Workloads count as ready at once, which lets the deployment's wait finish. The test of the
    // time limit takes this hook away again.
    api_->SetReadinessHook(testing::kube::InstantReadiness());
    opts_.EnableQuillon = true;
  }

  // Switches the options to in-cluster mode. Namespace "team" differs from the default "tessary",
  // so a mix-up of the two would show.
  void InCluster(const std::string& instance) {
    opts_.InClusterMode = true;
    opts_.InClusterInstance = instance;
    opts_.InClusterNamespace = "team";
  }
  Manager Make() { return DeploymentTest::Make(&rest_); }

  // The platform chart with Quillon on, as the installer names it.
  void DeployPlatform(const std::string& ns) {
    deployOpts o;
    o.targetNamespace = ns;
    Value values = {{"quillon", {{"enabled", true}}}};
    if (opts_.InClusterMode) {
      // Must agree with the prefix quillonNames() builds. For "blue" the release is
      // "tessary-blue", while the name override "tqblue" makes the chart create
      // "tqblue-quillon-token", the Secret deployQuillon looks for.
      const std::string n = "tq" + opts_.InClusterInstance;
      o.releaseName = "tessary-" + opts_.InClusterInstance;
      values["nameOverride"] = n;
      values["ca"]["secretName"] = n + "-ca";
    }
    auto r = deployOnce(ctx_, o, std::make_shared<kube::RestConfig>(rest_), values);
    ASSERT_TRUE(r) << r.error().Text();
  }
  // Stands in for the platform chart where only its Secret matters. The data is stored as given:
  // callers encode the values themselves, which also lets a test store one that is not base64.
  void PutTokenSecret(const std::string& ns, const std::string& name, Value data) {
    ASSERT_TRUE(api_->Put({{"apiVersion", "v1"},
                           {"kind", "Secret"},
                           {"metadata", {{"name", name}, {"namespace", ns}}},
                           {"data", std::move(data)}}));
  }
  // Returns the decoded value, or "" when the Secret or key is absent or the text does not decode.
  // Comparing with a non-empty text therefore also proves that the Secret exists.
  std::string SecretValue(const std::string& ns, const std::string& name, const std::string& key) {
    auto s = api_->Object("", "secrets", ns, name);
    if (!s || !(*s)["data"].contains(key)) return "";
    auto v = encoding::Base64Decode((*s)["data"][key].get<std::string>());
    return v ? *v : "";
  }
  // The release as stored, if any.
  std::optional<helm::Release> Release(const std::string& ns, const std::string& name) {
    // The chart is built only to look the release up, so the token and config map are dummies; the
    // namespace and the release name set below decide what is found.
    charts::quillon::Options q{ns, "x", "x"};
    auto chart = getQuillonServerChart(q);
    EXPECT_TRUE(chart);
    if (!chart) return std::nullopt;
    chart->ReleaseName = name;
    auto ex = charts::NewFromConfig(*chart, std::make_shared<kube::RestConfig>(rest_)).Exists(ctx_);
    EXPECT_TRUE(ex) << ex.error().Text();
    // An absent release and a failed lookup both give nullopt, but the failed lookup has already
    // been recorded as a test failure above.
    if (!ex || !ex->exists) return std::nullopt;
    return ex->release;
  }
};

// Everything written to the base logger and the cluster traces meanwhile.
class Captured {
 public:
  // Raises the log level to trace so that even the most detailed output is checked. Both hooks
  // hold a pointer to this object, so they must be gone before it is.
  explicit Captured(kube::RestConfig& rest) : rest_(rest) {
    level_ = BaseLogOutput()->Level();
    SetLogLevel(LogLevel::kTrace);
    BaseLogOutput()->SetWriter([this](std::string_view l) { text_ += std::string(l) + "\n"; });
    rest_.trace = [this](const http::TraceEvent& e) { text_ += http::FormatTrace(e); };
  }
  // Undoes the constructor, also when an ASSERT leaves the test early; otherwise later tests would
  // write into a dead text_.
  ~Captured() {
    BaseLogOutput()->SetWriter(nullptr);
    SetLogLevel(level_);
    rest_.trace = nullptr;
  }
  const std::string& Text() const { return text_; }

 private:
  kube::RestConfig& rest_;
  LogLevel level_;
  std::string text_;
};

// Covers a full first install and then a repeat of it. The token is followed from the platform's
// Secret through the release values into the collector's own Secret, and the repeat must leave
// both it and the workloads alone.
TEST_F(QuillonDeploymentTest, FirstInstallUsesTheGeneratedTokenAndARerunChangesNothing) {
  InCluster("blue");
  DeployPlatform("team");
  const std::string token = SecretValue("team", "tqblue-quillon-token", "TQ_QUILLON_TOKEN");
  // Asserted first because an empty token would make the later searches and comparisons
  // meaningless.
  ASSERT_EQ(token.size(), 32u);
  ASSERT_TRUE(api_->Object("", "configmaps", "team", "tqblue-quillon-worker-rules"));

  // Copied out of the block, since Text() refers to a member of Captured. The capture begins
  // before Make() so that the trace hook is in rest_ when the manager gets it, and ends before the
  // second install.
  std::string logged;
  {
    Captured c(rest_);
    Manager m = Make();
    auto r = m.deployQuillon(ctx_, "team");
    ASSERT_TRUE(r) << r.error().Text();
    logged = c.Text();
  }
  // Shows that the capture works at all; with an empty log the searches for the secret below would
  // pass without proving anything.
  EXPECT_NE(logged.find("tqblue-quillon"), std::string::npos) << "nothing was traced";
  // The token is searched for both as plain text and in base64, the form in which Secret bodies
  // carry it. Neither may appear in logs and traces or in the user's output.
  for (const std::string& secret : {token, encoding::Base64Encode(token)}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
    EXPECT_EQ(out_.str().find(secret), std::string::npos) << out_.str();
  }
  const size_t step = out_.str().find("Quillon enabled - installing Quillon server...");
  ASSERT_NE(step, std::string::npos) << out_.str();
  EXPECT_GT(out_.str().find("Quillon server installed"), step) << out_.str();

  auto rel = Release("team", "tqblue-quillon");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->version, 1);
  EXPECT_EQ(rel->ChartVersion(), "0.3.2");
  // The whole configuration is compared, so an added value fails the test just as a missing one
  // does. Replicas are on here, so master and replicas name different services.
  const Value want = {
      {"worker", {{"defaultRules", false}, {"rulesConfigMap", "tqblue-quillon-worker-rules"}}},
      {"stream", {{"serviceName", "tqblue-quillon-nats"}}},
      {"graph",
       {{"master", {{"serviceName", "tqblue-quillon-redis-master"}}},
        {"replicas", {{"serviceName", "tqblue-quillon-redis-replicas"}}}}},
      {"collector", {{"auth", {{"token", token}}}, {"ingress", {{"enabled", false}}}}},
      {"nats", {{"natsbox", {{"enabled", false}}}}}};
  EXPECT_EQ(rel->config, want);
  // The value passed to the chart must also arrive in the Secret the chart renders for the
  // collector.
  EXPECT_EQ(SecretValue("team", "tqblue-quillon-collector-auth", "token"), token);
  ASSERT_TRUE(api_->Object("apps", "deployments", "team", "tqblue-quillon-collector"));

  // A second install: the platform's upgrade keeps the token, and the
  // Quillon upgrade writes only its release records.
  DeployPlatform("team");
  // If the platform's upgrade made a new token, the collector would have to be changed along with
  // it and the repeat could not be free of writes.
  EXPECT_EQ(SecretValue("team", "tqblue-quillon-token", "TQ_QUILLON_TOKEN"), token);
  // Counted after the platform's upgrade, so the loop below sees only the writes of the Quillon
  // upgrade.
  const size_t before = api_->Writes().size();
  Manager m = Make();
  auto again = m.deployQuillon(ctx_, "team");
  ASSERT_TRUE(again) << again.error().Text();
  const auto writes = api_->Writes();
  ASSERT_GT(writes.size(), before);
  // The closing ".v" stands before the revision number and keeps out releases whose names merely
  // begin the same way.
  const std::string record = "sh.helm.release.v1.tqblue-quillon.v";
  for (size_t i = before; i < writes.size(); ++i) {
    const auto& w = writes[i];
    // A POST goes to the collection, so the record's name has to be found in the body. Other
    // methods carry it in the path, such as ".../secrets/sh.helm.release.v1.tqblue-quillon.v1"
    // when the old revision is updated.
    const bool is_record = w.method == "POST"
                               ? w.path == "/api/v1/namespaces/team/secrets" &&
                                     w.body.find("\"" + record) != std::string::npos
                               : w.path.starts_with("/api/v1/namespaces/team/secrets/" + record);
    EXPECT_TRUE(is_record) << w.method << " " << w.path;
  }
  rel = Release("team", "tqblue-quillon");
  ASSERT_TRUE(rel);
  // The upgrade still counts as a new revision although no workload changed.
  EXPECT_EQ(rel->version, 2);
  EXPECT_EQ(rel->config["collector"]["auth"]["token"], token);
}

// Runs both naming schemes with a token full of YAML syntax. It must come through as a single
// string, in the stored values and in the collector's Secret.
TEST_F(QuillonDeploymentTest, NamesByModeAndAHostileTokenStaysOneText) {
  struct Case {
    const char* name;
    std::string instance;  // "" outside in-cluster mode
    bool no_replicas;
    std::string ns, release, token_secret, rules, master, replicas;
  };
  const Case cases[] = {
      {"normal", "", false, "tessary", "quillon", "tessary-quillon-token",
       "tessary-quillon-worker-rules", "quillon-redis-master", "quillon-redis-replicas"},
      {"in-cluster without replicas", "green", true, "team", "tqgreen-quillon",
       "tqgreen-quillon-token", "tqgreen-quillon-worker-rules", "tqgreen-quillon-redis-master",
       "tqgreen-quillon-redis-master"},
  };
  // Pasted into YAML unquoted, this would turn into keys "a" and "c" and a comment; the check for
  // those two keys below looks for exactly that.
  const std::string hostile = "a: b\nc: d\n# e";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case set, in-cluster mode included. This also drops the flag from
    // SetUp(), so it is set again.
    opts_ = {};
    opts_.EnableQuillon = true;
    opts_.NoReplicas = c.no_replicas;
    if (!c.instance.empty()) InCluster(c.instance);
    PutTokenSecret(c.ns, c.token_secret, {{"TQ_QUILLON_TOKEN", encoding::Base64Encode(hostile)}});
    Manager m = Make();
    auto r = m.deployQuillon(ctx_, c.ns);
    ASSERT_TRUE(r) << r.error().Text();
    auto rel = Release(c.ns, c.release);
    ASSERT_TRUE(rel);
    const Value& v = rel->config;
    EXPECT_EQ(v["collector"]["auth"], Value({{"token", hostile}}));
    EXPECT_FALSE(v.contains("a") || v.contains("c"));
    EXPECT_EQ(v["worker"]["rulesConfigMap"], c.rules);
    EXPECT_EQ(v["graph"]["master"]["serviceName"], c.master);
    EXPECT_EQ(v["graph"]["replicas"]["serviceName"], c.replicas);
    // The replica count is overridden only when replicas are off. Otherwise the "redis" section
    // must be absent, which leaves the chart's default in force.
    if (c.no_replicas) {
      EXPECT_EQ(v["redis"], Value({{"replica", {{"replicaCount", 0}}}}));
    } else {
      EXPECT_FALSE(v.contains("redis"));
    }
    EXPECT_EQ(SecretValue(c.ns, c.release + "-collector-auth", "token"), hostile);
  }
}

// Each case breaks the token lookup at a different point: no Secret, a Secret without the key, and
// a value that cannot be decoded. The last two share one message.
TEST_F(QuillonDeploymentTest, FailuresTouchNoRelease) {
  struct Case {
    const char* name;
    std::optional<Value> secret_data;  // none: no secret
    // Compared as a prefix because the missing Secret's message ends with the API server's own
    // error text.
    std::string want_prefix;
  };
  const Case cases[] = {
      {"no secret", std::nullopt,
       "cannot configure Quillon server - unable to retrieve secret containing the Quillon token "
       "from the Tessary install: "},
      {"no token key", Value{{"OTHER", encoding::Base64Encode("x")}},
       "cannot configure Quillon server - Tessary-generated secret does not contain Quillon "
       "token"},
      {"a token that is not base64", Value{{"TQ_QUILLON_TOKEN", "%%%"}},
       "cannot configure Quillon server - Tessary-generated secret does not contain Quillon "
       "token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has run this once before the body; calling it again prepares the fixture anew
    // for each case.
    SetUp();
    if (c.secret_data) PutTokenSecret("tessary", "tessary-quillon-token", *c.secret_data);
    // Taken after the Secret is stored, so the test's own write is not counted. An equal count at
    // the end proves the failure came before the deployment wrote anything.
    const size_t before = api_->Writes().size();
    Manager m = Make();
    auto r = m.deployQuillon(ctx_, "tessary");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.want_prefix)) << r.error().Text();
    EXPECT_EQ(api_->Writes().size(), before);
  }
}

// Checks that the deployment's wait follows the context's clock. The limit passes in full on the
// test clock while hardly any real time goes by.
TEST_F(QuillonDeploymentTest, AReleaseThatNeverComesUpFailsAtTheLimitOnTheContextClock) {
  // Without the hook nothing becomes ready, so only the time limit can end the wait.
  api_->SetReadinessHook(nullptr);
  PutTokenSecret("tessary", "tessary-quillon-token",
                 {{"TQ_QUILLON_TOKEN", encoding::Base64Encode("tok")}});
  Manager m = Make();
  const auto start = clock_.Now();
  const auto real_start = std::chrono::steady_clock::now();
  auto r = m.deployQuillon(ctx_, "tessary");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("unable to deploy Quillon: ")) << r.error().Text();
  EXPECT_NE(out_.str().find("Quillon server install failed - "), std::string::npos) << out_.str();
  // The wait must use its full limit and may overrun it by less than 60 s on the test clock. The
  // bound on the steady clock fails if the code sleeps in real time.
  EXPECT_GE(clock_.Now() - start, charts::kDefaultTimeout);
  EXPECT_LT(clock_.Now() - start, charts::kDefaultTimeout + 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 60s);
}

// Installs the platform and Quillon in both rounds and varies only the flag at removal. The
// platform must go each time; Quillon goes when enabled and otherwise stays.
TEST_F(QuillonDeploymentTest, RemoveTakesQuillonOnlyWhenEnabled) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    // Also turns EnableQuillon back on after the previous round.
    SetUp();
    DeployPlatform("tessary");
    Manager installer = Make();
    ASSERT_TRUE(installer.deployQuillon(ctx_, "tessary"));
    ASSERT_TRUE(api_->Object("apps", "deployments", "tessary", "quillon-collector"));
    // Changed after the install, so the disabled round has a Quillon release that must survive. A
    // second manager is made because the first was built with the flag on.
    opts_.EnableQuillon = enabled;
    Manager m = Make();
    // No namespace: the platform chart's own, where Quillon went too.
    auto r = m.Remove(ctx_, "", "");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(api_->Object("apps", "deployments", "tessary", "tessary-api"));
    EXPECT_EQ(api_->Object("apps", "deployments", "tessary", "quillon-collector").has_value(),
              !enabled);
    // The release record is checked besides the deployment: removal has to take both or leave
    // both.
    EXPECT_EQ(Release("tessary", "quillon").has_value(), !enabled);
  }
}

// The reference tool reads the release our engine wrote.
TEST_F(QuillonDeploymentTest, TheToolReadsTheReleaseValues) {
  const std::string helm = testing::HelmOraclePath();
  if (helm.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
  const std::string token = "a: b\nc: d";
  PutTokenSecret("tessary", "tessary-quillon-token",
                 {{"TQ_QUILLON_TOKEN", encoding::Base64Encode(token)}});
  Manager m = Make();
  ASSERT_TRUE(m.deployQuillon(ctx_, "tessary"));
  auto home = testing::TempDir::Create("tq-quillon-helm");
  ASSERT_TRUE(home);
  // The kubeconfig points helm at the fake API server and lives in the temporary directory along
  // with its other files.
  auto kc = home->Write("kubeconfig", api_->KubeConfigYaml({{"token", "t0ken"}}, "tessary"));
  ASSERT_TRUE(kc);
  os::Command cmd;
  cmd.argv = {helm,      "get",          "values", "quillon",  "--namespace",
              "tessary", "--kubeconfig", *kc,      "--output", "json"};
  cmd.capture_stdout = cmd.capture_stderr = true;
  // Home, cache, config and data directories all move to the temporary one, so the developer's own
  // helm settings neither affect the run nor get changed.
  for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    cmd.extra_env.push_back(std::string(var) + "=" + home->Path());
  // Releases are stored as Secrets, so helm is told to look there whatever the surrounding
  // environment says.
  cmd.extra_env.push_back("HELM_DRIVER=secret");
  auto run = os::Run(cmd);
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(run->Success()) << run->err;
  // With exceptions turned off, bad JSON gives a discarded value, and the next line can fail with
  // helm's output in the message.
  Value got = Value::parse(run->out, nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << run->out;
  auto rel = Release("tessary", "quillon");
  ASSERT_TRUE(rel);
  // "get values" prints the values supplied at install, without the chart's defaults, which is why
  // it can be compared directly with the stored config.
  EXPECT_EQ(got, rel->config);
  EXPECT_EQ(got["collector"]["auth"]["token"], token);
}

}  // namespace
}  // namespace tq::cmd::install::tessary
