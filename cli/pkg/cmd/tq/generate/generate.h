// `tq generate` (hidden, alias `gen`) and its `docs`: the Markdown
// reference of the whole command tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::generate {

std::unique_ptr<cli::Command> NewCmdGen(utils::Factory& f, cli::Command& root);
std::unique_ptr<cli::Command> NewCmdDocs(utils::Factory& f, cli::Command& root);

// The front matter of the page stored at `path`: its title is the file
// name without directory and extension, "_" read as blanks.
std::string FrontMatter(std::string_view path);
// A link to a page: its file name without extension, in lower case.
std::string PageLink(std::string_view file);

}  // namespace tq::cmd::generate
