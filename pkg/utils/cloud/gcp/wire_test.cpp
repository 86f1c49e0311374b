// Every request the GCP layer sends, checked against what gcloud's generated
// clients say of the API (lib/gcp/testdata/methods.json, written by
// gen_methods.py): HTTP method and path template, query parameter names,
// body field names of the request message and of the nested messages, and
// enum values.
#include <gtest/gtest.h>

#include <set>

#include "lib/base/clock.h"
#include "pkg/utils/cloud/gcp/clients/container/container.h"
#include "pkg/utils/cloud/gcp/clients/network/network.h"
#include "pkg/utils/cloud/gcp/clients/operations/operations.h"
#include "pkg/utils/cloud/gcp/serviceaccounts.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "testing/gcp_fixture.h"
#include "testing/gcp_wire.h"

namespace tq::utils::cloud::gcp {
namespace {

using JsonDoc = nlohmann::json;

class WireTest : public ::tq::testing::gcp::GcpFakeTest {};

// Runs the calls in dependency order against one fake server, then judges all recorded requests
// together at the end. The calls themselves are mostly checked just for success, so a wrong field
// name shows up in the final report and not at the call that sent it. A method added to the table
// needs a call here too, or the last loop fails.
TEST_F(WireTest, RequestsMatchTheGeneratedClients) {
  const JsonDoc table = ::tq::testing::gcp::LoadWireTable();
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  auto ts = ::tq::gcp::StaticTokenSource({"tok", "Bearer", {}});

  // Resource Manager, IAM and IAM Credentials through the manager and the
  // session helpers.
  fake->AddProject("p1");
  // The existing binding has a condition, so the project policy the manager meets already includes
  // the nested expression and title fields.
  fake->SetPolicy("projects/p1", {{"bindings",
                                   {{{"role", "roles/viewer"},
                                     {"members", {"user:a@example.com"}},
                                     {"condition", {{"expression", "true"}, {"title", "t"}}}}}}});
  ServiceAcctMgr mgr = NewServiceAcctMgr(Options());
  ServiceAccountSpec spec;
  spec.AccountID = spec.DisplayName = "tq-networkmanager-abc123";
  spec.Project = "p1";
  // One spec asks for project roles, organization roles and token creators together, so a single
  // ensure call covers all three kinds of grant.
  spec.ProjectRoles = {"roles/owner"};
  spec.OrgRoles = {"roles/browser"};
  spec.OrgID = "42";
  spec.TokenCreators = {"platform@p0.iam.gserviceaccount.com"};
  ::testing::internal::CaptureStdout();
  TQ_ASSERT_OK_AND_ASSIGN(EnsuredServiceAccount sa, mgr.EnsureServiceAccount(ctx, spec));
  ::testing::internal::GetCapturedStdout();
  // The account already holds three user-managed keys when a new one is ensured. The call below
  // names the account by its unique id, while the keys are added by email.
  for (const char* id : {"k1", "k2", "k3"}) {
    fake->AddKey(sa.email, id, "USER_MANAGED", "2026-01-01T00:00:00Z", "9999-12-31T23:59:59Z");
  }
  TQ_ASSERT_OK(mgr.EnsureServiceAccountKey(ctx, "p1", sa.unique_id));
  // An earlier version's account gets its owner written.
  fake->AddServiceAccount("p1", "tq-legacy-abc123", "tq-legacy-abc123");
  // The copy keeps the project role and token creators and drops only the organization roles. Its
  // account is already in the fake, so this ensure meets an existing account, unlike the first
  // one.
  ServiceAccountSpec legacy = spec;
  legacy.AccountID = legacy.DisplayName = "tq-legacy-abc123";
  legacy.OrgRoles.clear();
  TQ_ASSERT_OK(mgr.EnsureServiceAccount(ctx, legacy));
  TQ_ASSERT_OK_AND_ASSIGN(auto crm, cloudresource::New(ctx, Options()));
  TQ_ASSERT_OK(crm->TestIAMPermissions(ctx, "p1", {"a.b.c"}));
  TQ_ASSERT_OK(crm->ProjectExists(ctx, "p1"));
  Credentials base;
  base.AuthOptions = Options();
  // Only `AuthOptions` is set on the base, which is enough to send the request; the returned
  // session is discarded, so no extra options are needed.
  TQ_ASSERT_OK(ImpersonateServiceAccount(ctx, base, sa.email));
  // Deletion comes after impersonation, which still needs the account. It takes the first spec,
  // not the legacy one.
  TQ_ASSERT_OK(mgr.EnsureServiceAccountDeleted(ctx, spec));

  // Compute.
  TQ_ASSERT_OK_AND_ASSIGN(auto net, network::New(ts, "p1", Options("compute/v1/")));
  // The network comes first because the subnetwork, peering and firewall calls below refer to it
  // by the name "net".
  TQ_ASSERT_OK(net->CreateNetwork(ctx, {{"name", "net"}, {"autoCreateSubnetworks", false}}));
  TQ_ASSERT_OK(net->CreateSubnetwork(ctx, "us-east1", {{"name", "s1"}, {"network", "x/net"}}));
  TQ_ASSERT_OK(net->CreateExternalAddress(ctx, "us-east1", {{"name", "ip1"}}));
  TQ_ASSERT_OK(net->CreateCloudRouter(ctx, "us-east1", {{"name", "r1"}}));
  TQ_ASSERT_OK(net->CreatePeeringConnection(ctx, "net", {{"name", "peer"}, {"peerNetwork", "x"}}));
  TQ_ASSERT_OK(net->DeletePeeringConnection(ctx, "net", {{"name", "peer"}}));
  TQ_ASSERT_OK(
      net->AddFirewallRule(ctx, "fw1", "d", "net", "10.0.0.0/8", "tag", {"tcp:22", "icmp"}));
  // Repeats the name fw1 with another description and without icmp, so this call meets an existing
  // rule where the previous one met none.
  TQ_ASSERT_OK(net->AddFirewallRule(ctx, "fw1", "d2", "net", "10.0.0.0/8", "tag", {"tcp:22"}));
  TQ_ASSERT_OK(net->ListNetworks(ctx));
  TQ_ASSERT_OK(net->ListSubnetworks(ctx, "net"));
  TQ_ASSERT_OK(net->ListExternalAddresses(ctx));
  TQ_ASSERT_OK(net->ListAllCloudRouters(ctx));
  TQ_ASSERT_OK(net->HasExternalAddress(ctx, "us-east1", "ip1"));
  TQ_ASSERT_OK(net->HasCloudRouter(ctx, "us-east1", "r1"));
  // The forwarding rule is placed straight into the fake so that the clean-up below has something
  // to delete. Its network is given as a full URL ending in networks/net, while the clean-up is
  // asked for plain "net".
  fake->AddComputeResource("projects/p1/regions/us-east1/forwardingRules",
                           {{"name", "fr1"},
                            {"network", "https://x/projects/p1/global/networks/net"},
                            {"region", "https://x/projects/p1/regions/us-east1"}});
  // Dependents go before the network: forwarding and firewall rules, address, router and
  // subnetwork first, since Compute Engine refuses to delete a network that is still in use.
  TQ_ASSERT_OK(net->DeleteAllForwardingRulesOnNetwork(ctx, "net"));
  TQ_ASSERT_OK(net->DeleteAllFirewallRulesOnNetwork(ctx, "net"));
  TQ_ASSERT_OK(net->DeleteExternalAddress(ctx, "us-east1", "ip1"));
  TQ_ASSERT_OK(net->DeleteCloudRouter(ctx, "us-east1", "r1"));
  TQ_ASSERT_OK(net->DeleteSubnetwork(ctx, "us-east1", "s1"));
  TQ_ASSERT_OK(net->DeleteNetwork(ctx, "net"));
  TQ_ASSERT_OK_AND_ASSIGN(auto ops, operations::New(ts, "p1", Options("compute/v1/")));
  TQ_ASSERT_OK(ops->FindRunningCreateOperationsInRegion(ctx, "us-east1", "routers/r1"));
  TQ_ASSERT_OK(ops->FindRunningAddPeeringOperations(ctx, "net"));

  // GKE.
  TQ_ASSERT_OK_AND_ASSIGN(auto gke, container::NewService(ctx, Options()));
  // DONE is the only status given, so Wait can finish at once; nothing in this test advances the
  // fake clock.
  fake->AddGkeOperation("projects/p1/locations/us-east1-b/operations/op1", {"DONE"});
  TQ_ASSERT_OK(gke->Wait(ctx, {{"name", "projects/p1/locations/us-east1-b/operations/op1"}}));
  TQ_ASSERT_OK(gke->GetServerConfig(ctx, "p1", "us-east1-b"));
  namespace gc = ::tq::gcp::container;
  // The calls from here on use the container functions directly, through the client that `gke`
  // already holds, so `gke` has to stay alive until they are finished.
  const ::tq::gcp::Service& svc = gke->Client();
  const std::string parent = "projects/p1/locations/us-east1";
  // Paths build on each other: the parent plus /clusters/c1 must match the name "c1" in the create
  // body, and /nodePools/gpu is appended for the pool calls.
  const std::string cluster = parent + "/clusters/c1";
  fake->AddGkeLocation("p1", "us-east1", {"us-east1-b", "us-east1-c"});
  TQ_ASSERT_OK(gc::ListLocations(svc, ctx, "p1"));
  // The body includes a node pool list and an authorized networks object so that field names of
  // nested messages are checked as well as top-level ones.
  TQ_ASSERT_OK(gc::CreateCluster(svc, ctx, parent,
                                 {{"name", "c1"},
                                  {"initialClusterVersion", "1.30"},
                                  {"nodePools", {{{"name", "default"}, {"initialNodeCount", 1}}}},
                                  {"masterAuthorizedNetworksConfig", {{"enabled", true}}}}));
  TQ_ASSERT_OK(gc::ListOperations(svc, ctx, parent));
  // Read after creation because the label update needs the cluster's current fingerprint, which
  // GKE compares to detect concurrent label changes.
  TQ_ASSERT_OK_AND_ASSIGN(auto got, gc::GetCluster(svc, ctx, cluster));
  TQ_ASSERT_OK(gc::SetResourceLabels(svc, ctx, cluster, {{"tessary-cluster", "c1"}},
                                     got["labelFingerprint"]));
  TQ_ASSERT_OK(gc::UpdateCluster(svc, ctx, cluster, {{"desiredMasterVersion", "1.31"}}));
  TQ_ASSERT_OK(gc::CreateNodePool(svc, ctx, cluster, {{"name", "gpu"}, {"initialNodeCount", 1}}));
  TQ_ASSERT_OK(gc::UpdateNodePool(svc, ctx, cluster + "/nodePools/gpu",
                                  {{"nodeVersion", "1.31"}, {"imageType", "COS_CONTAINERD"}}));
  // The pool is deleted on its own before the cluster, because deleting the cluster first would
  // leave no pool to address.
  TQ_ASSERT_OK(gc::DeleteNodePool(svc, ctx, cluster + "/nodePools/gpu"));
  TQ_ASSERT_OK(gc::DeleteCluster(svc, ctx, cluster));
  // A fresh rule is seeded because the earlier clean-up has already removed the rules on "net".
  fake->AddComputeResource("projects/p1/global/firewalls", {{"name", "fw-get"}});
  TQ_ASSERT_OK_AND_ASSIGN(
      auto compute_svc, ::tq::gcp::Service::New(ctx, ::tq::gcp::kCompute, Options("compute/v1/")));
  TQ_ASSERT_OK(::tq::gcp::compute::GetFirewall(compute_svc, ctx, "p1", "fw-get"));

  // Has to stay after the last call: it reads the requests recorded so far, and anything sent
  // later would go unchecked.
  const auto report = ::tq::testing::gcp::CheckWire(fake->Requests(), table);
  // Each problem is a non-fatal failure, so one run lists all mismatches and still goes on to the
  // coverage loop.
  for (const std::string& p : report.problems) ADD_FAILURE() << p;
  const std::set<std::string>& seen = report.methods;
  // Every method of the table was sent at least once.
  for (const auto& [id, m] : table["methods"].items()) {
    EXPECT_TRUE(seen.count(id)) << id << " was never sent";
    (void)m;
  }
}

}  // namespace
}  // namespace tq::utils::cloud::gcp
