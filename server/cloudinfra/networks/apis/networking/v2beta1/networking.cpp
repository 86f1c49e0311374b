/*
 * Implements the lookups, filters and small predicates declared by the group's headers, plus the
 * hand-written cloning and JSON methods of FirewallRules. List filtering runs from FilterFor
 * through Filter to ValidFor, so the matching rule lives in one place. Range lookups return
 * pointers into the spec, while list filters return copies.
 */
#include <fmt/format.h>

#include <algorithm>

#include "lib/base/strings.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/assignablenetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/fabric.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/firewall.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::apis::networking::v2beta1 {
namespace {}  // namespace

std::pair<bool, std::optional<ClusterNetworkCapacity>>
ClusterNetworkCapacities::HasCapacityForStage(std::string_view stage) const {
  for (const auto& c : *this) {
    // Returning at the first match is what makes later duplicates irrelevant. The entry comes back
    // as a copy, so it stays valid if the list changes.
    if (strings::EqualFold(c.stage, stage)) return {c.has_capacity, c};
  }
  return {false, std::nullopt};
}

std::vector<AssignableNetworkRange*> AssignableNetworkSpec::GetNetworkRangeByType(
    std::string_view type) {
  std::vector<AssignableNetworkRange*> out;
  for (auto& n : networks) {
    // Points at the element itself so callers can edit it in place. Adding to or removing from
    // `networks` may leave these pointers dangling.
    if (n.type == type) out.push_back(&n);
  }
  return out;
}

std::vector<const AssignableNetworkRange*> AssignableNetworkSpec::GetNetworkRangeByType(
    std::string_view type) const {
  std::vector<const AssignableNetworkRange*> out;
  for (const auto& n : networks) {
    if (n.type == type) out.push_back(&n);
  }
  return out;
}

bool AssignableNetwork::ValidFor(std::string_view provider, std::string_view stage) const {
  // Provider must match exactly, stage ignores case: `aws`/`Dev` fits `aws`/`dev` but not
  // `AWS`/`dev`. The spec's `stages` list takes no part.
  return spec.provider == provider && strings::EqualFold(spec.stage, stage);
}

std::vector<AssignableNetwork> AssignableNetworkList::Filter(std::string_view provider,
                                                             std::string_view stage) const {
  std::vector<AssignableNetwork> out;
  for (const auto& i : items) {
    if (i.ValidFor(provider, stage)) out.push_back(i);
  }
  return out;
}

std::vector<AssignableNetwork> AssignableNetworkList::FilterFor(
    const ClusterNetwork& network) const {
  return Filter(network.spec.provider, network.spec.stage);
}

bool PeeringRuleConnection::IsPeering() const {
  // The type string alone is not enough: requiring the settings too means a true result lets the
  // caller dereference `peering`. IsGatewayAttachment gives the same guarantee for `gateway`.
  return type == kConnectionPeering && peering.has_value();
}

bool PeeringRuleConnection::IsGatewayAttachment() const {
  return type == kConnectionGateway && gateway.has_value();
}

std::string Peering::CloudResourceName() const {
  // With no namespace set the name begins with the separator, as in `-p1`.
  return fmt::format("{}-{}", GetNamespace(), GetName());
}

core::Ownership NetworkFabric::Ownership() const {
  // The strings are built in core::Ownership's field order: group, version, kind, namespace, name.
  return {std::string(kGroup), std::string(kVersion), std::string(kInfo.kind), GetNamespace(),
          GetName()};
}

std::unique_ptr<core::Object> FirewallRules::Clone() const {
  return std::make_unique<FirewallRules>(*this);
}

Result<void> FirewallRules::CloneInto(Object& target) const {
  // The cast must succeed before the assignment, since Object& may refer to any kind.
  auto* t = dynamic_cast<FirewallRules*>(&target);
  if (t == nullptr) return core::WrongKindError(kInfo, target.Info());
  *t = *this;
  return Ok();
}

Result<std::string> FirewallRules::MarshalJSON() const { return json::Encode(*this); }

Result<void> FirewallRules::UnmarshalJSON(std::string_view text, json::DecodeOptions opts) {
  return json::Decode(text, *this, opts);
}

}  // namespace tq::apis::networking::v2beta1
