// `tq get`: one child per registry kind, and raw requests below the API root.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::get {

std::unique_ptr<cli::Command> NewCmdGet(utils::Factory& f);
// The generic child for a registry row.
std::unique_ptr<cli::Command> NewGenericGet(utils::Factory& f, const utils::Resource& row);

// The path and query of a --raw value (scheme and host ignored); "raw URL
// is invalid" when it does not parse.
struct RawTarget {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // in order
};
Result<RawTarget> ParseRaw(std::string_view raw);

// "cluster plans" for "ClusterPlans".
std::string SplitWords(std::string_view camel);

}  // namespace tq::cmd::get
