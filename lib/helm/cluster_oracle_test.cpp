// Releases written by our engine read by the reference chart tool against
// the fake API server, and a release the tool installed handled by ours.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/helm/action.h"
#include "lib/helm/values.h"
#include "lib/kube/client.h"
#include "lib/os/env.h"
#include "lib/os/process.h"
#include "testing/helm_oracle.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

namespace tq::helm {
namespace {

namespace fs = std::filesystem;
using json::Value;
using testing::kube::FakeApiServer;

// The macro must expand to a string literal, because it is joined to the path by literal
// concatenation.
const std::string kChart = TQ_SOURCE_DIR "/lib/helm/testdata/charts/shop";

// Connects our engine to the fake server from a ready RestConfig, without reading a kubeconfig.
// Calls share the one config, but ToDiscoveryClient makes a new client each time, and ToRESTMapper
// is answered by the same kind of client.
class Getter : public RESTClientGetter {
 public:
  explicit Getter(kube::RestConfig c) : cfg_(std::make_shared<kube::RestConfig>(std::move(c))) {}
  Result<std::shared_ptr<kube::RestConfig>> ToRESTConfig() override { return cfg_; }
  Result<std::shared_ptr<kube::Client>> ToDiscoveryClient() override {
    TQ_ASSIGN_OR_RETURN(auto c, kube::Client::New(*cfg_));
    return std::shared_ptr<kube::Client>(std::move(c));
  }
  Result<std::shared_ptr<kube::Client>> ToRESTMapper() override { return ToDiscoveryClient(); }
  std::string Namespace() override { return "apps"; }

 private:
  std::shared_ptr<kube::RestConfig> cfg_;
};

// Sets up one fake API server and points both sides at it: the external tool through a kubeconfig
// file, our engine through a Getter. Both use the namespace "apps", so a release written by one
// side can be found by the other.
class ClusterOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    helm_ = testing::HelmOraclePath();
    // Without the tool the tests are skipped instead of failing. GTEST_SKIP returns from SetUp
    // here, so the server and the home directory are not created in that case.
    if (helm_.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
    auto api = FakeApiServer::Start();
    ASSERT_TRUE(api) << api.error().Text();
    api_ = std::move(*api);
    api_->AddToken("t0k3n", "admin");
    api_->AddKind({"batch", "v1", "Job", "jobs", true, {}, true});
    api_->AddKind(
        {"", "v1", "PersistentVolumeClaim", "persistentvolumeclaims", true, {"pvc"}, true});
    ASSERT_TRUE(api_->Put(
        Value{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "apps"}}}}));
    auto home = testing::TempDir::Create("tq-helm-home");
    ASSERT_TRUE(home);
    home_.emplace(std::move(*home));
    // The token has to match the one added to the server above and the bearer token given to our
    // own client below.
    auto kc = home_->Write("kubeconfig", api_->KubeConfigYaml({{"token", "t0k3n"}}, "apps"));
    ASSERT_TRUE(kc);
    kubeconfig_ = *kc;
    kube::RestConfig rc;
    rc.host = api_->Url();
    rc.ca_data = api_->Certificates().ca_pem;
    rc.bearer_token = "t0k3n";
    ASSERT_TRUE(cfg_.Init(std::make_shared<Getter>(rc), "apps", "", nullptr));
  }

  // The tool's standard output; a failure fails the test.
  std::string Helm(std::vector<std::string> args) {
    os::Command cmd;
    cmd.argv = {helm_};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    // Added to each call, so callers pass just the subcommand and its own flags. The namespace
    // must agree with the one cfg_ was set up with.
    cmd.argv.insert(cmd.argv.end(), {"--kubeconfig", kubeconfig_, "--namespace", "apps"});
    cmd.capture_stdout = cmd.capture_stderr = true;
    // Points the tool's home, cache, config and data directories at the temporary directory, so
    // the settings of the user running the tests don't affect the result and are not changed.
    for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      cmd.extra_env.push_back(std::string(var) + "=" + home_->Path());
    // Makes the tool keep its release records in Secrets, where our engine must be able to find
    // them and the other way round.
    cmd.extra_env.push_back("HELM_DRIVER=secret");
    auto r = os::Run(cmd);
    // EXPECT is used instead of ASSERT because ASSERT needs a function returning void. If the
    // process could not be run the result is empty; after a non-zero exit the output is still
    // returned.
    EXPECT_TRUE(r) << r.error().Text();
    if (!r) return "";
    EXPECT_TRUE(r->Success()) << "helm " << args[0] << ": " << r->err;
    return r->out;
  }

  Value HelmJson(std::vector<std::string> args) {
    args.push_back("--output");
    args.push_back("json");
    // With exceptions turned off, text that isn't JSON gives a discarded value, which the next
    // line reports as a test failure.
    Value v = Value::parse(Helm(std::move(args)), nullptr, false);
    EXPECT_FALSE(v.is_discarded());
    return v;
  }

  std::string helm_;
  std::unique_ptr<FakeApiServer> api_;
  std::optional<testing::TempDir> home_;
  std::string kubeconfig_;
  // Declared last and so destroyed first, before the server and the files it was set up with.
  Configuration cfg_;
};

