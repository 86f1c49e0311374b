/*
 * Checks the resource registry against a hand-written copy of its table, then the lookups, gates,
 * column conversion, name fetching and completion built on it. The table tests need no server:
 * they compare rows by position and look up every word a row answers to. Tests in NamesTest run
 * the real client against a fake server whose recorded requests show which paths were asked for,
 * so they clear the record between steps. The last tests cover finding missing manifest documents
 * and matching a cluster plan to a channel list.
 */
#include "cli/pkg/cmd/utils/resources.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/missing_resources.h"
#include "lib/base/time.h"
#include "lib/cli/command.h"
#include "pkg/client/client.h"
#include "pkg/schema/schema.h"
#include "testing/command_harness.h"
#include "testing/fake_server.h"

namespace tq::cmd::utils {
namespace {

// One expected row, filled by position, so the field order must match the literals below. Aliases
// and headers are kept as joined text so that one comparison checks content and order together.
// Column paths and formats are not part of it and have their own test.
struct Expected {
  std::string_view kind, name, cli, short_name, gv, scope, path_word, aliases, headers;
};

// The kind table as users and the platform see it: aliases joined by ",",
// column headers by "|".
constexpr Expected kTable[] = {
    {"AccessRole", "accessrole", "role", "role", "policydelivery.corvane.io/v1alpha1", "workspace",
     "accessroles", "accessroles,role,roles", "Name|Description|Status|Enabled|Age"},
    {"GlobalAccessRole", "globalaccessrole", "globalrole", "", "policydelivery.corvane.io/v1alpha1",
     "global", "globalaccessroles", "globalaccessroles", "Name|Description|Status|Enabled|Age"},
    {"AccessRoleBinding", "accessrolebinding", "", "", "policydelivery.corvane.io/v1alpha1",
     "workspace", "accessrolebindings", "accessrolebindings", "Name|Status|Age"},
    {"AccessPolicy", "accesspolicy", "", "", "policydelivery.corvane.io/v1alpha1", "workspace",
     "accesspolicies", "accesspolicies", "Name|Description|Enabled|Age"},
    {"GlobalAccessPolicy", "globalaccesspolicy", "", "", "policydelivery.corvane.io/v1alpha1",
     "global", "globalaccesspolicies", "globalaccesspolicies",
     "Name|Description|Status|Enabled|Age"},
    {"AssignableNetwork", "assignablenetwork", "", "", "networking.corvane.io/v2beta1", "global",
     "assignablenetworks", "assignablenetworks", "Name|Cloud|Age"},
    {"ConfigMap", "configmap", "", "cm", "v1", "workspace", "configmaps", "configmaps,cm,cms",
     "Name|Age"},
    {"CloudAccessConfig", "cloudaccessconfig", "", "", "cloudaccess.corvane.io/v2beta1",
     "workspace", "cloudaccessconfigs", "cloudaccessconfigs",
     "Name|Provider|Status|Identifier|Age"},
    {"CloudIdentity", "cloudidentity", "", "", "cloudaccess.corvane.io/v2beta1", "workspace",
     "cloudidentities", "cloudidentities", "Name|Status|Verified|Age"},
    {"CloudOrg", "cloudorg", "", "", "accountfactory.corvane.io/v2beta1", "global", "cloudorgs",
     "cloudorgs", "Name|Provider|Status|Identifier|Age"},
    {"ManagedCloudAccount", "managedcloudaccount", "", "", "accountfactory.corvane.io/v2beta1",
     "workspace", "managedcloudaccounts", "managedcloudaccounts", "Name|Status|Age"},
    {"Cluster", "cluster", "", "cs", "compute.corvane.io/v2beta1", "workspace", "clusters",
     "clusters,cs,css", "Provider|Plan|Status|Age"},
    {"ClusterPolicy", "clusterpolicy", "", "", "policydelivery.corvane.io/v1alpha1", "workspace",
     "clusterpolicies", "clusterpolicies", "Name|Status|Cluster|Age"},
    {"GlobalClusterPolicy", "globalclusterpolicy", "", "", "policydelivery.corvane.io/v1alpha1",
     "global", "globalclusterpolicies", "globalclusterpolicies", "Name|Status|Age"},
    {"ContainerRegistry", "containerregistry", "", "", "compute.corvane.io/v2beta1", "workspace",
     "containerregistries", "containerregistries", "Name|Status|Age"},
    {"GlobalContainerRegistry", "globalcontainerregistry", "", "", "compute.corvane.io/v2beta1",
     "global", "globalcontainerregistries", "globalcontainerregistries", "Name|Status|Age"},
    {"DNSZone", "dnszone", "", "", "dns.corvane.io/v2beta1", "workspace", "dnszones", "dnszones",
     "Name|Provider|domain|Status"},
    {"GlobalDNSZone", "globaldnszone", "", "", "dns.corvane.io/v2beta1", "global", "globaldnszones",
     "globaldnszones", "Name|Provider|domain|Status"},
    {"Package", "package", "", "", "package.corvane.io/v2beta1", "global", "packages", "packages",
     "Name|Status|Age|Version"},
    {"PackageRelease", "packagerelease", "", "", "package.corvane.io/v2beta1", "workspace",
     "packagereleases", "packagereleases", "Name|Cluster|Status|Age"},
    {"PackageUpdate", "packageupdate", "", "", "package.corvane.io/v2beta1", "workspace",
     "packageupdates", "packageupdates", "Name|Cluster|Status|Age"},
    {"Repository", "repository", "", "", "package.corvane.io/v2beta1", "global", "repositories",
     "repositories", "Name|Status|Age"},
    {"RepositoryRelease", "repositoryrelease", "", "", "package.corvane.io/v2beta1", "workspace",
     "repositoryreleases", "repositoryreleases", "Name|Cluster|Status|Age"},
    {"KubernetesUpdate", "kubernetesupdate", "", "ku", "compute.corvane.io/v2beta1", "workspace",
     "kubernetesupdates", "kubernetesupdates,ku,kus", "Name|Cluster Name|Status|%age|Age"},
    {"NamespaceClaim", "namespaceclaim", "", "", "compute.corvane.io/v2beta1", "workspace",
     "namespaceclaims", "namespaceclaims", "Namespace|Claim|Cluster|Status|Age"},
    {"ClusterNetwork", "clusternetwork", "", "", "networking.corvane.io/v2beta1", "workspace",
     "clusternetworks", "clusternetworks", "Name|Cloud access|Status|Age"},
    {"NodePool", "nodepool", "", "", "compute.corvane.io/v2beta1", "workspace", "nodepools",
     "nodepools", "Name|Cluster|Cloud Resource Name|Status|Age"},
    {"NodePoolUpdate", "nodepoolupdate", "", "npu", "compute.corvane.io/v2beta1", "workspace",
     "nodepoolupdates", "nodepoolupdates,npu,npus", "Name|NodePool name|Status|%age|Age"},
    {"ClusterPlan", "clusterplan", "", "", "compute.corvane.io/v2beta1", "global", "clusterplans",
     "clusterplans", "Name|Summary|Cloud|Age"},
    {"ClusterNetworkPlan", "clusternetworkplan", "", "", "networking.corvane.io/v2beta1", "global",
     "clusternetworkplans", "clusternetworkplans", "Name|Summary|Cloud|Age"},
    {"PeeringRule", "peeringrule", "", "", "networking.corvane.io/v2beta1", "global",
     "peeringrules", "peeringrules", "Name|Type|Age"},
    {"Peering", "peering", "", "peers", "networking.corvane.io/v2beta1", "workspace", "peerings",
     "peerings,peers", "Name|Status|Age"},
    {"QuotaLimit", "quotalimit", "", "ql", "compute.corvane.io/v2beta1", "workspace", "quotalimits",
     "quotalimits,ql,qls", "Name|Status|Age"},
    {"Secret", "secret", "", "", "v1", "workspace", "secrets", "secrets",
     "Name|Type|Description|Age"},
    {"Stage", "stage", "", "", "org.corvane.io/v2beta1", "global", "stages", "stages",
     "Name|Description|Age"},
    {"WorkloadIdentity", "workloadidentity", "", "", "cloudaccess.corvane.io/v2beta1", "workspace",
     "workloadidentities", "workloadidentities", "Name|Status|Age"},
    {"CostImport", "costimport", "", "", "config.corvane.io/v1alpha1", "global", "costimports",
     "costimports", "Name|Cloud|Status|Age"},
    {"AuditEvent", "audit", "", "", "org.corvane.io/v2beta1", "*", "audits", "audits",
     "Time|Operation|URI|User|Workspace|Result|Age"},
    {"Channel", "channel", "", "ch", "org.corvane.io/v2beta1", "global", "channels",
     "channels,ch,chs", "Name|Age|AKS|EKS|GKE"},
    {"Identity", "identity", "", "ident", "org.corvane.io/v2beta1", "global", "identities",
     "identities,ident,idents", "Name"},
    {"Workspace", "workspace", "", "workspace", "org.corvane.io/v2beta1", "global", "workspaces",
     "workspaces", "Name|Description|Status|Age"},
    {"WorkspaceAccessToken", "workspaceaccesstoken", "", "wat", "org.corvane.io/v2beta1",
     "workspace", "workspaceaccesstokens", "workspaceaccesstokens,wat,wats",
     "Name|Description|Age"},
    {"PlatformAccessToken", "platformaccesstoken", "", "pat", "org.corvane.io/v2beta1", "global",
     "platformaccesstokens", "platformaccesstokens,pat,pats", "Name|Description|Age"},
    {"User", "user", "", "", "org.corvane.io/v2beta1", "global", "users", "users",
     "Name|Username|Disabled|Age"},
    {"TessaryGroup", "tessarygroup", "tessarygroup", "tqgrp", "org.corvane.io/v2beta1", "global",
     "tessarygroups", "tessarygroups,tqgrp,tqgrps", "Name|Description|Age"},
    {"TessaryRole", "tessaryrole", "tessaryrole", "tqrole", "org.corvane.io/v2beta1", "global",
     "tessaryroles", "tessaryroles,tqrole,tqroles", "Name|Description|Age"},
    {"TessaryRoleBinding", "tessaryrolebinding", "tessaryrolebinding", "tqrolebinding",
     "org.corvane.io/v2beta1", "global", "tessaryrolebindings",
     "tessaryrolebindings,tqrolebinding,tqrolebindings", "Name|Role|Subject(s)|Age"},
    {"WorkspaceRoleBinding", "workspacerolebinding", "workspacerolebinding", "wsrolebinding",
     "org.corvane.io/v2beta1", "workspace", "workspacerolebindings",
     "workspacerolebindings,wsrolebinding,wsrolebindings", "Name|Role|Subject(s)|Age"},
    {"WorkspaceGroup", "workspacegroup", "workspacegroup", "wsgroup", "org.corvane.io/v2beta1",
     "workspace", "workspacegroups", "workspacegroups,wsgroup,wsgroups", "Name|Description|Age"},
    {"Application", "application", "", "app", "app.corvane.io/v2beta1", "workspace", "applications",
     "applications,app,apps", "Name|Age"},
    {"AppComponent", "appcomponent", "", "component", "app.corvane.io/v2beta1", "workspace",
     "appcomponents", "appcomponents,component,components",
     "Name|Application|Component name|Type|Age"},
    {"AppEnv", "appenv", "", "", "app.corvane.io/v2beta1", "workspace", "appenvs", "appenvs",
     "Name|Application|Environment name|Cluster|Namespace|Age"},
    {"CloudResourcePlan", "cloudresourceplan", "", "", "cloudresources.corvane.io/v2beta1",
     "global", "cloudresourceplans", "cloudresourceplans", "Name|Cloud|Source|Revision|Age"},
};

// The separator goes between elements only: {"a", "b"} with "," gives "a,b", and an empty list
// gives an empty string. Comparing joined text makes a failure show the whole list at once.
std::string Join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += sep;
    out += v[i];
  }
  return out;
}

