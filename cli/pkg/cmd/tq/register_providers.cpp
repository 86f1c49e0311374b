/*
 * Makes the program's start-up registrations in one fixed sequence: networks, clusters and cloud
 * access first, then the package sources of the AKS helpers, and last the installer's deployment
 * with its AWS, Azure and GCP providers.
 */
#include "cli/pkg/cmd/tq/register_providers.h"

#include "cli/pkg/cmd/tq/install/awsprovider/provider.h"
#include "cli/pkg/cmd/tq/install/azureprovider/provider.h"
#include "cli/pkg/cmd/tq/install/gcpprovider/provider.h"
#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "pkg/opinion/defaults/defaults.h"
#include "server/cloudaccess/providers/register_providers.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "server/cloudinfra/clusters/providers/register_clusters.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

namespace tq::cmd {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;
namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

void RegisterProviders() {
  clusternetwork::RegisterNetworkProviders();
  clusterproviders::RegisterClusterProviders();
  server::cloudaccess::providers::RegisterCloudAccessProviders();
  // Hands over the address of HelmPackageSources, so the AKS helpers are tied to the defaults
  // here, at start-up, before the installer's own registrations are made.
  akshelpers::SetPackageSources(&opinion::defaults::HelmPackageSources);
  install::tessary::RegisterDeployment();
  install::awsprovider::Register();
  install::azureprovider::Register();
  install::gcpprovider::Register();
}

}  // namespace tq::cmd
