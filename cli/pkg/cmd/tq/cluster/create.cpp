/*
 * Builds a Cluster object from a plan and the user's options, sends it and waits for the result.
 * Validate checks given names against the server before anything is asked; Run then hands the
 * options to Creation, which fills the gaps by prompting for a cloud access config, a plan and a
 * stage, and writes the answers back into the same options. CreateCluster reads those completed
 * options together with the plan's JSON and makes no requests, so it must come after the choices.
 * A dry run stops once the object is rendered.
 */
#include <chrono>
#include <optional>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/gofmt.h"
#include "lib/json/json.h"
#include "pkg/common/keys.h"
#include "pkg/common/providers.h"
#include "pkg/utils/render/render.h"
#include "pkg/utils/template/template.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

namespace tq::cmd::cluster {
namespace {

namespace render = ::tq::utils::render;
using CloudAccessConfig = apis::cloudaccess::v2beta1::CloudAccessConfig;

// Provider value of clusters that are not built by a cloud. It switches three things: no cloud
// access config is chosen, a service account becomes mandatory, and that account is written to the
// object as secretRef.
constexpr std::string_view kUnmanaged = "Unmanaged";

// The settings of a plan's template that a cluster takes over unchanged.
constexpr std::string_view kSharedSettings[] = {
    "channel",     "description",     "enableAutoUpgrade", "enablePrivateCluster",
    "expires",     "maintenance",     "networking",        "nodePools",
    "provider",    "providerDetails", "security",          "region",
    "quotaLimits", "version"};

// This is template source, not plain text: the double braces are evaluated when the tips are
// written, so any added literal braces would be read as an expression as well.
constexpr std::string_view kFirstClusterTips =
    "\n"
    "Since this is the first cluster in the workspace, a few tips:\n"
    "\n"
    "# You can provision a namespace to deploy into via\n"
    "$ {{ cyan \"tq create namespace <name>\" }}\n"
    "\n"
    "# User access to the cluster is short-lived and performed via\n"
    "$ {{ cyan \"tq access cluster --help\" }}\n"
    "\n"
    "# Access token for automated deployments can be created via\n"
    "$ {{ cyan \"tq create workspaceaccesstoken --help\" }}\n"
    "$ {{ cyan \"tq assign accessrole --help\" }}\n";

// Used both on a plan fetched by name and on the entries of a plan list. Callers compare the
// result with the provider names, so an empty string simply matches none of the managed ones.
std::string Provider(const json::Value& plan) {
  return json::StringAt(plan, {"spec", "template", "provider"});
}

// The existence check of Validate: the request's failure, or not found.
Result<void> MustExist(client::RestInterface req, std::string_view kind, const std::string& name) {
  // A failed request and a missing resource are kept apart: the first returns the request's own
  // error, and only a clean "no" becomes the not-found error with kind and name.
  TQ_ASSIGN_OR_RETURN(bool found, req.Name(name).Exists());
  if (!found) return errors::ErrResourceNotFound{name, std::string(kind)}.ToError();
  return Ok();
}

// One run of the creation. It keeps a reference to the options, not a copy, so the choices made on
// the way (plan, stage, cloud access) are visible to later steps and to the owner of the options,
// which must outlive it.
class Creation {
 public:
  // Factory is dereferenced here, so it has to be set before Run is called on the options.
  explicit Creation(ClusterOptions& o) : o_(o), f_(*o.Factory) {}

  Result<void> Run() {
    // The account comes before the plan because, without a given plan, the account's cloud decides
    // which plans are offered. With a given plan it is the other way round: the plan's provider
    // narrows the accounts, and both steps fetch that plan.
    TQ_ASSIGN_OR_RETURN(std::optional<CloudAccessConfig> account, ChooseCloudAccount());
    TQ_ASSIGN_OR_RETURN(json::Value plan, ChoosePlan(account));
    if (o_.Stage.empty()) {
      TQ_ASSIGN_OR_RETURN(
          o_.Stage, utils::ChooseStage(f_.Client(),
                                       "Which stage do you wish to use for this cluster?", o_.io));
    }
    // Has to follow the choice of the plan, since the provider it tests is read from there, and
    // precede the building of the object, so that an unmanaged cluster without credentials is not
    // sent.
    TQ_TRY(EnsureServiceAccount(plan));
    std::optional<CloudAccessRef> ref;
    // An unmanaged plan yields no account, so `ref` stays empty and CreateCluster gets a null
    // pointer, which leaves cloudAccessConfigRef out of the spec.
    if (account) ref = CloudAccessRef{account->metadata.namespace_, account->metadata.name};
    json::Value object = CreateCluster(o_, plan, ref ? &*ref : nullptr);
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(object));
    // Returns before the creation request. The prompts above have already run by then, so the YAML
    // shows the object with the chosen values filled in.
    if (o_.DryRun) {
      return render::Render()
          ->Writer(&f_.Writer())
          .Format("yaml")
          .Resource([text]() -> Result<std::string> { return text; })
          .Do();
    }

