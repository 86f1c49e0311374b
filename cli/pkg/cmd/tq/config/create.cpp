/*
 * Creates a config map in a workspace from repeated --value pairs. Validate checks the workspace
 * and the form of each pair, then Run refuses a name that is taken, renders the JSON and sends it.
 * The rendering stands apart as RenderConfigMap, which does not repeat the checks.
 */
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/config/config.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/gofmt.h"
#include "lib/json/json.h"

namespace tq::cmd::config {
namespace {

struct CreateConfigOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  utils::WorkspaceKey Workspace;
  std::vector<std::string> KeyVals;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    // Stops at the first bad pair, before a request is made. "=x" fails for its empty key and
    // "abc" for its missing sign, while "a=" passes with an empty value.
    for (const auto& kv : KeyVals) {
      // "^.+?=.*$": a non-empty key before the first "=", on one line.
      auto eq = kv.find('=');
      if (eq == std::string::npos || eq == 0 || kv.find('\n') != std::string::npos) {
        return errors::ErrInvalidParameter{"value", kv, ""}.ToError();
      }
    }
    return Ok();
  }

  Result<void> Run() override {
    utils::Resource row = f->Resources().MustLookup("configmap");
    auto probe = f->ClientWithWorkspaceResource(Workspace, row);
    TQ_ASSIGN_OR_RETURN(bool exists, probe.Name(Name).Exists());
    // An existing config map is never overwritten here; its values would be replaced as a whole by
    // the new pairs.
    if (exists)
      return Errorf("{} {} already exists, please edit instead", utils::IconWarn, Quote(Name));
    TQ_ASSIGN_OR_RETURN(std::string text, RenderConfigMap(Name, std::string(Workspace), KeyVals));
    // A fresh request, because the probe already has the name set on it.
    auto req = f->ClientWithWorkspaceResource(Workspace, row);
    TQ_TRY(req.RawPayload(text).Create().Error());
    f->Printf("{} Successfully created config: {}\n", utils::IconGood, Name);
    return Ok();
  }
};

}  // namespace

Result<std::string> RenderConfigMap(const std::string& name, const std::string& workspace,
                                    const std::vector<std::string>& pairs) {
  // Workspace "dev" gives namespace "ws-dev", so callers pass the bare workspace name. With no
  // pairs the data stays an empty object.
  json::Value cm = {{"apiVersion", "v1"},
                    {"kind", "ConfigMap"},
                    {"metadata", {{"name", name}, {"namespace", "ws-" + workspace}}},
                    {"data", json::Value::object()}};
  for (const auto& kv : pairs) {
    auto eq = kv.find('=');
    // Splits at the first "=", so "A=b=c" gives key "A" and value "b=c". A pair without the sign
    // becomes a key with an empty value.
    cm["data"][kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  return json::Marshal(cm);
}

std::unique_ptr<cli::Command> NewCmdCreateConfig(utils::Factory& f) {
  auto o = std::make_shared<CreateConfigOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("configmap <NAME>", "Creates a configuration resource");
  cmd->SetLong(
      "\nCreates a named configuration object in a workspace, holding one or more\n"
      "key-value pairs.\n");
  cmd->SetExample(
      "\n# Create a configuration with one value\n$ tq create configmap NAME --value KEY=VALUE\n\n"
      "# Create a configuration with two values\n"
      "$ tq create configmap NAME --value KEY1=VALUE1 --value KEY2=VALUE2\n");
  // Validate does not look at the name, so this earlier step is where a missing one is caught.
  cmd->SetPreRunE(utils::RequireName);
  cmd->Flags()
      .StringArrayVar(&o->KeyVals, "value", "", {}, "key value pair for configuration `KEY=VALUE`")
      .MarkRequired();
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::config
