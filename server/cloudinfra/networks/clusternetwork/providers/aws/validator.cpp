/*
 * Validates the AWS side of network plans and cluster networks, and fills in the AWS defaults that
 * such networks need. The two halves share one rule: the number of availability zones and of NAT
 * gateways equals the number of private subnets. The spec manager derives missing counts from the
 * layout, and the validator rejects a network whose counts differ. Zone IDs listed per region in a
 * plan are checked against the plan's zone count, and are copied into a new network when its
 * location matches.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/aws/validator.h"

#include "lib/base/gofmt.h"
#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/clusternetwork/validation.h"
#include "serverinfra/apihandlers/validation.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
namespace compute = ::tq::apis::compute::v2beta1;
using VError = apiserver::types::Error;

constexpr std::string_view kInvalid = "invalidValue";

// Holds no state. The two checks report differently: IsPlanValid adds its findings to the caller's
// `verr`, while IsValid returns them as an error.
class awsValidator : public clusternetwork::Validator {  // NOLINT(readability-identifier-naming)
 public:
  // Returns Ok even when the plan is invalid, so the caller has to look at `verr` for the outcome.
  // The checks do not stop at the first problem, which lets one call report several.
  Result<void> IsPlanValid(const networking::ClusterNetworkPlan& plan, VError& verr) override {
    const networking::ClusterNetworkSpec& tmpl = plan.spec.template_;
    VError blocks;
    clusternetwork::ValidateCIDRBlocksOfType("aws", tmpl.ipv4.cidr_blocks,
                                             "spec.template.ipv4.cidrBlocks", blocks,
                                             {{"node", {24, 16, false}}});
    verr.AddNewFieldErrors(blocks.field_errors);
    if (auto other = apihandlers::MustNotHave(
            plan, {"spec.template.providerDetails.azure", "spec.template.providerDetails.gcp"})) {
      verr.AddNewFieldErrors(other->field_errors);
    }
    // Null when the template has no provider details or none for AWS, so each use below has to
    // test it first.
    const networking::ProviderDetailsAWS* aws = tmpl.provider_details && tmpl.provider_details->aws
                                                    ? &*tmpl.provider_details->aws
                                                    : nullptr;
    // Availability zone IDs exist within one region only, so a list of them makes no sense for a
    // plan that leaves the location open.
    if (aws && !aws->availability_zone_ids.IsNil() && tmpl.location.empty()) {
      verr.AddNewFieldError({"spec.template.location", std::string(kInvalid),
                             "a single location (aws region) must be specified when "
                             "availabilityZoneIDs are specified"});
    }
    const auto& plan_aws = plan.spec.plan_provider_details.aws;
    if (plan_aws && !plan_aws->availability_zone_ids_by_region.IsNil()) {
      // A template without AWS details is not reported here; it falls through to the comparison
      // below with a wanted count of 0.
      if (aws && aws->availability_zones < 1) {
        verr.AddNewFieldError({"spec.template.providerDetails.aws.availabilityZones", "required",
                               "must set the number of availability zones when setting "
                               "availabilityZoneIDsByRegion"});
      }
      // Without AWS details in the template no zones are asked for.
      const int64_t wanted = aws ? aws->availability_zones : 0;
      for (const auto& [region, ids] : *plan_aws->availability_zone_ids_by_region.value) {
        // With 3 zones wanted, a region listing 2 IDs is an error. The message speaks of all
        // regions, so the loop stops at the first mismatch and adds it once. The cast avoids
        // comparing signed with unsigned.
        if (static_cast<int64_t>(ids.size()) != wanted) {
          verr.AddNewFieldError({"spec.planProviderDetails.aws.availabilityZoneIDsByRegion",
                                 std::string(kInvalid),
                                 "all regions must specify a number of availability zone IDs "
                                 "equal to the number of availability zones required by this "
                                 "plan"});
          break;
        }
      }
    }
    return Ok();
  }

  // Accepts every change; neither the old nor the new network is looked at.
  Result<void> IsUpdatable(const Context&, kube::Client*, const networking::ClusterNetwork&,
                           const networking::ClusterNetwork&) override {
    return Ok();
  }

  // The provider-neutral checks come first and end the call if they fail. The AWS checks after
  // them gather all their findings into one error. For example, 3 private subnets with 2 zones, 3
  // NAT gateways and 3 zone IDs give two field errors: the zone count differs from the subnets,
  // and the ID count differs from the zones.
  Result<void> IsValid(const Context&, const networking::ClusterNetwork& network) override {
    if (auto r = clusternetwork::IsValid(&network); !r) return r;
    VError verr{.code = 400, .message = "clusternetwork invalid", .field_errors = {}};
    const std::string code(kInvalid);
    const networking::ClusterNetworkSpec& spec = network.spec;
    // Zero public subnets are refused only in auto mode; other modes may go without.
    if (spec.layout.mode == networking::kLayoutModeAuto && spec.layout.public_subnets <= 0) {
      verr.AddFieldErrorf("spec.layout.subnets.publicSubnets", code,
                          "must be greater than 0 in {} mode", Quote(spec.layout.mode));
    }
    if (spec.layout.private_subnets < 2) {
      verr.AddFieldErrorf("spec.layout.subnets.privateSubnets", code, "must be greater than 1");
    }
    // Absent details pass, but details that are present without an AWS section do not.
    // SetMissingProviderDetails creates both.
    if (spec.provider_details) {
      if (!spec.provider_details->aws) {
        verr.AddFieldErrorf("spec.providerDetails.aws", code, "must be set");
      } else {
        const networking::ProviderDetailsAWS& aws = *spec.provider_details->aws;
        if (aws.availability_zones != spec.layout.private_subnets) {
          verr.AddFieldErrorf("spec.providerDetails.aws.availabilityZones", code,
                              "must be equal to spec.subnets.privateSubnets");
        }
        if (aws.nat_gateways != spec.layout.private_subnets) {
          verr.AddFieldErrorf("spec.providerDetails.aws.natGateways", code,
                              "must be equal to spec.subnets.privateSubnets");
        }
        // The list is optional, and is compared with the stated zone count and not with the
        // subnets, so a wrong zone count can raise this error too.
        if (!aws.availability_zone_ids.IsNil() &&
            static_cast<int64_t>(aws.availability_zone_ids.value->size()) !=
                aws.availability_zones) {
          verr.AddFieldErrorf("spec.providerDetails.aws.availabilityZoneIDs", code,
                              "length must be equal to spec.providerDetails.availabilityZones");
        }
      }
    }
    if (verr.HasErrors()) return verr.ToError();
    return Ok();
  }
};

// Fills in only what is absent or zero, so running it again changes nothing. With 3 private
// subnets, missing counts become 3 zones and 3 NAT gateways. A count of 2 set by the user is kept,
// and is left for IsValid to reject.
void SetMissingProviderDetails(networking::ClusterNetwork& network) {
  networking::ClusterNetworkSpec& spec = network.spec;
  const int64_t n = spec.layout.private_subnets;
  if (!spec.provider_details) {
    spec.provider_details.emplace().type = "aws";
  }
  if (!spec.provider_details->aws) {
    auto& aws = spec.provider_details->aws.emplace();
    aws.availability_zones = n;
    aws.nat_gateways = n;
  }
  auto& aws = *spec.provider_details->aws;
  // These matter for AWS details that already existed with a count left at zero; a section created
  // just above has both counts set from `n`.
  if (aws.availability_zones == 0) aws.availability_zones = n;
  if (aws.nat_gateways == 0) aws.nat_gateways = n;
}

// Prepares specs so that they can meet awsValidator's rules, and copies the AWS status to
// clusters.
class eksNetworkManager  // NOLINT(readability-identifier-naming)
    : public clusternetwork::ClusterNetworkSpecManager {
 public:
  // The same type name whose CIDR blocks IsPlanValid checks.
  std::vector<networking::AssignableNetworkType> RequiresNetRanges() override { return {"node"}; }

  // Leaves the layout as it is, unlike SetInitialNetworkSpec, so a private subnet count of zero
  // yields zero counts here.
  void SetExistingNetworkSpec(networking::ClusterNetwork& network) override {
    SetMissingProviderDetails(network);
  }

  // Applies defaults in order of precedence: values already in the network win, then zone IDs from
  // the plan, and fixed numbers serve for the layout.
  void SetInitialNetworkSpec(networking::ClusterNetwork& network,
                             const networking::ClusterNetworkPlan& plan) override {
    networking::ClusterNetworkSpec& spec = network.spec;
    spec.provider = "aws";
    if (spec.layout.mode.empty()) spec.layout.mode = networking::kLayoutModeAuto;
    if (spec.layout.private_subnets == 0) spec.layout.private_subnets = 3;
    if (spec.layout.public_subnets == 0) spec.layout.public_subnets = 3;
    // Must follow the layout defaults. Run earlier, it would copy a private subnet count of 0 into
    // the zone and NAT gateway counts.
    SetMissingProviderDetails(network);
    auto& aws = *spec.provider_details->aws;
    if (!aws.availability_zone_ids.IsNil()) return;
    const auto& plan_aws = plan.spec.plan_provider_details.aws;
    if (!plan_aws || plan_aws->availability_zone_ids_by_region.IsNil()) return;
    const auto& by_region = *plan_aws->availability_zone_ids_by_region.value;
    // A location the plan does not list leaves the IDs unset, which IsValid accepts. The number of
    // IDs is not compared here; IsValid does that.
    if (auto it = by_region.find(spec.location); it != by_region.end()) {
      aws.availability_zone_ids.value = it->second;
    }
  }

  void UpdateClusterNetworkStatus(compute::Cluster& cluster,
                                  const networking::ClusterNetwork& network) override {
    // Without an AWS status the cluster keeps what it had. Otherwise its network status is
    // replaced as a whole by one in which only the AWS part is filled in.
    if (!network.status.aws) return;
    networking::ClusterNetworkStatus status;
    status.aws = network.status.aws;
    cluster.status.cluster_network = std::move(status);
  }
};

}  // namespace

// Each call makes a new object that the caller owns, as does NewNetworkSpecManager.
std::unique_ptr<clusternetwork::Validator> NewValidator() {
  return std::make_unique<awsValidator>();
}

std::unique_ptr<clusternetwork::ClusterNetworkSpecManager> NewNetworkSpecManager() {
  return std::make_unique<eksNetworkManager>();
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
