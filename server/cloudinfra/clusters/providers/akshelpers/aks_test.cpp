/*
 * Runs the AKS client and the role identity manager against two fakes: one for Azure, holding
 * clusters, identities, role definitions and assignments, and one Kubernetes API server. Cluster
 * joins them, since the Azure fake hands out a kubeconfig that leads to the API server, so a
 * client made from the cluster id reaches both. The tests act through the public calls, then look
 * at the objects the fakes hold and at the Azure request log, which also shows writes that should
 * not have happened. Tests that need the chart add a ChartFolder, which undoes its process-wide
 * settings when it goes out of scope.
 */
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/azure/environment.h"
#include "lib/base/clock.h"
#include "lib/os/env.h"
#include "pkg/common/keys.h"
#include "pkg/utils/charts/charts.h"
#include "server/cloudinfra/clusters/providers/akshelpers/role_identities.h"
#include "testing/azure_env.h"
#include "testing/azure_fakes.h"
#include "testing/chart_archive.h"
#include "testing/kube/aad_pod_identity.h"
#include "testing/kube/api_server.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::server::cloudinfra::clusters::providers::akshelpers {
namespace {

using JsonDoc = nlohmann::json;
using testing::AzureFake;
using testing::kube::FakeApiServer;

// Spelled with a lower-case "resourcegroups"; the id must still parse into "sub-1", "rg" and
// "aks1".
constexpr const char* kClusterID =
    "/subscriptions/sub-1/resourcegroups/rg/providers/Microsoft.ContainerService/managedClusters/"
    "aks1";
// Has the form that EnsureRolesForAAD builds for subscription "sub-1", so an assignment seeded
// with it counts as held.
constexpr const char* kOperator =
    "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/"
    "f1a07417-d97a-45cb-824c-7a7467783830";

// An AKS cluster in the Azure fake whose API server is the Kubernetes fake.
struct Cluster {
  // Member order matters: `azure` is initialised from `env`, and `ctx` from `clock`, so each
  // source is declared before its user.
  testing::AzureFakeEnv env;
  AzureFake* azure = env.fake.get();
  std::unique_ptr<FakeApiServer> api;
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  Authorizer auth = ::tq::azure::NewBearerAuthorizer("arm-token");

