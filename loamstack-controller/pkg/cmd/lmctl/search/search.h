// The module search: finds modules in the configured sources, lets the
// user pick one and a version, and hands its address to the builder.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "loamstack-controller/pkg/cmd/search/search.h"

namespace tq::cli {
class Command;
}
namespace tq::loamstack::cmd {
class Factory;
}

namespace tq::loamstack::cmd::lmctl::search {

namespace src = ::tq::loamstack::search;

// The default source list: the public registry alone.
std::vector<std::string> DefaultSources();

using Handlers = std::map<std::string, std::shared_ptr<src::Interface>>;

struct Command {
  Factory* factory = nullptr;
  bool EnableDefaults = false;
  std::string Filename;
  std::string Provider;
  std::string Name;
  std::string Source;
  std::string SourceNamespace;
  std::string Query;
  std::ostream* Writer = nullptr;
  // How long the sources may take together.
  std::chrono::milliseconds search_timeout{std::chrono::seconds(30)};

  Result<void> Run(const Context& ctx);

  Result<Handlers> makeSourceHandlers(const std::vector<std::string>& sources);
  // One response per handler in order of arrival.
  Result<std::vector<src::Response>> findModules(const Context& ctx, const Handlers& handlers);
  // Whether a module was chosen.
  Result<std::optional<src::Module>> chooseModule(const std::vector<src::Response>& responses);
  Result<src::Module> chooseModuleVersion(const Context& ctx, src::Interface& source,
                                          src::Module module);
};

// Builds the command "search [OPTIONS]" over the factory.
std::unique_ptr<cli::Command> NewCommand(Factory& factory);

// The text of a timestamp as Go prints it ("2006-01-02 15:04:05 +0000 UTC").
std::string TimeString(SysNanos t);
// Wraps text at `width` columns on spaces.
std::string Wrap(const std::string& text, size_t width);

}  // namespace tq::loamstack::cmd::lmctl::search
