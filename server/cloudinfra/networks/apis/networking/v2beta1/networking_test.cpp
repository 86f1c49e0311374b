/*
 * Tests the group's lookups, predicates, filters, JSON presence rules and factories on small
 * objects built in memory. Subnet, SampleSpec and Pool build the shared inputs; SampleSpec
 * deliberately mixes blank, repeated and differently spelled values, and several expectations
 * depend on its exact entries and their order. Most table-driven loops use SCOPED_TRACE to name
 * the failing row.
 */
#include <gtest/gtest.h>

#include "server/cloudinfra/networks/apis/networking/v2beta1/assignablenetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/fabric.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/firewall.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::apis::networking::v2beta1 {
namespace {

using Strings = std::vector<std::string>;

ClusterNetworkSubnet Subnet(std::string name, std::string location, std::string cidr,
                            std::vector<GCPSecondarySubnetIPRanges> secondary = {}) {
  ClusterNetworkSubnet s;
  s.name = std::move(name);
  s.location = std::move(location);
  s.ipv4.cidr_block = std::move(cidr);
  // Without ranges, provider_details stays absent, which differs from a present block with an
  // empty list. The chained emplace calls create the outer optional before the inner one.
  if (!secondary.empty()) {
    s.ipv4.provider_details.emplace().gcp.emplace().secondary_ip_ranges = std::move(secondary);
  }
  return s;
}

ClusterNetworkSpec SampleSpec() {
  ClusterNetworkSpec spec;
  spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}, {"pod", "", 14}};
  spec.subnets = {
      Subnet("a", "zone-a", "10.0.1.0/24", {{"10.1.0.0/16", "pods"}, {"10.2.0.0/20", "services"}}),
      Subnet("b", "zone-b", "", {{"10.3.0.0/20", "pods"}}),
      Subnet("c", "zone-a", "10.0.3.0/24"),
      Subnet("d", "zone-c", "10.0.1.00/24"),
  };
  return spec;
}

TEST(ClusterNetworkSpec, GetSubnetsKeepsOrderAndDuplicates) {
  EXPECT_EQ(SampleSpec().GetSubnets(),
            (Strings{"10.0.0.0/16", "", "10.0.1.0/24", "10.1.0.0/16", "10.2.0.0/20", "10.3.0.0/20",
                     "10.0.3.0/24", "10.0.1.00/24"}));
  EXPECT_TRUE(ClusterNetworkSpec{}.GetSubnets().empty());
}

TEST(ClusterNetworkSpec, SubnetLookups) {
  auto spec = SampleSpec();
  struct Case {
    std::string cidr;
    bool found;
    std::string name;
  } by_cidr[] = {{"10.0.1.0/24", true, "a"},
                 {"10.0.3.0/24", true, "c"},
                 {"10.0.1.00/24", true, "d"},  // text, not the range, is compared
                 {"10.0.3.0/25", false, ""},
                 {"", true, "b"}};
  for (const auto& c : by_cidr) {
    SCOPED_TRACE(c.cidr);
    // A miss returns a default subnet, which is why its name is expected to be blank; the bool is
    // what tells the outcome.
    auto [s, ok] = spec.FindSubnetByCIDR(c.cidr);
    EXPECT_EQ(ok, c.found);
    EXPECT_EQ(s.name, c.name);
  }
  auto [b, ok_b] = spec.FindSubnetByName("b");
  EXPECT_TRUE(ok_b);
  EXPECT_EQ(b.location, "zone-b");
  // Names are matched with regard to case, so `B` does not find `b`.
  auto [none, ok_none] = spec.FindSubnetByName("B");
  EXPECT_FALSE(ok_none);
  EXPECT_EQ(none.name, "");

  // The asked type takes no part in the match.
  auto [r, ok_r] = spec.FindGCPSecondaryByCIDR("10.1.0.0/16", "services");
  EXPECT_TRUE(ok_r);
  EXPECT_EQ(r.type, "pods");
  auto [r2, ok_r2] = spec.FindGCPSecondaryByCIDR("10.3.0.0/20", "pods");
  EXPECT_TRUE(ok_r2);
  EXPECT_EQ(r2.cidr_block, "10.3.0.0/20");
  EXPECT_FALSE(spec.FindGCPSecondaryByCIDR("10.9.0.0/16", "pods").second);

  EXPECT_TRUE(spec.subnets[0].HasSecondaryIPRanges());
  EXPECT_FALSE(spec.subnets[2].HasSecondaryIPRanges());
  // A gcp block that is present but lists no ranges still counts as having none.
  auto empty_gcp = Subnet("e", "z", "10.0.9.0/24");
  empty_gcp.ipv4.provider_details.emplace().gcp.emplace();
  EXPECT_FALSE(empty_gcp.HasSecondaryIPRanges());
}