  Cluster() {
    // Started first, because both Record() and the kubeconfig below take the server's address from
    // it.
    api = std::move(*FakeApiServer::Start());
    // The same token goes into the kubeconfig below; the two must agree for the client's requests
    // to be accepted.
    api->AddToken("admin-token", "admin");
    (void)api->Put(JsonDoc{
        {"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "tq-system"}}}});
    // Makes the server know the pod-identity kinds without adding the definition object that
    // IsAzureIdentityInstalled looks for, so tests can write such objects and still start as "not
    // installed".
    testing::kube::AddAADPodIdentityKinds(*api);
    azure->AddManagedCluster(Record(), api->KubeConfigYaml({{"token", "admin-token"}}));
  }
  JsonDoc Record() const {
    std::string fqdn = api->Url().substr(std::string("https://").size());
    return {{"id", kClusterID},
            {"name", "aks1"},
            {"location", "westeurope"},
            {"properties",
             {{"fqdn", fqdn},
              {"nodeResourceGroup", "MC_rg"},
              {"identityProfile", {{"kubeletidentity", {{"objectId", "kubelet-1"}}}}}}}};
  }
  void InstallCrd() { ASSERT_TRUE(testing::kube::InstallAADPodIdentityCrd(*api).ok()); }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
  std::unique_ptr<AKSClientInterface> Client() {
    auto c = NewAKSClientFromID(ctx, auth, kClusterID);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return std::move(*c);
  }
  // Looks in "tq-system", the namespace that Params() sets for the pod.
  std::optional<JsonDoc> InCluster(const char* resource, const char* name) {
    return api->Object("aadpodidentity.k8s.io", resource, "tq-system", name);
  }
};

// Leaves subscription, group and location unset, so the client fills them in from the cluster
// record: "sub-1", "MC_rg" and "westeurope".
AKSPodIdentityParams Params(std::string name, bool associate_only, std::string selector) {
  AKSPodIdentityParams p;
  p.IdentityName = std::move(name);
  p.AssociateOnly = associate_only;
  p.PodNamespace = "tq-system";
  p.PodSelector = std::move(selector);
  // The extra pair of braces around "actions" makes "permissions" an array with one object in it.
  p.RoleDefinition = JsonDoc{{"roleName", p.IdentityName},
                             {"assignableScopes", {"/subscriptions/sub-1"}},
                             {"permissions", {{{"actions", {"a/read"}}}}}};
  p.RoleScopes = {"/subscriptions/sub-1"};
  p.Owner = "WorkloadIdentity/ws-a/id";
  return p;
}

// Lies in the node group, where the client looks by default, so identities seeded under this
// prefix are the ones it finds.
constexpr const char* kIdentities =
    "/subscriptions/sub-1/resourceGroups/MC_rg/providers/Microsoft.ManagedIdentity/"
    "userAssignedIdentities/";

// Counts the logged requests other than GET that have userAssignedIdentities in their path,
// deletions included. It covers the time since the last ClearRequests, so a test clears the log
// before the part it measures.
int IdentityWrites(AzureFake& azure) {
  int n = 0;
  for (const auto& q : azure.Server().Requests()) {
    n += q.method != "GET" && q.path.find("userAssignedIdentities") != std::string::npos;
  }
  return n;
}

TEST(AKSClient, ReadsTheClusterAndKnowsWhetherPodIdentityIsInstalled) {
  Cluster c;
  auto aks = c.Client();
  EXPECT_EQ(aks->Subscription(), "sub-1");
  EXPECT_EQ(aks->ResourceGroup(), "rg");
  EXPECT_EQ(aks->AKSResource()["name"], "aks1");
  // With no definition in the cluster the answer must be a plain false, not the not-found error
  // behind it.
  auto before = aks->IsAzureIdentityInstalled(c.ctx);
  TQ_ASSERT_OK(before);
  EXPECT_FALSE(*before);
  c.InstallCrd();
  auto after = aks->IsAzureIdentityInstalled(c.ctx);
  TQ_ASSERT_OK(after);
  EXPECT_TRUE(*after);

  auto missing = NewAKSClientFromName(c.ctx, c.auth, "sub-1", "rg", "nope");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 gives 0 only when the text starts with the prefix; the rest of the
  // message is left open.
  EXPECT_EQ(missing.error().Text().rfind("failed to get AKS cluster: ", 0), 0u);
}

// Follows one identity through its life: created with role and binding, associated again, deleted,
// and deleted once more. Each step relies on the state left by the one before.
TEST(AKSClient, PodIdentityIsCreatedBoundAndRemoved) {
  Cluster c;
  auto aks = c.Client();
  auto msi = aks->EnsureAzureIdentityForPod(c.ctx, Params("tq-id", false, "tq-pods"));
  TQ_ASSERT_OK(msi);
  EXPECT_EQ(msi->Name, "tq-id");
  // The identity went to the node resource group at the cluster's location.
  auto ids = c.azure->Identities();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0]["id"].get<std::string>().find("/resourceGroups/MC_rg/"), std::string::npos);
  EXPECT_EQ(ids[0]["location"], "westeurope");
  // Params() gives one role definition and one scope, so one definition and one assignment are
  // expected.
  ASSERT_EQ(c.azure->Definitions().size(), 1u);
  auto assigns = c.azure->Assignments();
  ASSERT_EQ(assigns.size(), 1u);
  EXPECT_EQ(assigns[0]["properties"]["principalId"], msi->PrincipalID);

  auto identity = c.InCluster("azureidentities", "tq-id");
  ASSERT_TRUE(identity);
  EXPECT_EQ((*identity)["metadata"]["annotations"]["aadpodidentity.k8s.io/Behavior"], "namespaced");
  // Compares the whole spec, so a field too many fails as well as one missing.
  EXPECT_EQ((*identity)["spec"],
            JsonDoc({{"type", 0}, {"resourceID", msi->ID}, {"clientID", msi->ClientID}}));
  auto binding = c.InCluster("azureidentitybindings", "tq-id-binding");
  ASSERT_TRUE(binding);
  EXPECT_EQ((*binding)["spec"], JsonDoc({{"azureIdentity", "tq-id"}, {"selector", "tq-pods"}}));

  // Associate only: the identity is read, no role is made, both objects are
  // written; an empty selector gives a binding without spec.
  auto again = aks->EnsureAzureIdentityForPod(c.ctx, Params("tq-id", true, ""));
  TQ_ASSERT_OK(again);
  // The same client id shows that the existing identity was read rather than a new one made.
  EXPECT_EQ(again->ClientID, msi->ClientID);
  EXPECT_EQ(c.azure->Definitions().size(), 1u);
  EXPECT_EQ(c.azure->Assignments().size(), 1u);
  binding = c.InCluster("azureidentitybindings", "tq-id-binding");
  ASSERT_TRUE(binding);
  // The earlier spec with "tq-pods" must be gone, so the update has to replace the object; merging
  // into it would leave the old selector active.
  EXPECT_FALSE(binding->contains("spec"));

  TQ_ASSERT_OK_AND_ASSIGN(auto gone,
                          aks->DeleteAzureIdentityForPod(c.ctx, Params("tq-id", false, "")));
  // An empty `left` says the managed identity was removed and not left in place.
  EXPECT_EQ(gone.left, "");
  EXPECT_FALSE(c.InCluster("azureidentities", "tq-id"));
  EXPECT_FALSE(c.InCluster("azureidentitybindings", "tq-id-binding"));
  EXPECT_TRUE(c.azure->Identities().empty());
  // The role stays; deleting again is no error.
  EXPECT_EQ(c.azure->Definitions().size(), 1u);
  TQ_ASSERT_OK(aks->DeleteAzureIdentityForPod(c.ctx, Params("tq-id", false, "")));

  // Associate only for an identity that does not exist names it.
  auto none = aks->EnsureAzureIdentityForPod(c.ctx, Params("ghost", true, ""));
  // The ghost identity's 404 must come back as an error here, while without associate only it
  // would lead to creation.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text().rfind("failed to create user-assigned identity \"ghost\": ", 0),
            0u);
}

// Each case seeds an identity, then runs ensure and delete as "WorkloadIdentity/ws-a/id". The
// outcome hangs on the tags: another owner's tag or no tags at all means refusal, while the
// managed mark without an owner means the identity is adopted.
TEST(AKSClient, AnIdentityIsTheOwnersByItsTagAndAnEarlierOnesByItsName) {
  Cluster c;
  c.InstallCrd();
  auto aks = c.Client();
  const JsonDoc other_tags = {{"tessary-managed", "true"},
                              {"tessary-owner", "WorkloadIdentity/ws-b/id"}};
  struct Case {
    const char* name;
    JsonDoc tags;  // null: untagged
    bool owned;    // after the ensure pass: the caller's
  };
  const std::vector<Case> cases = {
      {"another-owner", other_tags, false},
      {"unmarked", nullptr, false},
      {"earlier", {{"tessary-managed", "true"}, {"keep", "me"}}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JsonDoc record = {{"id", std::string(kIdentities) + k.name}, {"location", "westeurope"}};
    if (!k.tags.is_null()) record["tags"] = k.tags;
    c.azure->AddIdentity(record);
    const std::string id = std::string(kIdentities) + k.name;
    // Reads the fake's current state on each call and gives a null document once the identity is
    // gone, which the checks after deletion use.
    auto find = [&]() {
      for (const auto& i : c.azure->Identities()) {
        if (i["id"] == id) return i;
      }
      return JsonDoc();
    };
    // Seeding is done, so from here the log holds only what the client does.
    c.azure->Server().ClearRequests();
    auto made = aks->EnsureAzureIdentityForPod(c.ctx, Params(k.name, false, "p"));
    if (!k.owned) {
      // Another's identity of the name is neither changed nor given a role.
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().Text(), fmt::format("user-assigned identity \"{}\" exists and was not "
                                                 "made by WorkloadIdentity/ws-a/id; refusing to "
                                                 "change it",
                                                 k.name));
      EXPECT_EQ(IdentityWrites(*c.azure), 0);
      // A seeded identity without tags gives null here, which equals the null in the case, so one
      // check covers tagged and untagged.
      EXPECT_EQ(find().value("tags", JsonDoc()), k.tags);
      // Deleting another's identity succeeds as a call and reports what it left, so clean-up of
      // the pod objects is not blocked.
      TQ_ASSERT_OK_AND_ASSIGN(auto left,
                              aks->DeleteAzureIdentityForPod(c.ctx, Params(k.name, false, "")));
      EXPECT_EQ(left.left, fmt::format("left in place: managed identity {}, not made by "
                                       "WorkloadIdentity/ws-a/id",
                                       k.name));
      // The log was not cleared in between, so this zero covers the refused ensure and the delete
      // together.
      EXPECT_EQ(IdentityWrites(*c.azure), 0);
      EXPECT_FALSE(find().is_null());
      continue;
    }
    // An earlier version's: the next write adds the owner, other tags kept.
    TQ_ASSERT_OK(made);
    // The one write is the one that adds the owner tag; a second would mean the identity was
    // written twice in a pass.
    EXPECT_EQ(IdentityWrites(*c.azure), 1);
    // The comparison is with the full tag set, so losing "keep" or the managed mark fails here.
    EXPECT_EQ(find()["tags"], (JsonDoc{{"tessary-managed", "true"},
                                       {"keep", "me"},
                                       {"tessary-owner", "WorkloadIdentity/ws-a/id"}}));
    // Converged: no identity or role definition written again.
    c.azure->Server().ClearRequests();
    TQ_ASSERT_OK(aks->EnsureAzureIdentityForPod(c.ctx, Params(k.name, false, "p")));
    // Reads pass, and a write fails the test only if its path names an identity or a role
    // definition; other writes are not judged here.
    for (const auto& q : c.azure->Server().Requests()) {
      if (q.method == "GET") continue;
      EXPECT_EQ(q.path.find("userAssignedIdentities"), std::string::npos) << q.path;
      EXPECT_EQ(q.path.find("roleDefinitions"), std::string::npos) << q.path;
    }
    TQ_ASSERT_OK_AND_ASSIGN(auto gone,
                            aks->DeleteAzureIdentityForPod(c.ctx, Params(k.name, false, "")));
    EXPECT_EQ(gone.left, "");
    EXPECT_TRUE(find().is_null());
  }
}

// The kubelet starts with one of the two roles, so the first run must add just the other and the
// second run nothing.
TEST(AKSClient, KubeletGetsOnlyTheRolesItLacks) {
  Cluster c;
  // Held already, listed without regard to case of the GUID's scope part.
  c.azure->AddAssignment("/subscriptions/sub-1/resourcegroups/MC_rg", "a0", kOperator, "kubelet-1");
  auto aks = c.Client();
  TQ_ASSERT_OK(aks->EnsureRolesForAAD(c.ctx));
  auto assigns = c.azure->Assignments();
  // One is the seeded assignment, the other the new one. The checks below read index 1, taking the
  // list to be in the order of creation.
  ASSERT_EQ(assigns.size(), 2u);
  EXPECT_EQ(assigns[1]["properties"]["roleDefinitionId"],
            "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/"
            "9980e02c-c2be-4d73-94e8-173b1dc7cf3c");
  EXPECT_EQ(assigns[1]["properties"]["scope"], "/subscriptions/sub-1/resourcegroups/MC_rg");
  // Both roles are now in the listing, so the count has to stay at two.
  TQ_ASSERT_OK(aks->EnsureRolesForAAD(c.ctx));
  EXPECT_EQ(c.azure->Assignments().size(), 2u);
}

// The stand-in chart in a chart folder named by the setting.
struct ChartFolder {
  // The folder goes away with this object, so a test keeps it alive as long as it fetches charts.
  testing::TempDir dir = std::move(*testing::TempDir::Create());
  // The version is part of the archive's file name, so 4.1.17 is the one version that tests can
  // get from this folder.
  ChartFolder() {
    (void)dir.Write("aad-pod-identity-4.1.17.tgz",
                    testing::PackChartFolder(testing::StandInChart("aad-pod-identity")));
    (void)os::Setenv("TQ_CHART_FOLDER", dir.Path());
  }
  // The environment variable and the package sources belong to the whole process. Left set, they
  // would reach later tests, among them the install test, which begins by expecting no sources.
  ~ChartFolder() {
    (void)os::Unsetenv("TQ_CHART_FOLDER");
    SetPackageSources(nullptr);
  }
};

TEST(AKSClient, PodIdentityChartCarriesThePlatformValues) {
  ChartFolder folder;
  // Both settings are tried because blockInstanceMetadata is the parameter negated: true must give
  // false, and false must give true.
  for (bool keep_open : {true, false}) {
    auto chart = GetAADPodIdentityChart(Background(), "4.1.17", keep_open);
    TQ_ASSERT_OK(chart);
    // The chart comes as file contents in Data, so no path is set.
    EXPECT_TRUE(chart->Path.empty());
    EXPECT_FALSE(chart->Data.empty());
    EXPECT_EQ(chart->ReleaseName, "aad-pod-identity");
    EXPECT_EQ(chart->Namespace, "kube-system");
    EXPECT_EQ(chart->Values, JsonDoc({{"forceNamespaced", true},
                                      {"enableScaleFeatures", true},
                                      {"metadataHeaderRequired", true},
                                      {"blockInstanceMetadata", !keep_open}}));
  }
}

// The folder holds 4.1.17 only, and a version has to match in full. "4.1.1" is the telling case: a
// search by file name prefix would wrongly find 4.1.17.
TEST(AKSClient, PodIdentityChartVersions) {
  ChartFolder folder;
  struct Case {
    const char* version;
    const char* want;
  } cases[] = {{"", "version is empty"},
               {"4.1.7", "no data found"},
               // Only the start of a held version.
               {"4.1.1", "no data found"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto chart = GetAADPodIdentityChart(Background(), c.version, true);
    ASSERT_FALSE(chart.ok());
    // Compared in full, which also shows that the fetch error is passed on without a prefix.
    EXPECT_EQ(chart.error().Text(), c.want);
  }
}

// Goes from no sources, to sources without the chart, to a working install and then an upgrade.
// The first two must fail before anything is installed, each with its own message.
TEST(AKSClient, InstallsPodIdentityChartAtThePackagesVersion) {
  Cluster c;
  ChartFolder folder;
  auto aks = c.Client();
  // No package definitions handed in, then none naming the chart.
  auto none = aks->InstallAADPodIdentity(c.ctx, false, true);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().Text().find("unable to get package defaults"), std::string::npos);
  // A callback that works but does not list the chart leads to the "unable to determine version"
  // error, not to the one for missing package defaults.
  SetPackageSources([] {
    return Result<std::vector<std::pair<std::string, std::string>>>(
        std::vector<std::pair<std::string, std::string>>{{"other", "1.0.0"}});
  });
  auto unnamed = aks->InstallAADPodIdentity(c.ctx, false, true);
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.error().Text(), "unable to determine version of aad-pod-identity to install");

