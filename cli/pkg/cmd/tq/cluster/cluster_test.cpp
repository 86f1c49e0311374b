/*
 * Checks the pure parts of the cluster commands without a factory or a server: building the
 * Cluster object from a plan, the tenancy text, the filter for shared clusters and the rendering
 * of the agent manifests. The creation tests feed one sample plan and small variations of it to
 * CreateCluster and compare the JSON that comes back. The other tests pass literal text in and
 * look at the returned string or at the failure.
 */
#include "cli/pkg/cmd/tq/cluster/cluster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "testing/status_matchers.h"

namespace tq::cmd::cluster {
namespace {

using ::testing::HasSubstr;

// Some entries are there to be overridden or dropped. The labels `name` and `corvane.io/stage`
// collide with labels the cluster sets itself, so `from-plan` and `plan-stage` must not survive.
// `clusterLabels` and `futureSetting` are not among the settings a cluster takes over, so they
// must not show up in its spec.
const json::Value kPlan = json::Value::parse(R"({
  "apiVersion": "compute.corvane.io/v2beta1", "kind": "ClusterPlan",
  "metadata": {"name": "gke", "annotations": {"corvane.io/enabled": "true"}},
  "spec": {
    "labels": {"team": "blue", "name": "from-plan", "corvane.io/stage": "plan-stage"},
    "summary": "GKE plan",
    "template": {
      "provider": "GKE", "region": "europe-west2", "version": "1.29",
      "description": "plan description", "enableAutoUpgrade": true,
      "nodePools": [{"name": "compute", "size": 2}],
      "networking": {"podCIDR": "10.0.0.0/16"},
      "clusterLabels": {"never": "copied"},
      "futureSetting": {"x": 1}
    }
  }
})");

// Holds just what CreateCluster reads in the plainest case. Factory stays null, which is fine here
// because CreateCluster makes no requests; Validate and Run would need it.
ClusterOptions Options() {
  ClusterOptions o;
  o.Name = "dev";
  o.Workspace = utils::WorkspaceKey("team1");
  o.Stage = "nonprod";
  return o;
}

TEST(CreateClusterTest, BuildsTheObjectFromThePlan) {
  ClusterOptions o = Options();
  CloudAccessRef ref{"ws-team1", "gcp1"};
  json::Value got = CreateCluster(o, kPlan, &ref);
  json::Value want = json::Value::parse(R"({
    "apiVersion": "compute.corvane.io/v2beta1", "kind": "Cluster",
    "metadata": {"name": "dev", "namespace": "ws-team1",
      "labels": {"team": "blue", "name": "dev", "corvane.io/name": "dev",
                 "corvane.io/provider": "GKE", "corvane.io/stage": "nonprod"}},
    "spec": {
      "provider": "GKE", "region": "europe-west2", "version": "1.29",
      "description": "plan description", "enableAutoUpgrade": true,
      "nodePools": [{"name": "compute", "size": 2}],
      "networking": {"podCIDR": "10.0.0.0/16"},
      "plan": "gke", "stage": "nonprod",
      "allocation": {"type": "none"},
      "cloudAccessConfigRef": {"namespace": "ws-team1", "name": "gcp1"}
    }
  })");
  EXPECT_EQ(got, want) << got.dump(2);
}

// Each row changes one option or the plan and looks at a single place in the result, so a failure
// names the rule that broke. The service account rows come in a pair: the same `s1` gives a
// secretRef with the unmanaged plan and none with the GKE plan.
TEST(CreateClusterTest, AllocationDescriptionAndSecretRef) {
  json::Value unmanaged = kPlan;
  unmanaged["spec"]["template"]["provider"] = "Unmanaged";
  struct Case {
    std::string label;
    std::function<void(ClusterOptions&)> set;
    const json::Value* plan;
    std::string path;  // JSON pointer into the object
    json::Value want;  // null: absent
  };
  const Case cases[] = {
      {"all", [](ClusterOptions& o) { o.AllocateToAll = true; }, &kPlan, "/spec/allocation",
       json::Value{{"type", "all"}}},
      {"workspaces in order",
       [](ClusterOptions& o) {
         o.AllocateToWorkspaces = {"b", "a"};
       },
       &kPlan, "/spec/allocation", json::Value{{"type", "workspaces"}, {"workspaces", {"b", "a"}}}},
      {"own description wins", [](ClusterOptions& o) { o.Description = "mine"; }, &kPlan,
       "/spec/description", "mine"},
      {"no secret ref for a managed plan", [](ClusterOptions& o) { o.ServiceAccount = "s1"; },
       &kPlan, "/spec/secretRef", nullptr},
      {"secret ref for an unmanaged plan", [](ClusterOptions& o) { o.ServiceAccount = "s1"; },
       &unmanaged, "/spec/secretRef", json::Value{{"namespace", "ws-team1"}, {"name", "s1"}}},
      {"unmanaged without account", [](ClusterOptions&) {}, &unmanaged, "/spec/secretRef", nullptr},
      {"no cluster labels", [](ClusterOptions&) {}, &kPlan, "/spec/clusterLabels", nullptr},
      {"settings outside the list stay behind", [](ClusterOptions&) {}, &kPlan,
       "/spec/futureSetting", nullptr},
      {"no status", [](ClusterOptions&) {}, &kPlan, "/status", nullptr},
  };
  // The options are built anew for each row, so a setting from one row cannot leak into the next.
  // No cloud access config is passed, which is why the last check expects no reference to one in
  // any row.
  for (const auto& c : cases) {
    ClusterOptions o = Options();
    c.set(o);
    json::Value got = CreateCluster(o, *c.plan, nullptr);
    json::Value::json_pointer ptr(c.path);
    // The pointer is tested with `contains` before it is read, because a missing entry and an
    // entry holding null must not count as the same result.
    if (c.want.is_null()) {
      EXPECT_FALSE(got.contains(ptr)) << c.label << ": " << got.dump();
    } else {
      ASSERT_TRUE(got.contains(ptr)) << c.label;
      EXPECT_EQ(got[ptr], c.want) << c.label;
    }
    EXPECT_FALSE(got["spec"].contains("cloudAccessConfigRef")) << c.label;
  }
}

