/*
 * Runs the deployment helper against a fake API server and a fake clock. The fixture supplies a
 * small chart, one shared connection configuration and helpers that read or plant release records.
 * Most tests build a new helper for each step, so what carries over is what the server stores.
 * Outcomes are judged by the release records, the rendered objects and the counts of requests and
 * writes. The clock shows how long a wait would have taken without spending that time.
 */
#include "pkg/utils/charts/charts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/helm/storage.h"
#include "lib/kube/client.h"
#include "lib/os/env.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

namespace tq::charts {
namespace {

using json::Value;
using testing::kube::FakeApiServer;

// Added by the one test that needs something to wait for; the default chart has just a ConfigMap
// and notes.
const char kDeployment[] = R"(apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ .Release.Name }}
spec:
  replicas: {{ .Values.replicas }}
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec: {containers: [{name: web, image: "web:{{ .Chart.AppVersion }}"}]}
)";

// The version goes into Chart.yaml and nowhere else, so two versions render the same objects. For
// release "web" the ConfigMap is "web-cm", with greeting "hello" unless the values override it.
std::vector<BufferedFile> WebChart(const std::string& version = "1.2.0") {
  return {
      {"Chart.yaml", "apiVersion: v2\nname: web\nversion: " + version + "\nappVersion: \"2\"\n"},
      {"values.yaml", "replicas: 1\ngreeting: hello\n"},
      {"templates/cm.yaml",
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-cm\ndata:\n  "
       "greeting: {{ .Values.greeting }}\n"},
      {"templates/NOTES.txt", "Installed {{ .Release.Name }}."}};
}

class ChartsTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process. Clearing the driver here keeps a value from the
  // shell, or from a test that stopped early, from choosing where records are stored.
  void SetUp() override {
    (void)::tq::os::Unsetenv("HELM_DRIVER");
    auto api = FakeApiServer::Start();
    ASSERT_TRUE(api) << api.error().Text();
    api_ = std::move(*api);
    api_->AddToken("t0k3n", "admin");
    config_ = std::make_shared<kube::RestConfig>();
    config_->host = api_->Url();
    config_->ca_data = api_->Certificates().ca_pem;
    // Must equal the token registered with the server above.
    config_->bearer_token = "t0k3n";
    // Stored in advance because an install creates no namespace unless asked to.
    ASSERT_TRUE(api_->Put(
        Value{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "apps"}}}}));
  }

  // Each call gives an independent helper over the same `config_` and clock. The helper keeps a
  // plain pointer to `clock_`, so it must not outlive the fixture.
  deploy Helper(std::vector<BufferedFile> files = WebChart(), Value values = Value::object()) {
    ChartData data;
    data.Data = std::move(files);
    data.ReleaseName = "web";
    data.Namespace = "apps";
    data.Values = std::move(values);
    deploy d = NewFromConfig(std::move(data), config_);
    d.SetClock(&clock_);
    return d;
  }

  // Picks out the Secrets of the release type. Records kept by another driver do not show up here.
  std::vector<Value> Records() const {
    std::vector<Value> out;
    for (auto& s : api_->Objects("", "secrets"))
      if (s.value("type", "") == "helm.sh/release.v1") out.push_back(s);
    return out;
  }

  // Writes a release record as the tool would, for states a test needs.
  void PutRecord(int version, std::string_view status) {
    // Uses a client of its own, so planting a record involves no deployment helper. It is declared
    // before the storage and so outlives it, which the raw pointer captured below needs.
    auto client = kube::Client::New(*config_);
    ASSERT_TRUE(client);
    kube::Client* c = client->get();
    auto driver = helm::NewSecretsDriver([c]() -> Result<kube::Client*> { return c; }, "apps",
                                         [] { return RealClock().Now(); });
    helm::Storage storage(std::move(driver));
    helm::Release r;
    r.name = "web";
    r.namespace_ = "apps";
    r.version = version;
    r.info.status = std::string(status);
    // The planted release carries a chart with metadata but no templates; its manifest is written
    // by hand below.
    auto chart = helm::LoadFiles({{"Chart.yaml", "apiVersion: v2\nname: web\nversion: 1.2.0\n"}});
    ASSERT_TRUE(chart);
    r.chart = *chart;
    // The greeting "old" differs from the chart's "hello", so a test can tell the planted text
    // from a real install.
    r.manifest =
        "---\n# Source: web/templates/cm.yaml\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  "
        "name: web-cm\ndata:\n  greeting: old\n";
    // Writes the record alone; the ConfigMap it describes is not created.
    ASSERT_TRUE(storage.Create(r));
  }

  // Gives revision and status as one text, such as "2:deployed", or an empty text when there is no
  // release. It reads through a fresh helper, so it reports what is stored and not what an earlier
  // helper remembers.
  std::string LatestStatus() {
    auto d = Helper();
    auto ex = d.Exists(Background());
    EXPECT_TRUE(ex) << ex.error().Text();
    if (!ex || !ex->release) return "";
    return std::to_string(ex->release->version) + ":" + ex->release->info.status;
  }

  std::unique_ptr<FakeApiServer> api_;
  std::shared_ptr<kube::RestConfig> config_;
  // Records the sleeps asked of it, which lets a 300 s timeout run out at once.
  FakeClock clock_;
};

