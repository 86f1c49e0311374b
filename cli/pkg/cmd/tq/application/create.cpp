/*
 * Creates and deletes applications in a workspace. Creation builds an Application object from the
 * flags, then prints it or submits it and waits. Deletion first reads the application, because its
 * component list decides whether the user is asked to confirm, and only then sends the request and
 * waits for the object to go. Each command has its own option record, which its flags fill and its
 * steps share.
 */
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/application/application.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "pkg/client/errors.h"
#include "server/app/apis/app/v2beta1/types.h"

namespace tq::cmd::application {
namespace {

namespace appv1 = ::tq::apis::app::v2beta1;

// Holds the input of one creation. `Run` makes no checks of its own and relies on `Validate` for a
// workspace and a name.
struct ApplicationOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Description;
  std::string Cloud;
  utils::WorkspaceKey Workspace;
  bool DryRun = false;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    if (Name.empty()) return Error(errors::ErrMissingName);
    return Ok();
  }

  Result<void> Run() override {
    appv1::Application app;
    app.type_meta.api_version = app.Info().APIVersion();
    app.type_meta.kind = std::string(app.Info().kind);
    // The same name goes into the metadata and the spec; unlike components and environments, an
    // application has no prefix to add.
    app.metadata.name = Name;
    app.metadata.namespace_ = Workspace.Namespace();
    app.spec.name = Name;
    app.spec.description = Description;
    app.spec.cloud = Cloud;
    // The dry run leaves before a client request is made, so it prints the object without
    // contacting the platform from this method.
    if (DryRun) return utils::RenderRuntimeObjectToYAML({&app}, f->Writer());

    utils::Resource row = utils::MustGetResource("Application");
    auto req = f->ClientWithWorkspaceResource(Workspace, row);
    req.Payload(app);
    auto done = f->WaitForCreation(req, {utils::WithCreate()});
    if (!done) {
      return done.error().Within("failed to request application - " + done.error().Text());
    }
    return Ok();
  }
};

// Holds the input of one deletion. The order in `Run` matters: the application is read, the user
// is asked if needed, and the request is built and sent last, so a refusal leaves everything in
// place.
struct DeleteApplicationOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  // Starts without a target and is replaced with the factory's reporter when the command is built;
  // the dry-run message goes through it.
  utils::CliProgressReporter r{nullptr};
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool NoWait = false;
  bool Cascade = false;
  bool Force = false;
  bool DryRun = false;
  bool Confirm = false;
  ::tq::Context Context;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  // Finds the application by workspace namespace and name, and returns the full object because the
  // confirmation step needs its components. A 404 gets its own message naming the workspace, so
  // that a wrong `-w` is easy to spot.
  Result<appv1::Application> getApplication(client::TQClient& tc) {
    appv1::Application app;
    app.metadata.name = Name;
    app.metadata.namespace_ = Workspace.Namespace();
    auto got = tc.Get(Background(), client::ObjectKeyFromObject(app), app);
    if (!got) {
      const client::APIError* api = client::AsAPIError(got.error());
      if (api != nullptr && api->code == 404) {
        return Errorf("failed to get application: {} does not exist in workspace {}", Name,
                      Workspace.Key());
      }
      return Errorf("failed to get application: {}", app.metadata.name);
    }
    return app;
  }

  // Returns true when the deletion may go on. An application without components is deleted without
  // a question, as is one where Force or Confirm is set. The prompt defaults to `n`, and only `Y`,
  // `y`, `yes` and `Yes` are accepted; `YES`, for example, counts as a refusal.
  Result<bool> confirmDeleteIfNeeded(const appv1::Application& app) {
    if (Force || Confirm || app.spec.components.empty()) return true;
    utils::Choice q;
    q.Label = fmt::format(
        "Are you sure you wish to delete the application {}. This action is irreversible? (You "
        "can skip this prompt by providing the '--confirm' flag)",
        app.metadata.name);
    q.Confirm = true;
    q.Default = "n";
    TQ_ASSIGN_OR_RETURN(auto answer, q.Run());
    const std::string& v = answer->Value;
    return v == "Y" || v == "y" || v == "yes" || v == "Yes";
  }

  // Prepares the request that `Run` later deletes with. Each query parameter is added only when
  // its option is set, so a plain deletion sends none; cascade with a dry run gives `cascade=true`
  // and `dryRun=All`.
  Result<client::RestInterface> buildRequest() {
    TQ_ASSIGN_OR_RETURN(utils::Resource row, utils::LookupResource("Application"));
    auto req = f->ClientWithResource(row);
    req.Name(Name);
    // The workspace is set only if the resource's table entry says it is scoped to one.
    if (row.IsWorkspaceScoped()) req.Workspace(Workspace);
    std::vector<client::ParameterFunc> params;
    if (Cascade) params.push_back(client::QueryParameter("cascade", "true"));
    if (Force) params.push_back(client::QueryParameter("force", "true"));
    if (DryRun) params.push_back(client::QueryParameter("dryRun", "All"));
    req.Parameters(params);
    TQ_TRY(req.Do());
    return req;
  }

  Result<void> Run() override {
    auto tc = f->TQClient();
    TQ_ASSIGN_OR_RETURN(appv1::Application app, getApplication(*tc));
    TQ_ASSIGN_OR_RETURN(bool go_on, confirmDeleteIfNeeded(app));
    // Declining the prompt is a normal outcome: the command ends without an error and nothing has
    // been deleted.
    if (!go_on) return Ok();
    TQ_ASSIGN_OR_RETURN(client::RestInterface req, buildRequest());
    // A dry run sends the deletion directly and skips the wait, since the object stays and its
    // disappearance would never be seen. The `dryRun` parameter was already put on the request by
    // `buildRequest`.
    if (DryRun) {
      req.Payload(json::Value(Name));
      TQ_TRY(req.Delete().Error());
      r.Success("Resource \"{}\" deletion validated (dry run)", Name);
      return Ok();
    }
    return utils::WaitForDeletion(req, Name,
                                  {utils::WithNoWait(NoWait), utils::WithContext(Context)});
  }
};

}  // namespace

