/*
 * Builds the `tq assign` commands, which bind a role to an existing access token by creating a
 * binding object on the platform. Both option structs follow one path: resolve the token, resolve
 * the role, work out where the binding applies, assemble it as JSON with the token as owner, then
 * print it as YAML or post it. What the flags leave open is asked for interactively, or is an
 * error with --non-interactive. The lookups store their answers in the option fields, so later
 * steps depend on earlier ones: the namespace lookup needs the cluster, and the scope decision
 * needs the token.
 */
#include "cli/pkg/cmd/tq/policy/assign/assign.h"

#include <ostream>

#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/json/json.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::policy::assign {
namespace {

namespace render = ::tq::utils::render;

// Used for bindings of Tessary roles and as the fallback version of tokens; access role bindings
// carry kPolicyAPIVersion instead.
constexpr std::string_view kOrgAPIVersion = "org.corvane.io/v2beta1";
constexpr std::string_view kPolicyAPIVersion = "policydelivery.corvane.io/v1alpha1";
// A role that carries this annotation with the value "true" is left out of the Tessary role
// prompt.
constexpr std::string_view kInternalAnnotation = "corvane.io/internal";
// The value "platform" bars a role from workspace bindings: the prompt hides it there, and Run
// refuses it when it was named with --role.
constexpr std::string_view kScopeAnnotation = "corvane.io/scope";

// Walks one object key per path element by moving a pointer, so no subtree is copied on the way. A
// missing key, a non-object in the middle or a non-string at the end all give "", which means
// callers cannot tell an absent field from an empty one.
std::string Text(const json::Value& doc, std::initializer_list<const char*> path) {
  const json::Value* at = &doc;
  for (const char* key : path) {
    if (!at->is_object()) return "";
    auto it = at->find(key);
    if (it == at->end()) return "";
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : "";
}

// Same walk as Text for booleans; anything absent or of another type counts as false, so a role
// without spec.clusterScope is treated as namespace-scoped.
bool Flag(const json::Value& doc, std::initializer_list<const char*> path) {
  const json::Value* at = &doc;
  for (const char* key : path) {
    if (!at->is_object()) return false;
    auto it = at->find(key);
    if (it == at->end()) return false;
    at = &*it;
  }
  return at->is_boolean() && at->get<bool>();
}

// Cannot go through a plain key lookup at the top level because annotations sit two objects deep;
// each level is checked before it is indexed, and a missing one reads like an absent annotation.
std::string Annotation(const json::Value& doc, std::string_view key) {
  if (!doc.contains("metadata") || !doc["metadata"].is_object()) return "";
  const json::Value& meta = doc["metadata"];
  if (!meta.contains("annotations") || !meta["annotations"].is_object()) return "";
  return meta["annotations"].value(std::string(key), "");
}

// Gives an empty array for a reply without a usable "items", so callers can loop over the result
// or test it with empty() without checking its type.
json::Value Items(const json::Value& list) {
  if (list.is_object() && list.contains("items") && list["items"].is_array()) return list["items"];
  return json::Value::array();
}

// An empty workspace leaves the request unscoped, which is how platform-level resources such as
// platformaccesstokens and tessaryroles are listed. A failed request returns its error here and
// never looks like an empty list.
Result<json::Value> List(client::Interface& c, const std::string& workspace,
                         const std::string& resource,
                         const std::vector<client::ParameterFunc>& params = {}) {
  json::Value list;
  auto req = c.Request();
  if (!workspace.empty()) req.Workspace(workspace);
  TQ_TRY(req.Resource(resource).Parameters(params).Result(&list).Get().Error());
  return Items(list);
}

// Returns the Value of the picked entry, not the Name shown. The two differ in the namespace
// prompt, which shows the namespace but yields the name of its claim.
Result<std::string> Ask(const std::string& label,
                        std::vector<std::shared_ptr<utils::Selection>> s) {
  utils::Choice q;
  q.Label = label;
  q.Selections = std::move(s);
  TQ_ASSIGN_OR_RETURN(auto answer, q.Run());
  return answer->Value;
}

// Name and Value are both the object's name, so the answer from Ask can be matched against
// metadata.name in the list the entries came from.
std::shared_ptr<utils::Selection> Entry(const json::Value& obj) {
  auto s = std::make_shared<utils::Selection>();
  s->Name = Text(obj, {"metadata", "name"});
  s->Value = s->Name;
  s->Description = Text(obj, {"spec", "description"});
  return s;
}

// A token's workspace: its namespace without "ws-"; empty for platform tokens.
std::string TokenWorkspace(const json::Value& token) {
  std::string ns = Text(token, {"metadata", "namespace"});
  // "ws-app1" becomes "app1"; a namespace without the prefix is returned unchanged.
  return ns.starts_with("ws-") ? ns.substr(3) : ns;
}

// List items may come without type data; owner references need it.
void FillTokenType(json::Value& token, bool workspace_token) {
  // Values already present are kept. The kind has to be settled before AddOwnerReference runs,
  // since it both compares and writes it.
  if (Text(token, {"apiVersion"}).empty()) token["apiVersion"] = kOrgAPIVersion;
  if (Text(token, {"kind"}).empty()) {
    token["kind"] = workspace_token ? "WorkspaceAccessToken" : "PlatformAccessToken";
  }
}

// Resolves the token in a fixed order: a named workspace token, then a named platform token, then
// prompts. The result is the full object rather than the name, because the callers need its
// namespace for the subject and its uid for the owner reference.
Result<json::Value> getAccessToken(client::Interface& c, const std::string& workspace,
                                   const std::string& wat, const std::string& pat,
                                   bool non_interactive) {
  auto fetch = [&](const std::string& ws, const std::string& resource,
                   const std::string& name) -> Result<json::Value> {
    json::Value token;
    auto req = c.Request();
    if (!ws.empty()) req.Workspace(ws);
    TQ_TRY(req.Resource(resource).Name(name).Result(&token).Get().Error());
    FillTokenType(token, resource == "workspaceaccesstokens");
    return token;
  };
  if (!wat.empty()) return fetch(workspace, "workspaceaccesstokens", wat);
  // The workspace is passed as "" on purpose: platform tokens live outside workspaces, so the
  // request must stay unscoped even when a workspace was selected for the binding.
  if (!pat.empty()) return fetch("", "platformaccesstokens", pat);
  if (non_interactive) {
    return Error("--workspace-access-token or --platform-access-token not specified");
  }
  // Without a workspace there are no workspace tokens to offer, so the type question is skipped
  // and the platform default stands.
  std::string type = "platform";
  if (!workspace.empty()) {
    auto platform = std::make_shared<utils::Selection>();
    platform->Name = "Platform";
    platform->Description = "Platform-wide access token";
    platform->Value = "platform";
    auto ws = std::make_shared<utils::Selection>();
    ws->Name = "Workspace";
    ws->Description = fmt::format(
        "Workspace token in workspace {} (re-run with -w WORKSPACE to use a different workspace)",
        workspace);
    ws->Value = "workspace";
    TQ_ASSIGN_OR_RETURN(
        type, Ask("Which type of access token do you wish to assign a role to?", {platform, ws}));
  }
  const bool in_workspace = type == "workspace";
  TQ_ASSIGN_OR_RETURN(json::Value tokens,
                      List(c, in_workspace ? workspace : "",
                           in_workspace ? "workspaceaccesstokens" : "platformaccesstokens"));
  std::vector<std::shared_ptr<utils::Selection>> entries;
  for (const auto& t : tokens) entries.push_back(Entry(t));
  TQ_ASSIGN_OR_RETURN(
      std::string chosen,
      Ask(fmt::format("Which {} access token do you wish to assign a role to?", type), entries));
  // Iterates by value because FillTokenType changes the item that is returned.
  for (json::Value t : tokens) {
    if (Text(t, {"metadata", "name"}) == chosen) {
      FillTokenType(t, in_workspace);
      return t;
    }
  }
  return Errorf("access token {} does not exist", chosen);
}

// Appends the token as owner unless the binding already names it.
void AddOwnerReference(json::Value& binding, const json::Value& token) {
  // Indexing creates the missing levels, and the check below turns the resulting null into an
  // array before it is looped over and appended to.
  json::Value& refs = binding["metadata"]["ownerReferences"];
  if (!refs.is_array()) refs = json::Value::array();
  const std::string uid = Text(token, {"metadata", "uid"});
  for (const auto& r : refs) {
    // All three fields must match for the token to count as already listed. A token recreated
    // under the same name has a new uid and is therefore appended as a separate owner.
    if (r.value("uid", "") == uid && r.value("kind", "") == Text(token, {"kind"}) &&
        r.value("name", "") == Text(token, {"metadata", "name"})) {
      return;
    }
  }
  // The owner reference ties the binding's life to the token's: under the Kubernetes convention
  // these fields follow, a dependent is garbage collected once its owners are gone. With
  // blockOwnerDeletion false, a foreground deletion of the token does not wait for the binding.
  refs.push_back({{"apiVersion", Text(token, {"apiVersion"})},
                  {"kind", Text(token, {"kind"})},
                  {"name", Text(token, {"metadata", "name"})},
                  {"uid", uid},
                  {"blockOwnerDeletion", false}});
}

// Serialises to JSON first and leaves the conversion to the renderer, which pulls the text through
// the callback.
Result<void> PrintYAML(std::ostream* w, const json::Value& doc) {
  TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(doc));
  return render::Render()
      ->Writer(w)
      .Format("yaml")
      .Resource([text]() -> Result<std::string> { return text; })
      .Do();
}

// Handles `accessrole`, which grants rights in a cluster or in one namespace of it. The client and
// writer are borrowed from the factory and must outlive this object. Role, Cluster and
// NamespaceClaim start as flag values and are overwritten by prompt answers, so Run can read them
// the same way in both cases.
struct AssignAccessRoleOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  std::ostream* w = nullptr;
  utils::WorkspaceKey Workspace;
  bool DryRun = false;
  bool NonInteractive = false;
  std::string WorkspaceAccessToken, PlatformAccessToken, Role, Namespace, NamespaceClaim, Cluster;

