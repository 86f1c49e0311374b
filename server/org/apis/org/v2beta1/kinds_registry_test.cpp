// The kinds of the organisation, access, policy and cost groups agree with
// the command line's resource registry wherever both name a kind.
#include <gtest/gtest.h>

#include <set>

#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/config/apis/config/v1alpha1/types.h"
#include "server/org/apis/org/v2beta1/types.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/types.h"

namespace tq::apis {
namespace {

namespace core = core::v1alpha1;

// The scope is "workspace", "global" or "*". The path is the command line's word for the kind,
// which for AuditEvent differs from the REST resource name.
struct Row {
  std::string_view kind, group_version, scope, path;
};

// The registry's rows for these groups: kind, group/version, scope, path word.
constexpr Row kRegistry[] = {
    {"AccessRole", "policydelivery.corvane.io/v1alpha1", "workspace", "accessroles"},
    {"GlobalAccessRole", "policydelivery.corvane.io/v1alpha1", "global", "globalaccessroles"},
    {"AccessRoleBinding", "policydelivery.corvane.io/v1alpha1", "workspace", "accessrolebindings"},
    {"AccessPolicy", "policydelivery.corvane.io/v1alpha1", "workspace", "accesspolicies"},
    {"GlobalAccessPolicy", "policydelivery.corvane.io/v1alpha1", "global", "globalaccesspolicies"},
    {"CloudAccessConfig", "cloudaccess.corvane.io/v2beta1", "workspace", "cloudaccessconfigs"},
    {"CloudIdentity", "cloudaccess.corvane.io/v2beta1", "workspace", "cloudidentities"},
    {"CloudOrg", "accountfactory.corvane.io/v2beta1", "global", "cloudorgs"},
    {"ManagedCloudAccount", "accountfactory.corvane.io/v2beta1", "workspace",
     "managedcloudaccounts"},
    {"ClusterPolicy", "policydelivery.corvane.io/v1alpha1", "workspace", "clusterpolicies"},
    {"GlobalClusterPolicy", "policydelivery.corvane.io/v1alpha1", "global",
     "globalclusterpolicies"},
    {"Stage", "org.corvane.io/v2beta1", "global", "stages"},
    {"WorkloadIdentity", "cloudaccess.corvane.io/v2beta1", "workspace", "workloadidentities"},
    {"CostImport", "config.corvane.io/v1alpha1", "global", "costimports"},
    {"AuditEvent", "org.corvane.io/v2beta1", "*", "audits"},
    {"Channel", "org.corvane.io/v2beta1", "global", "channels"},
    {"Identity", "org.corvane.io/v2beta1", "global", "identities"},
    {"Workspace", "org.corvane.io/v2beta1", "global", "workspaces"},
    {"WorkspaceAccessToken", "org.corvane.io/v2beta1", "workspace", "workspaceaccesstokens"},
    {"PlatformAccessToken", "org.corvane.io/v2beta1", "global", "platformaccesstokens"},
    {"User", "org.corvane.io/v2beta1", "global", "users"},
    {"TessaryGroup", "org.corvane.io/v2beta1", "global", "tessarygroups"},
    {"TessaryRole", "org.corvane.io/v2beta1", "global", "tessaryroles"},
    {"TessaryRoleBinding", "org.corvane.io/v2beta1", "global", "tessaryrolebindings"},
    {"WorkspaceRoleBinding", "org.corvane.io/v2beta1", "workspace", "workspacerolebindings"},
    {"WorkspaceGroup", "org.corvane.io/v2beta1", "workspace", "workspacegroups"},
};

// Joins the kind lists of the five groups. Copying the pointers is enough, since they refer to
// static kind descriptions and not to the temporary vectors they come from.
std::vector<const core::KindInfo*> AllKinds() {
  std::vector<const core::KindInfo*> all;
  for (auto kinds :
       {org::v2beta1::Kinds(), cloudaccess::v2beta1::Kinds(), accountfactory::v2beta1::Kinds(),
        config::v1alpha1::Kinds(), policydelivery::v1alpha1::Kinds()}) {
    all.insert(all.end(), kinds.begin(), kinds.end());
  }
  return all;
}

TEST(KindsRegistry, MatchesResourceRegistryRows) {
  const auto all = AllKinds();
  // The 26 registry rows plus the 4 kinds named at the end of this test make 30. The org group
  // supplies 15 of them and the config group 3.
  EXPECT_EQ(all.size(), 30u);
  // Views suffice: the names inserted here point into the constant table, which outlives the set.
  std::set<std::string_view> in_registry;
  for (const Row& row : kRegistry) {
    SCOPED_TRACE(row.kind);
    in_registry.insert(row.kind);
    // Looks up by kind name alone, across the groups, so a name used by two groups would find the
    // first one. The group is then checked through APIVersion.
    auto it =
        std::ranges::find_if(all, [&](const core::KindInfo* k) { return k->kind == row.kind; });
    // Has to be an ASSERT: the next statement dereferences the iterator, so the test must stop
    // here when a row has no kind.
    ASSERT_NE(it, all.end());
    // The first star reads the iterator and the second follows the pointer it holds.
    const core::KindInfo& info = **it;
    EXPECT_EQ(info.APIVersion(), row.group_version);
    if (row.kind == "AuditEvent") {
      // Read platform-wide and per workspace; the registry reaches events by
      // its own path word, the kind keeps its REST name.
      EXPECT_FALSE(info.namespaced);
      EXPECT_EQ(info.resource, "auditevents");
      continue;
    }
    EXPECT_EQ(info.resource, row.path);
    // A row is namespaced exactly when its scope says "workspace": true for CloudIdentity, false
    // for CloudOrg. The "*" row has already left the loop body by now.
    EXPECT_EQ(info.namespaced, row.scope == "workspace");
  }
  // Kinds the command line does not address.
  std::set<std::string_view> rest;
  // The reverse check: the loop above finds rows without a kind, this one finds kinds without a
  // row.
  for (const core::KindInfo* k : all) {
    if (!in_registry.contains(k->kind)) rest.insert(k->kind);
  }
  // Equality works both ways. A new kind without a registry row fails here, and so does a row
  // added for one of these four names until it is removed from the set.
  EXPECT_EQ(rest, (std::set<std::string_view>{"WorkspaceInvitation", "DefaultWorkspaceGroup",
                                              "CostLimit", "GlobalCostLimit"}));
}

}  // namespace
}  // namespace tq::apis
