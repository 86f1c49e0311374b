// What the Azure fake does for virtual networks beyond the generic store:
// a network's subnets are its child resources and the subnets listed in
// its record at once (a PUT of the network replaces them, as Azure does),
// and peerings connect only when both halves exist.
#include <fmt/format.h>

#include <algorithm>

#include "testing/azure_fakes.h"

namespace tq::testing {
namespace {

using Json = nlohmann::json;

// Azure treats resource ids and names as case-insensitive, so both are folded to lower case before
// they are compared or used as keys in gateways_.
std::string NetLower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Gives "" when a level on the way to the id is absent or not an object. Callers read "" as "names
// no remote network".
std::string RemoteId(const Json& peering) {
  if (!peering.contains("properties") || !peering["properties"].is_object()) return "";
  const Json& p = peering["properties"];
  if (!p.contains("remoteVirtualNetwork") || !p["remoteVirtualNetwork"].is_object()) return "";
  return p["remoteVirtualNetwork"].value("id", "");
}

Answer Refuse(int status, const std::string& code, const std::string& message) {
  return Answer::Json(status, Json{{"error", {{"code", code}, {"message", message}}}}.dump());
}

}  // namespace

// Records the id and creates no resource. The peering hook looks here when a PUT sets
// useRemoteGateways.
void AzureFake::AddVirtualNetworkGateway(const std::string& vnet_id) {
  std::lock_guard l(mu_);
  gateways_.insert(NetLower(vnet_id));
}

// Hooks are keyed by lower-case resource type. The first function of a pair may answer a request
// itself or return nullopt to let it go on; the second edits the stored record and its relatives.
void AzureFake::AddNetworkHooks() {
  const std::string kNet = "microsoft.network/virtualnetworks";
  // The network's record lists its child subnets as they are now.
  auto mirror = [](ArmStore& store, const std::string& net_id) {
    Json* net = store.Find(net_id);
    // A missing network is left alone, so a subnet written without its parent does no harm here.
    if (net == nullptr) return;
    Json subnets = Json::array();
    for (Json* child : store.Children(net_id, "subnets")) subnets.push_back(*child);
    (*net)["properties"]["subnets"] = subnets;
  };
  // Lower-casing keeps the length, so a position found in the folded copy also fits the original,
  // whose case is kept. With child "subnets", ".../virtualNetworks/a/subnets/b" becomes
  // ".../virtualNetworks/a". The child name must be passed in lower case.
  auto net_of = [](const std::string& id, const char* child) {
    return id.substr(0, NetLower(id).rfind(std::string("/") + child + "/"));
  };
  // A PUT's subnets become the network's children; children it no longer
  // lists go.
  hooks_[kNet] = ArmHooks{
      [mirror](ArmCall& call, ArmStore& store) -> std::optional<Answer> {
        // Rebuilt on read, so changes made through a subnet's own path since the network was last
        // written show up.
        if (call.request.method == "GET") mirror(store, call.id);
        return std::nullopt;
      },
      [](const ArmCall& call, Json& stored, ArmStore& store) {
        Json& props = stored["properties"];
        // An absent or malformed list counts as an empty one, so such a PUT drops every subnet.
        Json listed = props.contains("subnets") && props["subnets"].is_array() ? props["subnets"]
                                                                               : Json::array();
        std::set<std::string> keep;
        Json mirrored = Json::array();
        for (const Json& sub : listed) {
          std::string name = sub.value("name", "");
          // Without a name no child id can be formed, so the entry is left out of both the
          // children and the record.
          if (name.empty()) continue;
          keep.insert(NetLower(name));
          Json child = {{"id", call.id + "/subnets/" + name},
                        {"name", name},
                        {"type", "Microsoft.Network/virtualNetworks/subnets"},
                        {"properties", sub.value("properties", Json::object())}};
          child["properties"]["provisioningState"] = "Succeeded";
          store.Put(child);
          mirrored.push_back(child);
        }
        // Ids are collected before anything is removed, so no record goes while pointers from
        // Children are still being read. If the network had a and b and the PUT lists B and c,
        // keep is {b, c} and only a is collected.
        std::vector<std::string> gone;
        for (Json* child : store.Children(call.id, "subnets")) {
          if (!keep.count(NetLower(child->value("name", "")))) gone.push_back(child->value("id", ""));
        }
        for (const auto& id : gone) store.Remove(id);
        props["subnets"] = mirrored;
      }};
  hooks_[kNet + "/subnets"] = ArmHooks{
      nullptr, [mirror, net_of](const ArmCall& call, Json&, ArmStore& store) {
        mirror(store, net_of(call.id, "subnets"));
      }};

  // A half is "Initiated" until the remote network peers back, then both
  // are "Connected"; deleting one leaves the other "Disconnected".
  hooks_[kNet + "/virtualnetworkpeerings"] = ArmHooks{
      [this, net_of](ArmCall& call, ArmStore& store) -> std::optional<Answer> {
        const std::string local = net_of(call.id, "virtualnetworkpeerings");
        if (call.request.method == "DELETE") {
          // The half has to be read before the delete goes on, since its record is what names the
          // remote network.
          if (Json* half = store.Find(call.id); half != nullptr) {
            if (!RemoteId(*half).empty()) {
              for (Json* back : store.Children(RemoteId(*half), "virtualNetworkPeerings")) {
                // The remote network may be peered with others too; only a half that points back
                // here changes.
                if (NetLower(RemoteId(*back)) == NetLower(local)) {
                  (*back)["properties"]["peeringState"] = "Disconnected";
                }
              }
            }
          }
          return std::nullopt;
        }
        if (call.request.method != "PUT" || !call.body.is_object()) return std::nullopt;
        std::string remote = RemoteId(call.body);
        if (remote.empty()) {
          return Refuse(400, "InvalidRequestFormat",
                        "Cannot parse the request: remoteVirtualNetwork.id is required.");
        }
        if (store.Find(remote) == nullptr) {
          return Refuse(404, "ReferencedResourceNotProvisioned",
                        fmt::format("Cannot proceed with operation because resource {} used by "
                                    "resource {} is not in Succeeded state.",
                                    remote, call.id));
        }
        // A non-empty remote proves that "properties" is an object, which matters because indexing
        // a const Json with a missing key is undefined.
        const Json& props = call.body["properties"];
        if (props.value("useRemoteGateways", false) && !gateways_.count(NetLower(remote))) {
          return Refuse(400, "RemoteVnetHasNoGateways",
                        fmt::format("Peering {} cannot have UseRemoteGateway flag set to true "
                                    "because remote virtual network {} referenced by the peering "
                                    "does not have any gateways.",
                                    call.id, remote));
        }
        return std::nullopt;
      },
      [net_of](const ArmCall& call, Json& stored, ArmStore& store) {
        const std::string local = net_of(call.id, "virtualnetworkpeerings");
        // Each write starts again from "Initiated" and is raised in the loop below. When A peers
        // with B first, B has no half and A's stays "Initiated"; when B then peers with A, A's
        // half is found and both become "Connected".
        stored["properties"]["peeringState"] = "Initiated";
        for (Json* back : store.Children(RemoteId(stored), "virtualNetworkPeerings")) {
          if (NetLower(RemoteId(*back)) == NetLower(local)) {
            (*back)["properties"]["peeringState"] = "Connected";
            stored["properties"]["peeringState"] = "Connected";
          }
        }
      }};
}

}  // namespace tq::testing
