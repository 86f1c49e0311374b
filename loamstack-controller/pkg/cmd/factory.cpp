/*
 * Supplies what the commands get from their host: a factory over a settings store, streams, a
 * prompter and API clients, and a store that keeps the settings in one YAML file. NewFactory lets
 * the options fill a FactoryFields, puts defaults in the gaps and moves it into the factory, whose
 * accessors then dereference the pointers unchecked. Settings calls pass through to the store, and
 * formatted text goes through Write to the factory's output stream. The glyphs are painted on
 * first use and then kept.
 */
#include "loamstack-controller/pkg/cmd/factory.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/cli/command.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/system.h"
#include "lib/yaml/yaml.h"
#include "loamstack-controller/pkg/utils/kubernetes.h"
#include "loamstack-controller/pkg/utils/utils.h"

namespace tq::loamstack::cmd {
namespace {

class FileConfig : public ConfigInterface {
 public:
  explicit FileConfig(std::string path) : path_(std::move(path)) {}

  Result<bool> HasConfig() override { return utils::FileExists(path_); }

  Result<Config> GetConfig() override {
    TQ_ASSIGN_OR_RETURN(bool exists, utils::FileExists(path_));
    Config c;
    // A missing file is not an error; it reads as empty settings.
    if (!exists) return c;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return Errorf("open {}: {}", path_, std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    TQ_ASSIGN_OR_RETURN(json::Value v, yaml::ToValue(ss.str()));
    // An empty YAML document parses to null and also means empty settings.
    if (v.is_null()) return c;
    if (!v.is_object())
      return Errorf("yaml: unmarshal errors: cannot read the settings in {}", path_);
    // A workflow of another type is passed over and stays empty, while a non-text entry in sources
    // fails the whole read.
    if (v.contains("workflow") && v["workflow"].is_string()) c.workflow = v["workflow"];
    if (v.contains("sources") && v["sources"].is_array()) {
      for (const auto& s : v["sources"]) {
        if (!s.is_string()) return Errorf("yaml: unmarshal errors: sources must be texts");
        c.sources.push_back(s.get<std::string>());
      }
    }
    return c;
  }

  Result<void> SaveConfig(const Config& c) override {
    // The two keys are marshalled apart and joined into one mapping, which fixes workflow ahead of
    // sources. Empty sources leave their key out, but workflow is written even when empty.
    std::string text = yaml::Marshal(json::Value{{"workflow", c.workflow}});
    if (!c.sources.empty()) text += yaml::Marshal(json::Value{{"sources", c.sources}});
    std::string dir = os::PathString(os::FsPath(path_).parent_path());
    // A bare file name has no parent, so there is no directory to make.
    if (!dir.empty()) TQ_TRY(os::MkdirAll(dir, 0750));
    return os::WriteFileAtomic(path_, text, 0640, 0750);
  }

 private:
  std::string path_;
};

class FactoryImpl : public Factory {
 public:
  explicit FactoryImpl(FactoryFields f) : f_(std::move(f)) {}

  Result<schema::TypedClient*> GetClient() override {
    // A failed creation returns before cc_ is set, so the next call tries again. The factory keeps
    // ownership, and the returned pointer must not outlive it.
    if (!cc_) {
      TQ_ASSIGN_OR_RETURN(cc_, utils::NewRuntimeClient(utils::Scheme()));
    }
    return cc_.get();
  }
  Result<std::unique_ptr<kube::Client>> GetKubeClient() override { return utils::NewKubeClient(); }

  Result<FoundConfig> GetConfig() override {
    if (!f_.cfg) return Errorf("no configuration provider defined");
    TQ_ASSIGN_OR_RETURN(bool has, f_.cfg->HasConfig());
    // Keeps "nothing stored" apart from stored settings that happen to be empty.
    if (!has) return FoundConfig{};
    TQ_ASSIGN_OR_RETURN(Config c, f_.cfg->GetConfig());
    return FoundConfig{std::move(c), true};
  }
  Result<void> SaveConfig(const Config& c) override {
    if (!f_.cfg) return Errorf("no configuration provider defined");
    return f_.cfg->SaveConfig(c);
  }
  Streams GetStreams() override { return f_.streams; }
  std::ostream& Stdout() override { return *f_.streams.out; }
  Prompter& Prompt() override { return *f_.prompter; }

 private:
  std::unique_ptr<schema::TypedClient> cc_;
  FactoryFields f_;
};

bool Colour() {
  // Decided once per process from the real standard output, whichever stream a factory writes to.
  static const bool on = os::IsTerminal(os::StdStream::kStdout);
  return on;
}
std::string Paint(std::string_view code, std::string_view text) {
  if (!Colour()) return std::string(text);
  // Paint("32", "?") gives ESC[32m?ESC[0m; the closing code 0 resets the colour so that it does
  // not spill into later text.
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

}  // namespace

void Factory::Write(const std::string& text) {
  std::ostream& out = Stdout();
  out << text;
  out.flush();
}

std::unique_ptr<Factory> NewFactory(const std::vector<FactoryOption>& options) {
  FactoryFields fields;
  // Options run before the defaults, so a later option overrides an earlier one and a default
  // fills only what is still null. The environment is read for the settings path only when no
  // store was given.
  for (const auto& opt : options) opt(fields);
  if (!fields.cfg) fields.cfg = NewFileConfig(ConfigPath());
  if (!fields.streams.in) fields.streams.in = &std::cin;
  if (!fields.streams.out) fields.streams.out = &std::cout;
  if (!fields.streams.err) fields.streams.err = &std::cerr;
  if (!fields.prompter) fields.prompter = std::make_shared<TermPrompter>();
  return std::make_unique<FactoryImpl>(std::move(fields));
}

std::string ConfigPath() {
  if (std::string v = os::Getenv("LMCTL_CONFIG"); !v.empty()) return v;
  std::string home = os::Getenv("HOME");
  return os::PathString(os::FsPath(home) / ".lmctl" / "config.yaml");
}

std::shared_ptr<ConfigInterface> NewFileConfig(std::string path) {
  return std::make_shared<FileConfig>(std::move(path));
}

const std::string& QuestionMark() {
  static const std::string s = Paint("32", "?");
  return s;
}
const std::string& CheckMark() {
  static const std::string s = Paint("32", "✓");
  return s;
}
const std::string& Cross() {
  static const std::string s = Paint("31", "✗");
  return s;
}
std::string Cyan(std::string_view text) { return Paint("36", text); }

void RegisterFlagCompletionFunc(cli::Command& cmd, const std::string& flag, CompletionFunc fn) {
  if (!cmd.RegisterFlagCompletionFunc(flag, std::move(fn)).ok()) {
    // Printed before the abort, which runs no destructors or exit handlers.
    std::cerr << "missing argument: " << flag << std::endl;
    std::abort();
  }
}

}  // namespace tq::loamstack::cmd
