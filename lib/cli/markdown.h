// Markdown pages of the command tree: one page per visible command with
// its synopsis, usage, examples, options, inherited options and links to
// its parent and children.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace tq::cli {

// Maps a page's file name ("tq_create.md") to the link written for it.
using LinkHandler = std::function<std::string(std::string_view)>;
// Text written at the top of the page stored at the given path.
using FilePrepender = std::function<std::string(std::string_view)>;

// The page of one command.
void GenMarkdown(Command& cmd, std::ostream& out, const LinkHandler& link = nullptr);

// Pages of `cmd` and every visible descendant (children first, in name
// order; hidden, deprecated and help-topic commands are skipped with all
// below them) into the existing directory `dir`, each named after the
// command path with blanks as "_" and ".md" added; existing files are
// replaced whole (written to a temporary file and renamed).
Result<void> GenMarkdownTree(Command& cmd, std::string_view dir,
                             const FilePrepender& prepender = nullptr,
                             const LinkHandler& link = nullptr);

}  // namespace tq::cli
