/*
 * Supplies the Windows default editor and shell, and a RemoveOnTermination that does nothing.
 */
#include "cli/pkg/cmd/tq/edit/edit.h"

namespace tq::cmd::edit {

const std::string_view kDefaultEditor = "notepad";
const std::string_view kDefaultShell = "cmd";

RemoveOnTermination::RemoveOnTermination(const std::string&) {}
RemoveOnTermination::~RemoveOnTermination() = default;

}  // namespace tq::cmd::edit