// The option record is shared because the flags hold the addresses of its fields; it must not go
// away before the command does.
std::unique_ptr<cli::Command> NewCmdCreateApplication(utils::Factory& f) {
  auto o = std::make_shared<ApplicationOptions>();
  o->f = &f;
  auto cmd =
      std::make_unique<cli::Command>("application", "Creates an application in the workspace");
  std::vector<std::string> aliases;
  // The resource table's aliases are reused so that this command accepts the same words, leaving
  // out the one that is already the command's name.
  for (auto& a : utils::MustGetResource("Application").GetAliases()) {
    if (a != cmd->Name()) aliases.push_back(a);
  }
  cmd->SetAliases(aliases);
  cmd->SetLong("Lets you create an application");
  cmd->SetExample(
      "# Create an application called myapp in the workspace for AWS\n"
      "$ tq create application myapp -c aws\n\n"
      "# List the applications in the workspace\n"
      "$ tq get applications\n\n"
      "# Show one application\n"
      "$ tq get applications <name> -o yaml");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Cloud, "cloud", "c", "", "cloud this application is for: gcp, aws, azure")
      .MarkRequired();
  flags.StringVar(&o->Description, "description", "d", "",
                  "longer description of this application");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "shows the resource but does not apply or create (defaults: false)");
  // Completion offers the three cloud names and turns off file names, which would be of no use
  // here. It only suggests; `Validate` does not compare the cloud with this list.
  utils::CheckError(cmd->RegisterFlagCompletionFunc(
      "cloud", [](cli::Command&, const std::vector<std::string>&, std::string_view) {
        return cli::Completions{{"aws", "gcp", "azure"}, cli::kCompNoFileComp};
      }));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

// The reporter is assigned here, before the command can run, because the record starts with an
// unusable one. Completion of resource names gets its own client pointer from the factory.
std::unique_ptr<cli::Command> NewDeleteApplication(utils::Factory& f) {
  auto o = std::make_shared<DeleteApplicationOptions>();
  o->f = &f;
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>("application", "Deletes the specified application");
  cmd->SetAliases({"applications", "app", "apps"});
  cmd->SetExample("tq delete application <application name>");
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Performs validation of the deletion but does not perform it");
  flags.BoolVar(&o->Cascade, "cascade", "", false,
                "If true, cascade the deletion of the resources managed by this resource");
  flags.BoolVar(&o->Confirm, "confirm", "", false,
                "If true, overrides confirmation checks before deleting the resource (default: "
                "false)");
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), "application"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::application
