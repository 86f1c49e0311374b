/*
 * Creates a namespace on a managed cluster by sending a namespace claim to the API. Validate
 * settles which flag combinations are allowed, getCluster finds the target cluster, and
 * RenderNamespaceClaim turns its metadata into the claim. Run then goes one of three ways: a
 * client dry run stops before anything is sent, a server dry run sends the claim with the dry-run
 * parameter, and a normal run creates it through the factory's wait helper. The output flag prints
 * the locally built claim, not the server's reply. The workspace and naming helpers at the end
 * also serve outside these options.
 */
#include <nlohmann/json.hpp>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/tq/namespace/namespace.h"
#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/yaml/yaml.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/client/errors.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::cmd::namespace_ {
namespace {

// Kubernetes' pod security admission reads this namespace label; in its "enforce" mode, pods that
// break the named level are rejected.
constexpr std::string_view kPodSecurityLabel = "pod-security.kubernetes.io/enforce";
constexpr std::string_view kLevels[] = {"baseline", "privileged", "restricted"};

// Run relies on what Validate has settled: a client dry run has a cluster name, a missing cluster
// name means prompting is allowed, and Output is empty, "json" or "yaml".
struct CreateNamespaceOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string DryRun = "none";
  std::string Output;
  std::string ClusterUniqueName;
  std::string Name;
  bool NoWait = false;
  utils::WorkspaceKey Workspace;
  bool NonInteractive = false;
  std::string PodSecurityStandardLevel;
  ::tq::Context Context;
  term::Stdio io;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    if (ClusterUniqueName.empty() && NonInteractive) return Error("no cluster defined");
    if (!PodSecurityStandardLevel.empty()) {
      bool known = false;
      // Case is ignored, so "Baseline" passes; the typed spelling is kept and goes into the label
      // unchanged.
      for (auto level : kLevels)
        known = known || strings::EqualFold(level, PodSecurityStandardLevel);
      if (!known) return Error("invalid pod security standard level");
    }
    if (DryRun != "none" && DryRun != "client" && DryRun != "server") {
      return Error("invalid dry-run value, must be 'none' (default), 'client' or 'server'");
    }
    // A client dry run makes no request, so it can neither offer a list of clusters nor look one
    // up; the name has to come from the flag.
    if (DryRun == "client" && ClusterUniqueName.empty()) {
      return Error("cluster (--cluster) must be defined while doing a client side dry-run");
    }
    if (!Output.empty() && Output != "json" && Output != "yaml") {
      return Error("output format (--output) must be either json or yaml");
    }
    return Ok();
  }

  // Returns just enough of a Cluster for RenderNamespaceClaim, which reads only its metadata. In a
  // client dry run the name is taken as typed and the cluster is assumed to belong to the
  // workspace; its existence is not checked.
  Result<json::Value> getCluster() {
    if (DryRun == "client") {
      return json::Value{
          {"apiVersion", "compute.corvane.io/v2beta1"},
          {"kind", "Cluster"},
          {"metadata", {{"name", ClusterUniqueName}, {"namespace", Workspace.Namespace()}}}};
    }
    // An empty name gets this far only when prompting is allowed, because Validate refuses it
    // together with --non-interactive.
    Result<apis::compute::v2beta1::Cluster> found =
        ClusterUniqueName.empty()
            ? utils::cluster::ChooseClusterWithMessage(
                  f->Client(), Workspace, "Choose a cluster to place the namespace", io)
            : utils::cluster::GetWorkspaceCluster(f->Client(), ClusterUniqueName, Workspace);
    if (!found) return found.error();
    return json::Value{
        {"apiVersion", "compute.corvane.io/v2beta1"},
        {"kind", "Cluster"},
        {"metadata", {{"name", found->metadata.name}, {"namespace", found->metadata.namespace_}}}};
  }

  Result<void> Run() override {
    auto cluster = getCluster();
    if (!cluster) {
      const client::APIError* api = client::AsAPIError(cluster.error());
      // Only a 404 is reworded, as it means the named cluster was not found; other failures keep
      // their own text and type.
      if (api != nullptr && api->code == 404) {
        return Errorf("failed to get cluster: {} does not exist in workspace {}", ClusterUniqueName,
                      Workspace.Key());
      }
      return cluster.error();
    }
    // Built before the modes part, so both dry runs and the real creation work from the same
    // claim.
    json::Value claim = RenderNamespaceClaim(*cluster, Workspace, Name, PodSecurityStandardLevel);
    if (DryRun == "client") {
      if (!Output.empty()) return renderNamespaceIfRequested(claim);
      displayDryRunMessage(json::StringAt(claim, {"metadata", "name"}));
      return Ok();
    }
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(claim));
    auto req =
        f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("namespaceclaim"));
    req.RawPayload(text);
    if (DryRun == "server") {
      req.Parameters({client::DryRunParameter()});
      // A server dry run persists nothing, so there is no resource to wait for; the request is
      // sent directly instead of through WaitForCreation.
      TQ_TRY(req.Create().Error());
    } else {
      TQ_TRY(f->WaitForCreation(
          req, {utils::WithCreate(), utils::WithNoWait(NoWait), utils::WithContext(Context)}));
    }
    // Reached only after the request succeeded, so a refused claim is not printed.
    if (!Output.empty()) return renderNamespaceIfRequested(claim);
    if (DryRun == "server") displayDryRunMessage(json::StringAt(claim, {"metadata", "name"}));
    return Ok();
  }

  Result<void> renderNamespaceIfRequested(const json::Value& claim) {
    if (Output.empty()) return Ok();
    auto text = Render(claim);
    if (!text) return text.error().Within("failed to render object: " + text.error().Text());
    f->Progress().Println("{}", *text);
    return Ok();
  }

  // The claim as indented JSON in its fields' order, or as YAML.
  Result<std::string> Render(const json::Value& claim) const {
    // YAML is converted from the marshalled claim, so it carries whatever fields the claim has,
    // unlike the JSON branch, which names each field.
    if (Output == "yaml") {
      TQ_ASSIGN_OR_RETURN(std::string compact, json::Marshal(claim));
      TQ_ASSIGN_OR_RETURN(std::string yaml, yaml::JSONToYAML(compact));
      while (!yaml.empty() && yaml.back() == '\n') yaml.pop_back();
      return yaml;
    }
    if (Output == "json") {
      // An ordered_json keeps the order of insertion, which fixes the printed order as apiVersion,
      // kind, metadata, spec. The fields are copied by hand: one added to RenderNamespaceClaim
      // must be added here too, or the JSON output will lack it.
      nlohmann::ordered_json ordered = {
          {"apiVersion", claim["apiVersion"]},
          {"kind", claim["kind"]},
          {"metadata",
           {{"name", claim["metadata"]["name"]}, {"namespace", claim["metadata"]["namespace"]}}}};
      const json::Value& spec = claim["spec"];
      const json::Value& ref = spec["cluster"];
      ordered["spec"]["cluster"] = {{"group", ref["group"]},
                                    {"version", ref["version"]},
                                    {"kind", ref["kind"]},
                                    {"namespace", ref["namespace"]},
                                    {"name", ref["name"]}};
      ordered["spec"]["name"] = spec["name"];
      // RenderNamespaceClaim sets labels only when a level was given, so the key may be absent.
      if (spec.contains("labels")) ordered["spec"]["labels"] = spec["labels"];
      return ordered.dump(2);
    }
    return Errorf("invalid output format (must be json or yaml): {}", Output);
  }

  void displayDryRunMessage(const std::string& name) {
    // Both callers have already established a "client" or "server" run, so the empty mode does not
    // occur from them.
    std::string mode = DryRun == "client" || DryRun == "server" ? DryRun : "";
    f->Progress().Success("successfully provisioned the resource: \"{}\" ({} dry run)", name, mode);
  }
};

}  // namespace

