// Administrators, platform group members, workspace members, users and
// stages.
#include <ostream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/identity/identity.h"
#include "cli/pkg/cmd/tq/org/documents.h"
#include "cli/pkg/cmd/tq/org/org.h"
#include "cli/pkg/cmd/tq/org/typed.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/gofmt.h"
#include "lib/json/json.h"
#include "pkg/utils/random/random.h"
#include "pkg/utils/render/render.h"
#include "server/org/apis/org/v2beta1/types.h"
#include "veskel/prompt.h"

namespace tq::cmd::org {
namespace {

namespace render = ::tq::utils::render;
namespace orgv = ::tq::apis::org::v2beta1;

// An empty workspace keeps the workspace segment out of the request, since these groups belong to
// the platform. A 404 becomes a short message naming the group; other failures keep their cause
// inside the wrapped error.
Result<json::Value> FetchTessaryGroup(client::Interface& c, const std::string& name) {
  auto doc = GetDocument(c, "", "tessarygroups", name);
  if (doc) return doc;
  if (IsStatus(doc.error(), 404)) return Errorf("tessary group {} not found", name);
  return doc.error().Wrap(fmt::format("unable to retrieve Tessary group {}", name));
}

// Shared by the admin listing, which passes the fixed group "admin", and by the listing of a named
// group. The whole group document goes to the renderer, and the rows of the table are picked from
// its spec.members.
Result<void> ListGroupMembers(client::Interface& c, std::ostream* w, const std::string& group,
                              const std::string& output, bool headers) {
  TQ_ASSIGN_OR_RETURN(json::Value doc, FetchTessaryGroup(c, group));
  TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(doc));
  return render::Render()
      ->Writer(w)
      .Resource([text]() -> Result<std::string> { return text; })
      .ShowHeaders(headers)
      .Format(output)
      .Foreach("spec.members")
      .Printer({render::Column("Username", "name")})
      .Do();
}

// Addresses one user's membership of the "admin" group directly. Adding and removing an
// administrator differ only in the verb the caller puts on this request, and neither reads or
// rewrites the group document, so the conflict retries of UpdateDocument play no part here.
client::RestInterface AdminMember(client::Interface& c, const std::string& user) {
  auto req = utils::ClientWithEndpoint(c, "/tessarygroups/{name}/members/{username}");
  // The parameter names must match the placeholders in the endpoint path, here {name} and
  // {username}.
  req.Parameters({client::PathParameter("name", "admin"), client::PathParameter("username", user)});
  return req;
}

// Adds one user to the admin group with a single PUT. The reporter and client start out null and
// are filled in by NewCmdCreateAdmin, so Run must not be called on a bare object.
struct CreateAdminOptions : utils::DefaultHandler {
  utils::CliProgressReporter r{nullptr};
  client::Interface* c = nullptr;
  std::string Username;
  bool DryRun = false;

  Result<void> Run() override {
    // The dry run returns before a request is built, so its message does not show that the user
    // exists or that the platform would accept the change.
    if (DryRun) {
      r.Success("User {} would be added as a admin (dry run, nothing sent)", Quote(Username));
      return Ok();
    }
    auto sent = AdminMember(*c, Username).Update().Error();
    if (!sent) return sent.error().Wrap("failed to add user to Tessary admin group");
    r.Success("User {} has been added as a admin", Quote(Username));
    return Ok();
  }
};

// The reverse of CreateAdminOptions, with a DELETE on the same membership address. It has no dry
// run, so running it sends the request straight away.
struct DeleteAdminOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::string Username;

  Result<void> Run() override {
    auto sent = AdminMember(*c, Username).Delete().Error();
    if (!sent) return sent.error().Wrap("failed to remove user from Tessary admin group");
    r.Success("User {} has been removed as an admin", Quote(Username));
    return Ok();
  }
};

struct GetTessaryAdminsOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  std::ostream* w = nullptr;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override { return ListGroupMembers(*c, w, "admin", Output, Headers); }
};