TEST(ClusterNetworkSpec, LocationsDistinctInFirstSeenOrder) {
  EXPECT_EQ(SampleSpec().Locations(), (Strings{"zone-a", "zone-b", "zone-c"}));
  EXPECT_TRUE(ClusterNetworkSpec{}.Locations().empty());
  // A blank location is treated as a value like any other, so two blank subnets yield one blank
  // entry, not an empty list.
  ClusterNetworkSpec blank;
  blank.subnets = {Subnet("x", "", ""), Subnet("y", "", "")};
  EXPECT_EQ(blank.Locations(), (Strings{""}));
}

TEST(ClusterNetwork, PrivateOnlyWhenEnabledIsTrue) {
  ClusterNetwork n;
  EXPECT_FALSE(n.IsPrivateNetwork());
  // Creating the block leaves `enabled` unset, and unset must read as not private, just like an
  // explicit false.
  n.spec.private_.emplace();
  EXPECT_FALSE(n.IsPrivateNetwork());
  n.spec.private_->enabled = false;
  EXPECT_FALSE(n.IsPrivateNetwork());
  n.spec.private_->enabled = true;
  EXPECT_TRUE(n.IsPrivateNetwork());
}

TEST(ClusterNetwork, OwnershipAndStatusDefaults) {
  ClusterNetwork n;
  n.SetName("n");
  n.SetNamespace("ws-x");
  auto o = n.Ownership();
  EXPECT_EQ(o,
            (core::Ownership{"networking.corvane.io", "v2beta1", "ClusterNetwork", "ws-x", "n"}));
  // The fabric shares its spec and status types with the network, so the kind in its reference is
  // checked separately.
  NetworkFabric f;
  f.SetName("n");
  EXPECT_EQ(f.Ownership().kind, "NetworkFabric");

  // Networks and fabrics report what the server sent; plans default to Success.
  EXPECT_FALSE(n.DefaultsToSuccess());
  EXPECT_FALSE(f.DefaultsToSuccess());
  EXPECT_TRUE(ClusterNetworkPlan{}.DefaultsToSuccess());
  EXPECT_TRUE(NetworkFabricPlan{}.DefaultsToSuccess());
  // A fresh network has a blank status, since it does not default to Success.
  EXPECT_EQ(n.GetCommonStatus()->status, "");
}

TEST(NetworkFabric, DecodesLikeClusterNetwork) {
  // The body lacks its opening brace because each decode below prepends one together with its own
  // kind. Both objects thus read the same metadata and spec text.
  std::string body =
      R"("metadata":{"name":"n"},"spec":{"layout":{"mode":"auto"},"ipv4":{"cidrBlocks":[)"
      R"({"type":"node","cidr":"10.0.0.0/16","size":0}]},"location":"l","provider":"aws","stage":"dev"}})";
  ClusterNetwork n;
  NetworkFabric f;
  ASSERT_TRUE(n.UnmarshalJSON(R"({"kind":"ClusterNetwork",)" + body).ok());
  ASSERT_TRUE(f.UnmarshalJSON(R"({"kind":"NetworkFabric",)" + body).ok());
  // The specs are the same C++ type, so this compares them field by field.
  EXPECT_EQ(n.spec, f.spec);
}

// Validation tells an empty list or map from an absent one.
TEST(ClusterNetwork, EmptyListsAndMapsStayPresentAfterDecoding) {
  ClusterNetwork n;
  ASSERT_TRUE(
      n.UnmarshalJSON(R"({"kind":"ClusterNetwork","spec":{"routes":[],)"
                      R"("providerDetails":{"type":"aws","aws":{"availabilityZoneIDs":[]}}}})")
          .ok());
  // Asserted first because the next line dereferences the optional.
  ASSERT_TRUE(n.spec.routes.value.has_value());
  EXPECT_TRUE(n.spec.routes.value->empty());
  EXPECT_TRUE(n.spec.provider_details->aws->availability_zone_ids.value.has_value());
  ClusterNetwork absent;
  // The same kind with the key left out: this must be nil, where `[]` above was present and empty.
  ASSERT_TRUE(absent.UnmarshalJSON(R"({"kind":"ClusterNetwork","spec":{}})").ok());
  EXPECT_TRUE(absent.spec.routes.IsNil());

  ClusterNetworkPlan plan;
  // The spec has no summary and no template, so this also shows that missing Req keys pass a
  // default decode.
  ASSERT_TRUE(plan.UnmarshalJSON(R"({"kind":"ClusterNetworkPlan","spec":{"planProviderDetails":)"
                                 R"({"aws":{"availabilityZoneIDsByRegion":{}}}}})")
                  .ok());
  EXPECT_TRUE(
      plan.spec.plan_provider_details.aws->availability_zone_ids_by_region.value.has_value());
}

