// Every Compute request the GCP network provider sends, while it builds a
// private network with gateways in all three address modes, peers it with
// a network of another project and tears it down, checked against what
// gcloud's generated clients say of the API (lib/gcp/testdata/methods.json):
// method and path template, query parameter names, and the field names and
// enum values of the body and of its nested messages.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks_test.h"
#include "testing/gcp_fixture.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {
namespace {

// A missing file reads as empty text, which then fails in the parse instead of passing as an empty
// table.
Json LoadMethods() {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/lib/gcp/testdata/methods.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

// The method's path template as a pattern below "/compute/v1/".
std::regex PathOf(const Json& m) {
  // The flat path is preferred when a method has one. As an example,
  // projects/{project}/global/networks becomes ^/compute/v1/projects/[^/]+/global/networks$.
  std::string tpl = m.contains("flat_path") ? m["flat_path"] : m["relative_path"];
  // Accepts both {name} and {+name}.
  static const std::regex param(R"(\{\+?[A-Za-z_]+\})");
  std::string out = "^/compute/v1/";
  size_t last = 0;
  for (std::sregex_iterator it(tpl.begin(), tpl.end(), param), end; it != end; ++it) {
    out += tpl.substr(last, static_cast<size_t>(it->position()) - last);
    // A parameter stands for exactly one path segment, so a list path cannot match the path of a
    // single item below it.
    out += "[^/]+";
    last = static_cast<size_t>(it->position() + it->length());
  }
  return std::regex(out + tpl.substr(last) + "$");
}

// The message each request body (or part of it) must fit.
const std::map<std::string, std::map<std::string, std::string>> kBodies = {
    {"compute.networks.insert", {{"", "Network"}, {"/routingConfig", "NetworkRoutingConfig"}}},
    {"compute.subnetworks.insert",
     {{"", "Subnetwork"}, {"/secondaryIpRanges/0", "SubnetworkSecondaryRange"}}},
    {"compute.addresses.insert", {{"", "Address"}}},
    {"compute.routers.insert",
     {{"", "Router"}, {"/nats/0", "RouterNat"}, {"/nats/0/logConfig", "RouterNatLogConfig"}}},
    {"compute.networks.addPeering",
     {{"", "NetworksAddPeeringRequest"}, {"/networkPeering", "NetworkPeering"}}},
    {"compute.networks.removePeering", {{"", "NetworksRemovePeeringRequest"}}},
};

// Checks one level only: nested objects are covered by their own pointers in kBodies. The
// assertions leave just this function, so the caller goes on to the next part.
void CheckFits(const Json& part, const Json& message, const std::string& where) {
  ASSERT_TRUE(part.is_object()) << where;
  for (const auto& [key, value] : part.items()) {
    ASSERT_TRUE(message.contains(key)) << where << ": no field " << key;
    const Json& field = message[key];
    if (!field.contains("enum")) continue;
    // A single value is wrapped in an array so that lists of enum values and plain ones go through
    // the same loop.
    for (const Json& v : value.is_array() ? value : Json::array({value})) {
      EXPECT_NE(std::find(field["enum"].begin(), field["enum"].end(), v), field["enum"].end())
          << where << ": " << key << " = " << v;
    }
  }
}

class GcpWireTest : public testing::gcp::GcpFakeTest {};

// Works in two halves: first it drives the provider through its life cycle against the fake, then
// it goes through the requests the fake recorded. A provider call that sends nothing new adds
// nothing to the check.
TEST_F(GcpWireTest, EveryRequestOfTheProviderIsOneTheApiDescribes) {
  clusternetwork::RegisterNetworkProvidersForTest();
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  // Gives each project its own credentials, with a fixed token, so no real sign-in takes place.
  auto creds = [&](const std::string& project) {
    gcputil::Credentials c;
    c.Project = project;
    c.AuthOptions = Options("compute/v1/");
    c.TokenSource = ::tq::gcp::StaticTokenSource({"tok", "Bearer", {}});
    return c;
  };
  auto network = [](const std::string& name, const std::string& node) {
    networking::ClusterNetwork n;
    n.SetName(name);
    n.SetNamespace("ws-w");
    n.spec.cloud_resource_name = name;
    n.spec.stage = "dev";
    n.spec.location = "europe-west2";
    n.spec.ipv4.cidr_blocks = {
        {"node", node, 0}, {"pod", "10.100.0.0/16", 0}, {"service", "10.200.0.0/20", 0}};
    // Called before the network is made private, so it adds the subnet but no default gateway. The
    // gateways are then exactly the three added below, one for each address mode.
    NewNetworkSpecManager()->SetInitialNetworkSpec(n, {});
    n.spec.private_.emplace().enabled = true;
    for (const auto& [region, mode] : std::vector<std::pair<std::string, std::string>>{
             {"europe-west1", "allocate"}, {"europe-west2", "static"}, {"europe-west3", "auto"}}) {
      networking::ClusterNetworkGateway gw;
      gw.associate.location = region;
      gw.ipv4.mode = mode;
      // Static mode is the one that is given an address here; the other two are left without.
      if (mode == "static") gw.ipv4.addresses = {"https://x/addresses/a1"};
      n.spec.private_->gateways.push_back(gw);
    }
    // Registered up front for the conditions the provider reports on during the run.
    observe::Status(n).RegisterConditions({{"NetworkAvailable"},
                                           {"SubnetsAvailable"},
                                           {"ConnectivityEstablished"},
                                           {"PeeringEstablished"}});
    return n;
  };
  // Repeats a step while it asks to be requeued, for at most 12 passes, and stops at the first
  // empty result. The teardown needs this, since each kind of resource it deletes can cost another
  // pass.
  auto run = [&](const std::function<Result<ReconcileResult>()>& step) {
    for (int i = 0; i < 12; ++i) {
      auto r = step();
      ASSERT_TRUE(r.ok()) << r.error().Text();
      if (r->IsZero()) return;
    }
  };
  auto src = network("src", "10.0.0.0/16");
  auto dst = network("dst", "10.1.0.0/16");
  std::vector<std::unique_ptr<clusternetwork::Provider>> providers;
  // Both networks are built completely before the peering, with src in project p1 and dst in p2,
  // so the peering really crosses projects.
  for (auto* n : {&src, &dst}) {
    auto p = clusternetwork::GetNetworkFabricProvider(
        "gcp", *n, {clusternetwork::WithCloudSession(creds(n == &src ? "p1" : "p2"))});
    ASSERT_TRUE(p.ok()) << p.error().Text();
    run([&] { return (*p)->EnsureNetwork(ctx); });
    run([&] { return (*p)->EnsureSubnets(ctx); });
    run([&] { return (*p)->EnsureConnectivity(ctx); });
    providers.push_back(std::move(*p));
  }
  networking::Peering peer;
  peer.SetName("p");
  peer.SetNamespace("ws-w");
  peer.spec.connection.type = "peering";
  peer.spec.connection.peering.emplace().enable_auto_approval = true;
  observe::Status(peer).RegisterConditions({{"PeeringEstablished"}});
  auto& p = *providers[0];
  // The far side comes with its own credentials, because dst belongs to the other project.
  run([&] { return p.EnsureNetworkPeering(ctx, {&peer, &dst, creds("p2")}); });
  run([&] { return p.EnsureNetworkPeeringDeleted(ctx, {&peer, &dst, creds("p2")}); });
  // Takes away the last gateway, the auto one in europe-west3. The other two remain for Delete to
  // tear down.
  src.spec.private_->gateways.pop_back();  // the router and address syncs delete
  run([&] { return p.EnsureConnectivity(ctx); });
  run([&] { return p.Delete(ctx); });

  // From here on nothing is sent; the recorded requests are matched against the table.
  const Json table = LoadMethods();
  std::set<std::string> seen;
  for (const auto& r : fake->Requests()) {
    if (!r.path.starts_with("/compute/v1/")) continue;
    std::string found;
    for (const auto& [name, m] : table["methods"].items()) {
      // The HTTP method has to agree as well as the path, since insert and list, or get and
      // delete, share a path.
      if (name.starts_with("compute.") && m["http_method"] == r.method &&
          std::regex_match(r.path, PathOf(m))) {
        found = name;
      }
    }
    // A request that fits no described method ends the test, as there would be no parameters or
    // messages to compare it with.
    ASSERT_FALSE(found.empty()) << r.method << " " << r.path;
    seen.insert(found);
    const Json& m = table["methods"][found];
    for (const auto& [key, value] : r.params) {
      if (key == "alt") continue;  // a parameter of every method
      EXPECT_NE(std::find(m["query_params"].begin(), m["query_params"].end(), key),
                m["query_params"].end())
          << found << ": query " << key;
    }
    auto body = kBodies.find(found);
    // A method without an entry in kBodies must send no body. A new call that does send one
    // therefore fails here until its messages are listed.
    if (body == kBodies.end()) {
      EXPECT_TRUE(r.body.empty()) << found;
      continue;
    }
    Json doc = Json::parse(r.body);
    for (const auto& [pointer, message] : body->second) {
      // An empty pointer means the whole body, while /nats/0 means the first entry of nats.
      Json::json_pointer ptr(pointer);
      // Nested parts are optional; a request that leaves one out is still checked on the rest.
      if (!doc.contains(ptr)) continue;
      CheckFits(doc[ptr], table["messages"]["compute." + message], found + pointer);
    }
  }
  // Guards against a hollow pass: each method with a listed body must really have been sent at
  // least once.
  for (const auto& [name, parts] : kBodies) EXPECT_TRUE(seen.count(name)) << name;
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
