// `tq pause reconciliation` and `tq resume reconciliation`: set or remove
// the paused annotation of one object. The object goes back exactly as the
// server sent it, changed only in that annotation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::pause {

std::unique_ptr<cli::Command> NewCmdPause(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdResume(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdPauseReconciliation(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdResumeReconciliation(utils::Factory& f);

// The object's JSON text with the paused annotation set to `reason`, or
// removed when `reason` is empty; every other byte stays as it was.
Result<std::string> SetPausedAnnotation(std::string_view object_json, std::string_view reason);
// The paused annotation's value; empty when absent.
std::string PausedReason(std::string_view object_json);

}  // namespace tq::cmd::pause