// Serves both the adding and the removing command; the flag add selects the direction. Run fetches
// the group, edits its member list in memory and writes the whole document back, so several users
// are handled in one update.
struct TessaryGroupMemberOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::ostream* w = nullptr;
  bool DryRun = false;
  std::string Name;
  std::vector<std::string> Users;
  bool add = true;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    // An empty user list would leave the group as it is and end in the message that no changes
    // were required, so it is refused as an error instead.
    if (Users.empty()) return Error("no users to allocate role to");
    return Ok();
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(json::Value group, FetchTessaryGroup(*c, Name));
    // This is a reference into group, so edits to it are part of the document sent later. It must
    // not be used after UpdateDocument, which may replace group with the platform's answer.
    json::Value& members = group["spec"]["members"];
    // With members [ann] and users {ann, bob}, adding appends bob alone and reports a change.
    // Removing bob from [ann] reports none, and the command then ends without a PUT.
    bool changed = add ? AddUsers(members, Users) : RemoveUsers(members, Users);
    if (!changed) {
      if (add) {
        r.Success("All specified users were already members of the group, no changes required");
      } else {
        r.Success("All specified users were already not present in the group, no changes required");
      }
      return Ok();
    }
    // Tested after the no-change case, so a dry run prints YAML only when the edit would alter the
    // group. What it prints is the edited local copy; the GET has been sent by then, but no
    // update.
    if (DryRun) return PrintYAML(*w, group);
    if (add) {
      r.Step("Updating Tessary group {} with new users...", Name);
    } else {
      r.Step("Updating Tessary group {} to remove users...", Name);
    }
    // UpdateDocument changes the resource version in group when it retries, while the edited
    // member list stays as computed above.
    auto sent = UpdateDocument(*c, "", "tessarygroups", group);
    if (!sent) return sent.error().Wrap("failed to update group");
    r.Success("Group members updated");
    return Ok();
  }
};

struct GetTessaryGroupMemberOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  std::ostream* w = nullptr;
  std::string Name;
  std::string Output;
  bool Headers = true;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    return Ok();
  }
  Result<void> Run() override { return ListGroupMembers(*c, w, Name, Output, Headers); }
};

// Adds a user to a workspace or, when the user is unknown and Invite is set, offers an invite link
// instead. A single run does one or the other: producing a link does not add the membership.
struct CreateMemberOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  bool Invite = true;
  utils::WorkspaceKey Workspace;
  std::string Username;

  Result<void> Validate() override {
    // Run puts the workspace key into the request path without testing it again, so this check has
    // to come first.
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  Result<void> Run() override {
    // With Invite off the existence check is skipped as well, and the membership PUT goes out
    // directly, leaving an unknown user to the platform's answer.
    if (Invite) {
      auto req = f->ClientWithResource(f->Resources().MustLookup("user"));
      // A failed lookup is returned as an error and not taken as a missing user, so a connection
      // problem does not lead to an invitation.
      TQ_ASSIGN_OR_RETURN(bool exists, req.Name(Username).Exists());
      if (!exists) {
        veskel::Prompt ask;
        ask.Label = "The user does not exist. Do you want to create an invite link?";
        ask.IsConfirm = true;
        ask.Default = "Y";
        // Declining or leaving the question is not an error: nothing is sent.
        if (!ask.Run()) return Ok();
        std::string url;
        auto invite =
            utils::ClientWithEndpoint(*c, "/workspaces/{workspace}/invites/generate/{user}");
        invite.Parameters({client::PathParameter("workspace", Workspace.Key()),
                           client::PathParameter("user", Username)});
        // The link is read from the answer to a GET and printed. Returning right after it keeps
        // the membership request below from being sent for a user who does not exist yet.
        TQ_TRY(invite.Result(&url).Get().Error());
        r.Println("Invite URL: {}", url);
        return Ok();
      }
    }
    // Reached when the user exists or when Invite is off.
    auto sent = utils::ClientWithEndpoint(*c, "/workspaces/{workspace}/members/{user}")
                    .Parameters({client::PathParameter("workspace", Workspace.Key()),
                                 client::PathParameter("user", Username)})
                    .Update()
                    .Error();
    if (!sent) return sent.error().Wrap("failed to add user to workspace members");
    r.Success("User {} has been added to the workspace: {}", Quote(Username), Workspace.Key());
    return Ok();
  }
};