// Rows are compared by index, so adding, removing or moving a row in the registry means the same
// edit in kTable.
TEST(ResourceTypes, EveryRow) {
  const auto& table = ResourceTypes();
  // Must be fatal: with tables of different length the loop would read past the end of kTable.
  ASSERT_EQ(table.size(), std::size(kTable));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Resource& r = table[i];
    const Expected& e = kTable[i];
    // Adds the kind to every failure in this pass, since the checks below do not say which row
    // they belong to.
    SCOPED_TRACE(std::string(e.kind));
    EXPECT_EQ(r.kind, e.kind);
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.cli_name, e.cli);
    EXPECT_EQ(r.short_name, e.short_name);
    EXPECT_EQ(r.group_version, e.gv);
    EXPECT_EQ(r.scope, e.scope);
    // This checks the plural rule as well as the row, for example "containerregistry" to
    // "containerregistries".
    EXPECT_EQ(r.GetAPIName(), e.path_word);
    EXPECT_EQ(Join(r.GetAliases(), ","), e.aliases);
    std::vector<std::string> headers;
    for (const auto& c : r.printer) headers.push_back(c.name);
    EXPECT_EQ(Join(headers, "|"), e.headers);
    // Identity is the one row that stores its path word; for every other row the word must come
    // out of the plural rule.
    EXPECT_EQ(r.api_name, e.kind == "Identity" ? "identities" : "");
    // No row of the real table has a gate. ServiceOverTheTable depends on this when it expects all
    // rows with every gate off.
    EXPECT_EQ(r.feature_gate, "");
    EXPECT_EQ(r.String(), std::string(e.gv) + "/" + std::string(e.name));
    EXPECT_EQ(r.IsWorkspaceScoped(), e.scope == "workspace");
    // Every word a user may type for the row finds it.
    for (const std::string& word : r.GetAliases()) {
      // The aliases include plurals of short names, such as "kus", so this also shows that the
      // lookup can undo the plurals the row itself makes. A row placed earlier that claims the
      // same word would make the kind differ.
      auto found = LookupResource(word);
      ASSERT_TRUE(found.ok()) << word;
      EXPECT_EQ(found->kind, e.kind) << word;
    }
    for (const std::string& word : {r.name, r.cli_name, r.short_name}) {
      // Many rows leave the CLI name or short name empty, and the lookup refuses an empty word.
      if (word.empty()) continue;
      auto found = LookupResource(word);
      ASSERT_TRUE(found.ok()) << word;
      EXPECT_EQ(found->kind, e.kind) << word;
    }
  }
}

