// Sessions: the caller's (or every user's) access role bindings of the
// workspace, listed or revoked.
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/access/access.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::access {
namespace {

namespace render = ::tq::utils::render;

// The query that selects the sessions, for the listing and the revoke.
std::vector<client::ParameterFunc> SessionQuery(const SessionsOptions& o,
                                                const std::string& username) {
  std::vector<client::ParameterFunc> params;
  // AllMine wins over All: for user "u1", All alone asks for "*", while both together, or neither,
  // ask for "u1".
  params.push_back(client::QueryParameter("subject", o.All && !o.AllMine ? "*" : username));
  params.push_back(client::QueryParameter("subjectkind", "User"));
  // Each role adds one more parameter of the same name; with no roles the query has no role
  // filter.
  for (const auto& role : o.Roles) params.push_back(client::QueryParameter("role", role));
  return params;
}

// Gives a new request on each call, so the query of the listing does not carry over into the
// deletes.
client::RestInterface Sessions(utils::Factory& f, const WorkspaceKey& ws) {
  return f.ClientWithWorkspaceResource(ws, f.Resources().MustLookup("accessrolebinding"));
}

}  // namespace

Result<void> SessionsOptions::Validate() {
  if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
  return Ok();
}

Result<void> SessionsOptions::Run() {
  // Revoke switches the whole command from listing to deleting, and nothing is rendered as a table
  // then.
  if (Revoke) return RevokeSession();
  utils::Factory& f = *factory;
  auto [who, err] = f.Whoami();
  TQ_TRY(err);
  // The request is kept in a variable because the body is read from it after Get has succeeded.
  auto req = Sessions(f, Workspace);
  req.Parameters(SessionQuery(*this, who.username));
  TQ_TRY(req.Get().Error());
  std::string body = req.Body();
  auto dash = render::Default("-");
  // The raw body goes to the renderer, which makes one row for each element of "items" and looks
  // up the column paths inside that element.
  return render::Render()
      ->Writer(&f.Writer())
      .ShowHeaders(Headers)
      .Format(Output)
      .Unknown("-")
      .Resource([body]() -> Result<std::string> { return body; })
      .Foreach("items")
      .Printer({render::Column("Name", "metadata.name"),
                render::Column("Role", "spec.accessRoleRef", {dash}),
                render::Column("Cluster", "spec.clusterRef.name", {dash}),
                render::Column("Namespace", "spec.namespaceClaimRef", {dash}),
                render::Column("User", "spec.subject.name", {dash}),
                render::Column("Expires At", "spec.expiration", {dash}),
                render::Column("Age", "metadata.creationTimestamp", {render::Age()})})
      .Do();
}

// Deletes either one named session or those the query selects. The query is the same as for the
// listing, so running the command without --revoke first shows what the same flags would delete.
Result<void> SessionsOptions::RevokeSession() {
  utils::Factory& f = *factory;
  auto [who, err] = f.Whoami();
  TQ_TRY(err);
  // The positional name takes precedence over the Name field.
  const std::string name = Args.empty() ? Name : Args.front();
  // Adds the session's name to a failure, since one run may delete several and the bare error
  // might not tell which one it was.
  auto remove = [&](const std::string& session) -> Result<void> {
    auto r = Sessions(f, Workspace).Name(session).Delete().Error();
    if (!r) return Errorf("trying to delete session: {}, error: {}", session, r.error().Text());
    f.Println("Deleted the session: {}", session);
    return Ok();
  };
  // A name goes straight to the delete without a listing, so the role and user flags have no
  // effect on it.
  if (!name.empty()) return remove(name);

  json::Value list;
  TQ_TRY(Sessions(f, Workspace)
             .Parameters(SessionQuery(*this, who.username))
             .Result(&list)
             .Get()
             .Error());
  // The names are collected in full before the first delete, so the loop below does not depend on
  // the list document.
  std::vector<std::string> names;
  auto items = list.find("items");
  if (items != list.end() && items->is_array()) {
    for (const auto& i : *items) {
      auto meta = i.find("metadata");
      // An entry without a metadata object is skipped, as there is no name to delete it by.
      if (meta == i.end() || !meta->is_object()) continue;
      names.push_back(meta->value("name", ""));
    }
  }
  // Finding nothing counts as success, so repeating a revoke does not fail.
  if (names.empty()) {
    f.Println("No sessions to revoke");
    return Ok();
  }
  // The first failure ends the loop: sessions before it stay deleted and those after it are not
  // tried.
  for (const auto& n : names) TQ_TRY(remove(n));
  return Ok();
}

std::unique_ptr<cli::Command> NewCmdSessions(utils::Factory& f) {
  // Shared with the run function, because the flags registered below store their values directly
  // in its fields.
  auto o = std::make_shared<SessionsOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>("sessions [NAME]", "Session displays assumed sessions");
  cmd->SetAliases({"session", "sess"});
  cmd->SetLong("Displays your sessions, or all user-assumed sessions currently active.");
  cmd->SetExample(
      "# Your sessions\n$ tq sessions\n\n"
      "# Every user's sessions\n$ tq sessions --all\n\n"
      "# Revoke one session\n$ tq sessions --revoke NAME\n\n"
      "# Revoke your sessions of a role\n$ tq sessions --revoke --role namespace.admin\n\n"
      "# Revoke every user's sessions\n$ tq sessions --revoke --all\n\n"
      "# Revoke all your sessions\n$ tq sessions --revoke --all-mine");
  auto& fl = cmd->Flags();
  fl.BoolVar(&o->All, "all", "", false, "All user sessions for this workspace (not just yours)");
  fl.BoolVar(&o->AllMine, "all-mine", "", false, "All your sessions");
  fl.StringSliceVar(&o->Roles, "role", "", {}, "List of the roles used to revoke sessions");
  fl.BoolVar(&o->Revoke, "revoke", "", false, "Revokes / removes session/s");
  (void)cmd->RegisterFlagCompletionFunc("role", CompleteRoles(f));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::access
