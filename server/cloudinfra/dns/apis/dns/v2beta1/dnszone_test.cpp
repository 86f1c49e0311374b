/*
 * These tests pin how namespaced and global DNS zones derive cloud names, match workspaces and
 * references, and are listed or created by kind name. Zones come from one helper and are then
 * changed in place through their spec, so later expectations in a test rest on the assignments
 * before them. The global kind is built with an empty namespace throughout.
 */
#include "server/cloudinfra/dns/apis/dns/v2beta1/dnszone.h"

#include <gtest/gtest.h>

namespace tq::apis::dns::v2beta1 {
namespace {

template <class Z>
Z Zone(std::string ns, std::string name) {
  Z z;
  z.SetNamespace(std::move(ns));
  z.SetName(std::move(name));
  return z;
}

TEST(DNSZone, CloudResourceName) {
  auto scoped = Zone<DNSZone>("ws-dev", "corp");
  auto global = Zone<GlobalDNSZone>("", "corp");
  EXPECT_EQ(scoped.CloudResourceName(), "ws-dev-corp");
  EXPECT_EQ(global.CloudResourceName(), "global-corp");
  // A given name replaces the derived one whole: neither the namespace nor the "global" prefix is
  // put in front of it.
  scoped.spec.cloud_resource_name = "given";
  global.spec.cloud_resource_name = "given";
  EXPECT_EQ(scoped.CloudResourceName(), "given");
  EXPECT_EQ(global.CloudResourceName(), "given");
}

TEST(DNSZone, NameChildIgnoresStageAndDoesNotRescan) {
  DNSZoneClusterAvailability a;
  // Key and cluster are joined by a dash and the stage leaves no trace. Text in braces that
  // arrives inside a value stays as it is, so "{stage}" with stage "prod" gives "dev-{stage}", not
  // "dev-prod".
  struct Case {
    std::string key, cluster, stage, want;
  } cases[] = {
      {"dev", "c1", "prod", "dev-c1"},
      {"{clustername}", "c1", "s", "{clustername}-c1"},
      {"dev", "{stage}", "prod", "dev-{stage}"},
      {"", "", "", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(a.NameChild(core::WorkspaceKey(c.key), c.cluster, c.stage), c.want);
  }
}

TEST(DNSZone, AllocatedToWorkspace) {
  auto dev = Zone<DNSZone>("ws-dev", "z");
  auto shared = Zone<DNSZone>("shared", "z");
  // A key is not the namespace itself: "dev" matches "ws-dev", while the key "ws-dev" does not.
  // The key "shared" matches the namespace of the same name without a prefix.
  EXPECT_TRUE(dev.AllocatedToWorkspace(core::WorkspaceKey("dev")));
  EXPECT_FALSE(dev.AllocatedToWorkspace(core::WorkspaceKey("other")));
  EXPECT_FALSE(dev.AllocatedToWorkspace(core::WorkspaceKey("ws-dev")));
  EXPECT_TRUE(shared.AllocatedToWorkspace(core::WorkspaceKey("shared")));

  auto global = Zone<GlobalDNSZone>("", "g");
  // Until an allocation is assigned, a global zone belongs to no workspace, not even to the empty
  // key.
  EXPECT_FALSE(global.AllocatedToWorkspace(core::WorkspaceKey("")));
  EXPECT_FALSE(global.AllocatedToWorkspace(core::WorkspaceKey("dev")));
  struct Case {
    std::string type;
    core::WorkspaceKeys workspaces;
    std::string key;
    bool want;
  } cases[] = {
      {"all", {}, "dev", true},
      {"workspaces", {"dev"}, "dev", true},
      {"workspaces", {"dev"}, "ops", false},
      {"workspaces", {}, "", true},  // empty namespace equals an empty key's namespace
      {"other", {"dev"}, "dev", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.key);
    global.spec.allocation = core::ResourceAllocation{c.type, c.workspaces};
    EXPECT_EQ(global.AllocatedToWorkspace(core::WorkspaceKey(c.key)), c.want);
  }
}

TEST(DNSZone, RefsAndSharedInterface) {
  auto scoped = Zone<DNSZone>("ws-dev", "corp");
  auto global = Zone<GlobalDNSZone>("", "corp");
  DNSZoneRef to_global{"", "corp"};
  EXPECT_TRUE(to_global.Is(global));
  // Both zones are called "corp", so the name alone must not be enough for a match.
  EXPECT_FALSE(to_global.Is(scoped));
  EXPECT_TRUE(scoped.GetRef().Is(scoped));
  EXPECT_EQ(global.GetRef(), to_global);
  EXPECT_FALSE(Is(std::nullopt, global));
  EXPECT_TRUE(Is(to_global, global));

  std::vector<GlobalOrScopedDNSZone*> zones{&scoped, &global};
  EXPECT_FALSE(zones[0]->IsGlobal());
  EXPECT_TRUE(zones[1]->IsGlobal());
  // The interface hands out references into the zones, so a write through the base pointer shows
  // in the concrete object.
  zones[0]->GetZoneSpec().domain = "changed";
  EXPECT_EQ(scoped.spec.domain, "changed");
  zones[1]->GetZoneStatus().common.status = "Pending";
  EXPECT_EQ(global.GetStatus(), "Pending");
  EXPECT_EQ(zones[1]->AsObject().APIPath(), "globaldnszones");
  EXPECT_EQ(zones[0]->AsObject().APIPath(), "dnszones");
  EXPECT_FALSE(global.DefaultsToSuccess());
}

TEST(DNSZone, GroupFactories) {
  ASSERT_EQ(Kinds().size(), 2u);
  EXPECT_EQ(Kinds()[0]->kind, "DNSZone");
  EXPECT_TRUE(Kinds()[0]->namespaced);
  EXPECT_FALSE(Kinds()[1]->namespaced);
  EXPECT_EQ(NewList("GlobalDNSZone")->ItemInfo().kind, "GlobalDNSZone");
  // An unknown kind yields null, which callers have to check for.
  EXPECT_EQ(New("Cluster"), nullptr);
}

}  // namespace
}  // namespace tq::apis::dns::v2beta1
