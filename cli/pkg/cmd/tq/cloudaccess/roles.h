// The cloud-level roles of a cloud access config as the client removes
// them with the operator's own login, and the config written back.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::apis::cloudaccess::v2beta1 {
struct CloudAccessConfig;
struct CloudIdentity;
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
class ProgressReporter;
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
Result<void> UpdateCloudAccount(client::Interface& c, utils::ProgressReporter& r,
                                const ca::CloudAccessConfig& config);

// Removes the roles the client made for the config, then writes back what
// the removal changed on it. A removal failure is returned after the
// write-back, so the record matches what is left in the cloud.
Result<void> RemoveRoles(const Context& ctx, client::Interface& c, utils::ProgressReporter& r,
                         ca::CloudAccessConfig& config, const apiserver::types::ServerInfo& info);

// The meta's account roles that serve one of `features`, each once, in
// the meta's order.
std::vector<common::CloudAccessRoleInfo> RolesForFeatures(
    const apiserver::types::CloudAccessProviderMeta& meta,
    const std::vector<std::string>& features);

// Makes the roles of the meta's account roles that serve one of
// `features` with the operator's own login, then adds the features and
// the set-up stamp and writes the config. A set-up that fails part-way
// still writes back what it recorded (roles and annotations, no stamp and
// no features), so that a later removal finds everything it made.
Result<void> SetupRoles(const Context& ctx, utils::ProgressReporter& r, client::Interface& c,
                        client::TQClient& typed, ca::CloudAccessConfig& config,
                        const apiserver::types::ServerInfo& info,
                        const apiserver::types::CloudAccessProviderMeta& meta,
                        const std::vector<std::string>& features);

}  // namespace tq::cmd::cloudaccess
