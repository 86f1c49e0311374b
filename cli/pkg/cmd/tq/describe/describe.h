// `tq describe` (hidden): hands objects of a kind to a per-kind describer.
// No describer is registered, so every known kind ends with "no describer
// for resource type".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::kube {
class Unstructured;
}

namespace tq::cmd::describe {

class Describer {
 public:
  virtual ~Describer() = default;
  // The registry row this describer serves.
  virtual utils::Resource Resource() const = 0;
  virtual Result<void> Describe(const Context& ctx, utils::Factory& f,
                                const utils::WorkspaceKey& workspace,
                                const std::vector<kube::Unstructured>& objects) = 0;
};

// The first describer serving the kind with this registry name, or null.
Describer* GetDescriber(std::string_view name);
// The registry names the describers serve, in registry order.
std::vector<std::string> GetDescribers();

std::unique_ptr<cli::Command> NewCmdDescribe(utils::Factory& f);

}  // namespace tq::cmd::describe
