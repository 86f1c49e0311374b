/*
 * Table-driven checks of NewResID, covering parsed fields, error texts and the id kept in
 * `partial` on failure.
 */
#include "pkg/utils/cloud/azure/naming.h"

#include <gtest/gtest.h>

namespace tq::utils::cloud::azure {
namespace {

TEST(AzureNaming, NewResID) {
  struct Case {
    std::string id;
    std::string sub, group, name, error;
  };
  // An empty `error` marks a case that must parse. The second case mixes key case, puts the group
  // before the subscription and ends in a slash, yet still gives "n" as the name. The fourth ends
  // on the key itself, which counts as not found.
  std::vector<Case> cases = {
      {"/subscriptions/s1/resourceGroups/g1/providers/Microsoft.ContainerService/managedClusters/"
       "c1",
       "s1", "g1", "c1", ""},
      {"/RESOURCEGROUPS/g2/x/SUBSCRIPTIONS/s2/n/", "s2", "g2", "n", ""},
      {"/subscriptions/s1/providers/x/y", "", "", "",
       "unable to find resource type resourcegroups in the id path"},
      {"/subscriptions/s1/resourceGroups", "", "", "",
       "unable to find resource type resourcegroups in the id path"},
      {"/resourceGroups/g/x", "", "", "",
       "unable to find resource type subscriptions in the id path"},
  };
  for (const auto& c : cases) {
    ResID partial;
    auto r = NewResID(c.id, &partial);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.id;
      EXPECT_EQ(r.error().Text(), c.error) << c.id;
      EXPECT_EQ(partial.ID, c.id);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.id << ": " << r.error().Text();
    EXPECT_EQ(r->Subscription, c.sub);
    EXPECT_EQ(r->Resourcegroup, c.group);
    EXPECT_EQ(r->Name, c.name);
  }
}

}  // namespace
}  // namespace tq::utils::cloud::azure