// Installs and then upgrades with our engine, and checks that the tool's own list, get and history
// commands understand both stored revisions.
TEST_F(ClusterOracle, TheToolReadsOurRelease) {
  auto chart = Load(kChart);
  ASSERT_TRUE(chart) << chart.error().Text();
  Value user = Value{{"replicas", 3.0}, {"db", {{"enabled", false}}}};
  Install install(cfg_);
  install.release_name = "web";
  install.namespace_ = "apps";
  install.timeout = std::chrono::seconds(30);
  install.disable_hooks = true;  // the fake runs no Jobs
  auto rel = install.Run(Background(), **chart, user);
  ASSERT_TRUE(rel) << rel.error().Text();
  Upgrade up(cfg_);
  up.timeout = std::chrono::seconds(30);
  up.disable_hooks = true;
  // Passes replicas alone. The values the tool reports below are then just that key, so the db
  // setting given at install is not carried into revision 2.
  auto rel2 = up.Run(Background(), "web", **chart, Value{{"replicas", 4.0}});
  ASSERT_TRUE(rel2) << rel2.error().Text();

  Value list = HelmJson({"list"});
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "web");
  // The tool's list output gives the revision as a string, not a number.
  EXPECT_EQ(list[0]["revision"], "2");
  EXPECT_EQ(list[0]["status"], "deployed");
  EXPECT_EQ(list[0]["chart"], "shop-0.3.1");
  EXPECT_EQ(list[0]["app_version"], "2.4.0");

  EXPECT_EQ(HelmJson({"get", "values", "web"}), Value({{"replicas", 4}}));
  // The tool prints a line break after the stored manifest, hence the added one.
  EXPECT_EQ(Helm({"get", "manifest", "web"}), rel2->manifest + "\n");
  Value history = HelmJson({"history", "web"});
  ASSERT_EQ(history.size(), 2u) << history.dump();
  // The upgrade has to rewrite the first record too: its status turns from deployed to superseded
  // while its description stays.
  EXPECT_EQ(history[0]["status"], "superseded");
  EXPECT_EQ(history[0]["description"], "Install complete");
  EXPECT_EQ(history[1]["status"], "deployed");
  EXPECT_EQ(history[1]["description"], "Upgrade complete");
  EXPECT_NE(Helm({"get", "notes", "web"}).find("Thank you for installing shop as web."),
            std::string::npos);
}

TEST_F(ClusterOracle, WeUpgradeAndUninstallTheToolsRelease) {
  // Hooks are turned off because the fake server runs no Jobs that the tool could wait for.
  Helm({"install", "web", kChart, "--disable-openapi-validation", "--no-hooks", "--set",
        "db.enabled=false"});
  auto cm = api_->Object("", "configmaps", "apps", "web-shop-config");
  ASSERT_TRUE(cm);
  auto chart = Load(kChart);
  ASSERT_TRUE(chart);
  Upgrade up(cfg_);
  up.timeout = std::chrono::seconds(30);
  up.disable_hooks = true;
  auto rel =
      up.Run(Background(), "web", **chart, Value{{"db", {{"enabled", false}}}, {"greeting", "hi"}});
  ASSERT_TRUE(rel) << rel.error().Text();
  // Our upgrade goes on from the tool's revision 1 instead of starting a history of its own.
  EXPECT_EQ(rel->version, 2);
  EXPECT_EQ((*api_->Object("", "configmaps", "apps", "web-shop-config"))["data"]["greeting"], "hi");
  Value history = HelmJson({"history", "web"});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["status"], "deployed");

  Uninstall un(cfg_);
  un.disable_hooks = true;
  ASSERT_TRUE(un.Run(Background(), "web"));
  EXPECT_FALSE(api_->Object("", "configmaps", "apps", "web-shop-config"));
  // The --all flag lists releases whatever their status, so an empty list shows that no record is
  // left behind, not merely that none is deployed.
  EXPECT_EQ(HelmJson({"list", "--all"}).size(), 0u);
}

