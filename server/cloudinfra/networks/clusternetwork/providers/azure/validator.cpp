/*
 * Checks Azure network plans and networks, and fills in the Azure parts of a new network's spec
 * and a cluster's network status. Plan findings gather in an error object the caller passes in,
 * while checks of a network build their own error and return it. Neither class holds state, so one
 * object can serve many calls. Defaults are written only where the spec is still empty or zero,
 * which lets the initial spec step run again without undoing a caller's choices.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"

#include <cstdlib>

#include "lib/base/gofmt.h"
#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/clusternetwork/validation.h"
#include "serverinfra/apihandlers/validation.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
namespace compute = ::tq::apis::compute::v2beta1;
using VError = apiserver::types::Error;

constexpr std::string_view kInvalid = "invalidValue";
constexpr std::string_view kBlocksPath = "spec.template.ipv4.cidrBlocks";

class azureValidator : public clusternetwork::Validator {  // NOLINT(readability-identifier-naming)
 public:
  Result<void> IsPlanValid(const networking::ClusterNetworkPlan& plan, VError& verr) override {
    const auto& blocks = plan.spec.template_.ipv4.cidr_blocks;
    // The numbers are prefix lengths, so the smaller one is the larger network: a service /12 is
    // refused because /13 is the largest permitted. Findings go into verr and the loop below still
    // runs, so one block can be reported for both its size and an overlap.
    clusternetwork::ValidateCIDRBlocksOfType(
        "azure", blocks, kBlocksPath, verr,
        {{"node", {24, 16, false}}, {"service", {21, 13, false}}});
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto& block = blocks[i];
      // A block may give only a size, such as service with size 20 and no CIDR. It has no
      // addresses to compare yet, so it is passed over here.
      if (block.type != "service" || block.cidr.empty()) continue;
      auto parsed = block.cidr.Parse();
      if (!parsed) {
        // The field carries no index, so two unparsable service blocks produce identical findings,
        // which end up as one entry in verr.
        verr.AddNewFieldError(
            {std::string(kBlocksPath), std::string(kInvalid), "invalid fixed service range"});
        continue;
      }
      for (const auto& reserved : GetInvalidAKSServiceNets()) {
        if (clusternetwork::Overlap(parsed->second, reserved)) {
          verr.AddNewFieldError(
              {fmt::format("{}[{}]", kBlocksPath, i), std::string(kInvalid),
               "service range overlaps with Azure AKS reserved range " + reserved.String()});
        }
      }
    }
    // An Azure plan may not carry the details of another provider. These findings join the ones
    // already gathered.
    if (auto other = apihandlers::MustNotHave(
            plan, {"spec.template.providerDetails.aws", "spec.template.providerDetails.gcp"})) {
      verr.AddNewFieldErrors(other->field_errors);
    }
    // Success here means only that the checks ran. The caller must look in verr to learn whether
    // the plan is acceptable.
    return Ok();
  }

  Result<void> IsUpdatable(const Context&, kube::Client*, const networking::ClusterNetwork&,
                           const networking::ClusterNetwork&) override {
    return Ok();
  }

  Result<void> IsValid(const Context&, const networking::ClusterNetwork& network) override {
    // The provider-neutral checks come first and their failure is returned unchanged, so the
    // layout findings below appear only for a network that passes them.
    if (auto r = clusternetwork::IsValid(&network); !r) return r;
    VError verr{.code = 400, .message = "clusternetwork invalid", .field_errors = {}};
    const std::string code(kInvalid);
    const auto& layout = network.spec.layout;
    // Subnet counts are restricted in auto mode alone. Both tests run before returning, so 0
    // private and 1 public subnets yield two findings at once.
    if (layout.mode == networking::kLayoutModeAuto) {
      if (layout.private_subnets <= 0) {
        verr.AddFieldErrorf("spec.subnets.privateSubnets", code,
                            "must be greater than 0 in {} mode", Quote(layout.mode));
      }
      if (layout.public_subnets > 0) {
        verr.AddFieldErrorf("spec.subnets.publicSubnets", code,
                            "public subnets are not supported in {} mode", Quote(layout.mode));
      }
    }
    if (verr.HasErrors()) return verr.ToError();
    return Ok();
  }
};

class aksNetworkManager  // NOLINT(readability-identifier-naming)
    : public clusternetwork::ClusterNetworkSpecManager {
 public:
  std::vector<networking::AssignableNetworkType> RequiresNetRanges() override {
    return {"node", "service"};
  }

  void SetExistingNetworkSpec(networking::ClusterNetwork&) override {}

  void SetInitialNetworkSpec(networking::ClusterNetwork& network,
                             const networking::ClusterNetworkPlan&) override {
    networking::ClusterNetworkSpec& spec = network.spec;
    spec.provider = "azure";
    if (spec.layout.mode.empty()) spec.layout.mode = networking::kLayoutModeAuto;
    // Only zero counts as unset. A negative count is kept, and IsValid refuses it in auto mode.
    if (spec.layout.private_subnets == 0) spec.layout.private_subnets = 1;
    if (!spec.provider_details) spec.provider_details.emplace();
    if (spec.provider_details->type.empty()) spec.provider_details->type = "azure";
    // Details that are already present are kept whole. The default group name is built from the
    // network's resource name and location, so both must be set before this call.
    if (!spec.provider_details->azure) {
      spec.provider_details->azure = GetNetworkFabricProviderDetailsAzureDefaults(network);
    }
  }

  void UpdateClusterNetworkStatus(compute::Cluster& cluster,
                                  const networking::ClusterNetwork& network) override {
    // Without an Azure status the cluster keeps whatever network status it had.
    if (!network.status.azure) return;
    // Starting from an empty status means the assignment replaces the cluster's earlier one
    // entirely, rather than merging into it.
    networking::ClusterNetworkStatus status;
    status.azure = network.status.azure;
    cluster.status.cluster_network = std::move(status);
  }
};

}  // namespace

networking::ProviderDetailsAzure GetNetworkFabricProviderDetailsAzureDefaults(
    const networking::ClusterNetwork& network) {
  networking::ProviderDetailsAzure azure;
  azure.resource_group = "tq-" + network.spec.cloud_resource_name + "-" + network.spec.location;
  return azure;
}

const std::vector<net::IPNet>& GetInvalidAKSServiceNets() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Initialisation of a function-local static is thread-safe.
  static const std::vector<net::IPNet> nets = [] {
    std::vector<net::IPNet> out;
    for (std::string_view cidr :
         {"169.254.0.0/16", "172.30.0.0/16", "172.31.0.0/16", "192.0.2.0/24"}) {
      auto parsed = net::ParseCIDR(cidr);
      if (!parsed) std::abort();  // a fixed list: a programming fault
      out.push_back(parsed->second);
    }
    return out;
  }();
  return nets;
}

std::unique_ptr<clusternetwork::Validator> NewValidator() {
  return std::make_unique<azureValidator>();
}

std::unique_ptr<clusternetwork::ClusterNetworkSpecManager> NewNetworkSpecManager() {
  return std::make_unique<aksNetworkManager>();
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure
