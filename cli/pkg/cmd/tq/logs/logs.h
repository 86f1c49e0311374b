// `tq logs` (hidden): the log of one pod of a workspace cluster.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace tq::cmd::logs {

std::unique_ptr<cli::Command> NewCmdLogs(utils::Factory& f);

// The pod-log endpoint; every value is one escaped path segment.
std::string PodLogPath(const std::string& workspace, const std::string& cluster,
                       const std::string& ns, const std::string& pod);
// Writes `body` line by line, each flushed; the last line may lack "\n".
Result<void> CopyLines(std::string_view body, std::ostream& out);

}  // namespace tq::cmd::logs
