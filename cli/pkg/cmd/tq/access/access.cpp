/*
 * Gives a user kubectl access to a cluster, a namespace or an application environment through
 * three subcommands that share one options object and one Run. Run first settles the target from
 * flags and arguments, or from the environment's own record. Unless the role binding is skipped,
 * it then creates one and waits for it, and only afterwards writes the kubeconfig, so the context
 * is not switched to a cluster before the access exists. The completion functions query the API
 * for names and report a failure as a completion error.
 */
#include "cli/pkg/cmd/tq/access/access.h"

#include <ostream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/kubeconfig/kubeconfig.h"
#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/token_workspace.h"
#include "pkg/common/providers.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::access {
namespace {

// Points the factory's writer at nothing while it lives, and back at the
// writer it found on every way out.
class DiscardOutput {
 public:
  // The old writer's address is taken before SetWriter replaces it. sink_ is already constructed
  // when the body runs, so the factory gets a live stream.
  explicit DiscardOutput(utils::Factory& f) : f_(f), previous_(&f.Writer()) {
    f_.SetWriter(&sink_);
  }
  // Runs before sink_ is destroyed, so the factory is not left pointing at a dead stream.
  ~DiscardOutput() { f_.SetWriter(previous_); }
  // A copy would put the writer back a second time, at a moment of its own.
  DiscardOutput(const DiscardOutput&) = delete;
  DiscardOutput& operator=(const DiscardOutput&) = delete;

 private:
  utils::Factory& f_;
  std::ostream* previous_;
  // A stream without a buffer is in a failed state from the start, so what is written to it is
  // dropped.
  std::ostream sink_{nullptr};
};

// The profile in use holds an access token that is exchanged for API tokens.
bool UsesAccessToken(utils::Factory& f) {
  auto auth = f.Config().GetAuthInfo(f.Client().CurrentProfile());
  // A profile may have no identity, so that is tested before it is asked for its kind.
  return auth.identity && auth.identity->IsExchangeToken();
}

Result<void> PrintYAML(utils::Factory& f, const json::Value& binding) {
  std::string text = binding.dump();
  return ::tq::utils::render::Render()
      ->Writer(&f.Writer())
      .Format("yaml")
      .Resource([text]() -> Result<std::string> { return text + "\n"; })
      .Do();
}

// Looks up the environment by application and name and writes its cluster and namespace into the
// options, replacing what --cluster or --namespace had set. The first match in the list wins.
Result<void> FindAppEnv(utils::Factory& f, AccessOptions& o) {
  json::Value list;
  auto r = f.ClientWithWorkspaceResource(o.Workspace, f.Resources().MustLookup("appenv"))
               .Result(&list)
               .Get()
               .Error();
  if (!r) return r.error().Wrap("failed to retrieve application environments in your workspace");
  auto items = list.find("items");
  // A missing or non-array items counts as an empty list and ends in the "cannot find" error
  // below.
  if (items != list.end() && items->is_array()) {
    for (const auto& env : *items) {
      if (json::StringAt(env, {"spec", "application"}) != o.App) continue;
      // The user may give either the name in the spec or the object's own name; an environment is
      // passed over only if both differ.
      if (json::StringAt(env, {"spec", "name"}) != o.AppEnv &&
          json::StringAt(env, {"metadata", "name"}) != o.AppEnv) {
        continue;
      }
      const std::string ref_ns = json::StringAt(env, {"spec", "clusterRef", "namespace"});
      const std::string ref_name = json::StringAt(env, {"spec", "clusterRef", "name"});
      // A cluster in the environment's own namespace keeps its bare name, which Run later
      // completes with the current workspace. One from elsewhere gets its workspace in front:
      // cluster "dev" of workspace "ops" becomes "ops.dev".
      if (ref_ns == json::StringAt(env, {"metadata", "namespace"})) {
        o.ClusterUniqueName = ref_name;
      } else {
        o.ClusterUniqueName =
            std::string(apis::core::v1alpha1::ToWorkspace(ref_ns)) + "." + ref_name;
      }
      o.Namespace = json::StringAt(env, {"spec", "namespace"});
      return Ok();
    }
  }
  return Errorf("cannot find environment {} for app {} - check the app and env exist", o.AppEnv,
                o.App);
}

}  // namespace

