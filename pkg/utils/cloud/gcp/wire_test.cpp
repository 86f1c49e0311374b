// Every request the GCP layer sends, checked against what gcloud's generated
// clients say of the API (lib/gcp/testdata/methods.json, written by
// gen_methods.py): HTTP method and path template, query parameter names,
// body field names of the request message and of the nested messages, and
// enum values.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "lib/base/clock.h"
#include "pkg/utils/cloud/gcp/clients/container/container.h"
#include "pkg/utils/cloud/gcp/clients/network/network.h"
#include "pkg/utils/cloud/gcp/clients/operations/operations.h"
#include "pkg/utils/cloud/gcp/serviceaccounts.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp {
namespace {

using JsonDoc = nlohmann::json;

JsonDoc LoadTable() {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/lib/gcp/testdata/methods.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return JsonDoc::parse(ss.str());
}

std::string RegexEscape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]*+?\\-])");
  return std::regex_replace(s, special, R"(\$&)");
}

// "/compute/v1/" + "projects/{project}/global/networks/{network}" as a regex.
std::regex PathPattern(const JsonDoc& m) {
  std::string base = m["base_url"];
  base = base.substr(base.find('/', base.find("//") + 2));
  std::string tpl = m.contains("flat_path") ? m["flat_path"] : m["relative_path"];
  std::string out = "^" + RegexEscape(base);
  static const std::regex param(R"(\{(\+?)[A-Za-z_]+\})");
  size_t last = 0;
  for (std::sregex_iterator it(tpl.begin(), tpl.end(), param), end; it != end; ++it) {
    out += RegexEscape(tpl.substr(last, static_cast<size_t>(it->position()) - last));
    out += (*it)[1].length() ? ".+" : "[^/]+";
    last = static_cast<size_t>(it->position() + it->length());
  }
  out += RegexEscape(tpl.substr(last)) + "$";
  return std::regex(out);
}

// Nested parts of request bodies and the message each must fit.
struct Nested {
  const char* method;
  const char* pointer;
  const char* message;
};
constexpr Nested kNested[] = {
    {"cloudresourcemanager.projects.getIamPolicy", "/options",
     "cloudresourcemanager.GetPolicyOptions"},
    {"cloudresourcemanager.projects.setIamPolicy", "/policy", "cloudresourcemanager.Policy"},
    {"cloudresourcemanager.projects.setIamPolicy", "/policy/bindings/0",
     "cloudresourcemanager.Binding"},
    {"cloudresourcemanager.projects.setIamPolicy", "/policy/bindings/0/condition",
     "cloudresourcemanager.Expr"},
    {"cloudresourcemanager.organizations.setIamPolicy", "/policy", "cloudresourcemanager.Policy"},
    {"cloudresourcemanager.organizations.setIamPolicy", "/policy/bindings/0",
     "cloudresourcemanager.Binding"},
    {"iam.projects.serviceAccounts.setIamPolicy", "/policy", "iam.Policy"},
    {"iam.projects.serviceAccounts.setIamPolicy", "/policy/bindings/0", "iam.Binding"},
    {"iam.projects.serviceAccounts.create", "/serviceAccount", "iam.ServiceAccount"},
    {"iam.projects.serviceAccounts.patch", "/serviceAccount", "iam.ServiceAccount"},
    {"compute.firewalls.insert", "/allowed/0", "compute.Firewall.AllowedValueListEntry"},
    {"compute.firewalls.insert", "/logConfig", "compute.FirewallLogConfig"},
    {"compute.firewalls.update", "/allowed/0", "compute.Firewall.AllowedValueListEntry"},
    {"container.projects.locations.clusters.create", "/cluster", "container.Cluster"},
    {"container.projects.locations.clusters.create", "/cluster/nodePools/0", "container.NodePool"},
    {"container.projects.locations.clusters.update", "/update", "container.ClusterUpdate"},
    {"container.projects.locations.clusters.nodePools.create", "/nodePool", "container.NodePool"},
};
struct EnumField {
  const char* method;
  const char* pointer;
  const char* message;
  const char* field;
};
constexpr EnumField kEnums[] = {
    {"iam.projects.serviceAccounts.keys.create", "/keyAlgorithm",
     "iam.CreateServiceAccountKeyRequest", "keyAlgorithm"},
    {"iam.projects.serviceAccounts.keys.create", "/privateKeyType",
     "iam.CreateServiceAccountKeyRequest", "privateKeyType"},
    {"compute.firewalls.insert", "/direction", "compute.Firewall", "direction"},
};

class WireTest : public ::tq::testing::gcp::GcpFakeTest {};