// Commands are built before their flags are parsed, so the workspace comes from the current
// profile. Without such a profile the key is empty; HasProfile is asked first so that GetProfile
// is called only for a profile that exists.
utils::WorkspaceKey BuildTimeWorkspace(utils::Factory& f) {
  auto& cfg = f.Config();
  if (!cfg.HasProfile(cfg.current_profile)) return {};
  return utils::WorkspaceKey(cfg.GetProfile(cfg.current_profile).workspace);
}

// Ownership is decided by the cluster's metadata namespace. For workspace "a", whose namespace is
// "ws-a", a cluster "c1" in "ws-a" stays "c1", while one in "ws-b" becomes "b.c1". When both the
// namespace and the workspace are empty, the name also stays bare.
std::string ClusterUniqueName(const json::Value& cluster, const utils::WorkspaceKey& workspace) {
  const std::string name = json::StringAt(cluster, {"metadata", "name"});
  const std::string ns = json::StringAt(cluster, {"metadata", "namespace"});
  if (ns == workspace.Namespace() || (ns.empty() && workspace.empty())) return name;
  return std::string(apis::core::v1alpha1::ToWorkspace(ns)) + "." + name;
}

// The claim's own name joins the cluster's unique name and the namespace name, so "web" on "c1"
// and "web" on "b.c1" give the separate claims "c1-web" and "b.c1-web". The claim lives in the
// workspace's namespace, while spec.cluster keeps the cluster's bare name and its owner's
// namespace. The delete command rebuilds the same claim name, so the two must change together.
json::Value RenderNamespaceClaim(const json::Value& cluster, const utils::WorkspaceKey& workspace,
                                 std::string_view name, std::string_view pod_security_level) {
  json::Value spec = {{"cluster",
                       {{"group", "compute.corvane.io"},
                        {"version", "v2beta1"},
                        {"kind", "Cluster"},
                        {"namespace", json::StringAt(cluster, {"metadata", "namespace"})},
                        {"name", json::StringAt(cluster, {"metadata", "name"})}}},
                      {"name", name}};
  // The level is written as typed; the platform compares it without case.
  if (!pod_security_level.empty()) {
    spec["labels"] = {{std::string(kPodSecurityLabel), pod_security_level}};
  }
  return {{"apiVersion", "compute.corvane.io/v2beta1"},
          {"kind", "NamespaceClaim"},
          {"metadata",
           {{"name", ClusterUniqueName(cluster, workspace) + "-" + std::string(name)},
            {"namespace", workspace.Namespace()}}},
          {"spec", spec}};
}

