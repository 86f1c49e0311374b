// The questions of an interactive install, in the order the settings stage
// asks them, and the confirmations before the infrastructure and before a
// removal. Each answer goes into the settings it is given.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::cmd::utils {
class CliProgressReporter;
}

namespace tq::cmd::install::prompts {

// The zone the examples of the domain questions name.
inline constexpr std::string_view kExampleZone = "example.org";

// The clouds the management plane can reside in.
const std::vector<std::string>& Clouds();

// 3 to 24 characters: a-z, 0-9 and -, starting with a letter.
Result<void> ValidateClusterName(const std::any& value);

// The welcome text, the simplified-defaults question (unless files were
// loaded or the flag was given) and the two confirmations.
Result<void> Welcome(utils::CliProgressReporter& r, conf::InstallType& type, bool files_loaded);
Result<void> ChooseCloud(conf::InfrastructureOptions& infra);
Result<void> ChooseClusterName(conf::InfrastructureOptions& infra);
// Automatic DNS names, or the operator's domain and host names.
Result<void> ChooseDomain(utils::CliProgressReporter& r, conf::TessaryOptions& opts,
                          bool non_interactive);
// An identity provider configured now, asked again until its issuer checks.
Result<void> ChooseIdentityProvider(const Context& ctx, utils::CliProgressReporter& r,
                                    conf::TessaryOptions& opts, bool non_interactive);
// OpenID Connect discovery for the issuer: its document must name the
// same issuer.
Result<void> ValidateIssuerUrl(const Context& ctx, utils::CliProgressReporter& r,
                               const std::string& url);
// The last confirmation before the cloud changes.
Result<void> ReadyToInstall(utils::CliProgressReporter& r, const conf::TessaryOptions& opts,
                            bool init_only, bool non_interactive);
// The removal's warning and confirmation; gives the identifier typed.
Result<std::string> ConfirmRemoval(utils::CliProgressReporter& r, const conf::TessaryOptions& opts,
                                   const conf::InfrastructureOptions& infra, bool non_interactive);

}  // namespace tq::cmd::install::prompts