TEST_F(WireTest, RequestsMatchTheGeneratedClients) {
  const JsonDoc table = LoadTable();
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  auto ts = ::tq::gcp::StaticTokenSource({"tok", "Bearer", {}});

  // Resource Manager, IAM and IAM Credentials through the manager and the
  // session helpers.
  fake->AddProject("p1");
  fake->SetPolicy("projects/p1", {{"bindings",
                                   {{{"role", "roles/viewer"},
                                     {"members", {"user:a@example.com"}},
                                     {"condition", {{"expression", "true"}, {"title", "t"}}}}}}});
  ServiceAcctMgr mgr = NewServiceAcctMgr(Options());
  ServiceAccountSpec spec;
  spec.AccountID = spec.DisplayName = "tq-networkmanager-abc123";
  spec.Project = "p1";
  spec.ProjectRoles = {"roles/owner"};
  spec.OrgRoles = {"roles/browser"};
  spec.OrgID = "42";
  spec.TokenCreators = {"platform@p0.iam.gserviceaccount.com"};
  ::testing::internal::CaptureStdout();
  TQ_ASSERT_OK_AND_ASSIGN(EnsuredServiceAccount sa, mgr.EnsureServiceAccount(ctx, spec));
  ::testing::internal::GetCapturedStdout();
  for (const char* id : {"k1", "k2", "k3"}) {
    fake->AddKey(sa.email, id, "USER_MANAGED", "2026-01-01T00:00:00Z", "9999-12-31T23:59:59Z");
  }
  TQ_ASSERT_OK(mgr.EnsureServiceAccountKey(ctx, "p1", sa.unique_id));
  // An earlier version's account gets its owner written.
  fake->AddServiceAccount("p1", "tq-legacy-abc123", "tq-legacy-abc123");
  ServiceAccountSpec legacy = spec;
  legacy.AccountID = legacy.DisplayName = "tq-legacy-abc123";
  legacy.OrgRoles.clear();
  TQ_ASSERT_OK(mgr.EnsureServiceAccount(ctx, legacy));
  TQ_ASSERT_OK_AND_ASSIGN(auto crm, cloudresource::New(ctx, Options()));
  TQ_ASSERT_OK(crm->TestIAMPermissions(ctx, "p1", {"a.b.c"}));
  TQ_ASSERT_OK(crm->ProjectExists(ctx, "p1"));
  Credentials base;
  base.AuthOptions = Options();
  TQ_ASSERT_OK(ImpersonateServiceAccount(ctx, base, sa.email));
  TQ_ASSERT_OK(mgr.EnsureServiceAccountDeleted(ctx, spec));

  // Compute.
  TQ_ASSERT_OK_AND_ASSIGN(auto net, network::New(ts, "p1", Options("compute/v1/")));
  TQ_ASSERT_OK(net->CreateNetwork(ctx, {{"name", "net"}, {"autoCreateSubnetworks", false}}));
  TQ_ASSERT_OK(net->CreateSubnetwork(ctx, "us-east1", {{"name", "s1"}, {"network", "x/net"}}));
  TQ_ASSERT_OK(net->CreateExternalAddress(ctx, "us-east1", {{"name", "ip1"}}));
  TQ_ASSERT_OK(net->CreateCloudRouter(ctx, "us-east1", {{"name", "r1"}}));
  TQ_ASSERT_OK(net->CreatePeeringConnection(ctx, "net", {{"name", "peer"}, {"peerNetwork", "x"}}));
  TQ_ASSERT_OK(net->DeletePeeringConnection(ctx, "net", {{"name", "peer"}}));
  TQ_ASSERT_OK(
      net->AddFirewallRule(ctx, "fw1", "d", "net", "10.0.0.0/8", "tag", {"tcp:22", "icmp"}));
  TQ_ASSERT_OK(net->AddFirewallRule(ctx, "fw1", "d2", "net", "10.0.0.0/8", "tag", {"tcp:22"}));
  TQ_ASSERT_OK(net->ListNetworks(ctx));
  TQ_ASSERT_OK(net->ListSubnetworks(ctx, "net"));
  TQ_ASSERT_OK(net->ListExternalAddresses(ctx));
  TQ_ASSERT_OK(net->ListAllCloudRouters(ctx));
  TQ_ASSERT_OK(net->HasExternalAddress(ctx, "us-east1", "ip1"));
  TQ_ASSERT_OK(net->HasCloudRouter(ctx, "us-east1", "r1"));
  fake->AddComputeResource("projects/p1/regions/us-east1/forwardingRules",
                           {{"name", "fr1"},
                            {"network", "https://x/projects/p1/global/networks/net"},
                            {"region", "https://x/projects/p1/regions/us-east1"}});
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
  fake->AddGkeOperation("projects/p1/locations/us-east1-b/operations/op1", {"DONE"});
  TQ_ASSERT_OK(gke->Wait(ctx, {{"name", "projects/p1/locations/us-east1-b/operations/op1"}}));
  TQ_ASSERT_OK(gke->GetServerConfig(ctx, "p1", "us-east1-b"));
  namespace gc = ::tq::gcp::container;
  const ::tq::gcp::Service& svc = gke->Client();
  const std::string parent = "projects/p1/locations/us-east1";
  const std::string cluster = parent + "/clusters/c1";
  fake->AddGkeLocation("p1", "us-east1", {"us-east1-b", "us-east1-c"});
  TQ_ASSERT_OK(gc::ListLocations(svc, ctx, "p1"));
  TQ_ASSERT_OK(gc::CreateCluster(svc, ctx, parent,
                                 {{"name", "c1"},
                                  {"initialClusterVersion", "1.30"},
                                  {"nodePools", {{{"name", "default"}, {"initialNodeCount", 1}}}},
                                  {"masterAuthorizedNetworksConfig", {{"enabled", true}}}}));
  TQ_ASSERT_OK(gc::ListOperations(svc, ctx, parent));
  TQ_ASSERT_OK_AND_ASSIGN(auto got, gc::GetCluster(svc, ctx, cluster));
  TQ_ASSERT_OK(gc::SetResourceLabels(svc, ctx, cluster, {{"tessary-cluster", "c1"}},
                                     got["labelFingerprint"]));
  TQ_ASSERT_OK(gc::UpdateCluster(svc, ctx, cluster, {{"desiredMasterVersion", "1.31"}}));
  TQ_ASSERT_OK(gc::CreateNodePool(svc, ctx, cluster, {{"name", "gpu"}, {"initialNodeCount", 1}}));
  TQ_ASSERT_OK(gc::UpdateNodePool(svc, ctx, cluster + "/nodePools/gpu",
                                  {{"nodeVersion", "1.31"}, {"imageType", "COS_CONTAINERD"}}));
  TQ_ASSERT_OK(gc::DeleteNodePool(svc, ctx, cluster + "/nodePools/gpu"));
  TQ_ASSERT_OK(gc::DeleteCluster(svc, ctx, cluster));
  fake->AddComputeResource("projects/p1/global/firewalls", {{"name", "fw-get"}});
  TQ_ASSERT_OK_AND_ASSIGN(
      auto compute_svc, ::tq::gcp::Service::New(ctx, ::tq::gcp::kCompute, Options("compute/v1/")));
  TQ_ASSERT_OK(::tq::gcp::compute::GetFirewall(compute_svc, ctx, "p1", "fw-get"));

  std::set<std::string> seen;
  for (const auto& r : fake->Requests()) {
    SCOPED_TRACE(r.method + " " + r.path);
    std::vector<std::string> candidates;
    for (const auto& [id, m] : table["methods"].items()) {
      if (m["http_method"] == r.method && std::regex_match(r.path, PathPattern(m))) {
        candidates.push_back(id);
      }
    }
    ASSERT_FALSE(candidates.empty()) << "no generated method has this path";
    for (const std::string& id : candidates) seen.insert(id);
    const JsonDoc& m = table["methods"][candidates.front()];
    std::set<std::string> allowed_params;
    for (std::string p : m["query_params"]) {
      std::replace(p.begin(), p.end(), '_', '.');  // apitools spells "options.x" "options_x"
      allowed_params.insert(p);
    }
    for (const auto& [name, value] : r.params) {
      if (name == "alt") continue;
      EXPECT_TRUE(allowed_params.count(name)) << "query parameter " << name;
    }
    if (m["body_fields"].is_null()) {
      EXPECT_TRUE(r.body.empty()) << r.body;
      continue;
    }
    JsonDoc body = JsonDoc::parse(r.body);
    std::set<std::string> fields(m["body_fields"].begin(), m["body_fields"].end());
    for (const auto& [k, v] : body.items()) EXPECT_TRUE(fields.count(k)) << "body field " << k;
    for (const Nested& n : kNested) {
      if (candidates.front() != n.method || !body.contains(JsonDoc::json_pointer(n.pointer)))
        continue;
      const JsonDoc& part = body.at(JsonDoc::json_pointer(n.pointer));
      for (const auto& [k, v] : part.items()) {
        EXPECT_TRUE(table["messages"][n.message].contains(k)) << n.message << " field " << k;
      }
    }
    for (const EnumField& e : kEnums) {
      if (candidates.front() != e.method) continue;
      const JsonDoc& values = table["messages"][e.message][e.field]["enum"];
      EXPECT_NE(std::find(values.begin(), values.end(), body.at(JsonDoc::json_pointer(e.pointer))),
                values.end())
          << e.pointer;
    }
  }
  // Every method of the table was sent at least once.
  for (const auto& [id, m] : table["methods"].items()) {
    EXPECT_TRUE(seen.count(id)) << id << " was never sent";
    (void)m;
  }
}

}  // namespace
}  // namespace tq::utils::cloud::gcp
