/*
 * Runs the chart actions against a fake API server and checks the objects left there, the write
 * requests sent and the exact error texts. The fixture starts the server, seeds a namespace and
 * points a Configuration at it; the helpers then build a chart from in-memory templates and
 * install or upgrade it as release "r" in "apps". Time is a fake clock whose sleep callback plays
 * the part of the cluster's controllers, changing object status while an action waits. The merge
 * patch table at the top needs none of this and compares plain values.
 */
#include "lib/helm/action.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/kube/client.h"
#include "lib/yaml/yaml.h"
#include "testing/kube/api_server.h"

namespace tq::helm {
namespace {

using json::Value;
using testing::kube::FakeApiServer;

// A parse failure marks the test as failed but does not stop it; the caller then goes on with a
// null value.
Value Y(const char* text) {
  auto v = yaml::ToValue(text);
  EXPECT_TRUE(v) << v.error().Text();
  return v ? *v : Value();
}

// The wanted value is the patch itself, not the patched object. In the first row b is in the
// original and the live object but not in the target, so it becomes null, while a is equal in live
// and target and is left out. In the last row a is already gone from the live object, so no null
// is needed and the patch is empty.
TEST(ThreeWayMergePatch, RemovesDroppedFieldsKeepsOthersReplacesLists) {
  struct Case {
    const char* what;
    const char* original;
    const char* live;
    const char* target;
    const char* want;
  } cases[] = {
      {"dropped from the chart", "data: {a: 1, b: 2}", "data: {a: 1, b: 2}", "data: {a: 1}",
       "data: {b: null}"},
      {"another writer's field stays", "data: {a: 1}", "data: {a: 1, x: 9}", "data: {a: 2}",
       "data: {a: 2}"},
      {"lists are replaced whole", "l: [1, 2]", "l: [1, 2, 3]", "l: [1, 2]", "l: [1, 2]"},
      {"already as wanted", "a: 1", "a: 1", "a: 1", "{}"},
      {"live lost a field", "a: {b: 1}", "a: {}", "a: {b: 1}", "a: {b: 1}"},
      {"gone everywhere", "a: 1", "{}", "{}", "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThreeWayMergePatch(Y(c.original), Y(c.live), Y(c.target)), Y(c.want)) << c.what;
  }
}

// Both client calls build a new client from the one stored config, and the namespace matches the
// one the fixture creates.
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

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = FakeApiServer::Start();
    ASSERT_TRUE(api) << api.error().Text();
    api_ = std::move(*api);
    // This token has to equal the bearer token put in the client config below, or the server would
    // not know the caller.
    api_->AddToken("t0k3n", "admin");
    // Tests below create Jobs and PersistentVolumeClaims, so both kinds are registered before any
    // client asks the server about them.
    api_->AddKind({"batch", "v1", "Job", "jobs", true, {}, true});
    api_->AddKind({"", "v1", "PersistentVolumeClaim", "persistentvolumeclaims", true, {}, true});
    // DoInstall leaves create_namespace off, so the namespace has to exist before the first
    // install.
    ASSERT_TRUE(api_->Put(
        Value{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "apps"}}}}));
    kube::RestConfig rc;
    rc.host = api_->Url();
    rc.ca_data = api_->Certificates().ca_pem;
    rc.bearer_token = "t0k3n";
    // With the fake clock in place, timeouts of 60 seconds cost the test no real time.
    cfg_.SetClock(&clock_);
    ASSERT_TRUE(cfg_.Init(std::make_shared<Getter>(rc), "apps", "", nullptr));
  }

  // Template names are given without their directory. The result passes through LoadFiles, so the
  // small Chart.yaml here carries the fields its validation requires: a name, a version and an
  // apiVersion.
  std::shared_ptr<Chart> ChartOf(std::vector<File> templates) {
    std::vector<File> files = {{"Chart.yaml", "apiVersion: v2\nname: t\nversion: 1.0.0\n"}};
    for (auto& t : templates) files.push_back({"templates/" + t.name, t.data});
    auto c = LoadFiles(files);
    EXPECT_TRUE(c) << c.error().Text();
    return *c;
  }

  // One flag turns on both the general wait and the wait for Jobs. Without it the timeout still
  // matters, since hooks are waited for in either case.
  Result<Release> DoInstall(const Chart& c, bool wait = false) {
    Install in(cfg_);
    in.release_name = "r";
    in.namespace_ = "apps";
    in.wait = wait;
    in.wait_for_jobs = wait;
    in.timeout = std::chrono::seconds(60);
    return in.Run(Background(), c, Value::object());
  }

  // The values differ from the empty object of the install, but no template in these tests reads
  // them, so changes come from the chart alone.
  Result<Release> DoUpgrade(const Chart& c, bool force = false) {
    Upgrade up(cfg_);
    up.force = force;
    up.timeout = std::chrono::seconds(60);
    return up.Run(Background(), "r", c, Value{{"x", 1}});
  }

  // "METHOD resource/name" of the writes so far, for the objects of `resource`.
  std::vector<std::string> WritesTo(const std::string& resource) {
    std::vector<std::string> out;
    for (const auto& w : api_->Writes()) {
      // Cuts the path from the resource name on: a path ending in "/namespaces/apps/configmaps/cm"
      // gives "configmaps/cm". A create goes to the collection, so its entry has no object name,
      // as in "POST jobs".
      auto pos = w.path.find("/" + resource);
      if (pos == std::string::npos) continue;
      out.push_back(w.method + " " + w.path.substr(pos + 1));
    }
    return out;
  }

  std::unique_ptr<FakeApiServer> api_;
  // The configuration keeps a plain pointer to this clock, so the clock is declared first and
  // destroyed after it.
  FakeClock clock_;
  Configuration cfg_;
};

