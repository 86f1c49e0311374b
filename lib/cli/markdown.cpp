/*
 * Renders a command tree as Markdown pages, one file per command. GenMarkdown builds a single page
 * from the command's texts, flags and relatives; GenMarkdownTree walks the subcommands, adds an
 * optional prefix and writes the files. File names and link targets both come from PageName, so
 * they agree unless a link handler changes the link.
 */
#include "lib/cli/markdown.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "lib/os/file.h"

namespace tq::cli {
namespace {

// The path "app get pods" gives "app_get_pods.md". Using the full path keeps subcommands of the
// same name under different parents apart, as all pages share one directory.
std::string PageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name + ".md";
}

// Without a handler the link is the bare file name, which resolves among pages in the same
// directory.
std::string Link(const LinkHandler& link, const std::string& file) {
  return link ? link(file) : file;
}

}  // namespace

void GenMarkdown(Command& cmd, std::ostream& out, const LinkHandler& link) {
  // Runs before the flags are gathered, so a flag it defines is listed too.
  cmd.InitDefaultHelpFlag();
  std::string name = cmd.CommandPath();
  std::string page = "## " + name + "\n\n" + cmd.Short() + "\n\n";
  if (!cmd.Long().empty()) page += "### Synopsis\n\n" + cmd.Long() + "\n\n";
  if (cmd.Runnable()) page += "```\n" + cmd.UseLine() + "\n```\n\n";
  if (!cmd.Example().empty()) {
    page += "### Examples\n\n```\n" + cmd.Example() + "\n```\n\n";
  }
  // Filtered before the empty check, so a command with only hidden flags gets no bare heading.
  std::vector<const Flag*> local = VisibleFlags(cmd.LocalFlags());
  if (!local.empty()) {
    // FlagUsages ends its last line with a newline, so the closing fence needs none before it.
    page += "### Options\n\n```\n" + FlagUsages(local) + "```\n\n";
  }
  std::vector<const Flag*> inherited = VisibleFlags(cmd.InheritedFlags());
  if (!inherited.empty()) {
    page +=
        "### Options inherited from parent commands\n\n```\n" + FlagUsages(inherited) + "```\n\n";
  }
  // Uses the same filter as GenMarkdownTree, so no link points to a page the tree walk skips.
  std::vector<Command*> children;
  for (Command* child : cmd.SortedCommands()) {
    if (child->IsAvailableCommand() && !child->IsAdditionalHelpTopicCommand()) {
      children.push_back(child);
    }
  }
  if (cmd.Parent() != nullptr || !children.empty()) {
    page += "### SEE ALSO\n\n";
    if (Command* parent = cmd.Parent()) {
      page += "* [" + parent->CommandPath() + "](" + Link(link, PageName(*parent)) + ")\t - " +
              parent->Short() + "\n";
    }
    for (Command* child : children) {
      page += "* [" + child->CommandPath() + "](" + Link(link, PageName(*child)) + ")\t - " +
              child->Short() + "\n";
    }
    page += "\n";
  }
  out << page;
}

// Subcommands come first; an error from one ends the walk before this command's own page is
// written, while pages already finished stay.
Result<void> GenMarkdownTree(Command& cmd, std::string_view dir, const FilePrepender& prepender,
                             const LinkHandler& link) {
  for (Command* child : cmd.SortedCommands()) {
    if (!child->IsAvailableCommand() || child->IsAdditionalHelpTopicCommand()) {
      continue;
    }
    TQ_TRY(GenMarkdownTree(*child, dir, prepender, link));
  }
  std::string path(dir);
  // "docs" and "docs/" both give "docs/app.md"; an empty dir leaves the path relative to the
  // working directory.
  if (!path.empty() && path.back() != '/') path += '/';
  path += PageName(cmd);
  std::ostringstream page;
  if (prepender) page << prepender(path);
  GenMarkdown(cmd, page, link);
  // The directory must exist: pages never create one where none was meant.
  std::error_code ec;
  // With ec the check returns false instead of throwing, so a failed lookup is reported as an
  // error result too.
  if (!std::filesystem::is_directory(std::string(dir.empty() ? "." : dir), ec)) {
    return Errorf("open {}: {}", path, std::strerror(ENOENT));
  }
  // Whole pages only: a failed run leaves the old page, never half a new one.
  return os::WriteFileAtomic(path, page.str(), 0644, 0755);
}

}  // namespace tq::cli
