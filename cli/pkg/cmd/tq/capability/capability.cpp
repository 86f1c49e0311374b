/*
 * Builds two commands on the capabilities of a cluster: one switches a capability on or off, the
 * other lists them. Both send their request through CapabilitiesRequest and differ in method and
 * in how they show the answer. Each Validate makes sure that there is a workspace and a cluster
 * name, because both become part of the request path. The flags of the enable command write into
 * an options object that its run function shares.
 */
#include "cli/pkg/cmd/tq/capability/capability.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/json/json.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::capability {
namespace {

namespace render = ::tq::utils::render;

// Addresses capabilities as a subresource of one cluster in a workspace, not as a resource of its
// own. The cluster name must not be empty; both callers check that in Validate.
client::RestInterface CapabilitiesRequest(utils::Factory& f, const utils::WorkspaceKey& ws,
                                          const std::string& cluster) {
  auto req = f.ClientWithWorkspaceResource(ws, f.Resources().MustLookup("Cluster"));
  req.Name(cluster).SubResource("capabilities");
  return req;
}

struct EnableCapability : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::vector<std::string> Args;
  std::string Name;
  std::string ClusterName;
  std::string Capability;
  bool Enable = false;
  bool Disable = false;
  utils::WorkspaceKey Workspace;

  // The order decides which message a user sees when several things are missing: the workspace is
  // asked for first and the cluster name last.
  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    if (Capability.empty()) return Error(errors::ErrMissingCapabilityName);
    if (Enable && Disable) return Error("cannot use enable and disable at the same time");
    if (Args.empty() || Args[0].empty()) return Error(errors::ErrMissingName);
    return Ok();
  }

  Result<void> Run() override {
    if (!Args.empty()) ClusterName = Args[0];
    // Only --disable switches a capability off: the command enables.
    json::Value list = {
        {"items", json::Value::array({{{"name", Capability},
                                       {"status", json::Value::object()},
                                       {"spec", {{"enabled", !Disable}, {"readOnly", false}}}}})}};
    TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(list));
    json::Value answer;
    auto req = CapabilitiesRequest(*f, Workspace, ClusterName);
    // The server's reply is decoded into answer, so what gets printed is the server's view and not
    // the list that was sent.
    TQ_TRY(req.RawPayload(body).Result(&answer).Post().Error());
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(answer));
    return render::Render()
        ->Writer(&f->Writer())
        .Format("yaml")
        .Resource([text]() -> Result<std::string> { return text; })
        .Do();
  }
};

struct GetClusterCapabilitiesOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::vector<std::string> Args;
  std::string ClusterName;
  utils::WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    // Without a name the path would name a cluster called "capabilities".
    if (Args.empty() || Args[0].empty()) return Error(errors::ErrMissingName);
    return Ok();
  }

  Result<void> Run() override {
    if (!Args.empty()) ClusterName = Args[0];
    json::Value list;
    auto req = CapabilitiesRequest(*f, Workspace, ClusterName);
    TQ_TRY(req.Result(&list).Get().Error());
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(list));
    // The columns are written out here and not taken from a registry row, because the row in use
    // describes clusters and not capabilities.
    return utils::RenderAnswer(
        f->Writer(), std::move(text),
        {render::Column("Capability", "name"), render::Column("Description", "spec.description"),
         render::Column("Enabled", "spec.enabled"), render::Column("ReadOnly", "spec.readOnly"),
         render::Column("Status", "status.status")},
        Output, Headers, true);
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdEnableClusterCapabilities(utils::Factory& f) {
  // The flags below point into this object, so it is shared with the run function and outlives
  // this call.
  auto o = std::make_shared<EnableCapability>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("capabilities", "Enable a addon for the cluster");
  cmd->SetAliases({"capability"});
  cmd->SetExample("tq enable capabilities CLUSTER_NAME -c CAPABILITY [-e|-d]");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Capability, "capability", "c", "", "Capability name to enable");
  flags.BoolVar(&o->Enable, "enable", "e", false, "Enable capability flag");
  flags.BoolVar(&o->Disable, "disable", "d", false, "Disable capability flag");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdGetClusterCapabilities(utils::Factory& f) {
  auto o = std::make_shared<GetClusterCapabilitiesOptions>();
  o->f = &f;
  auto cmd =
      std::make_unique<cli::Command>("capabilities", "Retrieves one or all cluster capabilities");
  cmd->SetAliases({"capability"});
  cmd->SetExample("tq get capabilities [CLUSTER_NAME]");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::capability
