// create workspace, create workspacegroup and the workspace group member
// commands (the group "owner" stands for the workspace's own owner list).
#include <ostream>

#include "cli/pkg/cmd/errors/errors.h"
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
#include "pkg/common/names.h"
#include "pkg/utils/render/render.h"
#include "server/org/apis/org/v2beta1/types.h"

namespace tq::cmd::org {
namespace {

namespace render = ::tq::utils::render;
namespace orgv = ::tq::apis::org::v2beta1;

// Help text for the three modes that ValidDryRun accepts; a mode added there needs its wording
// here and a branch in CreateWorkspaceOptions::Run.
constexpr std::string_view kDryRunTextHelp =
    "Validates resources without persisting - 'client' performs limited local schema checks and "
    "prints the resources, 'server' performs full validation of each resource with the API. "
    "Default: 'none'";
constexpr std::string_view kOutputHelp =
    "Outputs the resources being applied to your terminal in the specified format (supports "
    "json, yaml).";

// Exact, case-sensitive match: "Client" is refused, and so is an empty value given as
// --dry-run="".
bool ValidDryRun(const std::string& v) { return v == "none" || v == "client" || v == "server"; }

// State of one workspace creation. NewCmdCreateWorkspace sets the pointers and binds the flags,
// Validate checks the values and Run acts on them. Run depends on that check: it compares DryRun
// with "client" and "server" alone, so an unchecked mode such as "foo" would fall through to a
// real creation.
struct CreateWorkspaceOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::string DryRun = "none";
  std::string Output;
  std::string Description;
  std::string Name;
  std::string Summary;
  bool NoWait = false;

  Result<void> Validate() override {
    // validateWorkspaceKey answers with the reason for a refusal, so an empty string means that
    // the key passed.
    if (std::string reason = validateWorkspaceKey(Name); !reason.empty()) {
      return Errorf("invalid workspace key - {}", reason);
    }
    if (!ValidDryRun(DryRun)) return Error(std::string(kDryRunValues));
    // Checked before anything is sent: the render after creation would
    // otherwise fail with the workspace already made.
    if (!Output.empty() && Output != "json" && Output != "yaml") {
      return Errorf("invalid output format (must be json or yaml): {}", Output);
    }
    return Ok();
  }

  // Builds the object once and then takes one of three ways: print it (client), send it with the
  // dry-run parameter (server), or create it. The object is the same in each case, so a dry run
  // shows what a real run would send.
  Result<void> Run() override {
    utils::Resource row = f->Resources().MustLookup("Workspace");
    // A client dry run sends no request, so it cannot tell whether the name is taken. The other
    // two modes ask first and stop with a hint to edit, rather than leaving the refusal to the
    // create call.
    if (DryRun != "client") {
      auto req = utils::ClientWithResource(*c, row);
      TQ_ASSIGN_OR_RETURN(bool exists, req.Name(Name).Exists());
      if (exists) return Errorf("{} already exists, please edit instead", Quote(Name));
    }
    orgv::Workspace* ws = nullptr;
    // ws is the typed view of the object that obj holds: fields written through ws are the ones
    // rendered and sent through the object reference below. obj therefore has to stay alive until
    // the end of the method.
    auto obj = NewTyped("Workspace", ws);
    if (ws == nullptr) return Error("no typed object for workspaces");
    // Name serves both as object name and as workspace key: "dev" gives metadata.name "dev" and
    // spec.key "dev". The existence check above looks up this same name.
    ws->metadata.name = Name;
    ws->spec.key = Name;
    ws->spec.summary = Summary;
    ws->spec.description = Description;
    const apis::core::v1alpha1::Object& object = *obj;

    if (DryRun == "client") {
      // With an output format the object alone is printed, without the success message, so that
      // the output can be piped on as JSON or YAML.
      if (!Output.empty()) return utils::RenderObject(r, object, Output);
      displayDryRunMessage(Name);
      return Ok();
    }
    // Starts from a new request, because the one used for the existence check already had the
    // object's name set on it.
    auto req = utils::ClientWithResource(*c, row);
    if (DryRun == "server") {
      // Nothing is persisted in this mode, so there is no creation to wait for and the plain
      // Create call is enough.
      TQ_TRY(req.Parameters({client::DryRunParameter()}).Payload(object).Create().Error());
    } else {
      req.Payload(object);
      // WithCreate makes the helper send the create itself, and NoWait decides whether it then
      // waits for the workspace.
      TQ_TRY(f->WaitForCreation(req, {utils::WithCreate(), utils::WithNoWait(NoWait)}));
    }
    if (!Output.empty()) {
      // Prints the object as built above; no server answer is read into it here. On a real run an
      // error at this point comes after the creation, so it does not mean that the workspace is
      // absent.
      auto rendered = utils::RenderObject(r, object, Output);
      if (!rendered) return rendered.error().Wrap("failed to render object");
      return Ok();
    }
    // Reached without an output format. A real creation adds no message of its own here.
    if (DryRun == "server") displayDryRunMessage(Name);
    return Ok();
  }

