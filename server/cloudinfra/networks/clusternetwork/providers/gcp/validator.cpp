/*
 * Checks GCP plans and networks and fills in a new network's spec, through two stateless classes
 * that the factories at the end hand out behind their interfaces. Field problems are gathered
 * before they are reported: IsPlanValid adds them to the caller's error, while IsValid keeps its
 * own and turns it into a failed result. The spec manager writes straight into the network it is
 * given. The node, service and pod blocks checked in a plan are the same types it later reads to
 * build the first subnet.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"

#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/clusternetwork/validation.h"
#include "serverinfra/apihandlers/validation.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
namespace compute = ::tq::apis::compute::v2beta1;
using VError = apiserver::types::Error;

class gcpValidator : public clusternetwork::Validator {  // NOLINT(readability-identifier-naming)
 public:
  // Success means only that the checks ran. Problems are left in verr, so a caller must look there
  // as well as at the result.
  Result<void> IsPlanValid(const networking::ClusterNetworkPlan& plan, VError& verr) override {
    // The first two numbers are the longest and the shortest prefix accepted. A node block may be
    // /16 to /28, so /15 and /29 are refused; a pod block may be /9 to /24.
    clusternetwork::ValidateCIDRBlocksOfType(
        "gcp", plan.spec.template_.ipv4.cidr_blocks, "spec.template.ipv4.cidrBlocks", verr,
        {{"node", {28, 16, false}}, {"service", {28, 16, false}}, {"pod", {24, 9, false}}});
    // Merged into the same error, so a plan with a bad block and details of another cloud reports
    // both at once.
    if (auto other = apihandlers::MustNotHave(
            plan, {"spec.template.providerDetails.aws", "spec.template.providerDetails.azure"})) {
      verr.AddNewFieldErrors(other->field_errors);
    }
    return Ok();
  }

  // No change to an existing network is refused on GCP's account.
  Result<void> IsUpdatable(const Context&, kube::Client*, const networking::ClusterNetwork&,
                           const networking::ClusterNetwork&) override {
    return Ok();
  }

  Result<void> IsValid(const Context&, const networking::ClusterNetwork& network) override {
    // A failure of the checks common to all providers is returned by itself; the GCP rule is then
    // not evaluated.
    if (auto r = clusternetwork::IsValid(&network); !r) return r;
    VError verr{.code = 400, .message = "clusternetwork invalid", .field_errors = {}};
    if (network.IsPrivateNetwork() && network.spec.cloud_resource_name == "default") {
      verr.AddFieldError("spec.private.enabled", "invalidValue",
                         "Private network not supported in the default network");
    }
    if (verr.HasErrors()) return verr.ToError();
    return Ok();
  }
};

class gkeNetworkManager  // NOLINT(readability-identifier-naming)
    : public clusternetwork::ClusterNetworkSpecManager {
 public:
  std::vector<networking::AssignableNetworkType> RequiresNetRanges() override {
    return {"node", "service", "pod"};
  }

  void SetExistingNetworkSpec(networking::ClusterNetwork&) override {}

  // Overwrites the provider and, for a private network, the gateways, but keeps a layout mode or
  // subnets that are already set.
  void SetInitialNetworkSpec(networking::ClusterNetwork& network,
                             const networking::ClusterNetworkPlan&) override {
    networking::ClusterNetworkSpec& spec = network.spec;
    spec.provider = "gcp";
    if (network.IsPrivateNetwork()) {
      networking::ClusterNetworkGateway gw;
      gw.associate.location = spec.location;
      gw.ipv4.mode = "auto";
      // Starts from fresh options, so gateways listed by the caller are dropped. Three given
      // gateways end up as the single auto one in the network's own location.
      spec.private_ = networking::ClusterNetworkPrivateOptions{};
      spec.private_->enabled = true;
      spec.private_->gateways = {gw};
    }
    if (spec.layout.mode.empty()) spec.layout.mode = "manual";
    // The defaults above still apply to a network that lists its subnets; only the generated
    // subnet is skipped.
    if (!spec.subnets.empty()) return;
    const auto& blocks = spec.ipv4.cidr_blocks;
    networking::ClusterNetworkSubnet subnet;
    subnet.name = spec.cloud_resource_name;
    subnet.location = spec.location;
    subnet.description =
        "Create by Tessary, owned by workspace: " +
        std::string(::tq::apis::core::v1alpha1::ToWorkspace(network.GetNamespace()));
    // A type without a block yields an empty string, not an error, here and for the two secondary
    // ranges.
    subnet.ipv4.cidr_block = blocks.GetFirstNetworkOfType("node");
    subnet.ipv4.type = "private";
    // Refers into subnet, so the ranges must be filled in before subnet is copied into the spec.
    auto& gcp = subnet.ipv4.provider_details.emplace().gcp.emplace();
    gcp.secondary_ip_ranges = {{blocks.GetFirstNetworkOfType("pod"), "pods"},
                               {blocks.GetFirstNetworkOfType("service"), "services"}};
    spec.subnets = {subnet};
  }

  void UpdateClusterNetworkStatus(compute::Cluster& cluster,
                                  const networking::ClusterNetwork& network) override {
    // Without a GCP status the cluster keeps what it had. With one, its whole network status is
    // replaced by a new one that carries just the GCP part.
    if (!network.status.gcp) return;
    networking::ClusterNetworkStatus status;
    status.gcp = network.status.gcp;
    cluster.status.cluster_network = std::move(status);
  }
};

}  // namespace

std::unique_ptr<clusternetwork::Validator> NewValidator() {
  return std::make_unique<gcpValidator>();
}

std::unique_ptr<clusternetwork::ClusterNetworkSpecManager> NewNetworkSpecManager() {
  return std::make_unique<gkeNetworkManager>();
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