// EveryRow sees only the column headers, so this picks out paths and formats that a wrong edit
// could change unnoticed.
TEST(ResourceTypes, ColumnPathsAndFormats) {
  // Returns a copy of the row's columns. An unknown kind gives an empty list, and the indexing
  // below would then be out of range, so the kinds used here must exist.
  auto columns = [](std::string_view kind) {
    for (const auto& r : ResourceTypes()) {
      if (r.kind == kind) return r.printer;
    }
    return std::vector<Column>{};
  };
  auto ar = columns("AccessRole");
  EXPECT_EQ(ar[0].path, "metadata.name");
  EXPECT_EQ(ar[1].path, "spec.description");
  EXPECT_EQ(ar[2].path, "status.status");
  EXPECT_EQ(ar[3].path, R"(metadata.annotations.corvane\.io/enabled)");
  EXPECT_EQ(ar[4].path, "metadata.creationTimestamp");
  EXPECT_EQ(ar[4].format, "age");
  EXPECT_EQ(columns("GlobalAccessRole")[1].path, "spec.accessRoleTemplate.description");
  // The label path escapes the slash as well as the dot, while the annotation paths escape only
  // the dot. ConvertColumnsToRender's test shows that both spellings reach their value.
  EXPECT_EQ(columns("KubernetesUpdate")[1].path, R"(metadata.labels.corvane\.io\/ownercluster)");
  EXPECT_EQ(columns("KubernetesUpdate")[3].path, "status.estimatedPercentageComplete");
  EXPECT_EQ(columns("KubernetesUpdate")[3].format, "0");
  EXPECT_EQ(columns("TessaryRoleBinding")[2].path, "spec.subjects");
  EXPECT_EQ(columns("TessaryRoleBinding")[2].format, "subjects");
  // Time and Age of an audit event read the same timestamp; the missing format is what keeps Time
  // as the full date.
  EXPECT_EQ(columns("AuditEvent")[0].format, "");
  EXPECT_EQ(columns("Channel")[4].path, "status.versions.GKE.kubernetes");
  EXPECT_EQ(columns("Secret")[2].path, R"(metadata.annotations.corvane\.io/description)");
  EXPECT_EQ(columns("ClusterPolicy")[2].path,
            R"(spec.target.cluster.matchLabels.corvane\.io/name)");
}