  void displayDryRunMessage(const std::string& name) {
    r.Success("successfully provisioned the resource: \"{}\" ({} dry run)", name, DryRun);
  }
};

// State of one group creation. DryRun is a plain switch here, unlike the three modes of a
// workspace: it prints locally and sends nothing.
struct CreateWorkspaceGroupOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  utils::WorkspaceKey Workspace;
  std::string Description;
  bool DryRun = false;

  Result<void> Run() override {
    orgv::WorkspaceGroup* group = nullptr;
    auto obj = NewTyped("WorkspaceGroup", group);
    if (group == nullptr) return Error("no typed object for workspace groups");
    group->metadata.name = Name;
    // The namespace is derived from the workspace key. Without a workspace the field is left
    // unset, which a dry run then shows as it is.
    if (!Workspace.empty()) group->metadata.namespace_ = Workspace.Namespace();
    group->spec.description = Description;
    const apis::core::v1alpha1::Object& object = *obj;
    // Returns before the resource lookup and the request, so the YAML comes purely from the local
    // object, with no check by the server.
    if (DryRun) {
      TQ_ASSIGN_OR_RETURN(std::string text, object.MarshalJSON());
      return render::Render()
          ->Writer(&f->Writer())
          .Format("yaml")
          .Resource([text]() -> Result<std::string> { return text; })
          .Do();
    }
    utils::Resource row = f->Resources().MustLookup("WorkspaceGroup");
    auto req = f->ClientWithWorkspaceResource(Workspace, row);
    req.Payload(object).Workspace(Workspace.Key());
    // Waiting is switched off with a fixed true, so the command returns once the create call has
    // been answered.
    return f->WaitForCreation(req, {utils::WithNoWait(true), utils::WithCreate()});
  }
};