const char kCm[] =
    "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: cm}\ndata: {a: \"1\", b: \"2\"}\n";

// The object in the cluster has neither labels nor annotations, so all three ownership checks fail
// and the error lists them together: the label first, then the two annotations.
TEST_F(ActionTest, ExistingResourceOfNoReleaseIsRefused) {
  ASSERT_TRUE(
      api_->Put(Y("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: cm, namespace: apps}")));
  auto r = DoInstall(*ChartOf({{"cm.yaml", kCm}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Unable to continue with install: ConfigMap \"cm\" in namespace \"apps\" exists and "
            "cannot be imported into the current release: invalid ownership metadata; label "
            "validation error: missing key \"app.kubernetes.io/managed-by\": must be set to "
            "\"Helm\"; annotation validation error: missing key \"meta.helm.sh/release-name\": "
            "must be set to \"r\"; annotation validation error: missing key "
            "\"meta.helm.sh/release-namespace\": must be set to \"apps\"");
  // Release records are Secrets in this setup; an empty list shows that the refused install left
  // no record behind.
  EXPECT_TRUE(api_->Objects("", "secrets").empty());
}

TEST_F(ActionTest, UpgradePatchesThreeWaysAndForceReplaces) {
  ASSERT_TRUE(DoInstall(*ChartOf({{"cm.yaml", kCm},
                                  {"gone.yaml",
                                   "apiVersion: v1\nkind: ConfigMap\nmetadata: "
                                   "{name: gone}\n"}})));
  // Another writer adds a key.
  auto live = api_->Object("", "configmaps", "apps", "cm");
  // The key is written straight to the server, so the stored release knows nothing of it. The
  // merge can then tell it from b, which the release did have.
  ASSERT_TRUE(live);
  (*live)["data"]["other"] = "kept";
  ASSERT_TRUE(api_->Put(*live));
  auto target = ChartOf({{"cm.yaml",
                          "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: cm}\ndata: "
                          "{a: \"9\"}\n"}});
  auto up = DoUpgrade(*target);
  ASSERT_TRUE(up) << up.error().Text();
  auto cm = api_->Object("", "configmaps", "apps", "cm");
  // The old manifest has a=1 and b=2, the live object also has other, and the new chart has only
  // a=9. The patch sets a and removes b; other was never in a manifest, so it stays.
  EXPECT_EQ((*cm)["data"], Value({{"a", "9"}, {"other", "kept"}}));
  EXPECT_FALSE(api_->Object("", "configmaps", "apps", "gone"));  // dropped from the chart
  auto writes = WritesTo("configmaps");
  // The whole list is searched because removing "gone" is also a configmap write and may come
  // after the patch.
  EXPECT_NE(std::find(writes.begin(), writes.end(), "PATCH configmaps/cm"), writes.end());

  auto forced = DoUpgrade(*target, true);
  ASSERT_TRUE(forced) << forced.error().Text();
  // A forced upgrade puts the manifest's object in place of the live one, so the key from the
  // other writer is lost even though the chart did not change.
  EXPECT_EQ((*api_->Object("", "configmaps", "apps", "cm"))["data"], Value({{"a", "9"}}));
  EXPECT_EQ(WritesTo("configmaps").back(), "PUT configmaps/cm");
}

// The containers argument is spliced in as an inline YAML list, so it must be one line of flow
// syntax.
std::string Deployment(const std::string& containers) {
  return "apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: web}\nspec:\n  selector: "
         "{matchLabels: {app: web}}\n  template:\n    metadata: {labels: {app: web}}\n    spec:\n"
         "      containers: " +
         containers + "\n";
}

// Containers are matched by name, not by position: app gets its new image, old is removed because
// the previous manifest had it, and mesh stays because no manifest ever did. A patch that replaced
// lists whole would lose mesh.
TEST_F(ActionTest, UpgradeMergesBuiltInListsByTheirKeys) {
  ASSERT_TRUE(DoInstall(*ChartOf({{"d.yaml", Deployment("[{name: app, image: 'app:1'}, "
                                                        "{name: old, image: old}]")}})));
  // Another writer (a mesh injector, say) adds a container.
  auto live = api_->Object("apps", "deployments", "apps", "web");
  ASSERT_TRUE(live);
  (*live)["spec"]["template"]["spec"]["containers"].push_back(
      Value{{"name", "mesh"}, {"image", "proxy"}});
  ASSERT_TRUE(api_->Put(*live));

  auto target = ChartOf({{"d.yaml", Deployment("[{name: app, image: 'app:2'}]")}});
  auto up = DoUpgrade(*target);
  ASSERT_TRUE(up) << up.error().Text();
  auto after = api_->Object("apps", "deployments", "apps", "web");
  EXPECT_EQ((*after)["spec"]["template"]["spec"]["containers"],
            Y("[{name: app, image: 'app:2'}, {name: mesh, image: proxy}]"));
  auto writes = api_->Writes();
  // Searches from the end, so the request found is the latest patch of the Deployment.
  auto patch = std::find_if(writes.rbegin(), writes.rend(), [](const auto& w) {
    return w.method == "PATCH" && w.path.find("/deployments/web") != std::string::npos;
  });
  ASSERT_NE(patch, writes.rend());
  bool strategic = false;
  // Looks at the header values without relying on how the name is spelled; the prefix match lets
  // parameters follow the media type.
  for (const auto& [k, v] : patch->headers)
    strategic = strategic || v.rfind("application/strategic-merge-patch+json", 0) == 0;
  EXPECT_TRUE(strategic);

  // Converged: the next upgrade only restates the order, and sends nothing.
  size_t before = WritesTo("deployments").size();
  ASSERT_TRUE(DoUpgrade(*target));
  EXPECT_EQ(WritesTo("deployments").size(), before);
}

TEST_F(ActionTest, HooksRunByWeightAndDeletePolicies) {
  // An empty policy leaves the annotation line out entirely, which gives the hook the default
  // policy. The line carries its own indentation so that it lands under annotations.
  auto job = [](const char* name, int weight, const char* policy) {
    return fmt::format(
        "apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: {}\n  annotations:\n    "
        "helm.sh/hook: pre-install,pre-delete\n    helm.sh/hook-weight: \"{}\"\n{}spec: {{}}\n",
        name, weight, policy[0] ? fmt::format("    helm.sh/hook-delete-policy: {}\n", policy) : "");
  };
  // "second" stands before "first" in the file, so running in file order would fail the check;
  // weight -1 has to come before weight 5.
  auto chart =
      ChartOf({{"hooks.yaml", job("second", 5, "hook-succeeded") + "---\n" + job("first", -1, "")},
               {"keep.yaml",
                "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: kept\n  "
                "annotations: {helm.sh/resource-policy: keep}\n"},
               {"cm.yaml", kCm}});
  // Each Job completes while the hook waits.
  clock_.OnSleep([this](Duration) {
    for (auto j : api_->Objects("batch", "jobs")) {
      j["status"]["conditions"] = Value::array({{{"type", "Complete"}, {"status", "True"}}});
      ASSERT_TRUE(api_->Put(j));
    }
  });
  auto rel = DoInstall(*chart);
  ASSERT_TRUE(rel) << rel.error().Text();
  // By weight: "first" has the default policy (deleted before it is created),
  // "second" goes once it has succeeded.
  EXPECT_EQ(WritesTo("jobs"), (std::vector<std::string>{"DELETE jobs/first", "POST jobs",
                                                        "POST jobs", "DELETE jobs/second"}));
  ASSERT_EQ(rel->hooks.size(), 2u);
  EXPECT_EQ(rel->hooks[0].last_run.phase, "Succeeded");
  // The default policy deletes a hook only ahead of its next creation, so this Job is still there
  // after the install.
  EXPECT_TRUE(api_->Object("batch", "jobs", "apps", "first"));

  // Both Jobs are also pre-delete hooks and run again here, so the sleep callback must still be
  // set to complete them.
  Uninstall un(cfg_);
  un.timeout = std::chrono::seconds(60);
  auto kept = un.Run(Background(), "r");
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(*kept, "These resources were kept due to the resource policy:\n[ConfigMap] kept\n");
  EXPECT_TRUE(api_->Object("", "configmaps", "apps", "kept"));
  EXPECT_FALSE(api_->Object("", "configmaps", "apps", "cm"));
  EXPECT_TRUE(api_->Objects("", "secrets").empty());  // history not kept
  // The first uninstall removed the history as well, so the second finds no release at all.
  auto again = un.Run(Background(), "r");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "uninstall: Release not loaded: r: release: not found");
}

// A lookup of an absent object gives an empty map, hence length 0 instead of an error. The listing
// counts 1 because rendering comes before creation: "settings" exists by then and "out" does not.
TEST_F(ActionTest, LookupReadsTheCluster) {
  ASSERT_TRUE(api_->Put(Y(
      "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: settings, namespace: apps}\ndata: {mode: "
      "blue}")));
  auto chart =
      ChartOf({{"cm.yaml",
                "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: out}\ndata:\n"
                "  mode: {{ (lookup \"v1\" \"ConfigMap\" \"apps\" \"settings\").data.mode }}\n"
                "  missing: \"{{ lookup \"v1\" \"ConfigMap\" \"apps\" \"nope\" | len }}\"\n"
                "  listed: \"{{ (lookup \"v1\" \"ConfigMap\" \"apps\" \"\").items | len }}\"\n"}});
  auto rel = DoInstall(*chart);
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ((*api_->Object("", "configmaps", "apps", "out"))["data"],
            Value({{"mode", "blue"}, {"missing", "0"}, {"listed", "1"}}));
}

TEST_F(ActionTest, WaitsUntilResourcesAreReady) {
  auto chart = ChartOf(
      {{"pvc.yaml",
        "apiVersion: v1\nkind: PersistentVolumeClaim\nmetadata: {name: data}\nspec: {}\n"},
       {"svc.yaml",
        "apiVersion: v1\nkind: Service\nmetadata: {name: lb}\nspec: {type: LoadBalancer, ports: "
        "[{port: 80}]}\n"}});
  int sleeps = 0;
  // The first sleep changes nothing, the second binds the claim and the third gives the load
  // balancer an address. Ending after exactly three sleeps shows that both objects are waited for
  // and looked at again after each sleep.
  clock_.OnSleep([&](Duration) {
    if (++sleeps == 2) {
      auto pvc = api_->Object("", "persistentvolumeclaims", "apps", "data");
      (*pvc)["status"] = Value{{"phase", "Bound"}};
      ASSERT_TRUE(api_->Put(*pvc));
    }
    if (sleeps == 3) {
      auto svc = api_->Object("", "services", "apps", "lb");
      (*svc)["status"] = Y("loadBalancer: {ingress: [{ip: 10.0.0.1}]}");
      ASSERT_TRUE(api_->Put(*svc));
    }
  });
  auto rel = DoInstall(*chart, true);
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(rel->info.status, "deployed");

  // A Job that never completes ends the wait with the waiter's text.
  clock_.OnSleep(nullptr);
  auto job =
      ChartOf({{"job.yaml", "apiVersion: batch/v1\nkind: Job\nmetadata: {name: j}\nspec: {}\n"}});
  // Built by hand because DoUpgrade has no way to turn on waiting.
  Upgrade up(cfg_);
  up.wait = up.wait_for_jobs = true;
  up.timeout = std::chrono::seconds(10);
  auto r = up.Run(Background(), "r", *job, Value{{"v", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  // The failed upgrade is still recorded as the latest revision, which is what version 0 selects,
  // with the wait's error in its description.
  Status st(cfg_);
  auto last = st.Run("r");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->info.status, "failed");
  EXPECT_EQ(last->info.description, "Upgrade \"r\" failed: context deadline exceeded");
}

}  // namespace
}  // namespace tq::helm
