/*
 * Puts the module search of the Loamstack tool into tq as a command. NewCmdSearch builds a tool
 * factory from tq's streams, a terminal prompter and a TqConfig, asks the tool for its search
 * command, then gives that command tq's name, aliases and help text. When the tool reads or saves
 * settings through the store, TqConfig turns the call into an access to the configuration held by
 * the same utils::Factory.
 */
#include "cli/pkg/cmd/tq/search/lmctl/lmctl.h"

#include "cli/pkg/cmd/tq/search/lmctl/prompt.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "loamstack-controller/pkg/cmd/lmctl/search/search.h"

namespace tq::cmd::search::lmctl {
namespace {

constexpr std::string_view kLong =
    R"(Searches the configured sources for terraform modules matching the
required terms. Once a module is selected, the command generates the
Configuration resource needed to use the module as a source.

The sources are read from the configuration file; the Terraform registry
and GitHub users or organizations are supported as sources.

Write the generated configuration to a file:
$ tq search cloud-resource -o filename

For private repositories on GitHub the token must be exported in the
environment variable GITHUB_TOKEN:
$ export GITHUB_TOKEN=<token>

The command assumes the credentials are already set up: the Terraform
registry needs nothing, while for private GitHub repositories the
environment must already be able to clone the repository with git.)";

// The one factory of the tool for this process: the command keeps a
// reference to it for the life of the program.
std::unique_ptr<loamstack::cmd::Factory>& ToolFactory() {
  static std::unique_ptr<loamstack::cmd::Factory> f;
  return f;
}

}  // namespace

Result<loamstack::cmd::Config> TqConfig::GetConfig() {
  const auto& plugins = f_.Config().plugins;
  if (!plugins.loamstack) return Errorf("loamstack not configured");
  loamstack::cmd::Config c;
  c.sources = plugins.loamstack->sources;
  return c;
}

Result<bool> TqConfig::HasConfig() { return f_.Config().plugins.loamstack.has_value(); }

Result<void> TqConfig::SaveConfig(const loamstack::cmd::Config& config) {
  auto& plugins = f_.Config().plugins;
  // The entry is optional, so a first save has to create it before the sources can be assigned;
  // from then on HasConfig answers true.
  if (!plugins.loamstack) plugins.loamstack.emplace();
  plugins.loamstack->sources = config.sources;
  return f_.UpdateConfig();
}

std::unique_ptr<cli::Command> NewCmdSearch(utils::Factory& f) {
  std::istream* in = &f.Stdin();
  std::ostream* out = &f.Writer();
  std::ostream* err = &f.Stderr();
  // The store keeps a reference to f, so f has to outlive the tool factory that shares the store.
  auto store = std::make_shared<TqConfig>(f);
  // The factory goes into its static slot before NewCommand is called, because the command refers
  // to it after this function has returned.
  ToolFactory() = loamstack::cmd::NewFactory({
      [store](loamstack::cmd::FactoryFields& fields) { fields.cfg = store; },
      [in, out, err](loamstack::cmd::FactoryFields& fields) {
        fields.streams = {in, out, err};
        fields.prompter = std::make_shared<TerminalPrompter>();
      },
  });
  auto cmd = loamstack::cmd::lmctl::search::NewCommand(*ToolFactory());
  cmd->SetUse("cloud-resource [OPTIONS]");
  cmd->SetAliases({"cr", "cloud-resources"});
  cmd->SetLong(std::string(kLong));
  return cmd;
}

}  // namespace tq::cmd::search::lmctl
