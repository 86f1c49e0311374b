/*
 * Writes the command tree as Markdown pages into a directory, made first if need be. The tree walk
 * is the library's; the two functions passed to it derive each page's title and link from its file
 * name.
 */
#include "cli/pkg/cmd/tq/generate/generate.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/strings.h"
#include "lib/cli/markdown.h"
#include "lib/os/file.h"

namespace tq::cmd::generate {
namespace {

// The file name without directory and extension.
std::string_view Stem(std::string_view path) {
  // The directory goes first, so a dot in it is not taken for the extension: "a.b/tq_get" gives
  // "tq_get".
  if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  if (auto dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
  return path;
}

struct DocOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Directory;
  cli::Command* Root = nullptr;

  Result<void> Run() override {
    TQ_TRY(os::MkdirAll(Directory, 0775));
    return cli::GenMarkdownTree(*Root, Directory, FrontMatter, PageLink);
  }
};

}  // namespace

// For "generated/tq_get.md" the title is "tq get".
std::string FrontMatter(std::string_view path) {
  std::string title(Stem(path));
  for (char& c : title) {
    if (c == '_') c = ' ';
  }
  return "---\ntitle: \"" + title + "\"\n---\n";
}

std::string PageLink(std::string_view file) { return strings::ToLower(Stem(file)); }

std::unique_ptr<cli::Command> NewCmdDocs(utils::Factory& f, cli::Command& root) {
  auto o = std::make_shared<DocOptions>();
  o->f = &f;
  // Only the address is kept and the tree is walked at run time, so commands added to the root
  // later are documented too.
  o->Root = &root;
  auto cmd = std::make_unique<cli::Command>("docs", "Generates the markdown cli reference");
  cmd->SetExample("tq gen docs [options]");
  cmd->Flags().StringVar(&o->Directory, "directory", "", "generated",
                         "directory to write the generated files `PATH`");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::generate
