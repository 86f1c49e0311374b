// Every wrapper's request against the Azure SDK's build_*_request output
// (Debian's python3-azure): the committed table is regenerated when the SDK
// is installed and must match; each row's call is then sent to a recording
// server and its method, path, query and body compared.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "lib/os/env.h"
#include "lib/os/process.h"
#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/azureclient/network/network.h"
#include "pkg/utils/azureclient/services.h"
#include "testing/fake_server.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::utils::azureclient {
namespace {

using JsonDoc = nlohmann::json;
using testing::Answer;
using testing::RecordedRequest;

// An absolute path, so that an interpreter found earlier on PATH, such as one in a virtual
// environment, is not used in place of the system one that Debian's packages install into.
constexpr char kPython[] = "/usr/bin/python3";

// Built from the source directory that the build passes in as a macro, so the tests find their
// data whatever the working directory is.
std::string Testdata(const char* name) {
  return std::string(TQ_SOURCE_DIR) + "/pkg/utils/azureclient/testdata/" + name;
}

// Probes by importing one SDK module in a child process. An interpreter that cannot be started and
// an import that fails both give false, so a machine without Python is treated like one without
// the SDK.
bool HaveSdk() {
  os::Command c;
  c.argv = {kPython, "-c", "import azure.mgmt.authorization"};
  // Captured so that a failed import does not print its traceback into the test log.
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  return r && r->Success();
}

// A missing or unreadable file leaves the text empty, and parsing empty text throws. The tests
// then fail loudly instead of looping over zero rows and passing.
JsonDoc Committed() {
  std::ifstream in(Testdata("requests.json"));
  std::stringstream s;
  s << in.rdbuf();
  return JsonDoc::parse(s.str());
}

using Send = std::function<void(const Context&, AuthorizerPtr)>;

// Maps each row name of the committed table to the wrapper call that should produce that row's
// request. The lambdas capture by value because they run after this function has returned. Keys
// must be unique: a map built from an initializer list keeps one entry per key and drops a
// repeated one without notice.
std::map<std::string, Send> Calls() {
  // These values end up in the paths, queries and bodies that are compared, so they have to equal
  // the ones behind the committed table. Changing one here means changing the generator and the
  // table too.
  const std::string S = "sub-1", G = "rg-1", scope = "/subscriptions/sub-1/resourceGroups/rg-1";
  const std::string def =
      "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/def-1";
  // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an object,
  // and other lists become arrays. So {"a/read"} is an array of one string, and the extra braces
  // around the permissions make an array of one object. The empty notActions needs
  // JsonDoc::array(), since empty braces would not give an array.
  JsonDoc def_body = {
      {"properties",
       {{"roleName", "tq-role"},
        {"description", "d [tessary-owner=CloudAccessConfig/ws-a/dev]"},
        {"type", "CustomRole"},
        {"permissions", {{{"actions", {"a/read"}}, {"notActions", JsonDoc::array()}}}},
        {"assignableScopes", {"/subscriptions/sub-1"}}}}};
  JsonDoc loc = {{"location", "westeurope"}};
  // These helpers build a new client for each call, so no client state carries over from one row
  // to the next. The temporary client lives until the end of the full expression, which covers the
  // whole call made through it.
  auto ra = [S](AuthorizerPtr a) { return authorization::NewRoleAssignmentsClient(S, a); };
  auto rd = [S](AuthorizerPtr a) { return authorization::NewRoleDefinitionsClient(S, a); };
  // Results are cast to void on purpose: the canned answers are not realistic, and only the
  // recorded request is judged. A call that fails before sending anything still shows up, as a
  // request count of zero. Empty filters and parent paths are passed on purpose too, to pin down
  // how the wrappers send an absent value.
  return {
      {"role assignments list for scope",
       [=](auto& c, auto a) { (void)ra(a)->ListForScope(c, scope, "principalId eq 'p-1'"); }},
      {"role assignments list", [=](auto& c, auto a) { (void)ra(a)->ListComplete(c, ""); }},
      {"role assignments list for resource group",
       [=](auto& c, auto a) { (void)ra(a)->ListForResourceGroup(c, G, "principalId eq 'p-1'"); }},
      {"role assignments list for resource",
       [=](auto& c, auto a) {
         (void)ra(a)->ListForResource(c, G, "Microsoft.Network", "", "virtualNetworks", "net-1",
                                      "atScope()");
       }},
      {"role assignments create",
       [=](auto& c, auto a) { (void)ra(a)->Create(c, scope, "ra-1", def, "p-1"); }},
      {"role assignments delete", [=](auto& c, auto a) { (void)ra(a)->Delete(c, scope, "ra-1"); }},
      {"role assignments delete by id",
       [=](auto& c, auto a) {
         (void)ra(a)->DeleteByID(c,
                                 scope + "/providers/Microsoft.Authorization/roleAssignments/ra-1");
       }},
      {"role definitions list",
       [=](auto& c, auto a) {
         (void)rd(a)->List(c, "/subscriptions/sub-1",
                           "roleName eq '" + ODataQuote("O'Brien") + "'");
       }},
      {"role definitions create or update",
       [=](auto& c, auto a) {
         (void)rd(a)->CreateOrUpdate(c, "/subscriptions/sub-1", "def-1", def_body);
       }},
      {"role definitions delete",
       [=](auto& c, auto a) { (void)rd(a)->Delete(c, "/subscriptions/sub-1", "def-1"); }},
      {"identities create or update",
       [=](auto& c, auto a) {
         // The body as the pod identity step sends it, with the owner tag.
         JsonDoc tagged = loc;
         // The captured loc is const inside the lambda and shared with other rows, hence the copy.
         // The two string pairs become one object with two tag keys.
         tagged["tags"] = {{"tessary-managed", "true"},
                           {"tessary-owner", "CloudAccessConfig/ws-a/dev"}};
         (void)NewUserAssignedIdentitiesClient(S, a)->CreateOrUpdate(c, G, "id-1", tagged);
       }},
      {"identities get",
       [=](auto& c, auto a) { (void)NewUserAssignedIdentitiesClient(S, a)->Get(c, G, "id-1"); }},
      {"identities delete",
       [=](auto& c, auto a) { (void)NewUserAssignedIdentitiesClient(S, a)->Delete(c, G, "id-1"); }},
      {"managed clusters get",
       [=](auto& c, auto a) { (void)NewManagedClusterClient(S, a)->Get(c, G, "aks-1"); }},
      {"managed clusters list",
       [=](auto& c, auto a) { (void)NewManagedClusterClient(S, a)->List(c); }},
      {"managed clusters create or update",
       [=](auto& c, auto a) {
         (void)NewManagedClusterClient(S, a)->CreateOrUpdate(c, G, "aks-1", loc);
       }},
      {"managed clusters delete",
       [=](auto& c, auto a) { (void)NewManagedClusterClient(S, a)->Delete(c, G, "aks-1"); }},
      {"managed clusters admin credentials",
       [=](auto& c, auto a) {
         (void)NewManagedClusterClient(S, a)->ListClusterAdminCredentials(
             c, G, "aks-1", "aks-1.hcp.westeurope.azmk8s.io");
       }},
      {"agent pools get",
       [=](auto& c, auto a) { (void)NewAgentPoolsClient(S, a)->Get(c, G, "aks-1", "pool1"); }},
      {"agent pools create or update",
       [=](auto& c, auto a) {
         (void)NewAgentPoolsClient(S, a)->CreateOrUpdate(c, G, "aks-1", "pool1",
                                                         JsonDoc{{"properties", {{"count", 3}}}});
       }},
      {"agent pools delete",
       [=](auto& c, auto a) { (void)NewAgentPoolsClient(S, a)->Delete(c, G, "aks-1", "pool1"); }},
      {"resource groups create or update",
       [=](auto& c, auto a) { (void)NewGroupsClient(S, a)->CreateOrUpdate(c, G, loc); }},
      {"resource groups get", [=](auto& c, auto a) { (void)NewGroupsClient(S, a)->Get(c, G); }},
      {"resource groups delete",
       [=](auto& c, auto a) {
         (void)NewGroupsClient(S, a)->Delete(
             c, G, "Microsoft.Compute/virtualMachines,Microsoft.Compute/virtualMachineScaleSets");
       }},
      {"resource groups delete without force",
       [=](auto& c, auto a) { (void)NewGroupsClient(S, a)->Delete(c, G, ""); }},
      {"resource group resources list",
       [=](auto& c, auto a) { (void)NewGroupsClient(S, a)->ListResources(c, G); }},
      {"providers get",
       [=](auto& c, auto a) {
         (void)NewProvidersClient(S, a)->Get(c, "Microsoft.ContainerService",
                                             "resourceTypes/aliases");
       }},
      {"providers register",
       [=](auto& c, auto a) {
         (void)NewProvidersClient(S, a)->Register(c, "Microsoft.ContainerService");
       }},
      {"features get",
       [=](auto& c, auto a) {
         (void)NewFeaturesClient(S, a)->Get(c, "Microsoft.ContainerService", "PodIdentityPreview");
       }},
      {"features register",
       [=](auto& c, auto a) {
         (void)NewFeaturesClient(S, a)->Register(c, "Microsoft.ContainerService",
                                                 "PodIdentityPreview");
       }},
      {"features unregister",
       [=](auto& c, auto a) {
         (void)NewFeaturesClient(S, a)->Unregister(c, "Microsoft.ContainerService",
                                                   "PodIdentityPreview");
       }},
      {"subscriptions list", [=](auto& c, auto a) { (void)ListSubscriptions(c, a); }},
      {"subscription locations list", [=](auto& c, auto a) { (void)ListLocations(c, S, a); }},
      {"resource skus list",
       [=](auto& c, auto a) {
         (void)NewResourceSkusClient(S, a)->ListWithFilter(c, "location eq 'westeurope'");
       }},
      {"public ip create or update",
       [=](auto& c, auto a) {
         (void)network::NewPublicIPAddressesClient(S, a)->CreateOrUpdate(
             c, G, "ip-1",
             JsonDoc{{"location", "westeurope"},
                     {"sku", {{"name", "Standard"}}},
                     {"properties", {{"publicIPAllocationMethod", "Static"}}}});
       }},
      {"public ip delete",
       [=](auto& c, auto a) {
         (void)network::NewPublicIPAddressesClient(S, a)->Delete(c, G, "ip-1");
       }},
      {"public ip get",
       [=](auto& c, auto a) {
         (void)network::NewPublicIPAddressesClient(S, a)->Get(c, G, "ip-1", "dnsSettings");
       }},
      {"subnets create or update",
       [=](auto& c, auto a) {
         (void)network::NewSubnetsClient(S, a)->CreateOrUpdateAndWait(
             c, G, "net-1", "aks-nodes",
             JsonDoc{{"properties", {{"addressPrefix", "10.0.0.0/22"}}}});
       }},
      {"subnets delete",
       [=](auto& c, auto a) {
         (void)network::NewSubnetsClient(S, a)->DeleteAndWait(c, G, "net-1", "aks-nodes");
       }},
      {"subnets get",
       [=](auto& c, auto a) {
         (void)network::NewSubnetsClient(S, a)->Get(c, G, "net-1", "aks-nodes", "");
       }},
      {"virtual networks create or update",
       [=](auto& c, auto a) {
         (void)network::NewVirtualNetworksClient(S, a)->CreateOrUpdateAndWait(
             c, G, "net-1",
             JsonDoc{{"location", "westeurope"},
                     {"properties",
                      {{"addressSpace", {{"addressPrefixes", {"10.0.0.0/16"}}}},
                       {"enableDdosProtection", false},
                       {"enableVmProtection", false}}}});
       }},
      {"virtual networks delete",
       [=](auto& c, auto a) {
         (void)network::NewVirtualNetworksClient(S, a)->DeleteAndWait(c, G, "net-1");
       }},
      {"virtual networks get",
       [=](auto& c, auto a) {
         (void)network::NewVirtualNetworksClient(S, a)->Get(c, G, "net-1", "");
       }},
      {"peerings create or update",
       [=](auto& c, auto a) {
         (void)network::NewVirtualNetworkPeeringsClient(S, a)->CreateOrUpdateAndWait(
             c, G, "net-1", "peer-1",
             JsonDoc{{"properties",
                      {{"allowVirtualNetworkAccess", true},
                       {"remoteVirtualNetwork",
                        {{"id",
                          "/subscriptions/sub-1/resourceGroups/rg-2/providers/Microsoft.Network/"
                          "virtualNetworks/net-2"}}}}}});
       }},
      {"peerings delete",
       [=](auto& c, auto a) {
         (void)network::NewVirtualNetworkPeeringsClient(S, a)->DeleteAndWait(c, G, "net-1",
                                                                             "peer-1");
       }},
      {"peerings get",
       [=](auto& c, auto a) {
         (void)network::NewVirtualNetworkPeeringsClient(S, a)->Get(c, G, "net-1", "peer-1");
       }},
      {"peerings list",
       [=](auto& c, auto a) {
         (void)network::NewVirtualNetworkPeeringsClient(S, a)->ListAll(c, G, "net-1");
       }},
  };
}

// Removes one slash at a time until no pair is left: "/a///b" becomes "/a//b" and then "/a/b".
// Each pass shortens the string, so the loop ends. Only the recorded path goes through this, so
// paths in the table must already have single slashes.
std::string Collapse(std::string p) {
  for (size_t at; (at = p.find("//")) != std::string::npos;) p.erase(at, 1);
  return p;
}

// Skipping rather than failing keeps the suite usable without the SDK; the comparison test below
// needs just the committed table and runs either way.
TEST(AzureSdkOracle, TableIsCurrent) {
  if (!HaveSdk()) GTEST_SKIP() << "python3-azure is not installed";
  os::Command c;
  // The generator writes the table as JSON to standard output and leaves the committed file alone;
  // updating that file is a separate, deliberate step.
  c.argv = {kPython, Testdata("gen_requests.py")};
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  // This has to be an ASSERT, because the next statement reads r->out. The message is the script's
  // stderr when it ran and failed, or the launch error when it never ran.
  ASSERT_TRUE(r && r->Success()) << (r ? r->err : r.error().Text());
  // Parsed documents are compared, not text, so whitespace and the order of object keys do not
  // matter, while the order of rows in an array does.
  EXPECT_EQ(JsonDoc::parse(r->out), Committed()) << "regenerate testdata/requests.json";
}

// Points the wrappers at a local TLS server through the environment settings and the default
// transport, then replays the calls row by row. The setup has to be complete before the first
// call, because each client is built, and its endpoint chosen, inside the call.
TEST(AzureSdkOracle, EveryRequestMatchesTheSdk) {
  testing::FakeServer::Options o;
  o.tls = true;
  TQ_ASSERT_OK_AND_ASSIGN(auto server, testing::FakeServer::Start(o));
  server->SetFallback([](const RecordedRequest& r) {
    // Network writes are waited for: answer them finished.
    if (r.path.find("/Microsoft.Network/") != std::string::npos) {
      // A write whose answer was still in progress would be polled, and those extra requests would
      // break the check for exactly one request per row. GET and DELETE calls on network resources
      // receive the same answer.
      return Answer::Json(200, R"({"properties":{"provisioningState":"Succeeded"}})");
    }
    // The empty object has no values and no link to a next page, so listing calls stop after their
    // first request. PUT gets 201, as for a newly created resource.
    return Answer::Json(r.method == "PUT" ? 201 : 200, "{}");
  });
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create());
  // Describes a custom cloud whose endpoints are both the fake server. The trailing slash follows
  // the form of Azure's own endpoint URLs.
  TQ_ASSERT_OK_AND_ASSIGN(
      std::string env_file,
      dir.Write("env.json", JsonDoc{{"resourceManagerEndpoint", server->Url() + "/"},
                                    {"activeDirectoryEndpoint", server->Url() + "/"}}
                                .dump()));
  // This name makes the environment load from the file set on the next line. If it did not load,
  // NewArmClient would fall back to the public cloud's endpoint and the server would record
  // nothing.
  TQ_ASSERT_OK(os::Setenv("AZURE_ENVIRONMENT", "AZURESTACKCLOUD"));
  TQ_ASSERT_OK(os::Setenv("AZURE_ENVIRONMENT_FILEPATH", env_file));
  http::ClientOptions co;
  // The server's certificate comes from its own test CA, so the client must be given that CA for
  // the TLS handshake to succeed.
  co.extra_ca_pem = server->Certificates().ca_pem;
  ::tq::azure::SetDefaultTransport(std::make_shared<const http::Client>(co));
  auto calls = Calls();
  // A fixed token, so authorizing needs no token request that could be counted among a row's
  // requests.
  auto auth = ::tq::azure::NewBearerAuthorizer("t");
  // The table drives the loop. A row with no call under the same name stops the test, so a new row
  // needs a matching entry in Calls().
  for (const JsonDoc& row : Committed()) {
    std::string name = row["name"];
    auto it = calls.find(name);
    ASSERT_NE(it, calls.end()) << "no call for " << name;
    // Clearing just before sending makes the recorded list belong to this row alone; the count
    // below relies on it.
    server->ClearRequests();
    it->second(Background(), auth);
    auto reqs = server->Requests();
    // Exactly one request: a retry, a poll or a second page fails here, as does a call that sent
    // nothing. It also guards the reqs[0] access that follows.
    ASSERT_EQ(reqs.size(), 1u) << name;
    const RecordedRequest& r = reqs[0];
    EXPECT_EQ(r.method, row["method"]) << name;
    EXPECT_EQ(Collapse(r.path), row["path"]) << name;
    // Starts as an object because a default JsonDoc is null; a call without parameters then
    // compares as {} and not as null.
    JsonDoc query = JsonDoc::object();
    for (const auto& [k, v] : r.params) query[k] = v;
    EXPECT_EQ(query, row["query"]) << name;
    // No body is compared as null, which is what such a row must hold. With exceptions turned off,
    // a malformed body becomes a discarded value that equals nothing, so it is reported as a
    // mismatch under the row's name.
    JsonDoc body = r.body.empty() ? JsonDoc(nullptr) : JsonDoc::parse(r.body, nullptr, false);
    EXPECT_EQ(body, row["body"]) << name;
  }
  ::tq::azure::SetDefaultTransport(nullptr);
  (void)os::Unsetenv("AZURE_ENVIRONMENT");
  (void)os::Unsetenv("AZURE_ENVIRONMENT_FILEPATH");
}

}  // namespace
}  // namespace tq::utils::azureclient
