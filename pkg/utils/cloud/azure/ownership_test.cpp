/*
 * Pins how a resource, role definition or application is judged to belong to a caller: an
 * OwnerRule holds the owner text, the subscription and the exact name, and the deciding functions
 * weigh it against the resource's JSON. Resources carry their owner in tags, role definitions in a
 * bracketed suffix of the description, and applications are matched by display name. The tests
 * work on literal JSON and contact no service, so each result depends only on the values written
 * beside it.
 */
#include "pkg/utils/cloud/azure/ownership.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tq::utils::cloud::azure {
namespace {

using JsonDoc = nlohmann::json;

// The subscription is upper case here while the rules say "sub-1", so every owned or legacy result
// on this id also shows that subscription ids match regardless of case.
constexpr char kId[] =
    "/subscriptions/SUB-1/resourceGroups/g/providers/Microsoft.Network/virtualNetworks/net";

TEST(AzureOwnership, ATaggedResourceIsTheCallersByMarkSubscriptionAndOwner) {
  const OwnerRule rule{"ClusterNetwork/ws-a/net", "sub-1", "net"};
  struct Case {
    const char* name;
    JsonDoc resource;
    Ownership want;
  };
  // Shared by the first row and the other-subscription row, so that those two differ only in their
  // id.
  const JsonDoc mine = {{"tessary-managed", "true"}, {"tessary-owner", "ClusterNetwork/ws-a/net"}};
  // Names are compared exactly, unlike subscriptions: "Net" against the rule's "net" turns a
  // legacy result into a foreign one.
  const std::vector<Case> cases = {
      {"marked, this owner", {{"id", kId}, {"name", "net"}, {"tags", mine}}, Ownership::kOwned},
      {"another owner",
       {{"id", kId},
        {"name", "net"},
        {"tags", {{"tessary-managed", "true"}, {"tessary-owner", "ClusterNetwork/ws-b/net"}}}},
       Ownership::kForeign},
      {"the owner without the mark",
       {{"id", kId}, {"name", "net"}, {"tags", {{"tessary-owner", "ClusterNetwork/ws-a/net"}}}},
       Ownership::kForeign},
      {"another subscription",
       {{"id", "/subscriptions/sub-2/resourceGroups/g/x/net"}, {"name", "net"}, {"tags", mine}},
       Ownership::kForeign},
      {"an earlier version's, the exact name",
       {{"id", kId}, {"name", "net"}, {"tags", {{"tessary-managed", "true"}}}},
       Ownership::kLegacy},
      {"an earlier version's, another name",
       {{"id", kId}, {"name", "Net"}, {"tags", {{"tessary-managed", "true"}}}},
       Ownership::kForeign},
      {"untagged", {{"id", kId}, {"name", "net"}}, Ownership::kForeign},
  };
  for (const Case& c : cases) EXPECT_EQ(Decide(rule, c.resource), c.want) << c.name;
  // A caller without a naming rule never takes an earlier version's.
  EXPECT_EQ(Decide({"o", "sub-1", ""}, {{"id", kId}, {"tags", {{"tessary-managed", "true"}}}}),
            Ownership::kForeign);
  // Other owners the caller answers for.
  OwnerRule admin{"the admin workspace", "sub-1", "net",
                  [](std::string_view o) { return o.starts_with("CloudAccessConfig/ws-admin/"); }};
  // The owner tag differs from the rule's own owner text, so only the predicate can accept it. The
  // resource has no name, which shows that a tagged owner is enough without one.
  EXPECT_EQ(
      Decide(admin,
             {{"id", kId},
              {"tags",
               {{"tessary-managed", "true"}, {"tessary-owner", "CloudAccessConfig/ws-admin/x"}}}}),
      Ownership::kOwned);
}

TEST(AzureOwnership, RoleDefinitionsKeepTheOwnerInTheirDescription) {
  EXPECT_EQ(DescribeOwned("Tessary access", "CloudOrg/o"),
            "Tessary access [tessary-owner=CloudOrg/o]");
  // An existing marker is replaced, not followed by a second one, so changing owners repeatedly
  // leaves a single suffix.
  EXPECT_EQ(DescribeOwned("Tessary access [tessary-owner=CloudOrg/o]", "CloudOrg/p"),
            "Tessary access [tessary-owner=CloudOrg/p]");
  // With no text before it, the marker gets no leading space.
  EXPECT_EQ(DescribeOwned("", "CloudOrg/o"), "[tessary-owner=CloudOrg/o]");
  EXPECT_EQ(DescribedOwner("[tessary-owner=CloudOrg/o]"), "CloudOrg/o");
  // The marker counts only at the very end; text after it means no owner is read.
  EXPECT_EQ(DescribedOwner("a [tessary-owner=x] b"), std::nullopt);
  EXPECT_EQ(DescriptionText("a [tessary-owner=x]"), "a");

  const OwnerRule rule{"CloudOrg/o", "sub-1", "tq-o-role"};
  // The role name always equals the rule's, so the results below turn on the id, the description
  // and the role type alone.
  auto def = [](std::string id, std::string description, std::string type = "CustomRole") {
    return JsonDoc{{"id", id},
                   {"properties",
                    {{"roleName", "tq-o-role"}, {"description", description}, {"roleType", type}}}};
  };
  const std::string id = "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/g";
  EXPECT_EQ(DecideRoleDefinition(rule, def(id, "x [tessary-owner=CloudOrg/o]")), Ownership::kOwned);
  EXPECT_EQ(DecideRoleDefinition(rule, def(id, "x [tessary-owner=CloudOrg/p]")),
            Ownership::kForeign);
  EXPECT_EQ(DecideRoleDefinition(rule, def(id, "x")), Ownership::kLegacy);
  // Same name and unmarked description as the legacy case above; the built-in type alone makes it
  // foreign.
  EXPECT_EQ(DecideRoleDefinition(rule, def(id, "x", "BuiltInRole")), Ownership::kForeign);
  EXPECT_EQ(
      DecideRoleDefinition(
          rule, def("/subscriptions/sub-2/providers/Microsoft.Authorization/roleDefinitions/g",
                    "x [tessary-owner=CloudOrg/o]")),
      Ownership::kForeign);
}

TEST(AzureOwnership, ASubscriptionOfAnotherIdIsRefusedNamingBoth) {
  EXPECT_EQ(SubscriptionOf(kId), "SUB-1");
  // An id without a subscription segment gives an empty string, not an error.
  EXPECT_EQ(SubscriptionOf("/providers/Microsoft.Authorization/roleDefinitions/g"), "");
  EXPECT_TRUE(RequireSubscription("virtual network", kId, "sub-1").ok());
  auto other = RequireSubscription("virtual network", kId, "sub-2");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(),
            std::string("virtual network \"") + kId +
                "\" is in Azure subscription \"SUB-1\", not in this session's subscription "
                "\"sub-2\"; refusing it");
  // An id that yields no subscription is refused, not let through.
  EXPECT_FALSE(RequireSubscription("AKS cluster", "not-an-id", "sub-1").ok());
}