  // Returns whether the role is cluster-scoped and leaves its name in Role. The list is fetched
  // even when --role is given, both to reject unknown names and because the scope is only known
  // from the listed object. The query parameter limits it to roles offered for access tokens.
  Result<bool> getRole() {
    TQ_ASSIGN_OR_RETURN(json::Value roles,
                        List(*c, Workspace.Key(), "accessroles",
                             {client::QueryParameter("availability", "AccessToken")}));
    if (Role.empty()) {
      if (NonInteractive) return Error("--role not specified");
      if (roles.empty()) return Error("no roles are available, please contact admin");
      std::vector<std::shared_ptr<utils::Selection>> entries;
      for (const auto& r : roles) entries.push_back(Entry(r));
      TQ_ASSIGN_OR_RETURN(Role, Ask("Which role do you wish to assign?", entries));
    }
    // Also runs after a prompt, since the answer is only a name and the scope flag still has to be
    // read from the matching item.
    for (const auto& r : roles) {
      if (Text(r, {"metadata", "name"}) == Role) return Flag(r, {"spec", "clusterScope"});
    }
    return Errorf("role {} does not exist or is not available for access tokens", Role);
  }

  // Returns the object that goes into the binding as clusterRef and leaves the name in Cluster,
  // which getNamespaceClaim filters by.
  Result<json::Value> getCluster(bool cluster_scoped) {
    TQ_ASSIGN_OR_RETURN(json::Value clusters, List(*c, Workspace.Key(), "clusters"));
    json::Value owners = json::Value::array();
    for (const auto& item : clusters) {
      std::string api = Text(item, {"apiVersion"});
      auto slash = api.find('/');
      // Splits the apiVersion at the slash: "example.io/v1" gives group "example.io" and version
      // "v1", while a bare "v1" gives an empty group and version "v1".
      owners.push_back({{"group", slash == std::string::npos ? "" : api.substr(0, slash)},
                        {"version", slash == std::string::npos ? api : api.substr(slash + 1)},
                        {"kind", Text(item, {"kind"})},
                        {"namespace", Text(item, {"metadata", "namespace"})},
                        {"name", Text(item, {"metadata", "name"})}});
    }
    if (Cluster.empty()) {
      if (NonInteractive) return Error("--cluster not specified");
      std::vector<std::shared_ptr<utils::Selection>> entries;
      for (const auto& o : owners) {
        // For a cluster-scoped role the prompt offers only items of kind "Cluster"; for a
        // namespaced role every listed kind is offered.
        if (cluster_scoped && o.value("kind", "") != "Cluster") continue;
        auto s = std::make_shared<utils::Selection>();
        s->Name = s->Value = o.value("name", "");
        entries.push_back(s);
      }
      if (entries.empty()) return Error("no clusters are available");
      TQ_ASSIGN_OR_RETURN(Cluster,
                          Ask("Which cluster do you wish to assign this role in?", entries));
    }
    for (const auto& o : owners) {
      if (o.value("name", "") == Cluster) return o;
    }
    return Errorf("cluster {} does not exist", Cluster);
  }

