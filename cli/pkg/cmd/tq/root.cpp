/*
 * Assembles the `tq` command tree and the state its commands share. NewTessaryCommand loads or
 * creates the configuration, builds the client and factory on it, and then makes the root with its
 * global flags and children. The children are registered by name and built on demand. Before a
 * command runs, the root's hook sets the log level and applies a --profile override to the
 * workspace flag and the client. Configuration, client and hook state share ownership through
 * shared pointers, so a change made through one is seen by the others.
 */
#include "cli/pkg/cmd/tq/root.h"

#include <istream>
#include <ostream>

#include "cli/pkg/cmd/tq/access/access.h"
#include "cli/pkg/cmd/tq/alpha/alpha.h"
#include "cli/pkg/cmd/tq/apiresources/apiresources.h"
#include "cli/pkg/cmd/tq/application/application.h"
#include "cli/pkg/cmd/tq/apply/apply.h"
#include "cli/pkg/cmd/tq/commands.h"
#include "cli/pkg/cmd/tq/create/create.h"
#include "cli/pkg/cmd/tq/delete/delete.h"
#include "cli/pkg/cmd/tq/deploy/deploy.h"
#include "cli/pkg/cmd/tq/describe/describe.h"
#include "cli/pkg/cmd/tq/diff/diff.h"
#include "cli/pkg/cmd/tq/edit/edit.h"
#include "cli/pkg/cmd/tq/enable/enable.h"
#include "cli/pkg/cmd/tq/exchange/exchange.h"
#include "cli/pkg/cmd/tq/export/export.h"
#include "cli/pkg/cmd/tq/follow/follow.h"
#include "cli/pkg/cmd/tq/generate/generate.h"
#include "cli/pkg/cmd/tq/get/get.h"
#include "cli/pkg/cmd/tq/import/import.h"
#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/kubeconfig/kubeconfig.h"
#include "cli/pkg/cmd/tq/login/login.h"
#include "cli/pkg/cmd/tq/logs/logs.h"
#include "cli/pkg/cmd/tq/patch/patch.h"
#include "cli/pkg/cmd/tq/pause/pause.h"
#include "cli/pkg/cmd/tq/policy/assign/assign.h"
#include "cli/pkg/cmd/tq/profiles/profiles.h"
#include "cli/pkg/cmd/tq/search/search.h"
#include "cli/pkg/cmd/tq/serverinfo/serverinfo.h"
#include "cli/pkg/cmd/tq/set/set.h"
#include "cli/pkg/cmd/tq/setup/setup.h"
#include "cli/pkg/cmd/tq/use/use.h"
#include "cli/pkg/cmd/tq/wait/wait.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/log.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd {
namespace {

// Returns a reference so that NewTessaryCommand can store the root through it. The pointer does
// not own the tree.
cli::Command*& ProcessRoot() {
  static cli::Command* root = nullptr;
  return root;
}

// Lists the formats the renderer reports, so the help text follows them: formats "a" and "b" would
// give "(a,b)" at the end.
std::string OutputHelp() {
  std::string joined;
  for (const auto& f : ::tq::utils::render::SupportedFormats()) {
    if (!joined.empty()) joined += ",";
    joined += f;
  }
  return "Output format of the resource (" + joined + ")";
}

// What the pre-run hook needs once NewTessaryCommand has returned. The profile starts as the
// configured one and is replaced when --profile is given.
struct HookState {
  std::string profile;
  std::shared_ptr<client::config::Config> cfg;
  std::shared_ptr<client::Interface> client;
};

// Runs ahead of the chosen command, so the workspace and profile it sees are already settled.
Result<void> PreRun(HookState& state, cli::Command& cmd) {
  cli::Command& root = cmd.Root();
  if (utils::GetFlagBool(cmd, "verbose")) SetLogLevel(LogLevel::kDebug);
  // Tested after --verbose so that the finer trace level wins when both flags are given.
  if (utils::GetFlagBool(cmd, "debug")) SetLogLevel(LogLevel::kTrace);
  if (cmd.Changed("profile")) {
    state.profile = utils::GetFlagString(root, "profile");
    // The workspace flag's default came from the configured profile and would be wrong for another
    // one. If the configured profile uses "dev" and `--profile b` names one that uses "ops", the
    // command gets "ops"; an explicit --workspace is left alone.
    if (!cmd.Changed("workspace")) {
      std::string ws;
      // An unknown profile leaves this empty, which clears the flag instead of keeping the
      // workspace of a different profile.
      if (state.cfg->HasProfile(state.profile)) ws = state.cfg->GetProfile(state.profile).workspace;
      TQ_TRY(cmd.SetFlag("workspace", ws));
    }
    // The client has to be told as well, since commands such as `profiles list` ask it for the
    // profile in use.
    state.client->OverrideProfile(state.profile);
  }
  BaseLogger().WithField("profile", state.profile).Debug("running with the selected profile");
  return Ok();
}

}  // namespace