  // Two entries of one name: the last must win. The folder has only 4.1.17, so choosing 4.1.16
  // would make the install fail.
  SetPackageSources([] {
    return Result<std::vector<std::pair<std::string, std::string>>>(
        std::vector<std::pair<std::string, std::string>>{{"aad-pod-identity", "4.1.16"},
                                                         {"aad-pod-identity", "4.1.17"}});
  });
  // Grants the kubelet roles too, and asks for closed instance metadata, which the chart must
  // receive as blockInstanceMetadata true.
  TQ_ASSERT_OK(aks->InstallAADPodIdentity(c.ctx, true, false));
  auto settings = c.api->Object("", "configmaps", "kube-system", "aad-pod-identity-settings");
  ASSERT_TRUE(settings.has_value());
  // Config map data is text, so the boolean value appears as the string "true".
  EXPECT_EQ((*settings)["data"]["blockInstanceMetadata"], "true");
  EXPECT_EQ((*settings)["data"]["forceNamespaced"], "true");
  // InstallCrd is not called in this test, so the definition found here came with the chart.
  auto installed = aks->IsAzureIdentityInstalled(c.ctx);
  TQ_ASSERT_OK(installed);
  EXPECT_TRUE(*installed);
  // Again: an upgrade of the same release.
  TQ_ASSERT_OK(aks->InstallAADPodIdentity(c.ctx, false, true));
  settings = c.api->Object("", "configmaps", "kube-system", "aad-pod-identity-settings");
  ASSERT_TRUE(settings.has_value());
  // The flipped value shows that the second run applied its new values to the release instead of
  // keeping the old ones.
  EXPECT_EQ((*settings)["data"]["blockInstanceMetadata"], "false");
}