  // Settles NamespaceClaim from whichever input is present: a claim name, a namespace, or a
  // prompt. Must run after getCluster, because the namespace lookup and the prompt compare each
  // claim with Cluster.
  Result<void> getNamespaceClaim() {
    if (!Namespace.empty() && !NamespaceClaim.empty()) {
      return Error("cannot specify both --namespace and --namespaceclaim");
    }
    TQ_ASSIGN_OR_RETURN(json::Value claims, List(*c, Workspace.Key(), "namespaceclaims"));
    if (!NamespaceClaim.empty()) {
      for (const auto& claim : claims) {
        if (Text(claim, {"metadata", "name"}) == NamespaceClaim) return Ok();
      }
      return Errorf("namespaceclaim {} does not exist", NamespaceClaim);
    }
    if (!Namespace.empty()) {
      // Only the chosen cluster's claims: a claim of the same namespace on
      // another cluster would pair this cluster with a foreign namespace.
      for (const auto& claim : claims) {
        if (Text(claim, {"spec", "name"}) == Namespace &&
            Text(claim, {"spec", "cluster", "name"}) == Cluster) {
          // The binding refers to a claim, never to a namespace directly, so the namespace is
          // translated here into the name of the claim that holds it.
          NamespaceClaim = Text(claim, {"metadata", "name"});
          return Ok();
        }
      }
      return Errorf("namespace {} does not exist", Namespace);
    }
    if (NonInteractive) return Error("--namespace or --namespaceclaim not specified");
    std::vector<std::shared_ptr<utils::Selection>> entries;
    for (const auto& claim : claims) {
      if (Text(claim, {"spec", "cluster", "name"}) != Cluster) continue;
      auto s = std::make_shared<utils::Selection>();
      // Shows the namespace the user knows but returns the claim's name, which is what the binding
      // stores.
      s->Name = Text(claim, {"spec", "name"});
      s->Value = Text(claim, {"metadata", "name"});
      entries.push_back(s);
    }
    if (entries.empty()) return Error("no namespaces are available");
    TQ_ASSIGN_OR_RETURN(NamespaceClaim,
                        Ask("Which namespace do you wish to assign this role in?", entries));
    return Ok();
  }

