// The kind commands of `enable` and `disable`: one name, one switch.
#include <functional>
#include <string>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/enable/enable.h"
#include "cli/pkg/cmd/utils/enablement/enablement.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::enable {
namespace {

namespace enablement = utils::enablement;

using Action = std::function<Result<void>(utils::Factory&, const utils::WorkspaceKey&,
                                          const std::string& name)>;

// The state behind one kind command. Build sets the factory, the workspace rule and the action;
// Run hands Name and Workspace to that action unchanged.
struct SwitchOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  bool needs_workspace = false;
  Action action;
  std::string Name;
  utils::WorkspaceKey Workspace;

  // Only kinds that live in a workspace refuse an empty key. The platform-wide ones pass, and
  // their actions ignore the key.
  Result<void> Validate() override {
    if (needs_workspace && Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }
  // Nothing branches on the kind or on enable against disable here: both were fixed when the
  // action was made.
  Result<void> Run() override { return action(*f, Workspace, Name); }
};

// Filled by position, so the order of the fields matters to every caller below. Trailing fields
// may be left out: {"user", "user", "Enables a user if disabled"} has no long text, no example and
// needs no workspace.
struct Spec {
  std::string_view use;
  // The kind word the names are completed from.
  std::string_view word;
  std::string_view short_text;
  std::string_view long_text = "";
  std::string_view example = "";
  // Comes last, so a workspace kind without long text or example has to write "" twice to reach
  // it.
  bool needs_workspace = false;
};

// Turns a description and an action into a finished command; all the commands below differ only in
// these two arguments.
std::unique_ptr<cli::Command> Build(utils::Factory& f, const Spec& spec, Action action) {
  // Shared, because the command runs after this function has returned and still needs the options.
  auto o = std::make_shared<SwitchOptions>();
  // A borrowed pointer: the factory must outlive the command.
  o->f = &f;
  o->needs_workspace = spec.needs_workspace;
  o->action = std::move(action);
  auto cmd = std::make_unique<cli::Command>(std::string(spec.use), std::string(spec.short_text));
  // The text gets one newline before and one after it. An empty text is left unset, which avoids a
  // long help of two bare newlines.
  if (!spec.long_text.empty())
    cmd->SetLong(std::string(1, '\n').append(spec.long_text).append(1, '\n'));
  if (!spec.example.empty()) cmd->SetExample(std::string(spec.example));
  cmd->SetPreRunE(utils::RequireName);
  cmd->SetValidArgsFunction(
      utils::AutoCompleteResourceNames(f.ClientPtr(), std::string(spec.word)));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

// The typed object of a kind, filled from the answer (nullptr when the
// registry has none).
Action InWorkspace(std::string kind, bool enable) {
  // The kind is captured by value because the action outlives this call. The registry is consulted
  // when the action runs, not when the command tree is built.
  return [kind, enable](utils::Factory& f, const utils::WorkspaceKey& ws, const std::string& name) {
    auto object = utils::MustGetResource(kind).type();
    return enablement::EnableOrDisableForWorkspace(f, ws, kind, object.get(), enable, name);
  };
}

// The counterpart of InWorkspace for kinds without a workspace. Mind the argument order:
// EnableOrDisable takes the name before the switch, EnableOrDisableForWorkspace takes the switch
// before the name.
Action PlatformWide(std::string kind, bool enable) {
  return [kind, enable](utils::Factory& f, const utils::WorkspaceKey&, const std::string& name) {
    auto object = utils::MustGetResource(kind).type();
    return enablement::EnableOrDisable(f, kind, object.get(), name, enable);
  };
}

// Plans have a helper of their own, so no kind string or typed object is needed.
Action Plan(bool enable) {
  return [enable](utils::Factory& f, const utils::WorkspaceKey&, const std::string& name) {
    return enablement::EnableOrDisableClusterPlan(f, name, enable);
  };
}

Action NetworkPlan(bool enable) {
  return [enable](utils::Factory& f, const utils::WorkspaceKey&, const std::string& name) {
    return enablement::EnableOrDisableClusterNetworkPlan(f, name, enable);
  };
}

// Follows the plan actions: only the name and the switch reach the helper.
Action User(bool enable) {
  return [enable](utils::Factory& f, const utils::WorkspaceKey&, const std::string& name) {
    return enablement::EnableOrDisableUser(f, name, enable);
  };
}

}  // namespace

// "AccessPolicy" is the key for the registry lookup, while the lower-case words serve the command
// line and completion. The final true in the braces makes the workspace mandatory.
std::unique_ptr<cli::Command> NewCmdEnableAccessPolicy(utils::Factory& f) {
  return Build(f,
               {"accesspolicy", "accesspolicy", "Enable an accesspolicy in the workspace",
                "Enables an AccessPolicy for use with access and assume commands.",
                "tq enable accesspolicy <name>", true},
               InWorkspace("AccessPolicy", true));
}

std::unique_ptr<cli::Command> NewCmdDisableAccessPolicy(utils::Factory& f) {
  return Build(
      f,
      {"accesspolicy", "accesspolicy", "Disables an AccessPolicy in the workspace", "", "", true},
      InWorkspace("AccessPolicy", false));
}

// Three names meet here: `role` is typed, "accessrole" drives completion and "AccessRole" finds
// the registry entry.
std::unique_ptr<cli::Command> NewCmdEnableAccessRole(utils::Factory& f) {
  return Build(f,
               {"role", "accessrole", "Enable a role in the workspace",
                "Enables the role (AccessRole) for use with assume and access commands.",
                "tq enable role <name>", true},
               InWorkspace("AccessRole", true));
}

std::unique_ptr<cli::Command> NewCmdDisableAccessRole(utils::Factory& f) {
  return Build(
      f, {"role", "accessrole", "Disables a role (AccessRole) in the workspace", "", "", true},
      InWorkspace("AccessRole", false));
}

// The braces stop after the example, so needs_workspace keeps its default of false.
std::unique_ptr<cli::Command> NewCmdEnableGlobalAccessPolicy(utils::Factory& f) {
  return Build(f,
               {"globalaccesspolicy", "globalaccesspolicy", "Enable a globalaccesspolicy",
                "Enables a GlobalAccessPolicy for use with access and assume commands.",
                "tq enable globalaccesspolicy <name>"},
               PlatformWide("GlobalAccessPolicy", true));
}

std::unique_ptr<cli::Command> NewCmdDisableGlobalAccessPolicy(utils::Factory& f) {
  return Build(
      f, {"globalaccesspolicy", "globalaccesspolicy", "Disables a GlobalAccessPolicy for EVERYONE"},
      PlatformWide("GlobalAccessPolicy", false));
}

std::unique_ptr<cli::Command> NewCmdEnableGlobalAccessRole(utils::Factory& f) {
  return Build(f,
               {"globalaccessrole", "globalaccessrole", "Enable a globalaccessrole",
                "Enables a GlobalAccessRole for use with access and assume commands.",
                "tq enable globalaccessrole <name>"},
               PlatformWide("GlobalAccessRole", true));
}

std::unique_ptr<cli::Command> NewCmdDisableGlobalAccessRole(utils::Factory& f) {
  return Build(f,
               {"globalaccessrole", "globalaccessrole", "Disables a GlobalAccessRole for EVERYONE"},
               PlatformWide("GlobalAccessRole", false));
}

std::unique_ptr<cli::Command> NewCmdEnablePlan(utils::Factory& f) {
  return Build(f, {"clusterplan", "clusterplan", "Enable a cluster plan for the workspaces"},
               Plan(true));
}

std::unique_ptr<cli::Command> NewCmdDisablePlan(utils::Factory& f) {
  return Build(f, {"clusterplan", "clusterplan", "Disables a cluster plan for workspaces"},
               Plan(false));
}

std::unique_ptr<cli::Command> NewCmdEnableClusterNetworkPlan(utils::Factory& f) {
  return Build(
      f,
      {"clusternetworkplan", "clusternetworkplan", "Enable a cluster network plan for workspaces"},
      NetworkPlan(true));
}

std::unique_ptr<cli::Command> NewCmdDisableClusterNetworkPlan(utils::Factory& f) {
  return Build(
      f,
      {"clusternetworkplan", "clusternetworkplan", "Disable a cluster network plan for workspaces"},
      NetworkPlan(false));
}

std::unique_ptr<cli::Command> NewCmdEnableUser(utils::Factory& f) {
  return Build(f, {"user", "user", "Enables a user if disabled"}, User(true));
}

// Shares its helper with the enable command and differs in the flag alone; whether the user is
// already disabled is not checked here.
std::unique_ptr<cli::Command> NewCmdDisableUser(utils::Factory& f) {
  return Build(f, {"user", "user", "Disables a user if enabled"}, User(false));
}

}  // namespace tq::cmd::enable