    // The steady clock is monotonic, so a change of the system time during a long wait cannot
    // distort the duration printed below.
    const auto started = std::chrono::steady_clock::now();
    auto req = f_.ClientWithWorkspaceResource(o_.Workspace, f_.Resources().MustLookup("cluster"));
    req.RawPayload(text);
    TQ_TRY(f_.WaitForCreation(req, {utils::WithNoWait(o_.NoWait), utils::WithCreate()}));
    // Without waiting, the elapsed time would cover little more than the request, so it is not
    // reported as provisioning time.
    if (o_.ShowTime && !o_.NoWait) {
      f_.Println("Provisioning took: {}",
                 FormatDuration(std::chrono::steady_clock::now() - started));
    }
    // The list is read after the creation, so the new cluster counts too: one item means it is the
    // first and the long tips follow, two or more give the short hint. An answer without an
    // `items` array is treated like a first cluster.
    json::Value list;
    TQ_TRY(f_.ClientWithWorkspaceResource(o_.Workspace, f_.Resources().MustLookup("cluster"))
               .Result(&list)
               .Get()
               .Error());
    const bool more = list.is_object() && list.contains("items") && list["items"].is_array() &&
                      list["items"].size() > 1;
    if (more) {
      f_.Println("\nYou can access the cluster using: $ tq access cluster -w {}",
                 o_.Workspace.Key());
      return Ok();
    }
    json::Value data = {{"Cluster", o_.Name}, {"Icon", std::string(utils::IconGood)}};
    return ::tq::utils::template_::CompileAndWrite(f_.Writer(), kFirstClusterTips, data);
  }

 private:
  Result<json::Value> FetchPlan(const std::string& name) {
    json::Value plan;
    TQ_TRY(f_.ClientWithResource(f_.Resources().MustLookup("clusterplan"))
               .Name(name)
               .Result(&plan)
               .Get()
               .Error());
    return plan;
  }

  Result<std::optional<CloudAccessConfig>> ChooseCloudAccount() {
    std::string cloud;
    if (!o_.Plan.empty()) {
      TQ_ASSIGN_OR_RETURN(json::Value plan, FetchPlan(o_.Plan));
      const std::string provider = Provider(plan);
      // The lookup must know the provider even for an unmanaged plan, because the error for an
      // unknown one is returned before the test for `Unmanaged`. Moving that test up would change
      // which plans are accepted.
      auto [found, known] = common::GetCloudProviderFromClusterProvider(provider);
      if (!known) {
        return Errorf("unable to determine cloud provider for cluster provider {}", provider);
      }
      if (provider == kUnmanaged) return std::optional<CloudAccessConfig>();
      cloud = found;
    }
    // `cloud` is still empty when no plan was given, so no cloud is prescribed at this point;
    // otherwise it is the one derived from the plan's provider. A name given by the user is passed
    // along as CloudAccess.
    TQ_ASSIGN_OR_RETURN(
        CloudAccessConfig account,
        utils::ChooseAllocatedCloudAccount(f_, o_.Workspace, cloud,
                                           "Which cloud access config should the cluster use?",
                                           o_.CloudAccess, o_.io));
    o_.CloudAccess = account.metadata.name;
    return std::optional<CloudAccessConfig>(std::move(account));
  }

  Result<json::Value> ChoosePlan(const std::optional<CloudAccessConfig>& account) {
    if (!o_.Plan.empty()) return FetchPlan(o_.Plan);
    // Without a plan there must be an account to take the cloud from. ChooseCloudAccount returns
    // none only for a given unmanaged plan, so this guards the dereference below rather than a
    // normal path.
    if (!account) return Error("unknown cloud access config");
    return GetPlansForCloud(account->spec.cloud);
  }

