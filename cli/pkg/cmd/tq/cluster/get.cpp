/*
 * Fetches one cluster by name or a list of them and prints the answer as a table or in the
 * requested output format. Run picks the request, keeps the body as raw JSON text, and assembles
 * the columns to suit the scope before handing both to the renderer. Owned clusters are selected
 * by the server through a query parameter, while shared ones are filtered here, which requires the
 * complete list. A listing that needs no such filtering can be checked while it is still arriving.
 */
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/json/json.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::cluster {
namespace {

namespace render = ::tq::utils::render;

struct GetClusterOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  utils::WorkspaceKey Workspace;
  std::string Name;
  std::string Output;
  bool Headers = true;
  bool Shared = false;
  bool Owned = false;
  bool Detailed = false;
  bool AllWorkspaces = false;

  Result<void> Validate() override {
    // Each flag counts as 0 or 1, so a sum of 2 or more means that at least two scopes were
    // combined. None at all is allowed and lists what the server returns for the workspace.
    if (int(Owned) + int(Shared) + int(AllWorkspaces) > 1) {
      return Error("only one of --owned, --shared and --all-workspaces (-A) may be specified");
    }
    return Ok();
  }

  // `check` may be null, and the body is then received without being watched. A non-null one must
  // stay alive as long as the body is in use, which is why the caller owns both.
  Result<std::string> GetClusters(utils::JsonAsItArrives* check) {
    auto req = f->ClientWithResource(f->Resources().MustLookup("cluster"));
    if (check != nullptr) req.WatchBody(check);
    // Across all workspaces the request carries neither a workspace nor the owned filter; Validate
    // has already ruled out that combination.
    if (!AllWorkspaces) {
      req.Workspace(Workspace);
      if (Owned) req.Parameters({client::QueryParameter("owned", "true")});
    }
    TQ_TRY(req.Get().Error());
    return req.TakeBody();
  }

  Result<void> Run() override {
    std::string body;
    utils::JsonAsItArrives check;  // after the body: stopped before it goes
    // Stays null for a single cluster, for YAML output and for a shared listing, and the renderer
    // is given that null as well.
    utils::JsonAsItArrives* watch = nullptr;
    if (!Name.empty()) {
      auto req = f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("cluster"));
      TQ_TRY(req.Name(Name).Get().Error());
      body = req.TakeBody();
    } else {
      // A shared listing is filtered before it is printed: checked whole.
      if (Output != "yaml" && !Shared) watch = &check;
      TQ_ASSIGN_OR_RETURN(body, GetClusters(watch));
      // Shared clusters are those another workspace owns.
      if (Shared) {
        // The old body is passed in as a view and then overwritten. This works because KeepShared
        // returns a string of its own, finished before the assignment.
        TQ_ASSIGN_OR_RETURN(body, KeepShared(body, Workspace));
      }
    }

    std::vector<render::PrinterColumnFunc> columns;
    if (AllWorkspaces || Workspace.empty()) {
      columns.push_back(render::Column("Name", "metadata.name"));
    } else {
      // The backslash keeps the dot inside the annotation key `corvane.io/uniqueName`; the other
      // dots separate the steps of the path.
      columns.push_back(
          render::Column("Name (unique)", "metadata.annotations.corvane\\.io/uniqueName"));
    }
    for (auto& c : utils::ConvertColumnsToRender(f->Resources().MustLookup("cluster").printer)) {
      columns.push_back(std::move(c));
    }
    columns.push_back(render::Column("Tenancy", "spec.allocation.type",
                                     {[](std::string_view type) { return TenancyText(type); }}));
    if (Detailed) columns.push_back(render::Column("Endpoint", "status.authProxyEndpoint"));
    if (AllWorkspaces) {
      columns.push_back(
          render::Column("Workspace", "metadata.namespace", {render::NamespaceWorkspace()}));
    } else {
      columns.push_back(
          render::Column("Owner Workspace", "metadata.namespace", {[](std::string_view ns) {
                           return std::string(apis::core::v1alpha1::ToWorkspace(ns));
                         }}));
    }
    // The body is moved, so it must not be read after this call. `watch` points at a local, so the
    // rendering has to finish before Run returns.
    return utils::RenderAnswer(f->Writer(), std::move(body), std::move(columns), Output, Headers,
                               Name.empty(), watch);
  }
};

}  // namespace

// Matches exact, lower-case types. "none", an empty string and any type not listed fall through to
// the dedicated text, so a newly introduced type would be shown as dedicated until it gets a line
// here.
std::string TenancyText(std::string_view allocation_type) {
  if (allocation_type == "all") return "Global multi-tenancy";
  if (allocation_type == "workspaces") return "Managed multi-tenancy";
  if (allocation_type == "tenant") return "Tenant";
  return "Dedicated / single-tenancy";
}

Result<std::string> KeepShared(std::string_view list_json, const utils::WorkspaceKey& workspace) {
  TQ_ASSIGN_OR_RETURN(json::Value list, json::Parse(list_json));
  // JSON without an `items` array is handed back unchanged and is not an error; only text that
  // does not parse is one.
  if (!list.is_object() || !list.contains("items") || !list["items"].is_array()) {
    return std::string(list_json);
  }
  json::Value kept = json::Value::array();
  const std::string own = workspace.Namespace();
  for (auto& item : list["items"]) {
    std::string ns;
    if (item.is_object() && item.contains("metadata") && item["metadata"].is_object()) {
      ns = item["metadata"].value("namespace", "");
    }
    // An item without a readable namespace has an empty `ns`, differs from `own` and is kept. For
    // team1, whose namespace is `ws-team1`, an item in `ws-team2` stays and one in `ws-team1`
    // goes; the order of the rest is unchanged.
    if (ns != own) kept.push_back(std::move(item));
  }
  // Replaces just the items, so the list's other fields, such as `kind`, are carried over. The old
  // array holds moved-from values by now and must not be reused.
  list["items"] = std::move(kept);
  return json::Marshal(list);
}

std::unique_ptr<cli::Command> NewCmdGetCluster(utils::Factory& f) {
  // The flags store into this object through pointers, so it has to live beyond this function; the
  // run function receives the shared pointer.
  auto o = std::make_shared<GetClusterOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("cluster", "Retrieves one or all clusters");
  cmd->SetAliases({"clusters"});
  cmd->SetExample("tq get cluster [NAME] [options]");
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->Shared, "shared", "", false,
                "Retrieve ONLY multi-tenant clusters shared with this workspace");
  flags.BoolVar(&o->Owned, "owned", "", false, "Retrieve ONLY clusters owned by this workspace");
  flags.BoolVar(&o->Detailed, "detailed", "", false, "Detailed format for the cluster");
  flags.BoolVar(&o->AllWorkspaces, "all-workspaces", "A", false,
                "Retrieve clusters across all workspaces");
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), "cluster"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cluster
