/*
 * Implements how references match zones, how zones are named in the cloud and which workspaces may
 * use them. Both zone kinds share one interface, so a reference is compared without knowing the
 * kind, while each kind has its own allocation rule and fallback name.
 */
#include "server/cloudinfra/dns/apis/dns/v2beta1/dnszone.h"

#include <array>
#include <utility>

namespace tq::apis::dns::v2beta1 {
namespace {

constexpr std::string_view kChildZoneTemplate = "{workspace}-{clustername}";

}  // namespace

bool DNSZoneRef::Is(const GlobalOrScopedDNSZone& zone) const {
  const auto& obj = zone.AsObject();
  return namespace_ == obj.GetNamespace() && name == obj.GetName();
}

bool Is(const std::optional<DNSZoneRef>& ref, const GlobalOrScopedDNSZone& zone) {
  return ref.has_value() && ref->Is(zone);
}

std::string DNSZoneClusterAvailability::NameChild(const core::WorkspaceKey& key,
                                                  std::string_view cluster_name,
                                                  std::string_view stage) const {
  const std::array<std::pair<std::string_view, std::string_view>, 3> subs{{
      {"{workspace}", key},
      {"{clustername}", cluster_name},
      {"{stage}", stage},
  }};
  // One pass over the template: inserted text is never scanned again.
  std::string out;
  std::string_view rest = kChildZoneTemplate;
  while (!rest.empty()) {
    bool replaced = false;
    for (const auto& [from, to] : subs) {
      if (rest.starts_with(from)) {
        out += to;
        rest.remove_prefix(from.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // A character that starts no placeholder is copied as it is, so rest shrinks on each turn
      // and the loop ends. Workspace "team" and cluster "dev" give "team-dev".
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

bool DNSZone::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  return core::Workspace(*this) == key;
}

std::string DNSZone::CloudResourceName() const {
  // A configured name is used as it stands; the object's own name serves as the fallback.
  if (!spec.cloud_resource_name.empty()) return spec.cloud_resource_name;
  return GetNamespace() + "-" + GetName();
}

bool GlobalDNSZone::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  // has_value() comes first, so an absent allocation is not dereferenced.
  return spec.allocation.has_value() && spec.allocation->Allowed(GetNamespace(), key);
}

std::string GlobalDNSZone::CloudResourceName() const {
  if (!spec.cloud_resource_name.empty()) return spec.cloud_resource_name;
  return "global-" + GetName();
}

TQ_INSTANTIATE_KIND(DNSZone);
TQ_INSTANTIATE_KIND(GlobalDNSZone);

}  // namespace tq::apis::dns::v2beta1