// The flags are bound to the address of each field, so this object must live as long as the
// command does.
void AccessOptions::BindFlags(cli::Command& cmd) {
  auto& fl = cmd.Flags();
  fl.StringVar(&Role, "role", "r", "", "role to assume");
  fl.StringVar(&ClusterUniqueName, "cluster", "c", "", "cluster to access");
  fl.StringVar(&Namespace, "namespace", "n", "", "namespace to access");
  fl.DurationVar(&Expiration, "expire", "", kDefaultExpiration,
                 "expiration of the role assumption");
  fl.BoolVar(&Explain, "explain", "", false,
             "provides an explanation as to why the role cannot be assumed");
  fl.BoolVar(&DryRun, "dry-run", "", false,
             "shows the role assumption details to be applied, but does not apply or create");
  fl.BoolVar(&NoContextChange, "no-context-change", "", false,
             "leaves your current kubectl default context unchanged");
  fl.BoolVar(&NoRoleBinding, "no-role", "", false,
             "prepares kube context without assuming a role (default if using an access token)");
}

Result<void> AccessOptions::Validate() {
  // Only the workspace is required up front; role, cluster and namespace may be empty here, as Run
  // fills them or works without them.
  if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
  return Ok();
}

// The order matters: the target is settled first, then the binding is created and ready, then the
// kubeconfig is written. The first step that fails ends the run, and the later ones do not happen.
Result<void> AccessOptions::Run() {
  utils::Factory& f = *factory;
  // An argument that was not given reads as an empty string, so the modes below need no count
  // checks.
  auto arg = [&](size_t i) { return Args.size() > i ? Args[i] : std::string(); };
  // An argument fills a field only where its flag left it empty.
  auto fill = [](std::string& field, const std::string& value) {
    if (field.empty()) field = value;
  };
  switch (accessMode) {
    case kAccessCluster:
      // With "access cluster dev web --cluster prod" the cluster stays prod, "dev" is ignored and
      // the namespace becomes web.
      fill(ClusterUniqueName, arg(0));
      fill(Namespace, arg(1));
      break;
    case kAccessNamespace:
      // The same two arguments in reverse order, the namespace first.
      fill(Namespace, arg(0));
      fill(ClusterUniqueName, arg(1));
      break;
    default:
      App = arg(0);
      AppEnv = arg(1);
      // Both names are needed for the lookup, and this mode does not ask for them.
      if (App.empty() || AppEnv.empty()) return Error("usage: `tq access env APP ENV`");
      TQ_TRY(FindAppEnv(f, *this));
      break;
  }

  // An access token without a role goes straight to the kubeconfig. Naming a role still asks for a
  // binding, unless --no-role was given as well.
  if (UsesAccessToken(f) && Role.empty()) NoRoleBinding = true;

  if (!NoRoleBinding) {
    AccessRequest request;
    request.Namespace = Namespace;
    request.ClusterUniqueName = ClusterUniqueName;
    request.Role = Role;
    request.Expiration = Expiration;
    request.accessMode = accessMode;
    // The request is passed as a variable because it may come back with the cluster and namespace
    // chosen at the prompts; the two fills below take those over where the options are still
    // empty.
    TQ_ASSIGN_OR_RETURN(json::Value binding,
                        GenerateAccessRoleBindingWithUX(f, Workspace, request, Context, Stdio));
    fill(ClusterUniqueName, request.ClusterUniqueName);
    fill(Namespace, request.Namespace);
    // Leaves before the first step that waits for or creates something, so the output is just the
    // binding.
    if (DryRun) return PrintYAML(f, binding);

    // The binding is created only once the cluster is ready, and the kubeconfig step is reached
    // only after the binding is ready too.
    TQ_TRY(WaitForClusterReady(f, Workspace, Context, request.Cluster));
    TQ_TRY(utils::EnsureTokenWorkspace(f, Workspace));
    TQ_TRY(CreateAccessRoleBinding(f, Workspace, binding));
    TQ_TRY(WaitForAccessRoleBindingReady(f, Workspace, Context, binding));
    // The role is read from the binding, not from Role, which stays empty when the role was chosen
    // at a prompt.
    f.Println("{} Access to cluster {} with role {} granted until: {}", utils::IconGood,
              request.ClusterUniqueName, json::StringAt(binding, {"spec", "accessRoleRef"}),
              ExpiryText(binding));
  }

  // A dry run changes nothing, also when there is no binding to show.
  if (DryRun) return Ok();

  kubeconfig::KubeConfigOptions kube;
  kube.factory = &f;
  kube.Workspace = Workspace;
  kube.FilterDeleting = true;
  kube.NonInteractive = true;
  kube.ClusterUniqueName = ClusterUniqueName;
  // A namespace means nothing without a cluster to hold it, so it is dropped when none is set.
  kube.Namespace = ClusterUniqueName.empty() ? std::string() : Namespace;
  kube.SkipContextSwitch = NoContextChange;
  if (ClusterUniqueName.empty()) {
    // No cluster was named or chosen (no binding): every ready cluster of
    // the workspace is written and the current context stays; the
    // kubeconfig summary is the closing word, as there is no one context
    // to name.
    return kube.Run();
  }
  {
    // Silences the kubeconfig command's own report in favour of the one line printed below. The
    // block ends before that line, since otherwise it would go to the sink as well; an early
    // return on error restores the writer too.
    DiscardOutput quiet(f);
    TQ_TRY(kube.Run());
  }

  // A bare cluster name is completed with the current workspace, so "dev" in workspace "w1" gives
  // the context "w1.dev".
  auto [ws, name] = common::ParseUniqueName(ClusterUniqueName, Workspace);
  const std::string context = static_cast<const std::string&>(ws) + "." + name;
  // Tested first because with --no-context-change the current context stays as it was, so a
  // message that it was set would be wrong even if a namespace is given.
  if (NoContextChange) {
    f.Println("{} Context configured, to access cluster use kubectl --context {} [commands]",
              utils::IconGood, context);
  } else if (!Namespace.empty()) {
    f.Println("{} Current kubectl context set to {} and namespace set to {}", utils::IconGood,
              context, Namespace);
  } else {
    f.Println("{} Current kubectl context set to {}", utils::IconGood, context);
  }
  return Ok();
}