// A null `spec` must not stop the build: the labels then start from an empty object and hold just
// the cluster's own four, with an empty provider, and the plan's name still reaches the spec.
TEST(CreateClusterTest, PlanWithoutLabelsOrTemplate) {
  json::Value bare = {{"metadata", {{"name", "p"}}}, {"spec", nullptr}};
  json::Value got = CreateCluster(Options(), bare, nullptr);
  EXPECT_EQ(got["metadata"]["labels"], (json::Value{{"name", "dev"},
                                                    {"corvane.io/name", "dev"},
                                                    {"corvane.io/provider", ""},
                                                    {"corvane.io/stage", "nonprod"}}));
  EXPECT_EQ(got["spec"]["plan"], "p");
}

// The last two rows pin the fallback: an empty type and the differently cased `All` both read as
// dedicated, since the comparison is exact.
TEST(TenancyTextTest, EveryAllocationType) {
  const std::pair<std::string, std::string> cases[] = {
      {"all", "Global multi-tenancy"},
      {"workspaces", "Managed multi-tenancy"},
      {"tenant", "Tenant"},
      {"none", "Dedicated / single-tenancy"},
      {"", "Dedicated / single-tenancy"},
      {"All", "Dedicated / single-tenancy"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(TenancyText(type), text) << type;
}

// Four items go in and three stay. Only `mine` sits in the namespace of team1; an item without a
// namespace and one that is not even an object count as foreign and are kept. Fields beside
// `items`, such as `kind`, must survive.
TEST(KeepSharedTest, LeavesOutTheWorkspacesOwnClusters) {
  std::string list = R"({"kind":"ClusterList","items":[
    {"metadata":{"name":"mine","namespace":"ws-team1"}},
    {"metadata":{"name":"theirs","namespace":"ws-team2"}},
    {"metadata":{"name":"odd"}}, 7]})";
  TQ_ASSERT_OK_AND_ASSIGN(std::string kept, KeepShared(list, utils::WorkspaceKey("team1")));
  json::Value v = json::Value::parse(kept);
  ASSERT_EQ(v["items"].size(), 3u) << kept;
  EXPECT_EQ(v["items"][0]["metadata"]["name"], "theirs");
  EXPECT_EQ(v["kind"], "ClusterList");
  EXPECT_FALSE(KeepShared("{not json", utils::WorkspaceKey("team1")));
}

TEST(AgentManifestsTest, ThirtyLinesWithTheFixedValues) {
  TQ_ASSERT_OK_AND_ASSIGN(std::string text, GenerateAgentManifests(AgentManifestsTemplate()));
  // Counting newlines equals counting lines only if the text ends in one, which the next check
  // makes sure of.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_THAT(text, HasSubstr("kind: ServiceAccount\nmetadata:\n  name: tessary-admin\n"
                              "  namespace: kube-system\n  annotations:\n"
                              "    corvane.io/owner: \"true\"\n"));
  EXPECT_THAT(text, HasSubstr("  name: tessary:provision\n"));
  EXPECT_THAT(text, HasSubstr("  name: cluster-admin\n"));
  EXPECT_THAT(text, HasSubstr("kind: Namespace\nmetadata:\n  name: tq-manager\n"));
  // A value the template does not know is an error, not an empty text.
  EXPECT_FALSE(GenerateAgentManifests("{{ .Missing }}"));
}

}  // namespace
}  // namespace tq::cmd::cluster