// The tool and we upgrade twin releases after another writer extended
// their lists: the objects end the same.
TEST_F(ClusterOracle, UpgradesMergeListsAsTheToolDoes) {
  ASSERT_TRUE(home_->Write("lists/Chart.yaml", "apiVersion: v2\nname: lists\nversion: 1.0.0\n"));
  // The lists come from the values through toJson, which works in place because JSON is also valid
  // YAML. One chart can thus serve both revisions, and a values file alone decides what changes.
  ASSERT_TRUE(home_->Write("lists/templates/all.yaml", R"(apiVersion: apps/v1
kind: Deployment
metadata: {name: {{ .Release.Name }}}
spec:
  selector: {matchLabels: {app: {{ .Release.Name }}}}
  strategy: {{ toJson .Values.strategy }}
  template:
    metadata: {labels: {app: {{ .Release.Name }}}}
    spec:
      containers: {{ toJson .Values.containers }}
      volumes: {{ toJson .Values.volumes }}
---
apiVersion: v1
kind: Service
metadata: {name: {{ .Release.Name }}}
spec:
  selector: {app: {{ .Release.Name }}}
  ports: {{ toJson .Values.ports }}
)"));
  const std::string first = R"(strategy: {type: RollingUpdate, rollingUpdate: {maxSurge: 2}}
containers:
- {name: app, image: "app:1", env: [{name: A, value: "1"}, {name: B, value: "2"}],
   ports: [{containerPort: 80}], args: [-a]}
- {name: old, image: old}
volumes: [{name: data, emptyDir: {}}, {name: cfg, configMap: {name: c1}}]
ports: [{port: 80, targetPort: 8080}, {port: 443}]
)";
  // Against the first values this drops the container "old", the variable B, the volume "data" and
  // port 443, adds the variable C, and changes the image, args and ports of "app". The volume
  // "cfg" moves from a config map to a secret, and the strategy loses its rollingUpdate part.
  const std::string second = R"(strategy: {type: Recreate}
containers:
- {name: app, image: "app:2", env: [{name: A, value: "1"}, {name: C, value: "3"}],
   ports: [{containerPort: 8080}], args: [-b]}
volumes: [{name: cfg, secret: {secretName: s1}}]
ports: [{port: 80, targetPort: 9090}]
)";
  auto v1 = home_->Write("v1.yaml", first);
  auto v2 = home_->Write("v2.yaml", second);
  ASSERT_TRUE(v1 && v2);
  std::string dir = home_->Path() + "/lists";
  auto chart = Load(dir);
  ASSERT_TRUE(chart) << chart.error().Text();
  // Falls back to an empty object after a failure, since a lambda that returns a value can't use
  // ASSERT.
  auto values = [](const std::string& text) {
    auto v = ReadValues(text);
    EXPECT_TRUE(v) << v.error().Text();
    return v ? *v : Value::object();
  };

  Helm({"install", "tool", dir, "--disable-openapi-validation", "--values", *v1});
  Install install(cfg_);
  install.release_name = "ours";
  install.namespace_ = "apps";
  install.timeout = std::chrono::seconds(30);
  ASSERT_TRUE(install.Run(Background(), **chart, values(first)));

  // Another writer: an injected container, an env entry, a port and a volume.
  for (const char* name : {"tool", "ours"}) {
    auto d = api_->Object("apps", "deployments", "apps", name);
    ASSERT_TRUE(d);
    Value& pod = (*d)["spec"]["template"]["spec"];
    pod["containers"].push_back(Value{{"name", "mesh"}, {"image", "proxy"}});
    // Index 0 is "app", which both values files keep, so the injected variable sits in a list that
    // the upgrade also changes.
    pod["containers"][0]["env"].push_back(Value{{"name", "X"}, {"value", "injected"}});
    pod["volumes"].push_back(Value{{"name", "mesh-certs"}, {"emptyDir", Value::object()}});
    ASSERT_TRUE(api_->Put(*d));
    auto svc = api_->Object("", "services", "apps", name);
    ASSERT_TRUE(svc);
    (*svc)["spec"]["ports"].push_back(Value{{"port", 15090}});
    ASSERT_TRUE(api_->Put(*svc));
  }

  Helm({"upgrade", "tool", dir, "--disable-openapi-validation", "--values", *v2});
  Upgrade up(cfg_);
  up.timeout = std::chrono::seconds(30);
  auto rel = up.Run(Background(), "ours", **chart, values(second));
  ASSERT_TRUE(rel) << rel.error().Text();

  // Reads an object's spec and strips what must differ between the twins, so that the rest can be
  // compared for equality.
  auto spec = [&](const char* group, const char* resource, const char* name) {
    auto o = api_->Object(group, resource, "apps", name);
    EXPECT_TRUE(o);
    if (!o) return Value();
    Value s = (*o)["spec"];
    // The names differ by the release's, the addresses by the service's.
    for (const char* k : {"selector", "clusterIP", "clusterIPs"})
      if (s.contains(k)) s.erase(k);
    // The pod template's labels carry the release name.
    if (s.contains("template")) s["template"].erase("metadata");
    return s;
  };
  Value tool = spec("apps", "deployments", "tool");
  EXPECT_EQ(spec("apps", "deployments", "ours"), tool) << tool.dump(1);
  // The two are "app" and the injected "mesh". Without this check the twins could also agree by
  // both losing the foreign container or both keeping "old".
  EXPECT_EQ(tool["template"]["spec"]["containers"].size(), 2u) << tool.dump(1);
  EXPECT_EQ(spec("", "services", "ours"), spec("", "services", "tool"));
}

}  // namespace
}  // namespace tq::helm
