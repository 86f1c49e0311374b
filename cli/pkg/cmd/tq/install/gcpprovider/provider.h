// The installer's GCP infrastructure: a private GKE management cluster in a
// network built by the "gcp" network provider, the regional ingress
// address, and the platform's service account handed over as its first
// cloud identity.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/tq/install/infra/provider.h"

namespace tq::utils::cloud::gcp {
struct Credentials;
}

namespace tq::cmd::install::gcpprovider {

// Marks the ingress addresses this installer reserved; only those are
// released on removal.
inline constexpr std::string_view kIngressAddressDescription =
    "Created by Tessary for the ingress of the management cluster";

// The operator's session: the application-default login unless a test
// gives one of its own.
using SessionSource =
    std::function<Result<::tq::utils::cloud::gcp::Credentials>(const Context& ctx)>;

std::unique_ptr<infra::Provider> NewGCPProvider(utils::CliProgressReporter& r,
                                                SessionSource login = {});

// Registers "gcp" with the installer; called once from start-up.
void Register();

// "tq-<cluster>-sa-for-management-cluster".
// The owner the management cluster's own service account carries.
std::string ManagementAccountOwner(std::string_view instance_id);
std::string GetServiceAccountDisplayName(const conf::InfrastructureOptions& opts);

// The cluster name serves as the service-account id, which GCP takes only
// as 6 to 30 lower-case letters, digits and hyphens, starting with a letter
// and not ending with a hyphen.
Result<void> ValidateServiceAccountID(std::string_view cluster_name);

}  // namespace tq::cmd::install::gcpprovider