// The add and remove commands share their fields and checks.
struct GroupMemberOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::ostream* w = nullptr;
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool DryRun = false;
  std::vector<std::string> Users;
  // Chooses the direction for the whole run: true adds Users to the list, false removes them.
  // NewGroupMemberCmd sets it once, and the checks, messages and list edits follow it.
  bool add = true;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    if (Users.empty()) {
      return Error(add ? "no users to allocate role to" : "no users to remove group from");
    }
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  // Reads the workspace document for the owner case. The empty second argument is the place where
  // group documents take their workspace: a workspace does not lie inside another one. A 404
  // becomes a plain "not found" message, while other failures keep their cause and gain context.
  Result<json::Value> fetchWorkspace() {
    auto doc = GetDocument(*c, "", "workspaces", Workspace.Key());
    if (doc) return doc;
    if (IsStatus(doc.error(), 404)) return Errorf("workspace {} not found", Workspace.Key());
    return doc.error().Wrap("failed to retrieve workspace");
  }

  // Read, change, write back: the complete document is fetched, one list in it is edited in place,
  // and the complete document is sent again. The name "owner" selects spec.owners of the
  // workspace; other names select spec.members of a group in that workspace.
  Result<void> Run() override {
    if (Name == "owner") {
      TQ_ASSIGN_OR_RETURN(json::Value ws, fetchWorkspace());
      // Has to be a reference: AddUsers and RemoveUsers edit the list inside ws, and ws is what
      // gets printed or sent. A copy would lose the change.
      json::Value& owners = ws["spec"]["owners"];
      bool changed = add ? AddUsers(owners, Users) : RemoveUsers(owners, Users);
      // Nothing is written when the list already has the wanted state. With owners u1 and u2,
      // adding u1 ends here with success, while adding u1 and u3 goes on because of u3. This comes
      // before the dry-run test, so a dry run without a change prints this message and no YAML.
      if (!changed) {
        if (add) {
          r.Success("Workspace owners already include all specified users, nothing to do");
        } else {
          r.Success("Workspace owners does not include any of the specified users, nothing to do");
        }
        return Ok();
      }
      // Shows the edited document, with the users already added or removed, and leaves the stored
      // one untouched.
      if (DryRun) return PrintYAML(*w, ws);
      auto sent = UpdateDocument(*c, "", "workspaces", ws);
      if (!sent) return sent.error().Wrap("failed to update workspace with new owners");
      r.Success("Workspace owners updated");
      return Ok();
    }
    auto fetched = GetDocument(*c, Workspace.Key(), "workspacegroups", Name);
    if (!fetched) {
      if (IsStatus(fetched.error(), 404)) {
        return Errorf("workspace group {} not found in workspace {}", Name, Workspace.Key());
      }
      return fetched.error().Wrap(fmt::format(
          "unable to retrieve workspace group {} from workspace {}", Name, Workspace.Key()));
    }
    json::Value& group = *fetched;
    // A reference into the fetched document, as for the owners above, so that the edit is part of
    // what UpdateDocument sends.
    json::Value& members = group["spec"]["members"];
    bool changed = add ? AddUsers(members, Users) : RemoveUsers(members, Users);
    if (!changed) {
      if (add) {
        r.Success("All specified users were already members of the group, no changes required");
      } else {
        r.Success("All specified users were not members of the group, no changes required");
      }
      return Ok();
    }
    if (DryRun) return PrintYAML(*w, group);
    if (add) {
      r.Step("Updating workspace group {} with new users...", Name);
    } else {
      r.Step("Updating workspace group {} to remove specified users...", Name);
    }
    // Sends the group as fetched, apart from its member list, so its other fields keep the values
    // they were read with.
    auto sent = UpdateDocument(*c, Workspace.Key(), "workspacegroups", group);
    if (!sent) return sent.error().Wrap("failed to update group");
    r.Success("Group updated");
    return Ok();
  }
};

// State of one member listing. It reads a single group document and makes the rows from it,
// without a request for the separate users.
struct GetWorkspaceGroupMemberOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  std::ostream* w = nullptr;
  std::string Name;
  utils::WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  Result<void> Run() override {
    // Name goes straight to the group lookup: "owner" has no special meaning here, unlike in the
    // add and remove commands.
    auto fetched = GetDocument(*c, Workspace.Key(), "workspacegroups", Name);
    if (!fetched) {
      if (IsStatus(fetched.error(), 404)) {
        return Errorf("workspace group {} not found in workspace {}", Name, Workspace.Key());
      }
      return fetched.error().Wrap(fmt::format(
          "unable to retrieve workspace group {} from workspace {}", Name, Workspace.Key()));
    }
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(*fetched));
    // The renderer gets the complete group document; Foreach turns the entries of spec.members
    // into rows, and the printer defines the one column of the table.
    return render::Render()
        ->Writer(w)
        .Resource([text]() -> Result<std::string> { return text; })
        .ShowHeaders(Headers)
        .Format(Output)
        .Foreach("spec.members")
        .Printer({render::Column("Username", "name")})
        .Do();
  }
};

