// The cloud-level roles of a cloud access config as the client removes
// them with the operator's own login, and the config written back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "server/cloudaccess/roles/result.h"

namespace tq::apis::cloudaccess::v2beta1 {
class CloudAccountOrOrg;
struct CloudAccessConfig;
struct CloudIdentity;
struct CloudIdentityReference;
}  // namespace tq::apis::cloudaccess::v2beta1
namespace tq::apiserver::types {
struct ServerInfo;
struct CloudAccessProviderMeta;
}  // namespace tq::apiserver::types
namespace tq::client {
class Interface;
class TQClient;
}  // namespace tq::client
namespace tq::cmd::utils {
class CliProgressReporter;
}
namespace tq::common {
struct CloudAccessRoleInfo;
}

namespace tq::cmd::cloudaccess {

namespace ca = ::tq::apis::cloudaccess::v2beta1;

// A dry-run DELETE of the config: the platform checks that it may go.
Result<void> PreRemovalChecks(client::Interface& c, const ca::CloudAccessConfig& config);

// The platform's identity the config names (the cloud's default one when
// the reference is incomplete); it must be verified.
Result<ca::CloudIdentity> GetCloudIdentity(client::Interface& c,
                                           const ca::CloudAccessConfig& config);

// PUT of the config in its workspace.
Result<void> UpdateCloudAccount(client::Interface& c, utils::CliProgressReporter& r,
                                const ca::CloudAccessConfig& config);

// Removes the roles the client made for the config, then writes back what
// the removal changed on it. A removal failure is returned after the
// write-back, so the record matches what is left in the cloud.
Result<void> RemoveRoles(const Context& ctx, client::Interface& c, utils::CliProgressReporter& r,
                         ca::CloudAccessConfig& config, const apiserver::types::ServerInfo& info);

// The meta's account roles that serve one of `features`, each once, in
// the meta's order.
std::vector<common::CloudAccessRoleInfo> RolesForFeatures(
    const apiserver::types::CloudAccessProviderMeta& meta,
    const std::vector<std::string>& features);

// The Azure roles recorded on a config or organisation, removed with the
// operator's login; the identities of the removed roles go to `to_delete`.
::tq::server::cloudaccess::roles::RolesResult RemoveAzureRoles(
    const Context& ctx, client::Interface& c, utils::CliProgressReporter& r,
    ca::CloudAccountOrOrg& account, const apiserver::types::ServerInfo& info,
    std::vector<ca::CloudIdentity>* to_delete);

// The end of a removal: the account leaves each removed identity it names
// for the cloud's default one (written through `write` at once), those
// identities are deleted, what else the removal changed is written, and
// the removal's own error comes last.
Result<void> FinishRemoval(client::Interface& c, utils::CliProgressReporter& r,
                           ca::CloudIdentityReference& identity_cred, const std::string& cloud,
                           const ::tq::server::cloudaccess::roles::RolesResult& removed,
                           const std::vector<ca::CloudIdentity>& to_delete,
                           const std::function<Result<void>()>& write);

// Makes the roles of the meta's account roles that serve one of
// `features` with the operator's own login, then adds the features and
// the set-up stamp and writes the config. A set-up that fails part-way
// still writes back what it recorded (roles and annotations, no stamp and
// no features), so that a later removal finds everything it made.
Result<void> SetupRoles(const Context& ctx, utils::CliProgressReporter& r, client::Interface& c,
                        client::TQClient& typed, ca::CloudAccessConfig& config,
                        const apiserver::types::ServerInfo& info,
                        const apiserver::types::CloudAccessProviderMeta& meta,
                        const std::vector<std::string>& features);

}  // namespace tq::cmd::cloudaccess
