// Cloud identities: `tq get cloudidentity` and `tq setup cloudidentity`.
#pragma once

#include <memory>
#include <string>

namespace tq::cli {
class Command;
}
namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::cloudidentity {

inline constexpr const char* kCloudNames[] = {"aws", "gcp", "azure"};
// The cloud names, and no file names, as the flag's completions.
void CompleteClouds(cli::Command& cmd, const std::string& flag = "cloud");

std::unique_ptr<cli::Command> NewCmdGetCloudIdentity(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdSetupCloudIdentity(utils::Factory& f);

}  // namespace tq::cmd::cloudidentity