  // The order matters: the role decides which clusters are offered and whether a namespace is
  // needed, and the cluster decides which claims qualify.
  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(json::Value token, getAccessToken(*c, Workspace.Key(), WorkspaceAccessToken,
                                                          PlatformAccessToken, NonInteractive));
    TQ_ASSIGN_OR_RETURN(bool cluster_scoped, getRole());
    TQ_ASSIGN_OR_RETURN(json::Value cluster, getCluster(cluster_scoped));
    if (!cluster_scoped) TQ_TRY(getNamespaceClaim());

    const std::string token_name = Text(token, {"metadata", "name"});
    // The name joins token and role, so token "ci" with role "namespace.deployment" gives
    // "ci-namespace.deployment".
    json::Value binding = {{"apiVersion", kPolicyAPIVersion},
                           {"kind", "AccessRoleBinding"},
                           {"metadata", {{"name", token_name + "-" + Role}}},
                           {"spec", {{"accessRoleRef", Role}, {"clusterRef", cluster}}}};
    if (!Workspace.empty()) binding["metadata"]["namespace"] = Workspace.Namespace();
    if (!cluster_scoped) binding["spec"]["namespaceClaimRef"] = NamespaceClaim;
    json::Value subject = {{"kind", "AccessToken"}, {"name", token_name}};
    // Only a workspace token gets a workspace in the subject; for a platform token the key is left
    // out rather than set to an empty string.
    if (std::string ws = TokenWorkspace(token); !ws.empty()) subject["workspace"] = ws;
    binding["spec"]["subject"] = subject;
    AddOwnerReference(binding, token);
    // Comes after all lookups, so a dry run still fails on an unknown token, role, cluster or
    // namespace. Only the create request is skipped.
    if (DryRun) return PrintYAML(w, binding);
    TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(binding));
    auto req = c->Request();
    if (!Workspace.empty()) req.Workspace(Workspace.Key());
    return req.Resource("accessrolebindings").RawPayload(body).Create().Error();
  }
};