// Each operation reaches the conflict through Load, so all five calls give the same text.
TEST_F(ChartsTest, DataAndPathTogetherFailBeforeAnyRequest) {
  auto dir = testing::TempDir::Create();
  ASSERT_TRUE(dir);
  ChartData data;
  data.Data = WebChart();
  data.Path = dir->Path();
  data.ReleaseName = "web";
  data.Namespace = "apps";
  deploy d = NewFromConfig(data, config_);
  // Drops what the setup sent, so that an empty list at the end speaks for the helper alone.
  api_->Http().ClearRequests();
  auto exists = d.Exists(Background());
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().Text(),
            "invalid call - please specify either data or path but not both");
  // The four operations run while this list is built, before the first result is checked.
  for (auto r : {d.InstallOrUpgrade(Background()), d.Install(Background()), d.Upgrade(Background()),
                 d.Uninstall(Background())}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "invalid call - please specify either data or path but not both");
  }
  EXPECT_TRUE(api_->Http().Requests().empty());
}

TEST_F(ChartsTest, InstallStoresTheReleaseAsTheToolDoes) {
  auto d = Helper();
  ASSERT_TRUE(d.InstallOrUpgrade(Background()));
  auto records = Records();
  // One record although the install stores more than one state: later states overwrite the same
  // Secret.
  ASSERT_EQ(records.size(), 1u);
  const Value& s = records[0];
  // The name ends in the release name and its revision, here "web" and 1.
  EXPECT_EQ(s["metadata"]["name"], "sh.helm.release.v1.web.v1");
  const Value& labels = s["metadata"]["labels"];
  EXPECT_EQ(labels["name"], "web");
  EXPECT_EQ(labels["owner"], "helm");
  EXPECT_EQ(labels["status"], "deployed");
  EXPECT_EQ(labels["version"], "1");
  EXPECT_TRUE(labels.contains("modifiedAt"));  // the deployed state was written by an update
  // data.release: base64 of the Secret, around base64(gzip(JSON)).
  auto outer = encoding::Base64Decode(s["data"]["release"].get<std::string>());
  ASSERT_TRUE(outer);
  // Takes the text inside the Secret's own base64 layer and undoes the inner base64, gzip and JSON
  // itself.
  auto rel = helm::DecodeRelease(*outer);
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(rel->info.status, "deployed");
  EXPECT_EQ(rel->info.description, "Install complete");
  EXPECT_EQ(rel->info.notes, "Installed web.");
  EXPECT_EQ(rel->namespace_, "apps");
  EXPECT_NE(rel->manifest.find("# Source: web/templates/cm.yaml"), std::string::npos);

  auto cm = api_->Object("", "configmaps", "apps", "web-cm");
  ASSERT_TRUE(cm);
  EXPECT_EQ((*cm)["data"]["greeting"], "hello");
  // Neither this label nor the two annotations are in the template; the engine adds them to mark
  // which release owns the object.
  EXPECT_EQ((*cm)["metadata"]["labels"]["app.kubernetes.io/managed-by"], "Helm");
  EXPECT_EQ((*cm)["metadata"]["annotations"]["meta.helm.sh/release-name"], "web");
  EXPECT_EQ((*cm)["metadata"]["annotations"]["meta.helm.sh/release-namespace"], "apps");

  // The second call upgrades: values from this call, a new revision.
  auto d2 = Helper(WebChart("1.3.0"), Value{{"greeting", "hi"}});
  ASSERT_TRUE(d2.InstallOrUpgrade(Background()));
  // The same entry point now finds a release and upgrades, so the revision moves from 1 to 2.
  EXPECT_EQ(LatestStatus(), "2:deployed");
  EXPECT_EQ((*api_->Object("", "configmaps", "apps", "web-cm"))["data"]["greeting"], "hi");
  auto old = api_->Object("", "secrets", "apps", "sh.helm.release.v1.web.v1");
  ASSERT_TRUE(old);
  // The first revision stays in storage with a changed status, which is what a later rollback can
  // return to.
  EXPECT_EQ((*old)["metadata"]["labels"]["status"], "superseded");
}

