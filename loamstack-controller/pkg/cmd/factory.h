// What the Loamstack tool's commands get from their host: the tool's
// settings through a replaceable store, the three streams, formatted
// output lines, the status glyphs and the questions put to the user.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/kube/client.h"
#include "loamstack-controller/pkg/cmd/prompt.h"
#include "pkg/schema/client.h"

namespace tq::cli {
class Command;
struct Completions;
}  // namespace tq::cli

namespace tq::loamstack::cmd {

// The tool's version text, sent to registries and written into resources.
inline constexpr std::string_view kVersion = "0.0.1";

struct Config {
  std::string workflow;
  std::vector<std::string> sources;
};

class ConfigInterface {
 public:
  virtual ~ConfigInterface() = default;
  virtual Result<Config> GetConfig() = 0;
  virtual Result<bool> HasConfig() = 0;
  virtual Result<void> SaveConfig(const Config& config) = 0;
};

struct Streams {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

struct FoundConfig {
  Config config;
  bool found = false;
};

class Factory {
 public:
  virtual ~Factory() = default;
  // The object client over the tool's type registry, made on first use and
  // kept (NewRuntimeClient); its error is returned and nothing kept.
  virtual Result<schema::TypedClient*> GetClient() = 0;
  // Empty and not found when the store holds nothing.
  virtual Result<FoundConfig> GetConfig() = 0;
  // A new client for the built-in kinds (NewKubeClient).
  virtual Result<std::unique_ptr<kube::Client>> GetKubeClient() = 0;
  virtual Streams GetStreams() = 0;
  virtual Result<void> SaveConfig(const Config& config) = 0;
  virtual std::ostream& Stdout() = 0;
  // The questions of the commands (not a Part of the host interface in the
  // original tool, which asked through a global prompt library).
  virtual Prompter& Prompt() = 0;

  // Write errors are ignored.
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... a) {
    Write(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Println(fmt::format_string<A...> f, A&&... a) {
    Write(fmt::format(f, std::forward<A>(a)...) + "\n");
  }

 private:
  void Write(const std::string& text);
};

struct FactoryFields {
  std::shared_ptr<ConfigInterface> cfg;
  Streams streams;
  std::shared_ptr<Prompter> prompter;
};
using FactoryOption = std::function<void(FactoryFields&)>;

// Applies the options in order; without a store, the settings file at
// ConfigPath(); without streams, the process's; without a prompter, the
// terminal's questions (TermPrompter).
std::unique_ptr<Factory> NewFactory(const std::vector<FactoryOption>& options);

// LMCTL_CONFIG when set and not empty, else $HOME/.lmctl/config.yaml.
std::string ConfigPath();

// The settings file store.
std::shared_ptr<ConfigInterface> NewFileConfig(std::string path);

// Status glyphs, coloured when standard output is a terminal.
const std::string& QuestionMark();
const std::string& CheckMark();
const std::string& Cross();
// Colour helpers in the same manner.
std::string Cyan(std::string_view text);

using CompletionFunc = std::function<cli::Completions(
    cli::Command&, const std::vector<std::string>&, std::string_view)>;
// Registers the completion; a missing flag stops the program with
// "missing argument: NAME" (only reachable while commands are built).
void RegisterFlagCompletionFunc(cli::Command& cmd, const std::string& flag, CompletionFunc fn);

}  // namespace tq::loamstack::cmd