// Null until NewTessaryCommand has got as far as creating a root.
cli::Command* RootCommand() { return ProcessRoot(); }

// Workspace and profile get their defaults from the configuration, so both hold a value even when
// not given. PreRun therefore asks whether a flag was changed and not whether it is empty.
void AddGlobalFlags(cli::Command& root, const std::string& workspace, const std::string& profile) {
  auto& flags = root.PersistentFlags();
  flags.Bool("force", "", false, "Used to force an operation to happen (default: false)");
  flags.String("workspace", "w", workspace, "The workspace you are operating within");
  flags.String("output", "o", "table", OutputHelp());
  flags.Bool("no-wait", "", false, "Indicates we should not wait for resources to provision");
  flags.Bool("show-headers", "", true, "Indicates we should display headers on table out");
  flags.Bool("debug", "", false, "Indicates we should use debug / trace logging (default: false)");
  flags.Bool("verbose", "", false,
             "Enables verbose logging for debugging purposes (default: false)");
  flags.String("profile", "", profile, "Use a profile other than your default for this command");
}

// The handler shares ownership of the configuration and reads it when called, so it saves whatever
// the commands have changed up to that moment.
client::UpdateHandlerFunc UpdateClientConfiguration(std::shared_ptr<client::config::Config> cfg) {
  return [cfg]() -> Result<void> {
    // An ephemeral configuration is not written to disk. Success is returned all the same, so
    // commands that save their changes work without a special case.
    if (client::config::IsEphemeralConfig() || cfg->ephemeral) return Ok();
    return client::config::UpdateConfig(*cfg, client::config::GetClientConfigurationPath());
  };
}