// Removes a single membership by its address. Unlike CreateMemberOptions it does not look the user
// up first, so an unknown name shows up as the platform's error, wrapped by Run.
struct DeleteMemberOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  utils::WorkspaceKey Workspace;
  std::string Name;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    // An empty name would leave the last segment of the member path blank, so both path values are
    // checked before Run uses them.
    if (Name.empty()) return Error(errors::ErrMissingName);
    return Ok();
  }

  Result<void> Run() override {
    auto sent = utils::ClientWithEndpoint(*c, "/workspaces/{workspace}/members/{username}")
                    .Parameters({client::PathParameter("workspace", Workspace.Key()),
                                 client::PathParameter("username", Name)})
                    .Delete()
                    .Error();
    if (!sent) return sent.error().Wrap("failed to remove user from workspace");
    r.Success("User {} has been removed from workspace {}", Quote(Name), Workspace.Key());
    return Ok();
  }
};

// The platform keeps a workspace's membership in the workspace's owner
// list and its workspace groups; a member is a user named in either, with
// the groups that name them ("owner" for the owner list).
Result<json::Value> WorkspaceMembers(client::Interface& c, const std::string& workspace) {
  // The workspace is fetched first, so a mistyped key ends with "not found" before its groups are
  // requested.
  auto ws = GetDocument(c, "", "workspaces", workspace);
  if (!ws) {
    if (IsStatus(ws.error(), 404)) return Errorf("workspace {} not found", workspace);
    return ws.error().Wrap(fmt::format("unable to retrieve workspace {}", workspace));
  }
  // The empty name asks for the collection instead of one group; the groups are then taken from
  // the "items" of the answer.
  auto groups = GetDocument(c, workspace, "workspacegroups", "");
  if (!groups) {
    return groups.error().Wrap(
        fmt::format("unable to list the workspace groups of workspace {}", workspace));
  }
  // The ordered map merges the entries of one user across groups and gives the output a stable
  // order by name, whatever order the platform lists the groups in.
  std::map<std::string, std::vector<std::string>> members;
  // Anything but an array is skipped, so a group with a null member list adds nobody. The kind and
  // workspace tests match those of IsUser, which cannot be used here because it needs to know the
  // name beforehand.
  auto collect = [&](const json::Value& subjects, const std::string& group) {
    if (!subjects.is_array()) return;
    for (const auto& s : subjects) {
      // Users of other workspaces named in a group are not members here.
      if (!s.is_object() || s.value("kind", "") != "User" || !s.value("workspace", "").empty())
        continue;
      std::string name = s.value("name", "");
      if (name.empty()) continue;
      auto& in = members[name];
      // A user listed twice in one group gets that group once. The search is linear over the
      // groups of a single user.
      if (std::find(in.begin(), in.end(), group) == in.end()) in.push_back(group);
    }
  };
  // Owners are collected before the groups, so "owner" comes first in a user's list. With owners
  // [ann] and a group dev holding [bob, ann], the result is ann with [owner, dev] and bob with
  // [dev].
  if (ws->contains("spec") && (*ws)["spec"].is_object())
    collect((*ws)["spec"].value("owners", json::Value::array()), "owner");
  for (const auto& g : groups->value("items", json::Value::array())) {
    // A malformed group is passed over, so it does not make the whole listing fail.
    if (!g.is_object() || !g.contains("spec") || !g["spec"].is_object()) continue;
    collect(g["spec"].value("members", json::Value::array()),
            json::StringAt(g, {"metadata", "name"}));
  }
  json::Value items = json::Value::array();
  for (auto& [name, in] : members) items.push_back({{"name", name}, {"groups", in}});
  // Wrapped under "items" because GetWorkspaceMembersOptions takes its table rows from that key.
  return json::Value{{"items", std::move(items)}};
}

// Prints the merged view built by WorkspaceMembers. That document is put together on the client,
// so output in other formats also shows names with their groups and not the platform's own
// objects.
struct GetWorkspaceMembersOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  std::ostream* w = nullptr;
  utils::WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(json::Value doc, WorkspaceMembers(*c, Workspace.Key()));
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(doc));
    return render::Render()
        ->Writer(w)
        .Resource([text]() -> Result<std::string> { return text; })
        .ShowHeaders(Headers)
        .Format(Output)
        .Foreach("items")
        .Printer({render::Column("Username", "name"), render::Column("Groups", "groups|@sjoin")})
        .Do();
  }
};

