// The installer's AWS infrastructure: an EKS management cluster in a VPC
// built by the "aws" network provider, the ingress Elastic IPs, and the
// platform's IAM identity with its KMS key.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "cli/pkg/cmd/tq/install/infra/provider.h"

namespace tq::cmd::install::awsprovider {

// The VPC tag holding the zone count the network was built with.
inline constexpr std::string_view kAvailabilityZonesTag = "corvane.io/AvailabilityZones";

std::unique_ptr<infra::Provider> NewAWSProvider(utils::CliProgressReporter& r);

// Registers "aws" with the installer; called once from start-up.
void Register();

// The zone count a VPC's tag holds; 0 without a usable tag.
int GetNumberOfAZsFromTags(const std::string& tag_value);

// A role ARN, else the reason it is refused.
Result<void> ARNValidator(const std::any& answer);

}  // namespace tq::cmd::install::awsprovider