  Result<json::Value> GetPlansForCloud(const std::string& cloud) {
    json::Value list;
    TQ_TRY(f_.ClientWithResource(f_.Resources().MustLookup("clusterplan"))
               .Result(&list)
               .Get()
               .Error());
    std::string provider;
    // Searches the table backwards, from cloud to provider. The loop does not stop at a hit, so if
    // several providers shared a cloud, the last entry would decide.
    for (const auto& [p, c] : common::kManagedProviderClouds) {
      if (c == cloud) provider = std::string(p);
    }
    if (provider.empty()) return Errorf("cannot determine cluster provider for cloud {}", cloud);
    utils::Choice choice;
    choice.Label = "Which cluster plan do you wish to use?";
    choice.Stdio = o_.io;
    json::Value items = json::Value::array();
    if (list.is_object() && list.contains("items") && list["items"].is_array()) {
      items = list["items"];
    }
    for (const auto& plan : items) {
      if (Provider(plan) != provider) continue;
      // Only the exact text "false" hides a plan. One without the annotation, or with another
      // value such as "true", is offered.
      if (json::StringAt(plan, {"metadata", "annotations", common::kAnnotationEnabled}) ==
          "false") {
        continue;
      }
      const std::string name = json::StringAt(plan, {"metadata", "name"});
      choice.Selections.push_back(std::make_shared<utils::Selection>(
          utils::Selection{json::StringAt(plan, {"spec", "summary"}), name, name, false}));
    }
    // Stops here with a message of its own instead of prompting with an empty list, for instance
    // when every matching plan is disabled.
    if (choice.Selections.empty()) {
      return Error("no cluster plans defined for cloud provider, please contact admin");
    }
    TQ_ASSIGN_OR_RETURN(auto chosen, choice.Run());
    // The selection carries the plan's name as its value. Storing it in the options and fetching
    // by name gives the caller the same kind of single object as when the plan was given on the
    // command line.
    o_.Plan = chosen->Value;
    return FetchPlan(o_.Plan);
  }

  Result<void> EnsureServiceAccount(const json::Value& plan) {
    // Only checks, nothing is created: a managed plan passes with or without a service account, an
    // unmanaged one needs its name.
    if (Provider(plan) == kUnmanaged && o_.ServiceAccount.empty()) {
      return Error("please import the cluster via the $ tq import cluster --help");
    }
    return Ok();
  }

  ClusterOptions& o_;
  utils::Factory& f_;
};

}  // namespace

// Tolerates a plan with missing or malformed parts: labels, spec and template are used only when
// they are objects, and what is absent adds nothing. The plan itself is not changed, since the
// labels and settings are copied.
json::Value CreateCluster(const ClusterOptions& o, const json::Value& plan,
                          const CloudAccessRef* cloud_access) {
  const std::string ns = o.Workspace.Namespace();
  json::Value labels = json::Value::object();
  const json::Value* plan_spec = nullptr;
  if (plan.is_object() && plan.contains("spec") && plan["spec"].is_object()) {
    plan_spec = &plan["spec"];
    auto it = plan_spec->find("labels");
    if (it != plan_spec->end() && it->is_object()) labels = *it;
  }
  // The plan's labels first; the cluster's own four always win.
  labels[std::string(common::kLabelName)] = o.Name;
  // With a plan label `name: from-plan` and a cluster called `dev`, the result holds `dev`. Moving
  // these assignments above the copy of the plan's labels would lose them.
  labels["name"] = o.Name;
  labels[std::string(common::kLabelProvider)] = Provider(plan);
  labels[std::string(common::kLabelStage)] = o.Stage;

  json::Value spec = json::Value::object();
  const json::Value* tmpl = nullptr;
  if (plan_spec != nullptr && plan_spec->contains("template")) tmpl = &(*plan_spec)["template"];
  if (tmpl != nullptr && tmpl->is_object()) {
    for (std::string_view key : kSharedSettings) {
      auto it = tmpl->find(key);
      // A setting the template lacks is left out instead of being written as null, and a template
      // key outside the list is dropped. A new plan setting reaches clusters only once its key is
      // added to kSharedSettings.
      if (it != tmpl->end()) spec[std::string(key)] = *it;
    }
  }
  // The user's own description replaces the plan's.
  if (!o.Description.empty()) spec["description"] = o.Description;
  spec["plan"] = json::StringAt(plan, {"metadata", "name"});
  spec["stage"] = o.Stage;
  // An allocation is written in each case, `none` included. Should both options be set, as can
  // happen when Validate was not called, sharing with all takes precedence over the list.
  if (o.AllocateToAll) {
    spec["allocation"] = {{"type", "all"}};
  } else if (!o.AllocateToWorkspaces.empty()) {
    spec["allocation"] = {{"type", "workspaces"}, {"workspaces", o.AllocateToWorkspaces}};
  } else {
    spec["allocation"] = {{"type", "none"}};
  }
  if (cloud_access != nullptr) {
    spec["cloudAccessConfigRef"] = {{"namespace", cloud_access->namespace_},
                                    {"name", cloud_access->name}};
  }
  // Both conditions count: a service account given with a managed plan such as GKE leaves no trace
  // in the object. The secret is looked for in the workspace's own namespace.
  if (!o.ServiceAccount.empty() && Provider(plan) == kUnmanaged) {
    spec["secretRef"] = {{"namespace", ns}, {"name", o.ServiceAccount}};
  }
  return {{"apiVersion", "compute.corvane.io/v2beta1"},
          {"kind", "Cluster"},
          {"metadata", {{"name", o.Name}, {"namespace", ns}, {"labels", labels}}},
          {"spec", spec}};
}