// Every row names a kind of the type registry with the row's REST name and
// scope, and makes that kind's typed object and list.
TEST(ResourceTypes, EveryRowResolvesThroughTheScheme) {
  for (const auto& r : ResourceTypes()) {
    SCOPED_TRACE(r.kind);
    // The functions themselves must be set for every row, even for those where calling them gives
    // null.
    ASSERT_TRUE(r.type);
    ASSERT_TRUE(r.list_type);
    // The two built-in kinds, ConfigMap and Secret, have no entry to compare with, so the pass
    // ends here for them.
    if (r.group_version == "v1") {
      EXPECT_EQ(r.type(), nullptr);
      EXPECT_EQ(r.list_type(), nullptr);
      continue;
    }
    // Splits for example "compute.corvane.io/v2beta1" into group and version for the registry key.
    // The check that a slash was found must be fatal, as substr would otherwise cut at a
    // meaningless position.
    auto slash = r.group_version.find('/');
    ASSERT_NE(slash, std::string::npos);
    const schema::KindEntry* entry = schema::GetScheme().Lookup(
        {r.group_version.substr(0, slash), r.group_version.substr(slash + 1), r.kind});
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->form, schema::Form::kPlatform);
    ASSERT_NE(entry->new_object, nullptr);
    // An object made straight from the registry entry gives the kind's own description, so the row
    // is checked against a source other than itself.
    auto described = entry->new_object(r.kind);
    ASSERT_NE(described, nullptr);
    const auto& info = described->Info();
    // The row's path word is "audits", which need not equal the kind's REST name, so the two are
    // not compared here. The kind is not namespaced, which is why the row has to state its scope
    // itself.
    if (r.IsScoped(kAnyScope)) {
      // Audit events: read platform-wide and per workspace by the row's own
      // path word; the kind keeps its REST name.
      EXPECT_EQ(r.kind, "AuditEvent");
      EXPECT_FALSE(info.namespaced);
    } else {
      EXPECT_EQ(info.resource, r.GetAPIName());
      EXPECT_EQ(info.namespaced, r.IsWorkspaceScoped());
    }

    // This goes through the row's own function, which looks the kind up again. It would catch a
    // row that captured the wrong group, version or kind.
    auto typed = r.type();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->Info().kind, r.kind);
    EXPECT_EQ(typed->Info().APIVersion(), r.group_version);
    EXPECT_NE(r.list_type(), nullptr);
  }
}

// The full text is compared, so key order is fixed too. Identity has no CLI name and its column no
// format, and both keys are therefore absent.
TEST(ResourceTypes, JsonForm) {
  auto text = MustGetResource("identity").MarshalJSON();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"name":"identity","apiName":"identities","shortName":"ident",)"
                   R"("groupVersion":"org.corvane.io/v2beta1","kind":"Identity","scope":"global",)"
                   R"("printer":[{"name":"Name","path":"metadata.name"}]})");
  auto stage = MustGetResource("stage").MarshalJSON();
  ASSERT_TRUE(stage.ok());
  // Stage stores no path word, yet the key must be there with an empty value, unlike the other
  // keys, which vanish when empty.
  EXPECT_NE(stage->find(R"("apiName":"",)"), std::string::npos) << *stage;
  // The counterpart to Identity's column: a format that is set must be written.
  EXPECT_NE(stage->find(R"({"name":"Age","path":"metadata.creationTimestamp","format":"age"})"),
            std::string::npos)
      << *stage;
}