TEST(ClusterNetworkCapacities, FirstCaseInsensitiveMatchDecides) {
  // Both entries match `Dev` when case is ignored, with opposite answers. The first must win,
  // giving false and the details `full` even though the second has capacity.
  ClusterNetworkCapacities caps{{"dev", false, "full"}, {"DEV", true, ""}};
  auto [has, entry] = caps.HasCapacityForStage("Dev");
  EXPECT_FALSE(has);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->details, "full");
  auto [has_prod, none] = caps.HasCapacityForStage("prod");
  EXPECT_FALSE(has_prod);
  EXPECT_FALSE(none.has_value());
  // An empty list answers like an unlisted stage.
  EXPECT_FALSE(ClusterNetworkCapacities{}.HasCapacityForStage("dev").second.has_value());
  ClusterNetworkCapacities yes{{"prod", true, ""}};
  EXPECT_TRUE(yes.HasCapacityForStage("PROD").first);
}

// `stage` and `stages` are set separately so a test can fill the list while leaving the single
// stage blank.
AssignableNetwork Pool(std::string name, std::string provider, std::string stage,
                       std::vector<std::string> stages = {}) {
  AssignableNetwork p;
  p.SetName(std::move(name));
  p.spec.provider = std::move(provider);
  p.spec.stage = std::move(stage);
  p.spec.stages = std::move(stages);
  return p;
}

TEST(AssignableNetwork, ValidForAndFilters) {
  struct Case {
    AssignableNetwork pool;
    std::string provider, stage;
    // The rows show that stage ignores case, provider does not, `stages` is not consulted, and a
    // blank stage matches a blank query.
    bool valid;
  } cases[] = {
      {Pool("p", "aws", "Dev"), "aws", "dev", true},
      {Pool("p", "aws", "Dev"), "AWS", "dev", false},
      {Pool("p", "aws", "", {"dev"}), "aws", "dev", false},
      {Pool("p", "aws", ""), "aws", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + "/" + c.stage);
    EXPECT_EQ(c.pool.ValidFor(c.provider, c.stage), c.valid);
  }

  AssignableNetworkList list;
  // Against `aws` and `PROD`, a and d match despite their different case, b fails on provider and
  // c on stage. The results keep list order.
  list.items = {Pool("a", "aws", "prod"), Pool("b", "gcp", "prod"), Pool("c", "aws", "dev"),
                Pool("d", "aws", "Prod")};
  ClusterNetwork net;
  net.spec.provider = "aws";
  net.spec.stage = "PROD";
  auto got = list.FilterFor(net);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].GetName(), "a");
  EXPECT_EQ(got[1].GetName(), "d");
  // Renaming a result must leave the list's own item alone.
  got[0].SetName("changed");
  EXPECT_EQ(list.items[0].GetName(), "a");  // copies
  EXPECT_TRUE(AssignableNetworkList{}.Filter("aws", "prod").empty());
}

TEST(AssignableNetwork, RangesByTypeAreTheEntries) {
  AssignableNetworkSpec spec;
  spec.networks = {{"10.0.0.0/8", "node"}, {"172.16.0.0/12", "service"}, {"10.64.0.0/10", "node"}};
  auto nodes = spec.GetNetworkRangeByType("node");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->range, "10.0.0.0/8");
  EXPECT_EQ(nodes[1]->range, "10.64.0.0/10");
  // Writing through the returned pointer must reach the spec, which would fail if the lookup
  // handed out copies.
  nodes[0]->range = "10.0.0.0/9";
  EXPECT_EQ(spec.networks[0].range, "10.0.0.0/9");
  EXPECT_TRUE(spec.GetNetworkRangeByType("pod").empty());
}