TEST(AKSClient, InClusterObjectsWithoutDetailsHaveNoSpec) {
  auto identity = GetAzureIdentityObject("n", "ns", "", "");
  TQ_ASSERT_OK(identity);
  EXPECT_FALSE(identity->Object().contains("spec"));
  EXPECT_EQ(identity->GetAPIVersion(), "aadpodidentity.k8s.io/v1");
  // One id is enough to get a spec, and the missing resource id must be left out rather than
  // written as an empty string.
  auto only_client = GetAzureIdentityObject("n", "ns", "", "cid");
  TQ_ASSERT_OK(only_client);
  EXPECT_EQ(only_client->Object()["spec"], JsonDoc({{"type", 0}, {"clientID", "cid"}}));
}

namespace ca = ::tq::apis::cloudaccess::v2beta1;

// The capital in "Prod" is deliberate test input: derived names are expected in lower case. The
// region differs from the cluster's "westeurope", so a test can tell which of the two was used.
ca::CloudAccessConfig Account(std::string ns) {
  ca::CloudAccessConfig a;
  a.metadata.name = "Prod";
  a.metadata.namespace_ = std::move(ns);
  a.metadata.uid = "uid-1";
  a.spec.cloud = "azure";
  a.spec.identifier = "sub-1";
  a.spec.org_identifier = "tenant-1";
  a.spec.default_region = "northeurope";
  return a;
}