// The two required values come first because they need no request, and the workspace is used for
// the cloud access lookup further down. Empty plan, stage and cloud access pass, as Run can ask
// for them.
Result<void> ClusterOptions::Validate() {
  if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
  if (Name.empty()) return Error(errors::ErrMissingName);
  utils::Factory& f = *Factory;
  if (!Plan.empty()) {
    TQ_TRY(MustExist(f.ClientWithResource(f.Resources().MustLookup("clusterplan")), "ClusterPlan",
                     Plan));
  }
  if (!Stage.empty()) {
    TQ_TRY(MustExist(f.ClientWithResource(f.Resources().MustLookup("stage")), "stage", Stage));
  }
  if (AllocateToAll && !AllocateToWorkspaces.empty()) {
    return Error("you may only specify one of --allocate and --allocate-all");
  }
  if (!CloudAccess.empty()) {
    TQ_TRY(MustExist(
        f.ClientWithWorkspaceResource(Workspace, f.Resources().MustLookup("CloudAccessConfig")),
        "CloudAccessConfig", CloudAccess));
  }
  return Ok();
}

Result<void> ClusterOptions::Run() { return Creation(*this).Run(); }

std::unique_ptr<cli::Command> NewCmdCreateCluster(utils::Factory& f) {
  // The flags below write through pointers into this object, so it lives on the heap and is handed
  // on as a shared pointer to the run function. The factory is held as a bare pointer and must
  // outlive the command.
  auto o = std::make_shared<ClusterOptions>();
  o->Factory = &f;
  auto cmd =
      std::make_unique<cli::Command>("cluster", "Create a kubernetes cluster in the workspace");
  cmd->SetLong(
      "\nProvisions a kubernetes cluster in the workspace from a predefined plan (a\n"
      "template). The plans on offer are listed by $ tq get clusterplans. Once the\n"
      "cluster is built, members of the workspace gain access to it via $ tq login.\n");
  cmd->SetExample(
      "\n# List the cluster plans and show one of them\n"
      "$ tq get clusterplans\n"
      "$ tq get clusterplans gke -o yaml\n\n"
      "# List the cloud access configs of a workspace\n"
      "$ tq get cloudaccessconfig -w <workspace>\n\n"
      "# Create a cluster from a plan\n"
      "$ tq create cluster dev --plan gke --stage nonprod --cloud-access <name> -w <workspace>\n\n"
      "# Show the status of the cluster\n"
      "$ tq get cluster dev -o yaml -w <workspace>\n\n"
      "# Share the new cluster with every workspace, or with some\n"
      "$ tq create cluster dev --plan gke --allocate-all\n"
      "$ tq create cluster dev --plan gke --allocate workspace1,workspace2\n\n"
      "# Without --cloud-access when the workspace has one config for the plan's cloud\n"
      "$ tq create cluster dev --plan gke --stage nonprod -w <workspace>\n\n"
      "# Afterwards, short-lived access is written into your kubectl configuration by\n"
      "$ tq access cluster -w <workspace>\n");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->CloudAccess, "cloud-access", "a", "",
                  "Name of the cloud access config to use for this cluster");
  flags.StringVar(&o->Plan, "plan", "p", "",
                  "Cluster plan that this cluster will be templated from");
  flags.StringVar(&o->Stage, "stage", "s", "", "The stage for this cluster");
  flags.StringVar(&o->Description, "description", "d", "", "A short description for the cluster");
  flags.StringVar(&o->ServiceAccount, "service-account", "", "",
                  "Secret name holding the service account details");
  flags.BoolVar(&o->ShowTime, "show-time", "T", false,
                "Shows the time it took to successfully provision a new cluster");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Shows the resource but does not apply or create (defaults: false)");
  flags.StringSliceVar(&o->AllocateToWorkspaces, "allocate", "", {},
                       "list of workspaces to allocate to, e.g. workspace1,workspace2");
  flags.BoolVar(&o->AllocateToAll, "allocate-all", "", false,
                "make this cluster available to all workspaces");
  const std::pair<const char*, const char*> completions[] = {
      {"cloud-access", "CloudAccessConfig"}, {"plan", "ClusterPlan"}, {"stage", "stage"}};
  // Pairs each flag with the resource whose names complete it. The flag has to be defined before
  // its completion is registered, so this loop stays below the definitions.
  for (const auto& [flag, word] : completions) {
    auto done = cmd->RegisterFlagCompletionFunc(
        flag, utils::AutoCompleteResourceNames(f.ClientPtr(), word));
    if (!done) utils::CheckError(done.error());
  }
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cluster