// Creates a user object and, on request, sets its password afterwards. DryRun decides how far Run
// goes: "client" sends nothing, "server" sends the create request with a dry-run parameter, and
// "none" creates the user.
struct CreateUserOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::string Name;
  bool SetPassword = false;
  bool NoWait = false;
  bool PassStdin = false;
  std::string DryRun = "none";
  std::string Output;

  Result<void> Validate() override {
    if (NoWait && SetPassword) return Error("cannot use no-wait and local user together");
    // Later code compares DryRun with these exact words, so an unknown value let through here
    // would act as a real creation.
    if (DryRun != "none" && DryRun != "client" && DryRun != "server") {
      return Error(std::string(kDryRunValues));
    }
    if (!Output.empty() && Output != "json" && Output != "yaml") {
      return Error("output format (--output) must be either json or yaml");
    }
    return Ok();
  }

  // The built user and whether it was created (also by a server dry run).
  Result<bool> CreateUserIfNotExist(const apis::core::v1alpha1::Object& user) {
    // False here means that nothing was sent, not that the user exists; Run has to tell the two
    // apart by looking at DryRun.
    if (DryRun == "client") return false;
    utils::Resource row = f->Resources().MustLookup("User");
    auto probe = utils::ClientWithResource(*c, row);
    // The probe uses the object's metadata name, which Run derives from the typed name, and not
    // the typed name itself.
    TQ_ASSIGN_OR_RETURN(bool exists, probe.Name(user.GetName()).Exists());
    if (exists) return false;
    // Built anew so that the name set on the probe does not carry over into the create request.
    auto req = utils::ClientWithResource(*c, row);
    if (DryRun == "server") req.Parameters({client::DryRunParameter()});
    auto sent = req.Payload(user).Create().Error();
    if (!sent) return sent.error().Wrap("failed to create user");
    return true;
  }

  // A chosen output format replaces the success line, which keeps the output to the object alone.
  // The object shown is the one built locally, since the create request does not read an answer
  // back into it.
  Result<void> displayOutputOrResource(const apis::core::v1alpha1::Object& user) {
    if (!Output.empty()) return utils::RenderObject(r, user, Output);
    if (DryRun == "none") {
      r.Success("User {} created", Name);
    } else {
      displayDryRunMessage(user.GetName());
    }
    return Ok();
  }

  void displayDryRunMessage(const std::string& name) {
    r.Success("User {} created ({} dry run)", name, DryRun);
  }

  Result<void> Run() override {
    orgv::User* user = nullptr;
    auto obj = NewTyped("User", user);
    // The typed pointer is only a view into obj, which owns the object and has to live as long as
    // user and object are used. A null view means the kind did not yield the expected type, and it
    // must be caught before the fields are set.
    if (user == nullptr) return Error("no typed object for users");
    // The object name is derived from the typed name, while spec.username keeps the text as given.
    user->metadata.name = ::tq::utils::random::UserObjectName(Name);
    user->spec.username = Name;
    const apis::core::v1alpha1::Object& object = *obj;

    TQ_ASSIGN_OR_RETURN(bool created, CreateUserIfNotExist(object));
    // Must come before the test of created: a client dry run also yields false and would otherwise
    // be reported as an existing user.
    if (DryRun == "client") return displayOutputOrResource(object);
    if (!created) {
      r.Warn("User {} already exists", Name);
      // The password flow is for users created in this run, so asking to set one for an existing
      // user is an error. Without that flag an existing user brings a warning and the command
      // still succeeds.
      if (SetPassword) return Error("cannot use --set-password for an existing user");
      return Ok();
    }
    TQ_TRY(displayOutputOrResource(object));
    // A server dry run leaves no stored user whose password could be set, so it stops here even
    // when a password was asked for.
    if (DryRun == "server" || (!SetPassword && !PassStdin)) return Ok();
    identity::BasicAuthOptions password;
    password.c = c;
    password.r = r;
    password.Username = Name;
    password.PassStdin = PassStdin;
    utils::Factory* fp = f;
    // The lambda captures the factory pointer, not this object, and asks for the input stream only
    // when called.
    password.input = [fp]() -> std::istream& { return fp->Stdin(); };
    // Runs last because the user has to exist by then. If it fails the command returns an error,
    // but the user created above stays.
    return password.Run();
  }
};

