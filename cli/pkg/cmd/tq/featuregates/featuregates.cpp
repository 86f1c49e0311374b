/*
 * Lists the feature gates held in the client configuration and switches single gates on or off.
 * The listing turns the map into a JSON array and leaves tables and other formats to the renderer.
 * Both switching commands share one options type that differs only in a flag: it checks the name
 * against the known features, changes the configuration in memory and then saves it. Names are
 * compared, stored and shown in lower case.
 */
#include "cli/pkg/cmd/tq/featuregates/featuregates.h"

#include <algorithm>

#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::featuregates {
namespace {

namespace render = ::tq::utils::render;
using client::config::Config;

// Shows the gates present in the configuration map; a known gate without an entry there gets no
// row.
struct FeatureGatesOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  bool Headers = true;
  std::string Output;

  Result<void> Run() override {
    // Rows by name (the map's order), so the listing reads the same on
    // every run; keys in the row's own order.
    std::string text = "[";
    for (const auto& [name, enabled] : f->Config().feature_gates) {
      // The text starts as "[", so a size above 1 means a row is already there and a comma is due.
      // One enabled gate Foo gives [{"name":"foo","enabled":true}], and an empty map gives [].
      if (text.size() > 1) text += ",";
      text += R"({"name":)";
      json::AppendString(text, strings::ToLower(name));
      text += R"(,"enabled":)";
      text += enabled ? "true" : "false";
      text += "}";
    }
    text += "]";
    return render::Render()
        ->Writer(&f->Writer())
        .Format(Output)
        .ShowHeaders(Headers)
        .Resource([text]() -> Result<std::string> { return text; })
        .Printer({render::Column("Feature gate", "name"), render::Column("Enabled", "enabled")})
        .Do();
  }
};

struct SwitchFeatureGateOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  bool enable = true;

  // Lowers the name before the lookup, so "FOO" is accepted where "foo" is known. An unknown name
  // is refused here and never reaches the configuration.
  Result<void> Validate() override {
    Name = strings::ToLower(Name);
    if (Name.empty()) return Error("feature gate name is required");
    auto known = Config::ListFeatures();
    if (std::find(known.begin(), known.end(), Name) == known.end()) {
      return Errorf("feature gate {} is invalid", Quote(Name));
    }
    return Ok();
  }

  Result<void> Run() override {
    Name = strings::ToLower(Name);
    // The assignment adds a missing entry or overwrites the old one, so repeating a command is
    // harmless. Success is reported only after the save; if that fails, the error is returned
    // instead.
    f->Config().feature_gates[Name] = enable;
    TQ_TRY(f->UpdateConfig());
    if (enable) {
      f->Println("{} feature gate has been enabled", Quote(Name));
    } else {
      f->Println("{} feature gate has been disabled", Quote(Name));
    }
    return Ok();
  }
};

// The factory is kept by address and must outlive the command; the options are shared with its run
// function.
std::unique_ptr<cli::Command> NewSwitch(utils::Factory& f, bool enable) {
  auto o = std::make_shared<SwitchFeatureGateOptions>();
  o->f = &f;
  o->enable = enable;
  auto cmd = std::make_unique<cli::Command>(
      enable ? "enable" : "disable",
      enable ? "Enables the given feature gate" : "Disables the given feature gate");
  cmd->SetExample(enable ? "tq alpha feature-gates enable <FEATURE>"
                         : "tq alpha feature-gates disable <FEATURE>");
  cmd->SetValidArgsFunction(FindFeatureGates(f));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace

// The names come from the fixed feature list, so completion needs nothing from the factory.
cli::CompletionFunc FindFeatureGates(utils::Factory&) {
  return [](cli::Command&, const std::vector<std::string>&, std::string_view) {
    return cli::Completions{Config::ListFeatures(), cli::kCompNoFileComp};
  };
}

std::unique_ptr<cli::Command> NewCmdFeatureGates(utils::Factory& f) {
  auto o = std::make_shared<FeatureGatesOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("feature-gates", "List all feature gates");
  cmd->SetExample("tq alpha feature-gates");
  cmd->SetRun(utils::DefaultRunFunc(o));
  cmd->AddCommand(NewCmdEnabledFeatureGate(f));
  cmd->AddCommand(NewCmdDisableFeatureGate(f));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdEnabledFeatureGate(utils::Factory& f) {
  return NewSwitch(f, true);
}

std::unique_ptr<cli::Command> NewCmdDisableFeatureGate(utils::Factory& f) {
  return NewSwitch(f, false);
}

}  // namespace tq::cmd::featuregates