// Each case reaches its row by a different route: "ROLES" by lower-casing and singular,
// "globalroles" by the CLI name, "css" by the plural of a short name, and "peers" by a short name
// that is itself a plural.
TEST(LookupResource, Words) {
  struct Case {
    std::string_view word, kind;
  };
  const Case cases[] = {
      {"Role", "AccessRole"},
      {"ROLES", "AccessRole"},
      {"role", "AccessRole"},
      {"globalrole", "GlobalAccessRole"},
      {"globalroles", "GlobalAccessRole"},
      {"cs", "Cluster"},
      {"CS", "Cluster"},
      {"clusters", "Cluster"},
      {"cluster", "Cluster"},
      {"audit", "AuditEvent"},
      {"workspace", "Workspace"},
      {"workspaces", "Workspace"},
      {"identities", "Identity"},
      {"peers", "Peering"},
      {"css", "Cluster"},
      {"chs", "Channel"},
      {"cms", "ConfigMap"},
      {"accesspolicies", "AccessPolicy"},
      {"tessarygroup", "TessaryGroup"},
      {"wsgroups", "WorkspaceGroup"},
  };
  for (const Case& c : cases) {
    auto r = LookupResource(c.word);
    // Fatal because the next line reads the result, which holds no row after a failure.
    ASSERT_TRUE(r.ok()) << c.word;
    EXPECT_EQ(r->kind, c.kind) << c.word;
  }
  // "auditevent" is the kind but not a word of its row, which is named "audit". The empty word
  // must not match the rows with an empty short name, and "c" shows that a mere prefix finds
  // nothing.
  for (std::string_view unknown : {"auditevent", "AuditEvent", "", "nothing", "c"}) {
    auto r = LookupResource(unknown);
    ASSERT_FALSE(r.ok()) << unknown;
    // Callers tell this failure apart by the error value and users see the text, so both are
    // fixed.
    EXPECT_TRUE(Is(r.error(), errors::ErrUnknownResourceType));
    EXPECT_EQ(r.error().Text(), "unknown resource type");
  }
  // MustGetResource compares the row name without regard to case.
  EXPECT_EQ(MustGetResource("CLUSTER").kind, "Cluster");
  EXPECT_EQ(StrippedAnnotations().size(), 7u);
  EXPECT_EQ(StrippedAnnotations().front(), "corvane.io/changed");
  EXPECT_EQ(StrippedAnnotations().back(), "corvane.io/revision");
}

TEST(LookupResourceDeathTest, MustGetResourceIgnoresShortNames) {
  // The call ends the process, so it runs in a child process; the text is matched against what the
  // child wrote to stderr. "cs" is a word LookupResource accepts for Cluster, which shows that the
  // two functions differ.
  EXPECT_EXIT(MustGetResource("cs"), ::testing::ExitedWithCode(1), "resource type was not found");
}

// A small table with one gated row ahead of an ungated row of the same word.
std::vector<Resource> GatedTable() {
  Resource gated;
  gated.name = "widget";
  gated.kind = "Widget";
  gated.scope = "global";
  gated.feature_gate = "widgets";
  // Starts as a copy, so both rows share the global scope. Its short name equals the gated row's
  // name, so "widget" fits both and the order decides.
  Resource plain = gated;
  plain.name = "gadget";
  plain.short_name = "widget";
  plain.kind = "Gadget";
  plain.feature_gate = "";
  return {gated, plain};
}

// The gate function captures the flag by reference, so changing it later reaches the service
// without building a new one. No client is needed, since none of these calls fetches object names.
TEST(Resources, FeatureGates) {
  bool on = false;
  auto svc = NewResourcesForTable(GatedTable(), nullptr,
                                  [&](std::string_view name) { return name == "widgets" && on; });
  // Hidden: the walk stops at the gated row rather than trying the next one.
  auto hidden = svc->Lookup("widgets");
  // "widgets" becomes "widget" and meets the gated row first. Returning Gadget here would give the
  // same word two meanings depending on the gate.
  ASSERT_FALSE(hidden.ok());
  EXPECT_TRUE(Is(hidden.error(), errors::ErrUnknownResourceType));
  // Names and List drop only the gated row itself, so Gadget remains. It has no CLI name and is
  // listed by its name.
  EXPECT_EQ(Join(*svc->Names(), ","), "gadget");
  EXPECT_EQ(svc->List()->size(), 1u);
  // Still found by kind and by the plain lookup.
  EXPECT_TRUE(svc->LookupKind("Widget").ok());
  EXPECT_EQ(LookupResourceIn(GatedTable(), "widget")->kind, "Widget");
  // The gate is read at every call.
  on = true;
  // With the gate on, the same service and the same word now give the gated row.
  EXPECT_EQ(svc->Lookup("widget")->kind, "Widget");
  EXPECT_EQ(Join(*svc->Names(), ","), "widget,gadget");
}

// The gate function says no to everything, yet all rows appear, because a row without a gate never
// asks it.
TEST(Resources, ServiceOverTheTable) {
  auto svc = NewResources(nullptr, [](std::string_view) { return false; });
  auto names = svc->Names();
  ASSERT_TRUE(names.ok());
  ASSERT_EQ(names->size(), 53u);
  // The first two rows have a CLI name that differs from their name, so these checks show that the
  // CLI name is preferred.
  EXPECT_EQ((*names)[0], "role");
  EXPECT_EQ((*names)[1], "globalrole");
  EXPECT_EQ((*names)[44], "tessarygroup");
  // AuditEvent has no CLI name, so its row name is used. The index also fixes its place in the
  // table.
  EXPECT_EQ((*names)[37], "audit");
  EXPECT_EQ(svc->List()->size(), 53u);
  EXPECT_EQ(svc->LookupKind("AuditEvent")->name, "audit");
  // Kinds are matched with case, unlike typed words.
  EXPECT_FALSE(svc->LookupKind("auditevent").ok());
  EXPECT_EQ(svc->MustLookup("secret").kind, "Secret");
}

