// The adapter that runs the Loamstack tool's module search inside tq: the
// CLI's streams become the tool's, and the tool's settings live in the CLI
// configuration under plugins.loamstack.
#pragma once

#include <memory>

#include "lib/cli/command.h"
#include "loamstack-controller/pkg/cmd/factory.h"

namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::search::lmctl {

// The tool's settings store over the CLI configuration.
class TqConfig : public loamstack::cmd::ConfigInterface {
 public:
  explicit TqConfig(utils::Factory& f) : f_(f) {}
  // "loamstack not configured" without a plugins.loamstack entry.
  Result<loamstack::cmd::Config> GetConfig() override;
  Result<bool> HasConfig() override;
  Result<void> SaveConfig(const loamstack::cmd::Config& config) override;

 private:
  utils::Factory& f_;
};

// "cloud-resource" (aliases "cr", "cloud-resources").
std::unique_ptr<cli::Command> NewCmdSearch(utils::Factory& f);

}  // namespace tq::cmd::search::lmctl
