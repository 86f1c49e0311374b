// `tq wait KIND NAME --for=TYPE=RESOURCE[=VALUE]`: polls one object until
// every test holds (a condition's status, or a JSONPath value).
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::wait {

std::unique_ptr<cli::Command> NewCmdWait(utils::Factory& f);

// Whether one test holds on the object as served; an error ends the wait.
// `parts` is the test split at "=" (two or three parts).
Result<bool> TestHolds(const std::vector<std::string>& parts, const nlohmann::json& object);

}  // namespace tq::cmd::wait