Result<std::unique_ptr<cli::Command>> NewTessaryCommand(std::istream& in, std::ostream& out,
                                                        std::ostream& err) {
  std::shared_ptr<client::config::Config> cfg;
  // The ephemeral branch does not load the user's configuration file; the other one does, and its
  // failure ends the construction.
  if (client::config::IsEphemeralConfig()) {
    cfg = std::make_shared<client::config::Config>(client::config::CreateEphemeralConfiguration());
  } else {
    TQ_ASSIGN_OR_RETURN(auto loaded, client::config::GetOrCreateClientConfiguration());
    cfg = std::make_shared<client::config::Config>(std::move(loaded));
  }
  TQ_ASSIGN_OR_RETURN(
      auto c, client::New(cfg, {client::WithUpdateHandler(UpdateClientConfiguration(cfg))}));

  // Holds the same configuration and client objects that the factory gets below, so what the hook
  // changes reaches the commands.
  auto state = std::make_shared<HookState>();
  state->profile = cfg->current_profile;
  state->cfg = cfg;
  state->client = c;

  TQ_ASSIGN_OR_RETURN(auto factory_ptr, utils::Init(c, utils::Streams{&in, &out, &err}, cfg));
  utils::Factory& f = *factory_ptr;

  auto root = std::make_unique<cli::Command>("tq", "tq provides a cli for Tessary");
  root->SetExample("tq command [options] [-w|--workspace]");
  root->SetSilenceUsage();
  root->SetIn(&in);
  root->SetOut(&out);
  root->SetErr(&err);
  root->SetRun(utils::RunHelp);
  root->SetPersistentPreRunE(
      [state](cli::Command& cmd, const cli::Args&) { return PreRun(*state, cmd); });
  // Set before the children are registered, so RootCommand already answers when one of them is
  // built.
  ProcessRoot() = root.get();

  // Stays empty when the configured profile does not exist, for instance after it has been
  // deleted.
  std::string default_ws;
  if (cfg->HasProfile(cfg->current_profile))
    default_ws = cfg->GetProfile(cfg->current_profile).workspace;
  AddGlobalFlags(*root, default_ws, cfg->current_profile);

  // The children are made when a run reaches them: one command's set-up
  // (the delete command alone has a child per kind) is all a run pays for.
  cli::Command* r = root.get();
  // The bare pointer stays good after the return, because moving the unique_ptr does not move the
  // command. Name and aliases are given here since the child does not exist yet when they are
  // matched; a child that sets aliases itself, as `profiles` does, should be kept in step.
  auto lazy = [r](std::string name, std::vector<std::string> aliases, auto make) {
    r->AddLazyCommand(std::move(name), std::move(aliases), std::move(make));
  };
  lazy("login", {}, [&f] { return login::NewCmdLogin(f); });
  lazy("logout", {}, [&f] { return login::NewCmdLogout(f); });
  lazy("completion", {}, [&f] { return NewCmdCompletion(f); });
  lazy("deploy", {}, [&f] { return deploy::NewCmdDeploy(f); });
  lazy("get", {}, [&f] { return get::NewCmdGet(f); });
  lazy("generate", {"gen"}, [&f, r] { return generate::NewCmdGen(f, *r); });
  lazy("use", {}, [&f] { return use::NewCmdUse(f); });
  lazy("delete", {"rm"}, [&f] { return del::NewCmdDelete(f); });
  lazy("describe", {}, [&f] { return describe::NewCmdDescribe(f); });
  lazy("edit", {}, [&f] { return edit::NewEdit(f); });
  lazy("follow", {}, [&f] { return follow::NewCmdFollow(f); });
  lazy("create", {}, [&f] { return create::NewCmdCreate(f); });
  lazy("profiles", {"profile"}, [&f] { return profiles::NewCmdProfiles(f); });
  lazy("kubeconfig", {}, [&f] { return kubeconfig::NewCmdKubeConfig(f); });
  lazy("whoami", {"who"}, [&f] { return NewCmdWhoami(f); });
  lazy("estimate-cost", {}, [&f] { return NewCmdCostEstimates(f); });
  lazy("api-resources", {}, [&f] { return apiresources::NewCmdAPIResources(f); });
  lazy("enable", {}, [&f] { return enable::NewCmdEnable(f); });
  lazy("disable", {}, [&f] { return enable::NewCmdDisable(f); });
  lazy("version", {}, [&f] { return NewCmdVersion(f); });
  lazy("alpha", {}, [&f] { return alpha::NewCmdAlpha(f); });
  lazy("serverinfo", {}, [&f] { return serverinfo::NewCmdServerInfo(f); });
  lazy("search", {}, [&f] { return search::NewCmdSearch(f); });
  lazy("set", {}, [&f] { return set::NewCmdSet(f); });
  lazy("setup", {}, [&f] { return setup::NewCmdSetup(f); });
  lazy("import", {}, [&f] { return importcmd::NewCmdImport(f); });
  lazy("patch", {}, [&f] { return patch::NewCmdPatch(f); });
  lazy("install", {}, [&f] { return install::NewCmdInstall(f); });
  lazy("wait", {}, [&f] { return wait::NewCmdWait(f); });
  lazy("logs", {}, [&f] { return logs::NewCmdLogs(f); });
  lazy("pause", {}, [&f] { return pause::NewCmdPause(f); });
  lazy("resume", {}, [&f] { return pause::NewCmdResume(f); });
  lazy("beaver", {"bev"}, [&f] { return NewCmdBeaver(f); });
  lazy("exchange", {}, [&f] { return exchange::NewCmdExchange(f); });
  lazy("assign", {}, [&f] { return policy::assign::NewCmdAssign(f); });
  lazy("access", {}, [&f] { return access::NewCmdAccess(f); });
  lazy("assume", {}, [&f] { return access::NewCmdAssume(f); });
  lazy("sessions", {"session", "sess"}, [&f] { return access::NewCmdSessions(f); });
  // NewApply takes its resource loader from the caller and returns a structure, of which the tree
  // needs just the command.
  lazy("apply", {},
       [&f] { return apply::NewApply(f, std::make_shared<utils::DefaultResourceLoader>()).cmd; });
  lazy("diff", {},
       [&f] { return diff::NewDiff(f, std::make_shared<utils::DefaultResourceLoader>()).cmd; });
  lazy("export", {"dump"}, [&f] { return dump::NewCmdExport(f); });

  // Completions are attached after AddGlobalFlags has declared the flags they belong to; a failure
  // here is returned and no tree is handed out.
  TQ_TRY(root->RegisterFlagCompletionFunc("workspace",
                                          utils::AutoCompleteResourceNames(c, "workspace")));
  TQ_TRY(root->RegisterFlagCompletionFunc(
      "output", [](cli::Command&, const std::vector<std::string>&, std::string_view) {
        return cli::Completions{::tq::utils::render::SupportedFormats(), cli::kCompNoFileComp};
      }));
  // A copy for the closure: the names are those of start-up, not of the moment of completion.
  std::vector<std::string> profiles = cfg->ListProfiles();
  TQ_TRY(root->RegisterFlagCompletionFunc(
      "profile", [profiles](cli::Command&, const std::vector<std::string>&, std::string_view) {
        return cli::Completions{profiles, cli::kCompNoFileComp};
      }));
  // The caller becomes the owner. RootCommand keeps answering with a bare pointer to this tree, so
  // it must not be used after the caller has destroyed it.
  return root;
}

}  // namespace tq::cmd
