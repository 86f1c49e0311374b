// `tq delete`: by manifest (-f, the last document of each file first) or
// by kind and name through one child per registry kind.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::del {

std::unique_ptr<cli::Command> NewCmdDelete(utils::Factory& f);
// The generic child for a kind (the registry row's Kind).
std::unique_ptr<cli::Command> NewGenericDelete(utils::Factory& f, std::string_view kind);

// "access policy" for "AccessPolicy": split before every capital letter.
std::string KindWords(std::string_view kind);

}  // namespace tq::cmd::del