// Runs the converted columns through the real renderer, because a converted column cannot be
// compared directly. The fixed clock stands at midnight on 10 January 2024, so an object created
// at midnight on the 8th is two days old.
TEST(ConvertColumnsToRender, FormatsAndTable) {
  FakeClock clock(TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 1 / 10)));
  // Three columns read the same timestamp with different formats: only "age" gives 2d, while "Age"
  // and "0" show it raw. The last two columns reach keys that contain a dot and a slash, one with
  // the slash escaped and one without.
  std::vector<Column> columns = {
      {"Name", "metadata.name", ""},
      {"Age", "metadata.creationTimestamp", "age"},
      {"Raw", "metadata.creationTimestamp", "Age"},
      {"Zero", "metadata.creationTimestamp", "0"},
      {"Subject(s)", "spec.subjects", "subjects"},
      {"Workspace", "metadata.namespace", "workspace"},
      {"Enabled", R"(metadata.annotations.corvane\.io/enabled)", ""},
      {"Cluster", R"(metadata.labels.corvane\.io\/ownercluster)", ""},
  };
  std::ostringstream out;
  // The clock and the stream are passed by address and must live until Do() has run. Foreach makes
  // one table row of each entry in items.
  auto r = render::Render()
               ->Writer(&out)
               .Resource([]() -> Result<std::string> {
                 return std::string(R"({"items":[{"metadata":{"name":"b1","namespace":"ws-team1",
                   "creationTimestamp":"2024-01-08T00:00:00Z",
                   "annotations":{"corvane.io/enabled":"true"},
                   "labels":{"corvane.io/ownercluster":"c1"}},
                   "spec":{"subjects":[{"kind":"User","name":"ann"},{"kind":"Group","name":"ops"}]}}]})");
               })
               .Foreach("items")
               .Printer(ConvertColumnsToRender(columns, &clock))
               .Do();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Headers come out in upper case, and each column is as wide as its longest cell plus four
  // spaces: a timestamp of 20 characters gives a column of 24. The workspace column turns
  // "ws-team1" into "team1", and the subjects are joined by a space as kind and name.
  EXPECT_EQ(out.str(),
            "NAME    AGE    RAW                     ZERO                    SUBJECT(S)            "
            "WORKSPACE    ENABLED    CLUSTER\n"
            "b1      2d     2024-01-08T00:00:00Z    2024-01-08T00:00:00Z    user:ann group:ops    "
            "team1        true       c1\n");
  // An empty header fails when the renderer takes the column.
  auto bad = render::Render()->Printer(ConvertColumnsToRender({{"", "x", ""}})).Do();
  // The conversion itself accepts the empty name; the error appears only when the renderer runs.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "invalid column: invalid column: no name");
}

// The platform client against a fake server on loopback.
class NamesTest : public tq::testing::CommandHarness {
 protected:
  // GoogleTest calls this before each test, so handlers and recorded requests do not carry over
  // from one test to the next. The harness provides fake_ and client_, which the tests below use.
  void SetUp() override {
    client::config::AuthInfo auth;
    auth.token = "static-token";
    StartHarness({.fake = tq::testing::FakeServer::Options{}, .auth = auth});
  }
};

TEST_F(NamesTest, PathsByScopeAndNamesInOrder) {
  // Of the four items one has no name and one an empty name, and both must be dropped. The other
  // two are out of alphabetical order, so "b,a" shows that the names are not sorted.
  const std::string list = R"({"items":[{"metadata":{"name":"b"}},{"metadata":{}},
      {"metadata":{"name":""}},{"metadata":{"name":"a"}}]})";
  // Every path gets this same answer, so a wrong path would not show in the names; the recorded
  // request has to be checked as well. The list is captured by reference and must outlive the
  // requests.
  fake_->SetFallback(
      [&](const tq::testing::RecordedRequest&) { return tq::testing::Answer::Json(200, list); });
  struct Case {
    std::string_view word, workspace, path;
  };
  // Clusters belong to a workspace, and an empty one gives the path across all of them. Audit
  // events take the workspace only when it is given. Stages are global, so "dev" leaves no trace
  // in their path.
  const Case cases[] = {
      {"cs", "dev", "/api/v1alpha1/workspaces/dev/clusters"},
      {"clusters", "", "/api/v1alpha1/clusters"},
      {"audit", "", "/api/v1alpha1/audits"},
      {"audit", "dev", "/api/v1alpha1/workspaces/dev/audits"},
      {"stage", "dev", "/api/v1alpha1/stages"},
      {"identity", "", "/api/v1alpha1/identities"},
  };
  for (const Case& c : cases) {
    // Without this the first recorded request would still be that of the previous case.
    fake_->ClearRequests();
    auto names = LookupResourceNames(*client_, c.word, c.workspace);
    ASSERT_TRUE(names.ok()) << c.word << ": " << names.error().Text();
    EXPECT_EQ(Join(*names, ","), "b,a") << c.word;
    auto reqs = fake_->Requests();
    // Exactly one request: the word is resolved locally, and only the list is fetched. The check
    // is fatal because the next lines read the first element.
    ASSERT_EQ(reqs.size(), 1u) << c.word;
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, c.path) << c.word << " " << c.workspace;
  }
}