std::unique_ptr<cli::Command> NewCreateNamespace(utils::Factory& f) {
  // The flags hold raw pointers to this object's fields, so it must outlive this function; the run
  // function receives the shared pointer.
  auto o = std::make_shared<CreateNamespaceOptions>();
  o->f = &f;
  auto cmd =
      std::make_unique<cli::Command>("namespace", "Creates a namespace within a managed cluster");
  cmd->SetLong("\nLets you create a namespace on a provisioned cluster\n");
  cmd->SetExample(
      "\n# Create a namespace on a cluster of the workspace\n"
      "$ tq create namespace <name> --cluster <cluster> -w <workspace>\n\n"
      "# Delete a namespace\n"
      "$ tq delete namespace <name> --cluster <cluster> -w <workspace>\n\n"
      "# List the namespaces on all clusters owned by the workspace\n"
      "$ tq get namespaces -w <workspace>\n\n"
      "# List the namespaces of one cluster\n"
      "$ tq get namespaces --cluster <cluster> -w <workspace>\n");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->ClusterUniqueName, "cluster", "c", "",
                  "the unique name of the cluster you are creating the namespace in");
  flags.StringVar(&o->PodSecurityStandardLevel, "pod-security-standard", "p", "",
                  "the pod security standard level to apply to the namespace");
  flags.BoolVar(&o->NonInteractive, "non-interactive", "", false, "does not prompt interactively ");
  flags.StringVar(&o->DryRun, "dry-run", "", "none",
                  "Validates resources without persisting - 'client' performs limited local "
                  "schema checks and prints the resources, 'server' performs full validation of "
                  "each resource with the API. Default: 'none'");
  flags.StringVar(&o->Output, "output", "o", "",
                  "Outputs the resources being applied to your terminal in the specified format "
                  "(supports json, yaml).");
  auto done = cmd->RegisterFlagCompletionFunc(
      "cluster", utils::cluster::AutoCompleteClusters(f.ClientPtr(), BuildTimeWorkspace(f)));
  if (!done) utils::CheckError(done.error());
  done = cmd->RegisterFlagCompletionFunc(
      "pod-security-standard",
      [](cli::Command&, const std::vector<std::string>&, std::string_view) -> cli::Completions {
        // These suggestions repeat kLevels, which Validate checks against; a level added to one
        // belongs in the other.
        return {{"baseline", "privileged", "restricted"}, cli::kCompNoFileComp};
      });
  if (!done) utils::CheckError(done.error());
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::namespace_
