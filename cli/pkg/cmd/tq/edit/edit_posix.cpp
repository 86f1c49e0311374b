#include "cli/pkg/cmd/tq/edit/edit.h"

namespace tq::cmd::edit {

const std::string_view kDefaultEditor = "vi";
const std::string_view kDefaultShell = "/bin/sh";

}  // namespace tq::cmd::edit