// Separates three outcomes that could be confused: an answer without items is an empty list, a
// server error is a failure, and an unknown word fails by its own error value.
TEST_F(NamesTest, EmptyAnswersErrorsAndFilter) {
  fake_->Handle("GET", "/api/v1alpha1/stages", [](const tq::testing::RecordedRequest&) {
    return tq::testing::Answer::Json(200, R"({"kind":"StageList"})");
  });
  fake_->Handle("GET", "/api/v1alpha1/workspaces", [](const tq::testing::RecordedRequest&) {
    return tq::testing::Answer::Json(200, R"({"items":[{"metadata":{"name":"dev"}},
        {"metadata":{"name":"prod"}},{"metadata":{"name":"devops"}}]})");
  });
  fake_->Handle("GET", "/api/v1alpha1/users", [](const tq::testing::RecordedRequest&) {
    return tq::testing::Answer::Json(500, R"({"message":"boom"})");
  });
  auto empty = LookupResourceNames(*client_, "stages", "");
  // The answer has a kind but no items, and that must count as success.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(LookupResourceNames(*client_, "users", "").ok());
  auto unknown = LookupResourceNames(*client_, "nothing", "");
  // No handler matters here, since the word is refused before a request is made.
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(Is(unknown.error(), errors::ErrUnknownResourceType));

  // No gate function is given, so this service would read gates from the client's configuration.
  auto svc = NewResources(client_);
  // The pattern may match anywhere in a name, so "dev" keeps devops too; "^p" shows that an anchor
  // has to be written out.
  EXPECT_EQ(Join(*svc->LookResourceNamesWithFilter("workspace", "", "dev"), ","), "dev,devops");
  EXPECT_EQ(Join(*svc->LookResourceNamesWithFilter("workspace", "", "^p"), ","), "prod");
  // An unclosed group does not compile, and that must be an error rather than an empty list.
  EXPECT_FALSE(svc->LookResourceNamesWithFilter("workspace", "", "(").ok());
}

TEST_F(NamesTest, Completion) {
  // The only object in each answer is named after the requested path, so the completion candidates
  // themselves show which path was asked for.
  fake_->SetFallback([](const tq::testing::RecordedRequest& req) {
    return tq::testing::Answer::Json(200,
                                     R"({"items":[{"metadata":{"name":")" + req.path + R"("}}]})");
  });
  cli::Command cmd("get");
  std::string ws;
  cmd.Flags().StringVar(&ws, "workspace", "w", "", "the workspace");
  // Sets the flag as if --workspace dev had been typed. The completion functions read it from the
  // command when they run, not when they are created.
  ASSERT_TRUE(cmd.SetFlag("workspace", "dev").ok());

  auto kinds = AutoCompleteResourceKindAndName(client_);
  // With no argument yet, the kind words of the whole table are offered.
  auto first = kinds(cmd, {}, "");
  ASSERT_EQ(first.candidates.size(), 53u);
  EXPECT_EQ(first.candidates[0], "role");
  EXPECT_EQ(first.directive, cli::kCompNoFileComp);
  // The short name "cs" is resolved to its row, and the workspace from the flag ends up in the
  // path.
  auto second = kinds(cmd, {"cs"}, "");
  EXPECT_EQ(Join(second.candidates, ","), "/api/v1alpha1/workspaces/dev/clusters");
  EXPECT_EQ(second.directive, cli::kCompNoFileComp);
  // Past the object name nothing is offered, and the directive still suppresses file names.
  auto third = kinds(cmd, {"cs", "x"}, "");
  EXPECT_TRUE(third.candidates.empty());
  EXPECT_EQ(third.directive, cli::kCompNoFileComp);
  // An unknown kind cannot be completed, so the shell gets the error directive and no candidates.
  auto bad = kinds(cmd, {"nothing"}, "");
  EXPECT_TRUE(bad.candidates.empty());
  EXPECT_EQ(bad.directive, cli::kCompError);

  // Neither the earlier argument nor the typed "x" changes the result; no filtering by prefix
  // takes place. Stages are global, so the workspace flag is set but does not appear in the path.
  auto names = AutoCompleteResourceNames(client_, "stage")(cmd, {"anything"}, "x");
  EXPECT_EQ(Join(names.candidates, ","), "/api/v1alpha1/stages");
  EXPECT_EQ(names.directive, cli::kCompNoFileComp);

  auto words = AutoCompleteFunc([]() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"a", "b"};
  })(cmd, {}, "");
  EXPECT_EQ(Join(words.candidates, ","), "a,b");
  // An error from the word list turns into the error directive; its text is not passed on.
  auto failing = AutoCompleteFunc([]() -> Result<std::vector<std::string>> { return Error("x"); })(
      cmd, {}, "");
  EXPECT_EQ(failing.directive, cli::kCompError);
}

