/*
 * Creates a component of an application from command-line flags. `Validate` confirms that the
 * application exists, brings the component type to its fixed spelling and checks that the image or
 * plan fits that type. `Run` relies on those results: it builds the AppComponent object and either
 * prints it as YAML or submits it and waits for its creation. Both work on one option record,
 * which the flags write into.
 */
#include "cli/pkg/cmd/tq/appcomponent/appcomponent.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/strings.h"
#include "pkg/client/errors.h"
#include "server/app/apis/app/v2beta1/types.h"

namespace tq::cmd::appcomponent {
namespace {

namespace appv1 = ::tq::apis::app::v2beta1;

struct AppComponentOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Application;
  std::string Type;
  utils::WorkspaceKey Workspace;
  std::string Image;
  std::string Plan;
  bool DryRun = false;

  Result<void> Validate() override {
    // Refused before any request, as `create application` does.
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    if (Name.empty()) return Error(errors::ErrMissingName);
    // The application is looked up first so that a mistyped name gives a plain not-found error.
    // Only a 404 is reworded; other failures, including those that are not API errors and so give
    // a null `api`, are returned as they came.
    if (!Application.empty()) {
      appv1::Application app;
      auto got = f->ClientWithWorkspaceResource(Workspace, utils::MustGetResource("Application"))
                     .Result(&app)
                     .Name(Application)
                     .Get()
                     .Error();
      if (!got) {
        const client::APIError* api = client::AsAPIError(got.error());
        if (api != nullptr && api->code == 404) {
          return errors::ErrResourceNotFound{Application, "Application"}.ToError();
        }
        return got.error();
      }
    }
    const std::string_view kinds[] = {appv1::kAppComponentCloudResource,
                                      appv1::kAppComponentContainer,
                                      appv1::kAppComponentOwnManifests};
    if (Type.empty()) {
      return Errorf("specify the component type, must be one of: {}, {}, or {}", kinds[0], kinds[1],
                    kinds[2]);
    }
    // Case is ignored on input, but Type is rewritten to the constant's own spelling. The exact
    // comparisons below and in `Run` depend on this, as does the value sent in the spec.
    for (std::string_view k : kinds) {
      if (strings::EqualFold(Type, k)) Type = std::string(k);
    }
    // Image and plan exclude each other by type: a container needs an image and refuses a plan, a
    // cloud resource is the reverse, and own manifests take neither. A type that matched no
    // constant ends in the last branch.
    if (Type == appv1::kAppComponentContainer) {
      if (Image.empty()) return Error("must provide --image to create a container component");
      if (!Plan.empty()) return Error("--plan cannot be provided for a container component");
    } else if (Type == appv1::kAppComponentCloudResource) {
      if (Plan.empty()) return Error("must provide --plan to create a cloudresource component");
      if (!Image.empty()) return Error("--image cannot be provided for a cloudresource component");
    } else if (Type == appv1::kAppComponentOwnManifests) {
      if (!Image.empty()) return Error("--image cannot be provided for an ownmanifests component");
      if (!Plan.empty()) return Error("--plan cannot be provided for an ownmanifests component");
    } else {
      return Errorf("component type must be one of: {}, {}, or {}", kinds[0], kinds[1], kinds[2]);
    }
    return Ok();
  }

  // Expects `Validate` to have run, since Type is compared exactly and an unmatched one would
  // leave both optional sections unset.
  Result<void> Run() override {
    appv1::AppComponent comp;
    comp.type_meta.api_version = comp.Info().APIVersion();
    comp.type_meta.kind = std::string(comp.Info().kind);
    // The object's name carries the application as a prefix, while the spec keeps the short name:
    // application `shop` and component `ui` give `shop-ui` with spec name `ui`. The prefix lets
    // two applications in a workspace each have a `ui`.
    comp.metadata.name = Application + "-" + Name;
    comp.metadata.namespace_ = Workspace.Namespace();
    comp.spec.name = Name;
    comp.spec.application = Application;
    comp.spec.type = Type;
    // Only the section that belongs to the type is created; `emplace` must come before the section
    // is written through `->`. A container component starts with exactly one container, named
    // `container-0`. For own manifests both sections stay unset.
    if (Type == appv1::kAppComponentContainer) {
      appv1::Container c;
      c.name = "container-0";
      c.image = Image;
      comp.spec.container.emplace();
      comp.spec.container->containers.push_back(std::move(c));
    } else if (Type == appv1::kAppComponentCloudResource) {
      comp.spec.cloud_resource.emplace();
      comp.spec.cloud_resource->plan = Plan;
    }
    // A dry run stops here, before the create request, though `Validate` may already have read the
    // application.
    if (DryRun) return utils::RenderRuntimeObjectToYAML({&comp}, f->Writer());

    auto req = f->ClientWithWorkspaceResource(Workspace, utils::MustGetResource("AppComponent"));
    req.Payload(comp);
    auto done = f->WaitForCreation(req, {utils::WithCreate()});
    if (!done) {
      return done.error().Within("failed to request appcomponent - " + done.error().Text());
    }
    return Ok();
  }
};

}  // namespace

// The flags write straight into the shared option record, so it has to live as long as the command
// does. The factory is held by plain pointer and must outlive both.
std::unique_ptr<cli::Command> NewCmdCreateAppComponent(utils::Factory& f) {
  auto o = std::make_shared<AppComponentOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("appcomponent",
                                            "Creates an application component in the workspace");
  cmd->SetAliases({"component"});
  cmd->SetLong("Lets you create an application component for an existing application");
  cmd->SetExample(
      "$ tq create appcomponent NAME -w WORKSPACE --app APPLICATION_NAME --type COMPONENT_TYPE");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Application, "app", "a", "", "application this component belongs to")
      .MarkRequired();
  flags.StringVar(&o->Type, "type", "t", "", "the type of the component").MarkRequired();
  flags.StringVar(&o->Image, "image", "", "", "image for a component of type container");
  flags.StringVar(&o->Plan, "plan", "", "", "plan for a component of type cloudresource");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "shows the resource but does not apply or create (defaults: false)");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::appcomponent