// Builds the stage from the name and description, then either prints it or submits it.
struct CreateStageOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Description;
  bool DryRun = false;
  std::string Name;

  Result<void> Run() override {
    orgv::Stage* stage = nullptr;
    auto obj = NewTyped("Stage", stage);
    if (stage == nullptr) return Error("no typed object for stages");
    stage->metadata.name = Name;
    stage->spec.description = Description;
    const apis::core::v1alpha1::Object& object = *obj;
    // The dry run prints the locally built object without contacting the platform, so it does not
    // show whether the name is taken.
    if (DryRun) {
      TQ_ASSIGN_OR_RETURN(std::string text, object.MarshalJSON());
      return render::Render()
          ->Writer(&f->Writer())
          .Format("yaml")
          .Resource([text]() -> Result<std::string> { return text; })
          .Do();
    }
    auto req = f->ClientWithResource(f->Resources().MustLookup("stage"));
    // The payload has to be on the request before WaitForCreation receives it, as no other
    // argument carries the stage.
    req.Payload(object);
    TQ_TRY(f->WaitForCreation(req, {utils::WithNoWait(true), utils::WithCreate()}));
    f->Println("{} Successfully created the stage", utils::IconGood);
    return Ok();
  }
};

// The callers define the "username" flag before calling this. The registration result is dropped
// on purpose, so a failure there does not stop the command from being built.
void CompleteUsers(utils::Factory& f, cli::Command& cmd) {
  (void)cmd.RegisterFlagCompletionFunc("username",
                                       utils::AutoCompleteResourceNames(f.ClientPtr(), "user"));
}