// Handles `tessaryrole`, which grants rights over Tessary itself. The binding is either
// platform-wide or in one workspace; scope holds "platform" or "workspace" once setScope has run,
// and InWorkspace then names the target workspace, which need not be the token's own.
struct AssignTQRoleOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::ostream* w = nullptr;
  utils::WorkspaceKey Workspace;
  bool DryRun = false;
  bool NonInteractive = false;
  std::string WorkspaceAccessToken, PlatformAccessToken, Role;
  bool PlatformWide = false;
  std::string InWorkspace;
  std::string scope;

  // Rejects flag combinations that setScope and getAccessToken would otherwise settle silently by
  // precedence, such as a workspace token winning over a platform token when both are named.
  Result<void> Validate() override {
    if (PlatformWide && !InWorkspace.empty()) {
      return Error("specify at most one of --platform-wide or --in-workspace");
    }
    if (!PlatformAccessToken.empty() && !WorkspaceAccessToken.empty()) {
      return Error("specify only one of --platform-access-token or --workspace-access-token");
    }
    if (!WorkspaceAccessToken.empty() && Workspace.empty()) {
      return Error("must specify --workspace KEY with --workspace-access-token");
    }
    return Ok();
  }

  // The first match wins: --platform-wide, then --in-workspace, then the token's type. With `-w
  // app1`, workspace token "ci" binds in app1; adding `--in-workspace app2` moves the binding to
  // app2. A platform token without either flag binds platform-wide. Needs the token fields Run
  // fills in, so it cannot be called before the token is resolved.
  void setScope() {
    if (PlatformWide) {
      scope = "platform";
    } else if (!InWorkspace.empty()) {
      scope = "workspace";
    } else if (!PlatformAccessToken.empty()) {
      scope = "platform";
    } else {
      // Makes the default explicit, so that Run can take the target from InWorkspace alone.
      if (!Workspace.empty()) InWorkspace = Workspace.Key();
      scope = "workspace";
    }
  }

  // Returns the whole role, since Run still needs its scope annotation, and leaves the name in
  // Role. The annotation filters shape only the prompt; a role named by flag is looked up in the
  // full list. Depends on scope being set.
  Result<json::Value> getRole() {
    TQ_ASSIGN_OR_RETURN(json::Value roles, List(*c, "", "tessaryroles"));
    if (Role.empty()) {
      if (NonInteractive) return Error("--role not specified");
      std::vector<std::shared_ptr<utils::Selection>> entries;
      for (const auto& role : roles) {
        if (Annotation(role, kInternalAnnotation) == "true") continue;
        if (scope == "workspace" && Annotation(role, kScopeAnnotation) == "platform") continue;
        entries.push_back(Entry(role));
      }
      if (entries.empty()) return Error("no roles are available, please contact admin");
      TQ_ASSIGN_OR_RETURN(Role, Ask("Which role do you wish to assign?", entries));
    }
    for (const auto& role : roles) {
      if (Text(role, {"metadata", "name"}) == Role) return role;
    }
    return Errorf("role {} does not exist", Role);
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(json::Value token, getAccessToken(*c, Workspace.Key(), WorkspaceAccessToken,
                                                          PlatformAccessToken, NonInteractive));
    const std::string token_name = Text(token, {"metadata", "name"});
    const std::string token_ws = TokenWorkspace(token);
    // Judged by the fetched object rather than by the flags, because the token may have come from
    // a prompt with both flags empty.
    const bool workspace_token = !Text(token, {"metadata", "namespace"}).empty();
    if (workspace_token) {
      // Records a prompted choice as if it had been given by flag; setScope looks at
      // PlatformAccessToken to pick the default scope.
      WorkspaceAccessToken = token_name;
    } else {
      PlatformAccessToken = token_name;
    }
    setScope();
    TQ_ASSIGN_OR_RETURN(json::Value role, getRole());

    json::Value subject = {
        {"kind", workspace_token ? "WorkspaceAccessToken" : "PlatformAccessToken"},
        {"name", token_name}};
    if (workspace_token && !token_ws.empty()) subject["workspace"] = token_ws;
    // The kind and the name are left out here because both depend on the scope and are set in the
    // branches below.
    json::Value binding = {{"apiVersion", kOrgAPIVersion},
                           {"metadata", json::Value::object()},
                           {"spec",
                            {{"roleRef", {{"kind", "TessaryRole"}, {"name", Role}}},
                             {"subjects", json::Value::array({subject})}}}};
    auto req = c->Request();
    if (scope == "platform") {
      binding["kind"] = "TessaryRoleBinding";
      // Platform-wide bindings share one set of names, while tokens in different workspaces may
      // have the same name, so the workspace is put in front: token "ci" of app1 with role
      // "workspace.viewer" gives "app1-ci-workspace.viewer". A platform token "ci" gives
      // "ci-workspace.viewer".
      binding["metadata"]["name"] = workspace_token
                                        ? fmt::format("{}-{}-{}", token_ws, token_name, Role)
                                        : fmt::format("{}-{}", token_name, Role);
      req.Resource("tessaryrolebindings");
    } else {
      // Catches a platform-scoped role given with --role, which never passed the prompt's filter.
      // It stops before anything is created; the warning carries the explanation and the returned
      // error ends the command.
      if (Annotation(role, kScopeAnnotation) == "platform") {
        r.Warn(
            "Selected role is annotated as platform-scoped so will have no effect when bound at a "
            "workspace level. Run with --platform-wide (as a Tessary administrator) to bind this "
            "role to a workspace token.");
        return Error("invalid role for workspace binding");
      }
      binding["kind"] = "WorkspaceRoleBinding";
      binding["metadata"]["name"] = fmt::format("{}-{}", token_name, Role);
      // Turns the workspace key into its namespace, the reverse of TokenWorkspace: "app2" becomes
      // "ws-app2".
      if (!InWorkspace.empty()) binding["metadata"]["namespace"] = "ws-" + InWorkspace;
      req.Workspace(InWorkspace).Resource("workspacerolebindings");
    }
    // Waits until the branches have filled in metadata, to which it adds the owner list.
    AddOwnerReference(binding, token);
    if (DryRun) return PrintYAML(w, binding);
    r.Step("Creating role binding for {} to {}...", token_name, Role);
    TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(binding));
    // Returns on failure, so the success message is printed only for a binding that was created.
    TQ_TRY(req.RawPayload(body).Create().Error());
    r.Success("Role binding {}/{} created", binding["kind"].get<std::string>(),
              binding["metadata"]["name"].get<std::string>());
    return Ok();
  }
};

