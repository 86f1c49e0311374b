/*
 * Runs the Azure manager, the zone look-up and the credential chooser against a fake Azure, and
 * checks both the state left there and the requests sent. The tests that talk to Azure build their
 * own World, whose fake holds definitions, assignments and applications, and whose clock records
 * sleeps instead of making the test wait. A typical test seeds the fake, clears its request log,
 * calls the manager and counts what was written. Clearing matters because the log also holds the
 * seeding calls, which would spoil a count of writes or a check that only GETs were sent.
 */
#include "pkg/utils/cloud/azure/manager.h"

#include <gtest/gtest.h>

#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/cloud/azure/auth/auth.h"
#include "testing/azure_world.h"
#include "testing/status_matchers.h"

namespace tq::utils::cloud::azure {
namespace {

using JsonDoc = nlohmann::json;
using testing::AzureFake;

// Points every Azure client of the process at the fake.
struct World : testing::AzureWorld {
  // It has no fields, so a second call can learn what the first one did only by reading it back
  // from the fake.
  azureManager m;
  // The aggregate is filled by position: subscription, role name, principal, assignment scopes,
  // definition, owner. Several of these are plain strings, so a swapped pair would still compile.
  // The description "d" carries no owner mark, which lets the tests see the manager add one.
  roleAndAssigmnet Role(std::string name, std::vector<std::string> scopes) {
    // The brace depth decides the JSON shape: permissions must come out as an array holding one
    // object, [{"actions": ["a/read"]}]. One pair of braces fewer would make it a bare object.
    return {"sub-1",
            name,
            "principal-1",
            scopes,
            JsonDoc{{"roleName", name},
                    {"description", "d"},
                    {"assignableScopes", {"/subscriptions/sub-1"}},
                    {"permissions", {{{"actions", {"a/read"}}}}}},
            "CloudAccessConfig/ws-a/dev"};
  }
};

// Counts requests other than GET on a single role definition, so both a PUT and a DELETE count.
// Writes of assignments go to another path and are left out.
int DefinitionWrites(AzureFake& fake) {
  int n = 0;
  for (const auto& r : fake.Server().Requests()) {
    // The whole condition is evaluated before the addition, so each matching request adds 1 and
    // the others add 0.
    n += r.method != "GET" && r.path.find("/roleDefinitions/") != std::string::npos;
  }
  return n;
}

TEST(AzureManager, EnsureAzureRoleCreatesUpdatesWhatDiffersAndAssigns) {
  World w;
  // The apostrophe makes the name need escaping in the list filter, and the two scopes should give
  // two assignments of one definition.
  auto req = w.Role("tq-net-o'brien", {"/subscriptions/sub-1/resourceGroups/g1",
                                       "/subscriptions/sub-1/resourceGroups/g2"});
  TQ_ASSERT_OK(w.m.EnsureAzureRole(w.ctx, w.auth, req));
  auto defs = w.fake->Definitions();
  ASSERT_EQ(defs.size(), 1u);
  // Kept to show later that an update writes to the same definition instead of creating a second
  // one under a new GUID.
  std::string guid = defs[0]["name"];
  EXPECT_EQ(w.fake->Assignments().size(), 2u);
  // The filter quoted the name; the owner went into the description.
  bool quoted = false;
  for (const auto& r : w.fake->Server().Requests()) {
    if (r.Param("$filter") == "roleName eq 'tq-net-o''brien'") quoted = true;
  }
  EXPECT_TRUE(quoted);
  EXPECT_EQ(defs[0]["properties"]["description"], "d [tessary-owner=CloudAccessConfig/ws-a/dev]");
  // Read before write: the same definition again is not sent.
  w.fake->Server().ClearRequests();
  TQ_ASSERT_OK(w.m.EnsureAzureRole(w.ctx, w.auth, req));
  // The request still says "d" while the stored text is "d" plus the owner mark. Zero writes shows
  // that the mark is taken into account when the two are compared; otherwise every pass would
  // write again.
  EXPECT_EQ(DefinitionWrites(*w.fake), 0);
  req.RoleDef["description"] = "changed";
  TQ_ASSERT_OK(w.m.EnsureAzureRole(w.ctx, w.auth, req));
  EXPECT_EQ(DefinitionWrites(*w.fake), 1);
  defs = w.fake->Definitions();
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0]["name"], guid);
  EXPECT_EQ(defs[0]["properties"]["description"],
            "changed [tessary-owner=CloudAccessConfig/ws-a/dev]");
  // Three passes over two scopes still leave two assignments, since those already held are not
  // made again.
  EXPECT_EQ(w.fake->Assignments().size(), 2u);
  // The principal was known at once, so no wait for replication took place.
  EXPECT_TRUE(w.clock.Sleeps().empty());
}

