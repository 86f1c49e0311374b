// FirewallRules: the cloud-neutral firewall rules of one cluster network.
// A bare kind: registered for decoding, with no list kind and no status
// block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::apis::networking::v2beta1 {

using Port = uint16_t;

struct FirewallRule {
  std::string name;
  std::string description;
  std::string action;
  // Req on a list means an unset one is written as `"cidrBlocks":null`, whereas unset protocols or
  // ports drop their keys.
  std::vector<IPv4CIDR> cidr_blocks;
  std::string direction;
  // Zero stands for unset: the key is omitted when writing, and a missing key reads back as 0. The
  // same holds for priority, so an explicit priority of 0 does not survive a round trip as a key.
  uint16_t ip_version = 0;
  std::vector<std::string> protocols;
  std::vector<Port> ports;  // none means all ports
  uint16_t priority = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &FirewallRule::name),
                   json::Opt("description", &FirewallRule::description),
                   json::Req("action", &FirewallRule::action),
                   json::Req("cidrBlocks", &FirewallRule::cidr_blocks),
                   json::Req("direction", &FirewallRule::direction),
                   json::Opt("ipVersion", &FirewallRule::ip_version),
                   json::Opt("protocols", &FirewallRule::protocols),
                   json::Opt("ports", &FirewallRule::ports),
                   json::Opt("priority", &FirewallRule::priority)};
};

struct FirewallSpec {
  core::Ownership network_ref;
  std::vector<FirewallRule> rules;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("networkRef", &FirewallSpec::network_ref),
                   json::Req("rules", &FirewallSpec::rules)};
};

// Inherits EmptyRecord's JSON methods, so the required status key is always written as `{}`. A
// non-strict decode accepts fields inside it and drops them.
struct FirewallStatus : EmptyRecord {};

// Derives from core::Object directly because core::Kind takes a list type, which this kind lacks.
// The cloning and JSON overrides are therefore written by hand, and GetCommonStatus returns
// nullptr, so generic code must check it.
class FirewallRules : public core::Object {
 public:
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "FirewallRules", "firewallrules",
                                        core::kNamespaced};
  FirewallSpec spec;
  FirewallStatus status;
  static constexpr auto kJsonFields = core::KindFields<FirewallRules>(
      json::Req("spec", &FirewallRules::spec), json::Req("status", &FirewallRules::status));

  FirewallRules() = default;
  FirewallRules(const FirewallRules&) = default;
  FirewallRules& operator=(const FirewallRules&) = default;

  const core::KindInfo& Info() const override { return kInfo; }
  // Deep copies for the type registry.
  std::unique_ptr<Object> Clone() const override;
  // Fails when target is of another kind, and leaves it unchanged in that case.
  Result<void> CloneInto(Object& target) const override;
  // There is no list kind: always nullptr.
  std::unique_ptr<core::ObjectList> ListType() const override { return nullptr; }
  Result<std::string> MarshalJSON() const override;
  Result<void> UnmarshalJSON(std::string_view text, json::DecodeOptions opts = {}) override;
};

}  // namespace tq::apis::networking::v2beta1