// Covers the three answers in turn: no release, a release of another version, and a match.
TEST_F(ChartsTest, ExistsAtVersion) {
  auto d = Helper();
  auto never = d.ExistsAtVersion(Background(), "1.2.0");
  ASSERT_TRUE(never) << never.error().Text();
  EXPECT_FALSE(never->exists);
  EXPECT_FALSE(never->release);

  ASSERT_TRUE(d.Install(Background()));
  auto other = d.ExistsAtVersion(Background(), "1.2.1");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->exists);
  // A version mismatch still hands over the release, so that a caller can see which version is
  // there.
  ASSERT_TRUE(other->release);
  EXPECT_EQ(other->release->ChartVersion(), "1.2.0");
  auto same = d.ExistsAtVersion(Background(), "1.2.0");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->exists);
  // The empty version matches whichever chart version is stored.
  auto any = d.ExistsAtVersion(Background(), "");
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->exists);
}

TEST_F(ChartsTest, PendingUpgradeIsRolledBackAndUpgradedAgain) {
  auto d = Helper();
  ASSERT_TRUE(d.Install(Background()));
  // Puts an unfinished revision 2 on top of the deployed revision 1, as an interrupted upgrade
  // would leave it.
  PutRecord(2, helm::kStatusPendingUpgrade);
  // Upgrade called directly has no recovery and hands the engine's refusal to the caller.
  auto plain = Helper().Upgrade(Background());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "another operation (install/upgrade/rollback) is in progress");

  ASSERT_TRUE(Helper().InstallOrUpgrade(Background()));
  // v3 is the rollback to v1, v4 the upgrade.
  EXPECT_EQ(LatestStatus(), "4:deployed");
  // The rollback takes the next free number, 2 + 1 = 3, and the upgrade after it marks that
  // revision superseded.
  auto v3 = api_->Object("", "secrets", "apps", "sh.helm.release.v1.web.v3");
  ASSERT_TRUE(v3);
  EXPECT_EQ((*v3)["metadata"]["labels"]["status"], "superseded");
}

TEST_F(ChartsTest, SecondPendingStateFails) {
  ASSERT_TRUE(Helper().Install(Background()));
  PutRecord(2, helm::kStatusPendingUpgrade);
  // Taken after the planted record, which is itself a write.
  size_t before = api_->Writes().size();
  // A dry run rolls back without writing, so the second attempt meets the
  // same pending record.
  DeployOptions dry;
  dry.dry_run = true;
  auto r = Helper().InstallOrUpgrade(Background(), dry);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "another operation (install/upgrade/rollback) is in progress");
  // Both attempts and their rollbacks were dry, so the count has not moved.
  EXPECT_EQ(api_->Writes().size(), before);
  EXPECT_EQ(LatestStatus(), "2:pending-upgrade");
}

// The planted record makes the first attempt an Upgrade, which is refused. Removing that record
// leaves no release, so the second attempt is an Install.
TEST_F(ChartsTest, StuckFirstInstallIsInstalledAgain) {
  PutRecord(1, helm::kStatusPendingInstall);
  ASSERT_TRUE(Helper().InstallOrUpgrade(Background()));
  // Back at revision 1, not 2, since no earlier record was left to count from.
  EXPECT_EQ(LatestStatus(), "1:deployed");
  EXPECT_EQ(Records().size(), 1u);
  // Shows that the chart was really applied: the planted record alone creates no ConfigMap.
  EXPECT_EQ((*api_->Object("", "configmaps", "apps", "web-cm"))["data"]["greeting"], "hello");
}

TEST_F(ChartsTest, DefaultsAreNoWaitNoDryRunAndFiveMinutes) {
  auto files = WebChart();
  files.push_back({"templates/deploy.yaml", kDeployment});
  // Absent options: written at once, no waiting for the Deployment.
  ASSERT_TRUE(Helper(files).Install(Background()));
  EXPECT_TRUE(api_->Object("apps", "deployments", "apps", "web"));
  // Without `wait` the install returns as soon as the objects are written, so the clock is never
  // asked to sleep.
  EXPECT_TRUE(clock_.Sleeps().empty());
  // Waiting with the default timeout: 300 s on the clock, then the tool's text.
  DeployOptions wait;
  wait.wait = true;
  // Waits for the Deployment to become ready, which does not happen here, so the wait ends by
  // timeout.
  auto r = Helper(files, Value{{"replicas", 2}}).Upgrade(Background(), wait);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  Duration slept{0};
  // Adds up the sleeps instead of counting them, so the test does not depend on the polling
  // interval.
  for (auto s : clock_.Sleeps()) slept += s;
  EXPECT_EQ(slept, std::chrono::seconds(300));
  // The upgrade that timed out is stored as revision 2 with status "failed" rather than dropped.
  EXPECT_EQ(LatestStatus(), "2:failed");
}