// Only workspace "a" exists on the server; the fallback answers everything else with 404, which is
// what marks a document as missing.
TEST_F(NamesTest, MissingDocumentsOfAKindInDocumentOrder) {
  fake_->Handle("GET", "/api/v1alpha1/workspaces/a", [](const tq::testing::RecordedRequest&) {
    return tq::testing::Answer::Json(200, R"({"metadata":{"name":"a"}})");
  });
  fake_->SetFallback([](const tq::testing::RecordedRequest&) {
    return tq::testing::Answer::Json(404, R"({"code":404,"message":"not found"})");
  });
  // The workspaces stand in the order c, a, b with a channel between them. A sorted result or one
  // that mixed kinds would therefore differ from the expected one.
  auto docs = ParseDocument(
      "apiVersion: org.corvane.io/v2beta1\nkind: Workspace\nmetadata:\n  name: c\n---\n"
      "apiVersion: org.corvane.io/v2beta1\nkind: Channel\nmetadata:\n  name: ch1\n---\n"
      "apiVersion: org.corvane.io/v2beta1\nkind: Workspace\nmetadata:\n  name: a\n---\n"
      "apiVersion: org.corvane.io/v2beta1\nkind: Workspace\nmetadata:\n  name: b\n");
  ASSERT_TRUE(docs.ok()) << docs.error().Text();

  auto workspaces = GetMissingResourcesForKind(*client_, *docs, "Workspace");
  ASSERT_TRUE(workspaces.ok()) << workspaces.error().Text();
  // "a" is answered with 200 and is left out; the other two keep their document order.
  EXPECT_EQ(Join(*workspaces, ","), "c,b");
  std::vector<std::string> paths;
  for (const auto& r : fake_->Requests()) paths.push_back(r.method + " " + r.path);
  // One GET for each workspace document, in document order, and none for the channel.
  EXPECT_EQ(Join(paths, ","),
            "GET /api/v1alpha1/workspaces/c,GET /api/v1alpha1/workspaces/a,"
            "GET /api/v1alpha1/workspaces/b");

  fake_->ClearRequests();
  // The same documents searched for the other kind touch only the channel.
  auto channels = GetMissingResourcesForKind(*client_, *docs, "Channel");
  ASSERT_TRUE(channels.ok());
  EXPECT_EQ(Join(*channels, ","), "ch1");
  ASSERT_EQ(fake_->Requests().size(), 1u);
  EXPECT_EQ(fake_->Requests()[0].path, "/api/v1alpha1/channels/ch1");

  // Kinds compare exactly; no document of the kind sends nothing.
  fake_->ClearRequests();
  // The lower-case kind matches no document, which gives an empty list and not an error.
  auto none = GetMissingResourcesForKind(*client_, *docs, "workspace");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fake_->Requests().empty());

  // Any other failure ends the search with no list.
  fake_->Handle("GET", "/api/v1alpha1/workspaces/a", [](const tq::testing::RecordedRequest&) {
    // Registering the same path again takes the place of the earlier answer, so the search now
    // meets a server error at its second document.
    return tq::testing::Answer::Json(500, R"({"code":500,"message":"boom"})");
  });
  fake_->ClearRequests();
  auto failed = GetMissingResourcesForKind(*client_, *docs, "Workspace");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "boom");
  // The first request, for c, gets 404 and counts as missing; the second, for a, gets 500 and ends
  // the search. b is never asked for, and the name already found is not returned.
  EXPECT_EQ(fake_->Requests().size(), 2u) << "stops at the failure";
}

// The function gives only true or false, so anything that is not a well-formed plan of the known
// type has to come out as false.
TEST(IsClusterPlanInChannelList, StrictTypedPlansOnly) {
  const std::string plan =
      R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"p"},)"
      R"("spec":{"summary":"s","template":{"provider":"aws","channel":"stable"}}})";
  struct Case {
    std::string name;
    std::string object;
    std::vector<std::string> channels;
    bool want;
  };
  // In the false cases from "unknown field" on, the list holds the very value that would match if
  // the check were looser. The plan with an extra field names a listed channel, the plan without a
  // channel meets a list with an empty entry, and the Channel object is itself called "stable".
  // The last case has the right kind name under an API group that is not registered.
  const Case cases[] = {
      {"in the list", plan, {"beta", "stable"}, true},
      {"not in the list", plan, {"beta"}, false},
      {"empty list", plan, {}, false},
      {"unknown field",
       R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"p"},)"
       R"("spec":{"summary":"s","bogus":1,"template":{"provider":"aws","channel":"stable"}}})",
       {"stable"},
       false},
      {"no channel",
       R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"p"},)"
       R"("spec":{"summary":"s","template":{"provider":"aws"}}})",
       {""},
       false},
      {"another kind",
       R"({"apiVersion":"org.corvane.io/v2beta1","kind":"Channel","metadata":{"name":"stable"}})",
       {"stable"},
       false},
      {"a kind nobody knows",
       R"({"apiVersion":"x.io/v1","kind":"ClusterPlan","metadata":{"name":"p"},)"
       R"("spec":{"template":{"channel":"stable"}}})",
       {"stable"},
       false},
  };
  for (const Case& c : cases) {
    auto object = DecodeUnstructuredJSON(c.object);
    // Decoding must succeed even for the odd objects, so that a false result comes from the check
    // under test and not from broken input.
    ASSERT_TRUE(object.ok()) << c.name << ": " << object.error().Text();
    EXPECT_EQ(IsClusterPlanInChannelList(*object, c.channels), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tq::cmd::utils