TEST(AzureOwnership, NewTagsKeepOthersAndApplicationsGoByTheirExactName) {
  EXPECT_EQ(OwnedTags({{"keep", "me"}, {"tessary-owner", "old"}}, "new"),
            (JsonDoc{{"keep", "me"}, {"tessary-managed", "true"}, {"tessary-owner", "new"}}));
  // Null stands for a resource that has no tags yet.
  EXPECT_EQ(OwnedTags(nullptr, "new"),
            (JsonDoc{{"tessary-managed", "true"}, {"tessary-owner", "new"}}));
  // What OwnedTags writes must satisfy CarriesOwner, which wants the managed mark as well as the
  // owner.
  EXPECT_TRUE(CarriesOwner({{"tags", OwnedTags(nullptr, "o")}}, "o"));
  EXPECT_FALSE(CarriesOwner({{"tags", {{"tessary-owner", "o"}}}}, "o"));
  const OwnerRule rule{"CloudIdentity/i", "sub-1", "tq-cloudidentity-azure-i"};
  EXPECT_TRUE(IsOwnApplication(rule, {{"displayName", "tq-cloudidentity-azure-i"}}));
  EXPECT_FALSE(IsOwnApplication(rule, {{"displayName", "TQ-cloudidentity-azure-i"}}));
  EXPECT_EQ(LeftInPlace("role definition r", "CloudOrg/o"),
            "left in place: role definition r, not made by CloudOrg/o");
}

}  // namespace
}  // namespace tq::utils::cloud::azure