TEST(AzureManager, ARoleDefinitionIsTheOwnersByItsDescription) {
  const std::string def_path =
      "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/";
  struct Case {
    const char* name;
    std::string id;           // the stored definition's
    std::string description;  // the stored definition's
    // True when the manager should treat the stored definition as the caller's own, and so update
    // and delete it.
    bool own;
  };
  // A mark naming another owner is refused even inside sub-1. A description without a mark is
  // accepted only when the definition's id lies in the caller's subscription: g3 passes and g2
  // does not, although both say just "d".
  const std::vector<Case> cases = {
      {"another config's", def_path + "g1", "d [tessary-owner=CloudAccessConfig/ws-b/dev]", false},
      {"of another subscription",
       "/subscriptions/sub-2/providers/Microsoft.Authorization/roleDefinitions/g2", "d", false},
      {"an earlier version's", def_path + "g3", "d", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // Cuts the id into the scope and name the client wants: for g1, "/subscriptions/sub-1" and
    // "g1".
    auto scope_at = c.id.find("/providers/");
    // The definition is stored through the plain client because the manager would add its own
    // owner mark to the description.
    auto defs = azureclient::authorization::NewRoleDefinitionsClient("sub-1", w.auth);
    TQ_ASSERT_OK(defs->CreateOrUpdate(w.ctx, c.id.substr(0, scope_at),
                                      c.id.substr(c.id.rfind('/') + 1),
                                      JsonDoc{{"properties",
                                               {{"roleName", "tq-dev"},
                                                {"roleType", "CustomRole"},
                                                {"description", c.description},
                                                {"permissions", {{{"actions", {"a/read"}}}}}}}}));
    // An assignment by another principal, to show whether a deletion or a refusal touches what
    // hangs on the definition.
    w.fake->AddAssignment("/subscriptions/sub-1", "held", c.id, "p9");
    w.fake->Server().ClearRequests();
    auto req = w.Role("tq-dev", {"/subscriptions/sub-1"});
    // The result is checked further down, because whether it should succeed depends on the case.
    auto made = w.m.EnsureAzureRole(w.ctx, w.auth, req);
    const OwnerRule rule{req.Owner, "sub-1", "tq-dev"};
    if (!c.own) {
      ASSERT_FALSE(made.ok());
      // A search that may match only at position 0 is a prefix test, so the message is free to go
      // on after the owner's name.
      EXPECT_EQ(made.error().Text().rfind("role definition tq-dev exists and was not made by "
                                          "CloudAccessConfig/ws-a/dev",
                                          0),
                0u)
          << made.error().Text();
      // Deletion reports a foreign definition as a successful result with the reason in left,
      // whereas the ensure call above fails with an error.
      TQ_ASSERT_OK_AND_ASSIGN(Removal left, w.m.DeleteAzureRole(w.ctx, w.auth, rule));
      EXPECT_EQ(left.left,
                "left in place: role definition tq-dev, not made by CloudAccessConfig/ws-a/dev");
      // Covers both calls: the ownership check has to come before the first write, including any
      // removal of assignments.
      for (const auto& r : w.fake->Server().Requests()) EXPECT_EQ(r.method, "GET") << r.path;
      ASSERT_EQ(w.fake->Definitions().size(), 1u);
      EXPECT_EQ(w.fake->Definitions()[0]["properties"]["description"], c.description);
      EXPECT_EQ(w.fake->Assignments().size(), 1u);
      continue;
    }
    // The next write names the owner; a converged pass writes nothing.
    TQ_ASSERT_OK(made);
    // One write on the existing g3 both adopts the definition and updates it; no second definition
    // appears.
    EXPECT_EQ(DefinitionWrites(*w.fake), 1);
    ASSERT_EQ(w.fake->Definitions().size(), 1u);
    EXPECT_EQ(w.fake->Definitions()[0]["name"], "g3");
    EXPECT_EQ(w.fake->Definitions()[0]["properties"]["description"],
              "d [tessary-owner=CloudAccessConfig/ws-a/dev]");
    w.fake->Server().ClearRequests();
    TQ_ASSERT_OK(w.m.EnsureAzureRole(w.ctx, w.auth, req));
    EXPECT_EQ(DefinitionWrites(*w.fake), 0);
    TQ_ASSERT_OK_AND_ASSIGN(Removal gone, w.m.DeleteAzureRole(w.ctx, w.auth, rule));
    EXPECT_EQ(gone.left, "");
    EXPECT_TRUE(w.fake->Definitions().empty());
    // Two assignments had to go: the seeded one of p9 and the one the ensure call made for
    // principal-1. Deletion goes by definition, not by principal.
    EXPECT_TRUE(w.fake->Assignments().empty());
  }
}

TEST(AzureManager, AssignmentWaitsOutReplicationOnTheClock) {
  World w;
  // Three attempts are turned down and the fourth succeeds, which gives three sleeps, the first of
  // 5 seconds.
  w.fake->PrincipalNotFoundFor(3);
  TQ_ASSERT_OK(w.m.EnsureAzureRole(w.ctx, w.auth, w.Role("r1", {"/subscriptions/sub-1"})));
  EXPECT_EQ(w.fake->Assignments().size(), 1u);
  EXPECT_EQ(w.clock.Sleeps().size(), 3u);
  EXPECT_EQ(w.clock.Sleeps()[0], std::chrono::seconds(5));
}

TEST(AzureManager, APrincipalNeverKnownGivesUpOnTheFirstScope) {
  World w;
  // Far more refusals than the manager has attempts, so the principal stays unknown for the whole
  // test.
  w.fake->PrincipalNotFoundFor(1000);
  auto r = w.m.EnsureAzureRole(
      w.ctx, w.auth,
      w.Role("r1", {"/subscriptions/sub-1", "/subscriptions/sub-1/resourceGroups/g"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "reached max attempts");
  int puts = 0;
  for (const auto& q : w.fake->Server().Requests()) {
    if (q.method == "PUT" && q.path.find("roleAssignments") != std::string::npos) {
      ++puts;
      // Only the second scope contains "resourceGroups", so a hit here would mean the manager went
      // on after giving up on the first.
      EXPECT_EQ(q.path.find("resourceGroups"), std::string::npos);
    }
  }
  // Ten attempts in total, not ten for each scope: an error on the first scope ends the call.
  EXPECT_EQ(puts, 10);
}

TEST(AzureManager, DeleteAzureRoleRemovesItsAssignmentsAtSubscriptionScope) {
  World w;
  TQ_ASSERT_OK(w.m.EnsureAzureRole(w.ctx, w.auth, w.Role("gone", {"/subscriptions/sub-1"})));
  std::string guid = w.fake->Definitions().at(0)["name"];
  // Same scope but a different definition, so it must survive the deletion below.
  w.fake->AddAssignment(
      "/subscriptions/sub-1", "other",
      "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/elsewhere", "p9");
  const OwnerRule rule{"CloudAccessConfig/ws-a/dev", "sub-1", "gone"};
  TQ_ASSERT_OK_AND_ASSIGN(Removal gone, w.m.DeleteAzureRole(w.ctx, w.auth, rule));
  EXPECT_TRUE(gone.existed);
  EXPECT_EQ(gone.left, "");
  EXPECT_TRUE(w.fake->Definitions().empty());
  ASSERT_EQ(w.fake->Assignments().size(), 1u);
  EXPECT_EQ(w.fake->Assignments()[0]["name"], "other");
  // Deleting again finds nothing and still succeeds, so a cleanup can be repeated; existed tells
  // the two outcomes apart.
  TQ_ASSERT_OK_AND_ASSIGN(gone, w.m.DeleteAzureRole(w.ctx, w.auth, rule));
  EXPECT_FALSE(gone.existed);
}

TEST(AzureManager, RemoveAllRoleAssignmentsFollowsEveryPage) {
  World w;
  // With 1000 assignments this makes ten pages, so a removal that read only the first page would
  // fall far short of the expected count.
  w.fake->SetAssignmentPageSize(100);
  std::string def = "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/ABC";
  // Odd numbers get the wanted definition and even ones a longer name that starts with it, 500
  // each.
  for (int i = 0; i < 1000; ++i) {
    w.fake->AddAssignment("/subscriptions/sub-1", "a" + std::to_string(i), i % 2 ? def : def + "-x",
                          "p");
  }
  // The lower-case "abc" must match the stored "ABC" but not "ABC-x": case is ignored, yet the
  // whole name has to be equal.
  TQ_ASSERT_OK_AND_ASSIGN(int removed, w.m.RemoveAllRoleAssignments(w.ctx, w.auth, "sub-1", "abc"));
  EXPECT_EQ(removed, 500);
  EXPECT_EQ(w.fake->Assignments().size(), 500u);
}

TEST(AzureManager, BuiltInRoleHeldUnderASubscriptionPrefixCountsAsAssigned) {
  World w;
  w.fake->AddAssignment("/subscriptions/sub-1/resourceGroups/g", "x",
                        "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/"
                        "F1A07417-D97A-45CB-824C-7A7467783830",
                        "kubelet");
  // The true marks the role definition as tenant-scoped. The stored assignment names the same GUID
  // in upper case and under a subscription, so comparing the ids as plain text would miss it.
  RoleAssignementInput in{"sub-1", "f1a07417-d97a-45cb-824c-7a7467783830", true, "kubelet",
                          "/subscriptions/sub-1/resourceGroups/g"};
  TQ_ASSERT_OK_AND_ASSIGN(bool done, w.m.AssignRole(w.ctx, w.auth, in));
  // True also covers an assignment that was already there; the count below shows that no second
  // one was made.
  EXPECT_TRUE(done);
  EXPECT_EQ(w.fake->Assignments().size(), 1u);
}

TEST(AzureManager, ServicePrincipalKeepsOldSecretsUntilAskedToRemoveThem) {
  World w;
  // Only the definition is used here, so the assignment scopes stay empty; the scope is passed to
  // the call itself.
  auto role = w.Role("tq-app", {}).RoleDef;
  TQ_ASSERT_OK_AND_ASSIGN(SP first, w.m.EnsureAzureServicePrincipalWithRole(
                                        w.ctx, w.auth, w.auth, "tenant-1", "sub-1", "tq-app",
                                        "/subscriptions/sub-1", role, "CloudIdentity/i1"));
  TQ_ASSERT_OK_AND_ASSIGN(SP second, w.m.EnsureAzureServicePrincipalWithRole(
                                         w.ctx, w.auth, w.auth, "tenant-1", "sub-1", "tq-app",
                                         "/subscriptions/sub-1", role, "CloudIdentity/i1"));
  EXPECT_EQ(first.AppID, second.AppID);
  EXPECT_EQ(first.PrincipleID, second.PrincipleID);
  // Each call adds a new password to the same application and principal.
  EXPECT_NE(first.ClientSecret, second.ClientSecret);
  EXPECT_EQ(first.ClientSecret.size(), 32u);
  EXPECT_EQ(w.fake->Applications().size(), 1u);
  EXPECT_EQ(w.fake->ServicePrincipals().size(), 1u);
  EXPECT_EQ(w.fake->Applications()[0]["identifierUris"], JsonDoc({"api://tenant-1/tq-app"}));
  // The first secret stays valid until the caller has stored the second. Removing it is a separate
  // step, which needs the KeyID of the password to keep.
  EXPECT_EQ(w.fake->PasswordsOf(second.AppObjectID).size(), 2u);
  TQ_ASSERT_OK_AND_ASSIGN(
      int removed, w.m.RemoveOldApplicationPasswords(w.ctx, w.auth, "tenant-1", second.AppObjectID,
                                                     second.KeyID));
  EXPECT_EQ(removed, 1);
  auto left = w.fake->PasswordsOf(second.AppObjectID);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["keyId"], second.KeyID);
  EXPECT_EQ(w.fake->Assignments().size(), 1u);
  // A PATCH that carries the first secret must carry the second one too. Requests with other
  // methods are not restricted by this check.
  for (const auto& r : w.fake->Server().Requests()) {
    EXPECT_EQ(r.body.find(first.ClientSecret) != std::string::npos && r.method == "PATCH" &&
                  r.body.find(second.ClientSecret) == std::string::npos,
              false);
  }
}

TEST(AzureManager, AnApplicationNamedOtherwiseIsNotTheCallersAndKeepsItsPasswords) {
  World w;
  // Differs from the requested name only in case. The manager must make its own application
  // instead of adding a password to this one.
  w.fake->AddApplication({{"displayName", "TQ-APP"}, {"objectId", "theirs"}});
  TQ_ASSERT_OK_AND_ASSIGN(
      SP sp, w.m.EnsureAzureServicePrincipalWithRole(
                 w.ctx, w.auth, w.auth, "tenant-1", "sub-1", "tq-app", "/subscriptions/sub-1",
                 w.Role("tq-app", {}).RoleDef, "CloudIdentity/i1"));
  EXPECT_NE(sp.AppObjectID, "theirs");
  EXPECT_EQ(w.fake->Applications().size(), 2u);
  EXPECT_TRUE(w.fake->PasswordsOf("theirs").empty());
  for (const auto& r : w.fake->Server().Requests()) {
    // Even a read of the other application by its object id would fail here.
    EXPECT_EQ(r.path.find("/theirs"), std::string::npos) << r.method << " " << r.path;
  }
}

TEST(AzureManager, TwoApplicationsOfTheNameStopBeforeAnyChange) {
  World w;
  w.fake->AddApplication({{"displayName", "dup"}});
  w.fake->AddApplication({{"displayName", "dup"}});
  auto r = w.m.EnsureAzureServicePrincipalWithRole(w.ctx, w.auth, w.auth, "t", "sub-1", "dup",
                                                   "/subscriptions/sub-1",
                                                   w.Role("dup", {}).RoleDef, "CloudIdentity/i1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "more than one application exists with the name dup - rename or remove one of these "
            "applications in Azure in order to continue");
  // The duplicate has to be noticed before anything is written, role definition and assignment
  // included.
  for (const auto& q : w.fake->Server().Requests()) EXPECT_EQ(q.method, "GET");
}

TEST(AzureManager, TenantOfASubscription) {
  World w;
  // Listed ahead of the wanted subscription, so taking the tenant of the first entry would give
  // t0.
  w.fake->AddSubscription("sub-0", "t0");
  w.fake->AddSubscription("sub-1", "t1");
  TQ_ASSERT_OK_AND_ASSIGN(std::string t, w.m.GetTenantIDBySubscriptionID(w.ctx, w.auth, "sub-1"));
  EXPECT_EQ(t, "t1");
  auto missing = w.m.GetTenantIDBySubscriptionID(w.ctx, w.auth, "sub-9");
  ASSERT_FALSE(missing.ok());
  // The number in the message is how many subscriptions were looked at, here sub-0 and sub-1.
  EXPECT_EQ(missing.error().Text(), "tenant not found after checking 2 subscriptions");
}

TEST(AzureManager, ObjectIDOfAnApplication) {
  World w;
  // The apostrophe in the application id checks that this filter is escaped as well.
  w.fake->AddApplication({{"displayName", "a"}, {"appId", "app-'1"}, {"objectId", "obj-1"}});
  w.fake->AddApplication({{"displayName", "b"}, {"appId", "app-2"}, {"objectId", nullptr}});
  TQ_ASSERT_OK_AND_ASSIGN(std::string id,
                          w.m.GetObjectIDByApplicationID(w.ctx, w.auth, "tenant-1", "app-'1"));
  EXPECT_EQ(id, "obj-1");
  // Reads the last request, so it has to stay ahead of the next look-up.
  EXPECT_EQ(w.fake->Server().Requests().back().Param("$filter"), "appId eq 'app-''1'");
  // No such application, and one without an object id: empty, no error.
  TQ_ASSERT_OK_AND_ASSIGN(std::string none,
                          w.m.GetObjectIDByApplicationID(w.ctx, w.auth, "tenant-1", "app-9"));
  EXPECT_EQ(none, "");
  TQ_ASSERT_OK_AND_ASSIGN(std::string bare,
                          w.m.GetObjectIDByApplicationID(w.ctx, w.auth, "tenant-1", "app-2"));
  EXPECT_EQ(bare, "");
}

TEST(AzureManager, ClusterAccessNeedsFqdnIdAndCa) {
  World w;
  const std::string id =
      "/subscriptions/sub-1/resourceGroups/rg/providers/Microsoft.ContainerService/"
      "managedClusters/c1";
  // Builds a kubeconfig with one cluster and one user. It is written as JSON, which a YAML parser
  // also reads.
  auto kubeconfig = [](std::string ca, std::string token) {
    return JsonDoc{{"clusters", {{{"cluster", {{"certificate-authority-data", ca}}}}}},
                   {"users", {{{"user", {{"token", token}}}}}}}
        .dump();
  };
  w.fake->AddManagedCluster({{"id", id}, {"name", "c1"}},
                            kubeconfig("LS0tLS1CRUdJTg==", "admin-tok"));
  struct Case {
    JsonDoc record;
    std::string want;  // error text; empty: success
  };
  // The cluster stored in the fake stays the same; only the record passed in changes. The first
  // lacks the fqdn, the second the id, and the third has both.
  std::vector<Case> cases = {
      {{{"id", id}, {"name", "c1"}}, "invalid aks structure, expecting Fqdn"},
      {{{"name", "c1"}, {"properties", {{"fqdn", "c1.example"}}}},
       "invalid aks structure, expecting ID"},
      {{{"id", id}, {"name", "c1"}, {"properties", {{"fqdn", "c1.example"}}}}, ""},
  };
  for (const Case& c : cases) {
    auto cfg = w.m.GetRestConfigFromAKSCluster(w.ctx, w.auth, c.record);
    if (c.want.empty()) {
      TQ_ASSERT_OK(cfg);
      // The host is built from the record's fqdn, while the token and the CA come from the
      // kubeconfig the fake returns.
      EXPECT_EQ(cfg->host, "https://c1.example");
      EXPECT_EQ(cfg->bearer_token, "admin-tok");
      // The CA arrives base64-encoded and is expected here in decoded form.
      EXPECT_EQ(cfg->ca_data, "-----BEGIN");
      EXPECT_FALSE(cfg->insecure);
    } else {
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(cfg.error().Text(), c.want);
    }
  }
  // An empty CA is refused, never taken as "do not verify".
  const std::string id2 =
      "/subscriptions/sub-1/resourceGroups/rg/providers/Microsoft.ContainerService/"
      "managedClusters/c2";
  w.fake->AddManagedCluster({{"id", id2}, {"name", "c2"}}, kubeconfig("", "admin-tok"));
  auto empty_ca = w.m.GetRestConfigFromAKSCluster(
      w.ctx, w.auth, {{"id", id2}, {"name", "c2"}, {"properties", {{"fqdn", "c2.example"}}}});
  ASSERT_FALSE(empty_ca.ok());
  EXPECT_EQ(empty_ca.error().Text(), "CA certificate is missing or invalid");

  // A user-assigned identity already gone deletes without error.
  AKSPodIdentityParams gone;
  // No such identity was added to the fake, so the result should be a success with existed false.
  gone.IdentityName = "gone";
  gone.SubscriptionID = "sub-1";
  gone.ResourceGroupName = "rg";
  gone.Owner = "CloudAccessConfig/ws-a/dev";
  TQ_ASSERT_OK_AND_ASSIGN(Removal removed, w.m.DeleteAzureIdentity(w.ctx, w.auth, gone));
  EXPECT_FALSE(removed.existed);
}

TEST(AzureNaming, ZonesForAMachineSize) {
  World w;
  // The queued answer is returned whatever the filter says, so the look-up itself has to sort out
  // other locations and sizes.
  JsonDoc skus = {{"value",
                   {{{"name", "Standard_D2"},
                     {"locations", {"westeurope"}},
                     {"locationInfo", {{{"zones", {"1", "2"}}}}}},
                    // Another location's entry of the size.
                    {{"name", "Standard_D2"},
                     {"locations", {"EastUS"}},
                     {"locationInfo", {{{"zones", {"3"}}}}}},
                    // Later matches replace earlier ones; one without zones does not.
                    {{"name", "Standard_D2"},
                     {"locations", {"EastUS"}},
                     {"locationInfo", {{{"zones", {"2", "1"}}}}}},
                    {{"name", "Standard_D2"}, {"locations", {"eastus"}}, {"locationInfo", {{}}}},
                    {{"name", "Standard_D2"}},
                    {{"name", "Standard_D4"},
                     {"locations", {"eastus"}},
                     {"locationInfo", {{{"zones", {"9"}}}}}}}}};
  const std::string path = "/subscriptions/sub-1/providers/Microsoft.Compute/skus";
  // Queued twice, once for each of the two look-ups that follow, so that the error answers further
  // down are reached.
  w.fake->Server().Enqueue("GET", path, testing::Answer::Json(200, skus.dump()), 2);
  TQ_ASSERT_OK_AND_ASSIGN(
      auto zones, GetAvailabilityZonesForMachine(w.ctx, w.auth, "sub-1", "eastus", "Standard_D2"));
  // The first EastUS entry gives "3", the next replaces it with "2", "1", and the one without
  // zones leaves that alone. Location names match regardless of case, and the zones keep their
  // listed order.
  EXPECT_EQ(zones, (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(w.fake->Server().Requests().back().Param("$filter"), "location eq 'eastus'");
  TQ_ASSERT_OK_AND_ASSIGN(
      auto none, GetAvailabilityZonesForMachine(w.ctx, w.auth, "sub-1", "eastus", "Standard_B1"));
  // A size that is not listed gives an empty list, not an error.
  EXPECT_TRUE(none.empty());
  w.fake->Server().Enqueue("GET", path, testing::Answer::Json(500, "{}"), 3);
  // A server error must come back as an error, so the caller can tell it from a size without
  // zones.
  EXPECT_FALSE(GetAvailabilityZonesForMachine(w.ctx, w.auth, "sub-1", "eastus", "x").ok());
}

TEST(AzureAuth, ChooserFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool from_env;
  };
  // A client id is needed throughout, and an empty value counts as unset. With a tenant it takes a
  // secret, a certificate path, or a user name together with a password. AZURE_AD_RESOURCE is
  // enough without a tenant, but not without the client id.
  std::vector<Case> cases = {
      {{}, false},
      {{{"AZURE_CLIENT_ID", ""}, {"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_SECRET", "s"}}, false},
      {{{"AZURE_CLIENT_ID", "c"}, {"AZURE_TENANT_ID", "t"}, {"AZURE_CLIENT_SECRET", "s"}}, true},
      {{{"AZURE_CLIENT_ID", "c"}, {"AZURE_TENANT_ID", "t"}, {"AZURE_CERTIFICATE_PATH", "/f"}},
       true},
      {{{"AZURE_CLIENT_ID", "c"},
        {"AZURE_TENANT_ID", "t"},
        {"AZURE_USERNAME", "u"},
        {"AZURE_PASSWORD", "p"}},
       true},
      {{{"AZURE_CLIENT_ID", "c"}, {"AZURE_TENANT_ID", "t"}, {"AZURE_USERNAME", "u"}}, false},
      {{{"AZURE_CLIENT_ID", "c"}, {"AZURE_CLIENT_SECRET", "s"}}, false},
      {{{"AZURE_CLIENT_ID", "c"}, {"AZURE_AD_RESOURCE", "r"}}, true},
      {{{"AZURE_AD_RESOURCE", "r"}}, false},
  };
  for (const auto& c : cases) {
    // The chooser gets its variables through this function, so the cases do not depend on the
    // environment the test runs in.
    auto lookup = [&](std::string_view k) -> std::optional<std::string> {
      auto it = c.env.find(std::string(k));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // Spells out the case's variables, so a failure shows which combination was judged wrongly.
    std::string label;
    for (auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(auth::shouldAuthFromEnvironment(lookup), c.from_env) << label;
  }
}

}  // namespace
}  // namespace tq::utils::cloud::azure