namespace {

// The names of `resource` objects of the --workspace workspace, with an
// optional filter on each item.
cli::Completions CompleteNames(utils::Factory& f, cli::Command& cmd, std::string_view kind,
                               std::initializer_list<std::string_view> path,
                               const std::function<bool(const json::Value&)>& keep = {}) {
  // The flag is read when completion runs, so a --workspace already typed on the line counts;
  // without it an empty key is used.
  auto flag = cmd.GetString("workspace");
  json::Value list;
  auto r = f.ClientWithWorkspaceResource(flag ? WorkspaceKey(*flag) : WorkspaceKey(),
                                         f.Resources().MustLookup(kind))
               .Result(&list)
               .Get()
               .Error();
  // A failed request gives no names and an error code, with no message printed into the user's
  // half-typed line.
  if (!r) return {{}, cli::kCompError};
  std::vector<std::string> out;
  auto items = list.find("items");
  if (items != list.end() && items->is_array()) {
    for (const auto& i : *items) {
      // An empty filter keeps all items; calling it without this test would throw.
      if (keep && !keep(i)) continue;
      out.push_back(json::StringAt(i, path));
    }
  }
  // Tells the shell not to offer file names when no object name fits.
  return {std::move(out), cli::kCompNoFileComp};
}

}  // namespace

// Gives the workspace of the current profile, or an empty key if that profile does not exist.
// NewAccessCommand calls it while the command is being built, so the --cluster completion uses the
// profile in force then, not a later choice.
WorkspaceKey ProfileWorkspace(utils::Factory& f) {
  auto& c = f.Config();
  const std::string profile = f.Client().CurrentProfile();
  return c.HasProfile(profile) ? WorkspaceKey(c.GetProfile(profile).workspace) : WorkspaceKey();
}

// The returned function keeps a reference to the factory, so the factory must outlive the command.
cli::CompletionFunc CompleteRoles(utils::Factory& f) {
  return [&f](cli::Command& cmd, const std::vector<std::string>&,
              std::string_view) -> cli::Completions {
    auto flag = cmd.GetString("workspace");
    auto names = ListAllAccessRoleNames(f, flag ? WorkspaceKey(*flag) : WorkspaceKey(), true);
    if (!names) return {{}, cli::kCompError};
    return {std::move(*names), cli::kCompNoFileComp};
  };
}