// Builds the create and the delete command from one options type; add picks the texts here and the
// direction of the edit in Run. The flags write through raw pointers into the options object, so
// it has to outlive this function, which is why it is shared with the run handler.
std::unique_ptr<cli::Command> NewTessaryGroupMemberCmd(utils::Factory& f, bool add) {
  auto o = std::make_shared<TessaryGroupMemberOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  o->w = &f.Writer();
  o->add = add;
  auto cmd = std::make_unique<cli::Command>(
      "tessarygroupmember",
      add ? "Adds user to a Tessary group" : "Removes a user from a Tessary group");
  cmd->SetExample(fmt::format("tq {} tessarygroupmember <group> -u <username> [-u <username2> ...]",
                              add ? "create" : "delete"));
  auto& flags = cmd->Flags();
  flags.StringSliceVar(&o->Users, "username", "u", {},
                       add ? "Username(s) to add into the Tessary group"
                           : "Username(s) to remove from the Tessary group");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                add ? "shows the resource but does not apply or create (defaults: false)"
                    : "shows the resource but does not apply or delete (defaults: false)");
  CompleteUsers(f, *cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreateAdmin(utils::Factory& f) {
  auto o = std::make_shared<CreateAdminOptions>();
  o->r = f.Progress();
  o->c = &f.Client();
  auto cmd = std::make_unique<cli::Command>("admin", "Adds user as an administator");
  cmd->SetExample("tq create admin -u <username>");
  auto& flags = cmd->Flags();
  // Marked as required because CreateAdminOptions does not test for an empty username itself.
  flags
      .StringVar(&o->Username, "username", "u", "",
                 "The username of the person being added as an administrator")
      .MarkRequired();
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "shows the resource but does not apply or create (defaults: false)");
  CompleteUsers(f, *cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdDeleteAdmin(utils::Factory& f) {
  auto o = std::make_shared<DeleteAdminOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>("admin", "Removes a user from the admin role");
  cmd->SetExample("tq delete admin --username <username>");
  // Required for the same reason as in NewCmdCreateAdmin: an empty username would leave the
  // membership path without its last segment.
  cmd->Flags()
      .StringVar(&o->Username, "username", "u", "",
                 "the user you wish to remove from being an admin `USERNAME`")
      .MarkRequired();
  CompleteUsers(f, *cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdGetTessaryAdmins(utils::Factory& f) {
  auto o = std::make_shared<GetTessaryAdminsOptions>();
  o->c = &f.Client();
  o->w = &f.Writer();
  auto cmd = std::make_unique<cli::Command>("admin", "Retrieves Tessary administrators");
  cmd->SetAliases({"admins"});
  cmd->SetExample("tq get admins");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdCreateTessaryGroupMember(utils::Factory& f) {
  return NewTessaryGroupMemberCmd(f, true);
}

std::unique_ptr<cli::Command> NewCmdDeleteTessaryGroupMember(utils::Factory& f) {
  return NewTessaryGroupMemberCmd(f, false);
}

std::unique_ptr<cli::Command> NewCmdGetTessaryGroupMember(utils::Factory& f) {
  auto o = std::make_shared<GetTessaryGroupMemberOptions>();
  o->c = &f.Client();
  o->w = &f.Writer();
  auto cmd =
      std::make_unique<cli::Command>("tessarygroupmember", "Lists members of the specified group");
  cmd->SetExample("tq get tessarygroupmember <group>");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdCreateMember(utils::Factory& f) {
  auto o = std::make_shared<CreateMemberOptions>();
  o->f = &f;
  o->c = &f.Client();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>("member", "Adds a user to the workspace");
  cmd->SetExample("tq create member -u <username> [-w workspace]");
  auto& flags = cmd->Flags();
  // CreateMemberOptions validates only the workspace, so the required mark is what guards against
  // a missing username.
  flags
      .StringVar(&o->Username, "username", "u", "",
                 "the username of the person being added to the workspace")
      .MarkRequired();
  // On by default, so scripts that must not meet the confirmation question need to turn it off.
  flags.BoolVar(&o->Invite, "invite", "i", true,
                "if the user doesn't exist an invitation URL will be automatically generated");
  CompleteUsers(f, *cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdDeleteMember(utils::Factory& f) {
  auto o = std::make_shared<DeleteMemberOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>("member", "Removes a user from the workspace");
  cmd->SetExample("tq delete member <username> [-w workspace]");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdGetWorkspaceMembers(utils::Factory& f) {
  auto o = std::make_shared<GetWorkspaceMembersOptions>();
  o->c = &f.Client();
  o->w = &f.Writer();
  auto cmd = std::make_unique<cli::Command>("member", "Retrieves workspace members");
  cmd->SetAliases({"members"});
  cmd->SetExample("tq get members [-w workspace]");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCreateUser(utils::Factory& f) {
  auto o = std::make_shared<CreateUserOptions>();
  o->f = &f;
  o->c = &f.Client();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>("user", "Creates a managed user");
  cmd->SetLong(
      "Pre-provisions a user in Tessary, notably for locally managed users who sign in with a "
      "user name and password.");
  cmd->SetExample(
      "# Create a user named test:\n$ tq create user test\n\n"
      "# Create a user named by an e-mail address and set a local password:\n"
      "$ tq create user jane@example.com --set-password");
  // Validate does not test for an empty name, so the name check is attached as a step before the
  // run.
  cmd->SetPreRunE(utils::RequireName);
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->SetPassword, "set-password", "", false,
                "prompts to set a local password after the user is created `BOOL`");
  // Either password flag makes Run set a password after creation; this one also tells the password
  // step to read it from stdin. Unlike --set-password, it does not turn an existing user into an
  // error.
  flags.BoolVar(&o->PassStdin, "password", "p", false,
                "set a local password from stdin after the user is created `BOOL`");
  // A string and not a switch, because there are three modes. The default must stay "none", the
  // value Validate accepts and Run treats as a real creation.
  flags.StringVar(
      &o->DryRun, "dry-run", "", "none",
      "Validates resources without persisting - 'client' performs limited local schema checks and "
      "prints the resources, 'server' performs full validation of each resource with the API. "
      "Default: 'none'");
  flags.StringVar(&o->Output, "output", "o", "",
                  "Outputs the resources being applied to your terminal in the specified format "
                  "(supports json, yaml).");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdCreateStage(utils::Factory& f) {
  auto o = std::make_shared<CreateStageOptions>();
  // Only the factory is stored; Run takes the writer and the request from it when they are needed.
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("stage", "Creates an stage");
  cmd->SetAliases({"stages"});
  cmd->SetExample("tq create stage <name>");
  cmd->SetPreRunE(utils::RequireName);
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Description, "description", "d", "", "Description of the stage");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Shows the resource but does not apply or create");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::org