TEST_F(ChartsTest, DryRunInstallSendsNothing) {
  // The setup has already talked to the server; the check below must see the install's traffic
  // alone.
  api_->Http().ClearRequests();
  auto files = WebChart();
  // A template that looks up a Secret would normally query the cluster. In a dry run the lookup
  // yields an empty result, so even this chart sends nothing.
  files.push_back({"templates/lookup.yaml",
                   "{{ $s := lookup \"v1\" \"Secret\" \"apps\" \"x\" }}n: {{ len $s }}"});
  DeployOptions dry;
  dry.dry_run = true;
  ASSERT_TRUE(Helper(files).Install(Background(), dry));
  EXPECT_TRUE(api_->Http().Requests().empty());
  EXPECT_TRUE(Records().empty());
}

TEST_F(ChartsTest, DryRunUpgradeReadsOnlyAndHistoryIsKeptUnlessLimited) {
  ASSERT_TRUE(Helper().Install(Background()));
  // Counts writes and not requests, because a dry upgrade still has to read the stored release.
  size_t writes = api_->Writes().size();
  DeployOptions dry;
  dry.dry_run = true;
  ASSERT_TRUE(Helper(WebChart(), Value{{"greeting", "dry"}}).Upgrade(Background(), dry));
  EXPECT_EQ(api_->Writes().size(), writes);
  // The values said "dry", so an unchanged "hello" shows that nothing was applied.
  EXPECT_EQ((*api_->Object("", "configmaps", "apps", "web-cm"))["data"]["greeting"], "hello");

  // No limit given: every revision stays (the engine's default, not the CLI's 10).
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Helper().Upgrade(Background()));
  // One install and three upgrades make four; the dry run added no record.
  EXPECT_EQ(Records().size(), 4u);
  DeployOptions limited;
  limited.history_limit = 2;
  ASSERT_TRUE(Helper().Upgrade(Background(), limited));
  // The limit of 2 takes effect with this fifth revision and prunes the older ones. Numbering goes
  // on from 4 to 5 regardless.
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(LatestStatus(), "5:deployed");
}

// Checks the burst through the fixture's own pointer, which shows that the change reaches whoever
// shares the configuration and not just the new client.
TEST_F(ChartsTest, DiscoveryClientSetsBurstOnTheSharedConfiguration) {
  auto getter = NewRESTClientGetter("apps", config_);
  EXPECT_EQ(config_->burst, 0);
  auto rc = getter->ToRESTConfig();
  ASSERT_TRUE(rc);
  // Compares addresses: the getter hands out the same object, not a copy.
  EXPECT_EQ(rc->get(), config_.get());
  ASSERT_TRUE(getter->ToDiscoveryClient());
  EXPECT_EQ(config_->burst, 100);
  EXPECT_EQ(getter->ToRawKubeConfigLoader().Namespace(), "apps");
}

// Goes through three values of HELM_DRIVER. The variable is read on each Load, so it has to stay
// the same from an install to the uninstall that removes it.
TEST_F(ChartsTest, DriversAndUninstall) {
  (void)::tq::os::Setenv("HELM_DRIVER", "configmap");
  ASSERT_TRUE(Helper().Install(Background()));
  EXPECT_TRUE(api_->Object("", "configmaps", "apps", "sh.helm.release.v1.web.v1"));
  EXPECT_TRUE(Records().empty());
  // A new helper finds the release, so the record was read from the cluster's ConfigMaps.
  ASSERT_TRUE(Helper().Uninstall(Background()));
  EXPECT_FALSE(api_->Object("", "configmaps", "apps", "sh.helm.release.v1.web.v1"));
  // The uninstall removes the chart's own object as well as the record.
  EXPECT_FALSE(api_->Object("", "configmaps", "apps", "web-cm"));

  (void)::tq::os::Setenv("HELM_DRIVER", "sql");
  // An unknown driver is refused while the engine is being set up.
  auto sql = Helper().Install(Background());
  ASSERT_FALSE(sql);
  EXPECT_NE(sql.error().Text().find("unsupported driver \"sql\""), std::string::npos);
  (void)::tq::os::Setenv("HELM_DRIVER", "memory");
  // Kept in a variable, unlike the helpers above: memory records live with the helper, and a
  // second one would not see them.
  auto mem = Helper();
  ASSERT_TRUE(mem.Install(Background()));
  // Exists calls Load again, so this also shows that setting the engine up a second time keeps the
  // records.
  auto ex = mem.Exists(Background());  // the same helper keeps its records
  ASSERT_TRUE(ex);
  EXPECT_TRUE(ex->exists);
  (void)::tq::os::Unsetenv("HELM_DRIVER");
}

}  // namespace
}  // namespace tq::charts
