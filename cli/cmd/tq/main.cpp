#include <iostream>
#include <string>
#include <vector>

#include "cli/pkg/cmd/tq/install/awsprovider/provider.h"
#include "cli/pkg/cmd/tq/install/azureprovider/provider.h"
#include "cli/pkg/cmd/tq/install/gcpprovider/provider.h"
#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "cli/pkg/cmd/tq/root.h"
#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/console.h"
#include "pkg/opinion/defaults/defaults.h"
#include "server/cloudaccess/providers/register_providers.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "server/cloudinfra/clusters/providers/register_clusters.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

int main(int argc, char** argv) {
  tq::cmd::utils::SetUpConsole();
  tq::clusternetwork::RegisterNetworkProviders();
  tq::clusterproviders::RegisterClusterProviders();
  tq::server::cloudaccess::RegisterCloudAccessProviders();
  tq::akshelpers::SetPackageSources(&tq::opinion::defaults::HelmPackageSources);
  tq::cmd::install::tessary::RegisterDeployment();
  tq::cmd::install::awsprovider::Register();
  tq::cmd::install::azureprovider::Register();
  tq::cmd::install::gcpprovider::Register();
  // Every command error ends here (ExitRequest), so destructors run and the
  // streams are flushed on the way out.
  try {
    auto root = tq::cmd::NewTessaryCommand(std::cin, std::cout, std::cerr);
    if (!root) {
      std::cerr << "Error: " << root.error().Text();
      return 1;
    }
    (*root)->SetContext(tq::Context());
    std::vector<std::string> args(argv + 1, argv + argc);
    auto result = (*root)->Execute(args);
    return result ? 0 : 1;
  } catch (const tq::cmd::utils::ExitRequest& exit) {
    std::cout.flush();
    return exit.code;
  }
}
