// The installer's Azure infrastructure: an AKS management cluster in a
// virtual network built by the "azure" network provider, the ingress
// public IP, and the platform's managed identity in the cluster.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/tq/install/infra/provider.h"
#include "pkg/utils/cloud/azure/ownership.h"

namespace tq::cmd::install::azureprovider {

// The ingress IP the installer created carries both tags (Azure tag names
// cannot hold "/"); only such an address is ever deleted.
inline constexpr std::string_view kManagedTag = ::tq::utils::cloud::azure::kManagedTag;
inline constexpr std::string_view kOwnerTag = ::tq::utils::cloud::azure::kOwnerTag;
// The owner tag's value for an installation's ingress IP:
// "Installation/<instance id>".
std::string IngressIPOwner(std::string_view instance_id);

std::unique_ptr<infra::Provider> NewAzureProvider(utils::CliProgressReporter& r);

// Registers "azure" with the installer; called once from start-up.
void Register();

// One choice of the zone question: the label and the zones it stands for.
struct ZoneOption {
  std::string Label;
  std::vector<std::string> Zones;
  // "<label>:<zones joined by ",">".
  std::string Text() const;
};
// The two choices for the zones a machine size is offered in (sorted):
// the first zone alone, and all of them.
std::vector<ZoneOption> ZoneOptions(std::vector<std::string> zones);

}  // namespace tq::cmd::install::azureprovider