// Starts in lower case because each flag puts "Workspace-scoped " or "Platform-scoped " in front
// of it.
constexpr std::string_view kTokenHelp =
    "access token to assign a role to (must specify one of --workspace-access-token OR "
    "--platform-access-token)";

}  // namespace

// The flags hold raw pointers into the options object, so it has to live as long as the command;
// the shared pointer is handed to the run function for that reason as well as to execute it.
std::unique_ptr<cli::Command> NewCmdAssignTessaryRole(utils::Factory& f) {
  auto o = std::make_shared<AssignTQRoleOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  o->w = &f.Writer();
  auto cmd = std::make_unique<cli::Command>(
      "tessaryrole", "Assigns a Tessary role to an access token, giving access to Tessary itself");
  cmd->SetLong(
      "Binds a role over Tessary itself to a platform or workspace access token. Roles can be "
      "bound platform-wide (listed with 'tq get tessaryrolebindings') or in one workspace ('tq "
      "get workspacerolebindings -w WORKSPACE').\n\n"
      "A platform access token gets a platform-wide binding by default; --in-workspace WORKSPACE "
      "binds in one workspace instead, which also gives a workspace token a role in another "
      "workspace. A workspace access token gets a binding in its own workspace by default; "
      "--platform-wide binds platform-wide, which only Tessary administrators may do and which "
      "is meant for limited read-only access.");
  cmd->SetExample(
      "# List the roles:\n$ tq get tessaryroles\n\n"
      "# Give a workspace token an application manager role:\n"
      "$ tq assign tessaryrole -w app1 --workspace-access-token ci --role application.manager\n\n"
      "# Give a workspace token a viewer role in another workspace:\n"
      "$ tq assign tessaryrole -w app1 --workspace-access-token ci --role workspace.viewer "
      "--in-workspace app2\n\n"
      "# Give a platform token the workspace creator and cloud access manager roles:\n"
      "$ tq assign tessaryrole --platform-access-token ci --role workspace.creator\n"
      "$ tq assign tessaryrole --platform-access-token ci --role cloudaccess.manager\n\n"
      "# Give a platform token a cluster manager role in one workspace:\n"
      "$ tq assign tessaryrole --platform-access-token ci --role cluster.manager --in-workspace "
      "app1");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->WorkspaceAccessToken, "workspace-access-token", "", "",
                  "Workspace-scoped " + std::string(kTokenHelp));
  flags.StringVar(&o->PlatformAccessToken, "platform-access-token", "", "",
                  "Platform-scoped " + std::string(kTokenHelp));
  flags.StringVar(&o->Role, "role", "", "", "Role is the role to assign");
  flags.BoolVar(&o->PlatformWide, "platform-wide", "", false,
                "Assigns role platform-wide - default for --platform-access-token (can only be "
                "used by Tessary administrators)");
  flags.StringVar(&o->InWorkspace, "in-workspace", "", "",
                  "Assigns role in the specified workspace - defaults to the current workspace "
                  "for --workspace-access-token");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Render the resource to screen rather than implement");
  flags.BoolVar(&o->NonInteractive, "non-interactive", "", false, "Do not prompt for user input");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