namespace {

std::unique_ptr<cli::Command> NewAccessCommand(utils::Factory& f, int mode, std::string use,
                                               std::string short_help, std::string long_help,
                                               cli::CompletionFunc args) {
  // Shared because the flags write into this object when the line is parsed and the run function
  // reads it afterwards, both after this function has returned.
  auto o = std::make_shared<AccessOptions>();
  o->factory = &f;
  o->accessMode = mode;
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(short_help));
  cmd->SetLong(std::move(long_help));
  cmd->SetExample(
      "# General usage\n"
      "$ tq access cluster [CLUSTER] [NAMESPACE] --role ROLE\n\n"
      "# Namespace admin on a cluster\n"
      "$ tq access cluster dev web --role namespace.admin\n\n"
      "# Namespace edit on an application environment\n"
      "$ tq access env myapp dev --role namespace.edit\n\n"
      "# Leave parameters out to be prompted for them\n"
      "$ tq access cluster\n\n"
      "# Then use kubectl as usual\n"
      "$ kubectl get pods\n\n"
      "# Keep the current kubectl context and name the context instead\n"
      "$ tq access cluster dev web --role namespace.admin --no-context-change\n"
      "$ kubectl --context <workspace>.dev get pods\n\n"
      "# 'tq access cluster CLUSTER NAMESPACE --role ROLE' is the same as\n"
      "$ tq assume ROLE --cluster CLUSTER --namespace NAMESPACE\n"
      "$ tq kubeconfig --cluster CLUSTER --namespace NAMESPACE");
  o->BindFlags(*cmd);
  // In env mode the cluster and namespace come from the environment's record, so completing these
  // two flags would offer values that are then replaced.
  if (mode != kAccessEnv) {
    (void)cmd->RegisterFlagCompletionFunc(
        "cluster", utils::cluster::AutoCompleteClusters(f.ClientPtr(), ProfileWorkspace(f)));
    (void)cmd->RegisterFlagCompletionFunc(
        "namespace", utils::AutoCompleteResourceNames(f.ClientPtr(), "namespaceclaim"));
  }
  (void)cmd->RegisterFlagCompletionFunc("role", CompleteRoles(f));
  cmd->SetValidArgsFunction(std::move(args));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdAccessCluster(utils::Factory& f) {
  return NewAccessCommand(
      f, kAccessCluster, "cluster [CLUSTER [NAMESPACE]]",
      "Provides short-lived access to a cluster accessible in your workspace",
      "Gives kubectl access to a cluster of your workspace. Choose a role for time-limited "
      "permissions on the cluster (and, for a namespace role, on one of its namespaces); run "
      "the command again when the access expires. Without parameters everything is asked.",
      [&f](cli::Command& cmd, const std::vector<std::string>& args,
           std::string_view) -> cli::Completions {
        if (args.empty()) return CompleteNames(f, cmd, "cluster", {"metadata", "name"});
        // The second argument offers only the namespaces on the cluster already typed, which is
        // args[0].
        if (args.size() == 1) {
          return CompleteNames(f, cmd, "namespaceclaim", {"spec", "name"},
                               [&](const json::Value& c) {
                                 return json::StringAt(c, {"spec", "cluster", "name"}) == args[0];
                               });
        }
        return {{}, cli::kCompNoFileComp};
      });
}

std::unique_ptr<cli::Command> NewCmdAccessNamespace(utils::Factory& f) {
  return NewAccessCommand(
      f, kAccessNamespace, "namespace [NAMESPACE [CLUSTER]]",
      "Provides short-lived access to a namespace in the cluster owned by your workspace",
      "Gives kubectl access to a namespace of your workspace on a given cluster. Choose a role "
      "for time-limited permissions in the namespace; run the command again when the access "
      "expires. Without parameters everything is asked.",
      [&f](cli::Command& cmd, const std::vector<std::string>& args,
           std::string_view) -> cli::Completions {
        if (args.empty()) return CompleteNames(f, cmd, "namespaceclaim", {"spec", "name"});
        // Here the clusters are not narrowed by the namespace typed before; all of the workspace's
        // clusters are offered.
        if (args.size() == 1) return CompleteNames(f, cmd, "cluster", {"metadata", "name"});
        return {{}, cli::kCompNoFileComp};
      });
}

std::unique_ptr<cli::Command> NewCmdAccessEnv(utils::Factory& f) {
  auto cmd = NewAccessCommand(
      f, kAccessEnv, "env APP ENV",
      "Provides short-lived access to the namespace for an app environment owned by your "
      "workspace",
      "Gives kubectl access to the namespace of an application environment (AppEnv) of your "
      "workspace. Choose a role for time-limited permissions in the namespace; run the command "
      "again when the access expires. Without a role it is asked.",
      [&f](cli::Command& cmd, const std::vector<std::string>& args,
           std::string_view) -> cli::Completions {
        if (args.empty()) return CompleteNames(f, cmd, "application", {"metadata", "name"});
        if (args.size() == 1) {
          // Offers only environments of the application typed first. The names come from the spec,
          // one of the two forms FindAppEnv accepts.
          return CompleteNames(f, cmd, "appenv", {"spec", "name"}, [&](const json::Value& e) {
            return json::StringAt(e, {"spec", "application"}) == args[0];
          });
        }
        return {{}, cli::kCompNoFileComp};
      });
  cmd->SetAliases({"appenv", "environment"});
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdAccess(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("access", "Gains access to a Tessary-managed resource");
  // The parent command has no work of its own; called without a subcommand it shows the help.
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(NewCmdAccessCluster(f));
  cmd->AddCommand(NewCmdAccessNamespace(f));
  cmd->AddCommand(NewCmdAccessEnv(f));
  return cmd;
}

}  // namespace tq::cmd::access