TEST(PeeringRuleConnection, KindNeedsTypeAndMatchingSettings) {
  struct Case {
    std::string type;
    bool gateway, peering;
    // With both settings present the type decides; with the type's own settings missing both
    // answers are false. `Peering` fails because the type comparison respects case, and a blank
    // type matches neither.
    bool is_peering, is_gateway;
  } cases[] = {
      {"gateway", true, true, false, true},   {"gateway", false, true, false, false},
      {"peering", true, true, true, false},   {"peering", true, false, false, false},
      {"Peering", false, true, false, false}, {"", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PeeringRuleConnection conn;
    conn.type = c.type;
    if (c.gateway) conn.gateway.emplace();
    if (c.peering) conn.peering.emplace();
    EXPECT_EQ(conn.IsPeering(), c.is_peering);
    EXPECT_EQ(conn.IsGatewayAttachment(), c.is_gateway);
  }
}

TEST(Peering, CloudResourceNameAndPresence) {
  Peering p;
  p.SetName("p1");
  // The namespace is still blank here, so the separator leads the name.
  EXPECT_EQ(p.CloudResourceName(), "-p1");
  p.SetNamespace("ws-team");
  EXPECT_EQ(p.CloudResourceName(), "ws-team-p1");

  PeeringRuleSpec rule;
  // An unset `filters` is written as null, not dropped; once created below, it is written with its
  // nested records.
  EXPECT_EQ(*json::Encode(rule), R"({"connection":{"type":""},"filters":null})");
  rule.filters.emplace();
  EXPECT_EQ(*json::Encode(rule),
            R"({"connection":{"type":""},"filters":{"allocation":{"type":""},"selectors":{}}})");
  PeeringRuleGateway gw;
  EXPECT_EQ(*json::Encode(gw), R"({"identifier":"","routes":null})");
  PeeringGatewayProviderDetailsAWS aws;
  // An explicit false must be written; dropping it would make it look like no choice was made.
  aws.enable_dns = false;
  EXPECT_EQ(*json::Encode(aws), R"({"enableDNS":false})");
}

TEST(FirewallRules, BareKind) {
  FirewallRules fw;
  EXPECT_EQ(fw.APIPath(), "firewallrules");
  // No list kind exists, so both the object and the group's NewList must give nullptr, while New
  // still works.
  EXPECT_EQ(fw.ListType(), nullptr);
  EXPECT_EQ(fw.GetCommonStatus(), nullptr);
  EXPECT_EQ(NewList("FirewallRules"), nullptr);
  ASSERT_NE(New("FirewallRules"), nullptr);
  FirewallRule rule;
  // Unset optional fields vanish, but the unset CIDR list stays as null.
  EXPECT_EQ(*json::Encode(rule), R"({"name":"","action":"","cidrBlocks":null,"direction":""})");
  fw.spec.rules = {rule};
  auto copy = fw.Clone();
  // Changed after cloning, so a clone that shared the rules would show the new name.
  fw.spec.rules[0].name = "changed";
  EXPECT_EQ(static_cast<FirewallRules&>(*copy).spec.rules[0].name, "");
  ClusterNetwork other;
  // A ClusterNetwork is the wrong target, so CloneInto must report an error instead of assigning.
  EXPECT_FALSE(fw.CloneInto(other).ok());
}

TEST(NetworkingGroup, KindsAndFactories) {
  std::vector<std::string> kinds;
  for (const auto* k : Kinds()) {
    kinds.emplace_back(k->kind);
    EXPECT_EQ(k->group, "networking.corvane.io");
    EXPECT_EQ(k->version, "v2beta1");
    auto obj = New(k->kind);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->Info().kind, k->kind);
    // FirewallRules is skipped because its NewList result is nullptr, which the BareKind test
    // covers.
    if (k->kind != "FirewallRules") {
      auto list = NewList(k->kind);
      ASSERT_NE(list, nullptr);
      // Checks that a list made by kind name holds items of that same kind.
      EXPECT_EQ(list->ItemInfo().kind, k->kind);
    }
  }
  // Order counts in this comparison, so a kind added to the group must be added here in the same
  // position.
  EXPECT_EQ(kinds,
            (Strings{"AssignableNetwork", "ClusterNetwork", "ClusterNetworkPlan", "FirewallRules",
                     "NetworkFabric", "NetworkFabricPlan", "Peering", "PeeringRule"}));
  EXPECT_EQ(New("Cluster"), nullptr);
  EXPECT_EQ(NewList("Nope"), nullptr);
  struct Case {
    std::string kind, path;
    // FirewallRules is not in this table; its path is checked in the BareKind test.
    bool namespaced;
  } paths[] = {{"AssignableNetwork", "assignablenetworks", false},
               {"ClusterNetwork", "clusternetworks", true},
               {"ClusterNetworkPlan", "clusternetworkplans", false},
               {"NetworkFabric", "networkfabrics", true},
               {"NetworkFabricPlan", "networkfabricplans", false},
               {"Peering", "peerings", true},
               {"PeeringRule", "peeringrules", false}};
  for (const auto& c : paths) {
    auto obj = New(c.kind);
    EXPECT_EQ(obj->APIPath(), c.path);
    EXPECT_EQ(obj->Info().namespaced, c.namespaced) << c.kind;
  }
}

}  // namespace
}  // namespace tq::apis::networking::v2beta1