// Same wiring as NewCmdAssignTessaryRole, but without a progress reporter, as this handler prints
// nothing except the dry-run YAML.
std::unique_ptr<cli::Command> NewCmdAssignAccessRole(utils::Factory& f) {
  auto o = std::make_shared<AssignAccessRoleOptions>();
  o->c = &f.Client();
  o->w = &f.Writer();
  auto cmd = std::make_unique<cli::Command>(
      "accessrole",
      "Allows you to assign an access role (i.e. permissions to access a cluster/namespace) to "
      "an access token");
  cmd->SetLong(
      "An access role gives an access token the right to access a cluster, or one namespace of "
      "it. Workspace members may assign access roles within the access policies that the "
      "workspace owner or the Tessary administrators have set. A typical use is a workspace "
      "token given deployment roles for one namespace of a cluster.\n\n"
      "For rights over Tessary itself see 'tq assign tessaryrole --help'.");
  cmd->SetExample(
      "# List the roles that can be assigned:\n$ tq get accessroles\n\n"
      "# Create a workspace token and give it a cluster-wide read-only deployment role and a "
      "namespace deployment role:\n"
      "$ tq create workspaceaccesstoken ci -w app1\n"
      "$ tq assign accessrole -w app1 --workspace-access-token ci --role "
      "cluster.deployment-readonly --cluster c1\n"
      "$ tq assign accessrole -w app1 --workspace-access-token ci --role namespace.deployment "
      "--cluster c1 --namespace team\n\n"
      "# Access roles are workspace-specific, so -w names the workspace even for a platform "
      "token:\n"
      "$ tq assign accessrole -w app1 --platform-access-token ci --role "
      "cluster.deployment-readonly --cluster c1");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->WorkspaceAccessToken, "workspace-access-token", "", "",
                  "Workspace-scoped " + std::string(kTokenHelp));
  flags.StringVar(&o->PlatformAccessToken, "platform-access-token", "", "",
                  "Platform-scoped " + std::string(kTokenHelp));
  flags.StringVar(&o->Role, "role", "", "", "Name of the access role to assign");
  flags.StringVar(&o->Cluster, "cluster", "", "", "Name of the cluster to grant access to");
  flags.StringVar(&o->Namespace, "namespace", "", "",
                  "Namespace in the cluster to grant access to, for namespace-scoped roles");
  flags.StringVar(&o->NamespaceClaim, "namespaceclaim", "", "",
                  "Name of a namespace claim to determine the cluster and namespace from, for "
                  "namespace-scoped roles");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Render the resource to screen rather than implement");
  flags.BoolVar(&o->NonInteractive, "non-interactive", "", false, "Do not prompt for user input");
  (void)cmd->RegisterFlagCompletionFunc(
      "namespaceclaim", utils::AutoCompleteResourceNames(f.ClientPtr(), "namespaceclaim"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  // Makes the Tessary role command reachable as `tq assign accessrole tessaryrole` too. This is a
  // separate instance with its own options, so flag values are not shared with the one under `tq
  // assign`.
  cmd->AddCommand(NewCmdAssignTessaryRole(f));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdAssign(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>(
      "assign",
      "Assign allows you to assign access roles (for cluster access) or tessary roles (for "
      "access to Tessary itself) to access tokens");
  // The parent does no work of its own; run without a subcommand it shows its help.
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(NewCmdAssignTessaryRole(f));
  cmd->AddCommand(NewCmdAssignAccessRole(f));
  return cmd;
}

}  // namespace tq::cmd::policy::assign