// Builds both the add and the delete command, which share a name and differ in texts and in the
// add flag. The flags are bound to fields inside o, so o must live as long as the command; the run
// function receives the shared pointer for that. The factory is used through plain pointers and
// must outlive both.
std::unique_ptr<cli::Command> NewGroupMemberCmd(utils::Factory& f, bool add) {
  auto o = std::make_shared<GroupMemberOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  o->w = &f.Writer();
  o->add = add;
  std::unique_ptr<cli::Command> cmd;
  if (add) {
    cmd = std::make_unique<cli::Command>("workspacegroupmember",
                                         "Adds a user into a workspace group");
    cmd->SetLong("Lets you add a member of the workspace into a workspace group.");
    cmd->SetExample("tq create workspacegroupmember <group> -u <user> [-u user...] [-w workspace]");
  } else {
    cmd = std::make_unique<cli::Command>("workspacegroupmember",
                                         "Removes a user from a workspace group");
    cmd->SetLong("Lets you remove a member of the workspace from a workspace group");
    cmd->SetExample("tq delete workspacegroupmember <group> -u <user> [-u user...] [-w workspace]");
  }
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                add ? "shows the resource but does not apply or create"
                    : "shows the resource but does not apply the delete");
  // Repeating -u collects several users into one list, so they are applied in a single update of
  // the document.
  flags.StringSliceVar(
      &o->Users, "username", "u", {},
      add ? "user or users to add into the group" : "list of users to remove from the group");
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), "WorkspaceGroup"));
  (void)cmd->RegisterFlagCompletionFunc("username",
                                        utils::AutoCompleteResourceNames(f.ClientPtr(), "user"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace

// Returns the first reason that applies, or an empty string for a valid key. Length is tested
// before the pattern, so "toolong" with its 7 characters is told about the maximum of 5 and not
// about the pattern.
std::string validateWorkspaceKey(const std::string& key) {
  if (key.size() < 3) return fmt::format("length must be a minimum of {} characters", 3);
  if (key.size() > 5) return fmt::format("length must be a maximum of {} characters", 5);
  if (!common::MatchesNameRule(common::NameRule::kWorkspaceKey, key)) {
    return fmt::format("must match {}", common::kWorkspaceKeyPattern);
  }
  return "";
}

std::unique_ptr<cli::Command> NewCmdCreateWorkspace(utils::Factory& f) {
  auto o = std::make_shared<CreateWorkspaceOptions>();
  o->f = &f;
  o->c = &f.Client();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>(
      "workspace",
      "Creates a workspace, adds yourself as the workspace owner - key must be unique, 2-5 lower "
      "case alphanumeric, and start with a letter");
  cmd->SetAliases({"workspaces"});
  cmd->SetExample("tq create workspace <key> --summary=<summary>");
  cmd->SetPreRunE(utils::RequireName);
  auto& flags = cmd->Flags();
  // Name has no flag: it is the positional argument that RequireName asks for before the run.
  flags.StringVar(&o->Summary, "summary", "s", "", "human-readable name of the workspace")
      .MarkRequired();
  flags.StringVar(&o->Description, "description", "d", "",
                  "human-readable description of the workspace");
  flags.StringVar(&o->DryRun, "dry-run", "", "none", std::string(kDryRunTextHelp));
  flags.StringVar(&o->Output, "output", "o", "", std::string(kOutputHelp));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdCreateWorkspaceGroup(utils::Factory& f) {
  auto o = std::make_shared<CreateWorkspaceGroupOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("workspacegroup", "Creates a group in the workspace");
  cmd->SetLong(
      "Groups can be created within a workspace (for example developers or qa) so that "
      "role-based access controls to the workspace-owned clusters can be defined on them.");
  cmd->SetExample("tq create workspacegroup <group> [-w workspace]");
  // Refuses a call without a group name early, since CreateWorkspaceGroupOptions has no Validate
  // of its own to catch it.
  cmd->SetPreRunE(utils::RequireName);
  auto& flags = cmd->Flags();
  flags
      .StringVar(&o->Description, "description", "d", "",
                 "a description for the usage of this group")
      .MarkRequired();
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "shows the resource but does not apply or create");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdCreateGroupMember(utils::Factory& f) {
  return NewGroupMemberCmd(f, true);
}

std::unique_ptr<cli::Command> NewCmdDeleteGroupMember(utils::Factory& f) {
  return NewGroupMemberCmd(f, false);
}

std::unique_ptr<cli::Command> NewCmdGetWorkspaceGroupMember(utils::Factory& f) {
  auto o = std::make_shared<GetWorkspaceGroupMemberOptions>();
  o->c = &f.Client();
  o->w = &f.Writer();
  auto cmd = std::make_unique<cli::Command>("workspacegroupmember",
                                            "Lists members of the specified group");
  cmd->SetExample("tq get workspacegroupmember <group>");
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), "WorkspaceGroup"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::org