// The display name stays "Network" whatever role is passed; the argument sets only the role and
// the permission keys. The document's role name "x" and scope "/other" are there to be replaced,
// and the service principal test checks that they are.
common::CloudAccessRoleInfo Role(std::string role) {
  common::CloudAccessRoleInfo r;
  r.name = "Network";
  r.role = role;
  std::string doc = R"({"roleName":"x","assignableScopes":["/other"],)"
                    R"("permissions":[{"actions":["Microsoft.Network/*"]}]})";
  r.permissions[role] = doc;
  // The same document is stored under the plain key and the one with the MSI suffix, "Network" and
  // "NetworkMSI" for example, so one helper serves both kinds of identity.
  r.permissions[role + "MSI"] = doc;
  return r;
}

TEST(RoleIdentities, Names) {
  struct Case {
    std::string ns, explicit_name, want;
  };
  // "ws-admin" and an empty namespace add no team part, "ws-Team" adds "team", and an explicit
  // name is returned as it is, capitals included.
  for (const Case& c : std::vector<Case>{
           {"ws-admin", "", "tq-prod-network-abc"},
           {"", "", "tq-prod-network-abc"},
           {"ws-Team", "", "tq-team-prod-network-abc"},
           {"ws-team", "My-Role", "My-Role"},
       }) {
    auto a = Account(c.ns);
    // Another role comes first with an explicit name of its own, so a lookup that took the first
    // entry would return "ignored".
    a.spec.roles.push_back({"Other", "ignored", "", ""});
    a.spec.roles.push_back({"Network", c.explicit_name, "", ""});
    // The suffix is passed as "ABC" and must come out as "abc" in the generated names.
    EXPECT_EQ(GetCloudResourceNameForRole(a, "Network", "ABC"), c.want) << c.ns;
  }
  EXPECT_EQ(getCredNameForRole("Prod", "Network"), "prod-network");
  // The two scopes in the document must be replaced by the one subscription, not added to.
  auto def = GetSubscriptionScopedRoleDefinition(R"({"assignableScopes":["/a","/b"]})", "s9");
  TQ_ASSERT_OK(def);
  EXPECT_EQ((*def)["assignableScopes"], JsonDoc({"/subscriptions/s9"}));
  EXPECT_FALSE(GetSubscriptionScopedRoleDefinition("", "s9").ok());
}

TEST(RoleIdentities, ServicePrincipalIdentity) {
  Cluster c;
  RoleIdentityManager m;
  auto account = Account("");
  // Role information without permissions must be refused with an error that quotes the role, which
  // is empty here.
  auto none = m.EnsureRoleForCloudAccountWithServicePrincipal(c.ctx, c.auth, c.auth, account,
                                                              common::CloudAccessRoleInfo{}, "x");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "unable to create role when no permissions found for role \"\"");

  auto r = m.EnsureRoleForCloudAccountWithServicePrincipal(c.ctx, c.auth, c.auth, account,
                                                           Role("Network"), "ABC");
  TQ_ASSERT_OK(r);
  EXPECT_EQ(r->sp.Name, "tq-prod-network-abc");
  EXPECT_EQ(r->sp.SubscriptionID, "sub-1");
  const auto& id = r->identity;
  EXPECT_EQ(id.GetName(), "prod-network");
  // The account has no namespace, so the identity is expected in "ws-admin".
  EXPECT_EQ(id.GetNamespace(), "ws-admin");
  EXPECT_EQ(id.type_meta.api_version, "cloudaccess.corvane.io/v2beta1");
  EXPECT_EQ(id.spec.name, "Role identity for Network with Prod");
  EXPECT_FALSE(id.spec.implicit_identity);
  // A service principal signs in with a secret, so the identity must carry client id, secret and
  // tenant; the managed identity test expects an implicit identity instead.
  EXPECT_EQ(id.spec.credentials_input_data.at("client_id"), r->sp.ClientID);
  EXPECT_EQ(id.spec.credentials_input_data.at("client_secret"), r->sp.Secret);
  EXPECT_EQ(id.spec.credentials_input_data.at("tenant_id"), "tenant-1");
  EXPECT_EQ(id.GetAnnotations().at(std::string(common::kAnnotationAzureRoleName)),
            "tq-prod-network-abc");
  EXPECT_EQ(id.GetAnnotations().at(std::string(common::kAnnotationCloudIdentity)), r->sp.ClientID);
  ASSERT_EQ(id.GetOwnerReferences().size(), 1u);
  EXPECT_EQ(id.GetOwnerReferences()[0].uid, "uid-1");
  auto defs = c.azure->Definitions();
  ASSERT_EQ(defs.size(), 1u);
  // Both "x" and "/other" from the document have given way to the generated name and the account's
  // subscription.
  EXPECT_EQ(defs[0]["properties"]["roleName"], "tq-prod-network-abc");
  EXPECT_EQ(defs[0]["properties"]["assignableScopes"], JsonDoc({"/subscriptions/sub-1"}));
}

// Takes the refusals in turn, from no cluster id, through a cluster in another subscription, to
// pod identity not installed, before the runs that succeed. Each refusal must leave Azure without
// a new identity.
TEST(RoleIdentities, ManagedIdentityNeedsPodIdentityAndAccountFactoryTwoScopes) {
  Cluster c;
  RoleIdentityManager m;
  auto account = Account("ws-admin");
  auto no_cluster = m.EnsureRoleForCloudAccountWithManagedIdentity(
      c.ctx, c.auth, account, Role("Network"), "abc", "", "tq-system");
  ASSERT_FALSE(no_cluster.ok());
  EXPECT_EQ(no_cluster.error().Text(), "missing aks cluster information in tessary server");
  // A cluster of another subscription is refused before any call.
  c.azure->Server().ClearRequests();
  auto elsewhere = m.EnsureRoleForCloudAccountWithManagedIdentity(
      c.ctx, c.auth, account, Role("Network"), "abc",
      "/subscriptions/sub-2/resourceGroups/rg/providers/Microsoft.ContainerService/"
      "managedClusters/aks1",
      "tq-system");
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_THAT(elsewhere.error().Text(),
              ::testing::HasSubstr("is in Azure subscription \"sub-2\", not in this session's "
                                   "subscription \"sub-1\"; refusing it"));
  // The subscription can be read from the id alone, so an empty log shows that the refusal needed
  // no request.
  EXPECT_TRUE(c.azure->Server().Requests().empty());

  auto not_installed = m.EnsureRoleForCloudAccountWithManagedIdentity(
      c.ctx, c.auth, account, Role("Network"), "abc", kClusterID, "tq-system");
  ASSERT_FALSE(not_installed.ok());
  // Checked by sentinel rather than by text, so callers can tell this case apart even if the
  // message has been wrapped.
  EXPECT_TRUE(Is(not_installed.error(), ErrAADPodIdentityNotInstalled));
  EXPECT_TRUE(c.azure->Identities().empty());

  c.InstallCrd();
  auto r = m.EnsureRoleForCloudAccountWithManagedIdentity(c.ctx, c.auth, account, Role("Network"),
                                                          "abc", kClusterID, "tq-system");
  TQ_ASSERT_OK(r);
  EXPECT_EQ(r->msi.Name, "tq-prod-network-abc");
  EXPECT_TRUE(r->identity.spec.implicit_identity);
  EXPECT_EQ(r->identity.spec.implicit_identity_id, r->msi.ClientID);
  ASSERT_TRUE(r->identity.spec.secret_ref.has_value());
  EXPECT_EQ(r->identity.GetAnnotations().at(std::string(common::kAnnotationAzureRoleName)),
            r->msi.Name);
  // Unlike the service principal's identity, this one has no cloud identity annotation; its client
  // id is in implicit_identity_id.
  EXPECT_EQ(r->identity.GetAnnotations().count(std::string(common::kAnnotationCloudIdentity)), 0u);
  // The account's default region wins over the cluster's "westeurope", which would apply only if
  // no location were given.
  EXPECT_EQ(c.azure->Identities().at(0)["location"], "northeurope");
  EXPECT_EQ(c.azure->Assignments().size(), 1u);

  auto factory = m.EnsureRoleForCloudAccountWithManagedIdentity(
      c.ctx, c.auth, account, Role("AccountFactory"), "abc", kClusterID, "tq-system");
  TQ_ASSERT_OK(factory);
  // Both scopes are asked for, in order; the node group's inherits the
  // subscription's assignment, as Azure lists inherited ones.
  std::vector<std::string> scopes;
  const std::string tail = "/providers/Microsoft.Authorization/roleAssignments";
  // Picks the assignment listings filtered by this identity's principal and cuts off the common
  // tail, which leaves the scope: "/subscriptions/sub-1" plus the tail gives
  // "/subscriptions/sub-1".
  for (const auto& q : c.azure->Server().Requests()) {
    if (q.method == "GET" && q.path.ends_with(tail) &&
        q.Param("$filter") == "principalId eq '" + factory->msi.PrincipalID + "'") {
      scopes.push_back(q.path.substr(0, q.path.size() - tail.size()));
    }
  }
  // The vector comparison checks order and number as well, so a repeated or swapped listing fails.
  EXPECT_EQ(scopes, (std::vector<std::string>{"/subscriptions/sub-1",
                                              "/subscriptions/sub-1/resourceGroups/MC_rg"}));
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
