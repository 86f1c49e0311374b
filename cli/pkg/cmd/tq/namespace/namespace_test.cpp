/*
 * Checks the naming and the shape of rendered namespace claims, using hand-made cluster JSON and
 * no server. The cases set clusters owned by workspace "a" against one owned by "b", since
 * ownership decides whether the owner's prefix appears.
 */
#include "cli/pkg/cmd/tq/namespace/namespace.h"

#include <gtest/gtest.h>

namespace tq::cmd::namespace_ {
namespace {

// Carries only the metadata that the tested functions read, plus the kind.
json::Value Cluster(const std::string& name, const std::string& ns) {
  return {{"kind", "Cluster"}, {"metadata", {{"name", name}, {"namespace", ns}}}};
}

TEST(RenderNamespaceClaimTest, NameReferenceAndLabels) {
  struct Case {
    json::Value cluster;
    std::string level;
    std::string claim;
    json::Value labels;  // null: no labels
  };
  // The first two cases differ only in the cluster's namespace: "ws-a" belongs to workspace "a"
  // and gives "c1-web", while "ws-b" gives "b.c1-web". The third shows that the level keeps its
  // capital letter.
  const Case cases[] = {
      {Cluster("c1", "ws-a"), "", "c1-web", nullptr},
      {Cluster("c1", "ws-b"), "", "b.c1-web", nullptr},
      {Cluster("c1", "ws-a"), "Baseline", "c1-web",
       json::Value{{"pod-security.kubernetes.io/enforce", "Baseline"}}},
  };
  for (const auto& c : cases) {
    json::Value claim = RenderNamespaceClaim(c.cluster, utils::WorkspaceKey("a"), "web", c.level);
    EXPECT_EQ(claim["apiVersion"], "compute.corvane.io/v2beta1");
    EXPECT_EQ(claim["kind"], "NamespaceClaim");
    EXPECT_EQ(claim["metadata"], (json::Value{{"name", c.claim}, {"namespace", "ws-a"}}));
    EXPECT_EQ(claim["spec"]["cluster"],
              (json::Value{{"group", "compute.corvane.io"},
                           {"version", "v2beta1"},
                           {"kind", "Cluster"},
                           {"namespace", c.cluster["metadata"]["namespace"]},
                           {"name", "c1"}}));
    EXPECT_EQ(claim["spec"]["name"], "web");
    // Without a level the key must be missing, not present and empty.
    if (c.labels.is_null()) {
      EXPECT_FALSE(claim["spec"].contains("labels")) << c.claim;
    } else {
      EXPECT_EQ(claim["spec"]["labels"], c.labels);
    }
    EXPECT_EQ(claim.size(), 4u) << "no status or other fields";
  }
}

TEST(ClusterUniqueNameTest, OwnAndForeignClusters) {
  EXPECT_EQ(ClusterUniqueName(Cluster("c1", "ws-a"), utils::WorkspaceKey("a")), "c1");
  EXPECT_EQ(ClusterUniqueName(Cluster("c1", "ws-b"), utils::WorkspaceKey("a")), "b.c1");
  // With neither an owner nor a workspace, no prefix is put before the name.
  EXPECT_EQ(ClusterUniqueName(Cluster("c1", ""), utils::WorkspaceKey("")), "c1");
}

}  // namespace
}  // namespace tq::cmd::namespace_
