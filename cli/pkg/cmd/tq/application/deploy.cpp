/*
 * Deploys or removes an application in an environment, or fetches its manifests to print or save.
 * `Run` settles the names, parses the image and tag overrides into maps, builds one request and
 * posts it to the eject, prepare or deploy endpoint. The single-component command wraps a full
 * application record, translates its own flags into that record and runs it, so both commands take
 * the same route. The record is shared, mutable state: names and overrides must be settled before
 * the request is built from them.
 */
#include "cli/pkg/cmd/tq/application/deploy.h"

#include <ostream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/application/application.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "pkg/apiserver/types/appmanifests/manifests.h"
#include "server/app/apis/app/v2beta1/types.h"

namespace tq::cmd::application {
namespace {

namespace manifests = ::tq::apiserver::types::appmanifests;

// The example image of the help and error texts.
constexpr std::string_view kExampleImage = "registry.example.com/team/ui";

// The request as JSON. The record's empty list is Go's nil (null); the
// platform is sent [] for "no components", as the flag's empty list is.
Result<std::string> RequestBody(const apiserver::types::ApplicationDeploymentRequest& request) {
  TQ_ASSIGN_OR_RETURN(std::string text, json::Encode(request));
  // The leading comma belongs to the pattern, so the key is matched only where another key comes
  // before it. `,"components":null` becomes `,"components":[]`; if the pattern is not found, the
  // text is sent unchanged.
  constexpr std::string_view kNil = ",\"components\":null";
  // Keys come in a fixed order and quotes inside strings are escaped, so the
  // first match is the key itself.
  if (request.components.empty()) {
    if (auto at = text.find(kNil); at != std::string::npos) {
      text.replace(at, kNil.size(), ",\"components\":[]");
    }
  }
  return text + "\n";
}

// Writes manifest text as it is, without the wording the reporter's own messages carry. A reporter
// with no output stream is passed over silently. The flush makes the text appear before whatever
// is reported next.
void WriteRaw(const utils::CliProgressReporter& r, std::string_view text) {
  if (r.Out() != nullptr) *r.Out() << text << std::flush;
}

}  // namespace

// The requests sent from here start in this method, so that they all carry the command's context.
client::RestInterface DeployApplicationOptions::Endpoint(std::string path) const {
  auto req = f->ClientWithEndpoint(std::move(path));
  req.Context(Context);
  return req;
}

// Only the workspace can be checked at this point. The application and environment may still come
// from positional arguments, which `Run` reads.
Result<void> DeployApplicationOptions::Validate() {
  if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
  return Ok();
}

// Accepts the environment in short or full form and stores both. With application `shop`, the
// inputs `dev` and `shop-dev` both end as AppEnv `dev` and qualifiedAppEnv `shop-dev`. App must be
// set already, or the prefix would be a bare hyphen.
void DeployApplicationOptions::normalizeAppEnv() {
  const std::string prefix = App + "-";
  if (AppEnv.starts_with(prefix)) {
    qualifiedAppEnv = AppEnv;
    AppEnv = AppEnv.substr(prefix.size());
  } else {
    qualifiedAppEnv = App + "-" + AppEnv;
  }
}

// Splits the repeated override flags into maps keyed by component, and for the container forms by
// container as well. The number of parts must match exactly, so a value that itself contains `=`
// is refused. When a key is repeated the last value wins. The first bad entry stops the command
// before a request is sent.
Result<void> DeployApplicationOptions::parseOverrides() {
  for (const auto& v : ComponentImageTags) {
    auto p = strings::Split(v, "=");
    if (p.size() != 2) {
      return Error("invalid image tag - must be in format COMPONENT=TAG, e.g. ui=v1.2.4");
    }
    tagsParsed[p[0]] = p[1];
  }
  for (const auto& v : ComponentImages) {
    auto p = strings::Split(v, "=");
    if (p.size() != 2) {
      return Errorf("invalid image - must be in format COMPONENT=IMAGE, e.g. ui={} or ui={}:v1.2.4",
                    kExampleImage, kExampleImage);
    }
    imagesParsed[p[0]] = p[1];
  }
  for (const auto& v : ComponentContainerImages) {
    auto p = strings::Split(v, "=");
    if (p.size() != 3) {
      return Errorf(
          "invalid image - must be in format COMPONENT=CONTAINER=IMAGE, e.g. ui=container={} or "
          "ui=container={}:v1.2.4",
          kExampleImage, kExampleImage);
    }
    // Indexing creates the inner map on first use, so `ui=web=IMG1` and `ui=proxy=IMG2` gather
    // under `ui` as two entries instead of replacing each other.
    containerImagesParsed[p[0]][p[1]] = p[2];
  }
  for (const auto& v : ComponentContainerTags) {
    auto p = strings::Split(v, "=");
    if (p.size() != 3) {
      return Error(
          "invalid image - must be in format COMPONENT=CONTAINER=IMAGE, e.g. ui=container=v1.2.4 "
          "or ui=container=v1.2.4");
    }
    containerTagsParsed[p[0]][p[1]] = p[2];
  }
  return Ok();
}

// Copies the parsed maps, not the raw flag lists, and the short environment name. It is therefore
// correct only after `normalizeAppEnv` and `parseOverrides` have run. Overrides of different kinds
// for one component are all passed along; no precedence between them is decided here.
apiserver::types::ApplicationDeploymentRequest DeployApplicationOptions::buildRequest() const {
  apiserver::types::ApplicationDeploymentRequest req;
  req.app_env = AppEnv;
  req.components = Only;
  req.image_tag = ImageTag;
  req.images = imagesParsed;
  req.image_tags = tagsParsed;
  req.component_container_images = containerImagesParsed;
  req.component_container_tags = containerTagsParsed;
  req.force = Force;
  req.remove = Remove;
  return req;
}

// Settles the input in a fixed order, then picks one of three routes: eject, prepare for a dry
// run, or deploy. Everything up to the request is local, so input errors appear before the
// platform is contacted.
Result<void> DeployApplicationOptions::Run() {
  // A flag takes precedence over its positional argument. The positions do not shift: the
  // environment is read from the second argument even if the application came from a flag.
  if (App.empty() && !Args.empty()) App = Args[0];
  if (AppEnv.empty() && Args.size() >= 2) AppEnv = Args[1];
  if (App.empty()) return Error("must set an argument for application name");
  if (AppEnv.empty()) return Error("must set an argument for application environment");
  normalizeAppEnv();
  // Drops a trailing slash because the path is later joined with one: `./out/` and environment
  // `dev` should read `./out/dev` in the kubectl hint. Whether a path remains decides between
  // saving and printing, so Save is set after this.
  if (Path.ends_with("/")) Path.pop_back();
  Save = !Path.empty();
  Deploy = !DryRun && !Eject;
  if (Eject && DryRun) return Error("cannot use `--eject` and `--dry-run`");
  TQ_TRY(parseOverrides());
  const auto request = buildRequest();
  if (Eject) return ejectManifests(request);
  if (DryRun) return ejectPrepared(request);
  return deployManifests(request);
}

// Posts the request and fills `list` with the manifests. `action` is the last part of the
// endpoint's path, `eject` or `prepare` for the callers here; the names in braces are replaced by
// the two path parameters.
Result<void> DeployApplicationOptions::postForManifests(
    std::string_view action, const apiserver::types::ApplicationDeploymentRequest& request,
    manifests::ManifestList& list) {
  TQ_ASSIGN_OR_RETURN(std::string body, RequestBody(request));
  TQ_TRY(Endpoint("/workspaces/{workspace}/applications/{application}/" + std::string(action))
             .Parameters({client::PathParameter("workspace", Workspace),
                          client::PathParameter("application", App)})
             .RawPayload(body)
             .Result(&list)
             .Post()
             .Error());
  // An empty answer is treated as a failure, so the callers can print or save without handling an
  // empty list. The hint is reported separately from the returned error because the likely cause
  // is an application without components.
  if (list.items.empty()) {
    r.Error("No manifests generated - check that this application has components defined");
    return Error("no manifests available");
  }
  return Ok();
}

// Delivers the base manifests with their kustomization files. When they are saved, the message
// also gives the kubectl command, pointing at the subdirectory named after the short environment
// name. Without a path they are printed, each headed by a comment line with its file name.
Result<void> DeployApplicationOptions::ejectManifests(
    const apiserver::types::ApplicationDeploymentRequest& request) {
  manifests::ManifestList list;
  TQ_TRY(postForManifests("eject", request, list));
  if (Save) {
    TQ_TRY(save(list));
    r.Success("Kustomize manifests ejected to {}", Quote(Path));
    r.Println("Apply your ejected manifests using kubectl apply -k {}/{}", Path, AppEnv);
    return Ok();
  }
  r.Success("Kustomize manifests generated for application {}:", Quote(App));
  std::string text;
  for (const auto& m : list.items) text += "\n# " + m.name + "\n" + m.data;
  WriteRaw(r, utils::OneLineEnd(text));
  WriteRaw(r, "\n");
  return Ok();
}

// Handles the dry run, whose manifests are ready to apply. Each one starts with `---`, which
// separates YAML documents, and its name is a YAML comment. No success message is added when
// printing, so that the output can be piped to another tool.
Result<void> DeployApplicationOptions::ejectPrepared(
    const apiserver::types::ApplicationDeploymentRequest& request) {
  manifests::ManifestList list;
  TQ_TRY(postForManifests("prepare", request, list));
  if (Save) {
    TQ_TRY(save(list));
    r.Success("Component manifests saved to {}", Quote(Path));
    return Ok();
  }
  std::string text;
  for (const auto& m : list.items) text += "---\n# " + m.name + "\n\n" + m.data;
  WriteRaw(r, utils::OneLineEnd(text));
  return Ok();
}

// Obtains the deployment role first, since the deploy request that follows should be made with it.
// Then it announces the action, posts the request, asks for a status refresh and, if wanted, waits
// for readiness. An error before the post means that this method has not sent the deployment.
Result<void> DeployApplicationOptions::deployManifests(
    const apiserver::types::ApplicationDeploymentRequest& request) {
  TQ_TRY(ensureDeploymentRole());
  std::string component_note;
  // An empty list means the whole application and adds no note. One component and several get
  // different wording.
  if (Only.size() == 1) {
    component_note = fmt::format(" (component {})", Only[0]);
  } else if (Only.size() > 1) {
    component_note = fmt::format(" (components: {})", FormatV(Only));
  }
  std::string tag_note = ImageTag.empty() ? "" : " using image tag " + ImageTag;
  // Removal and deployment use the same endpoint; the `remove` field in the request tells them
  // apart. In this method the option changes only the messages.
  if (Remove) {
    r.Step("Removing application {} from environment {}{}{}...", App, AppEnv, component_note,
           tag_note);
  } else {
    r.Step("Deploying application {} to environment {}{}{}...", App, AppEnv, component_note,
           tag_note);
  }
  TQ_ASSIGN_OR_RETURN(std::string body, RequestBody(request));
  TQ_TRY(Endpoint("/workspaces/{workspace}/applications/{application}/deploy")
             .Parameters({client::PathParameter("workspace", Workspace),
                          client::PathParameter("application", App)})
             .RawPayload(body)
             .Post()
             .Error());
  if (Remove) {
    r.Success("Application removed successfully");
  } else {
    r.Success("Deployment applied");
  }
  // By now the platform has accepted the deployment, so a failed refresh is only a warning and
  // does not turn the result into an error.
  if (auto refreshed = updateControllerStatus(); !refreshed) {
    r.Warn("Failed to request a refresh deployment status - {}", refreshed.error().Text());
  }
  // Zero, the flag's default, means do not wait. A timeout makes the command fail, but it does not
  // undo the deployment that was already applied.
  if (WaitForReady > Duration::zero()) {
    if (!waitForReady()) return Error("timed out waiting for the application to become ready");
    r.Success("{}",
              log("Application is ready", "Component {} is ready", "Components {} are all ready"));
  }
  return Ok();
}

// Checks the wrapped record first, so a missing workspace is reported before a missing component.
Result<void> DeployComponentOptions::Validate() {
  TQ_TRY(app->Validate());
  if (Component.empty()) return Error("specify which component to deploy using --component");
  return Ok();
}

// Translates the component's options into the wrapped record, then runs that. Only is overwritten,
// so the result is limited to this component whatever `--only` held.
Result<void> DeployComponentOptions::Run() {
  app->Only = {Component};
  // The user gives `CONTAINER=IMAGE` and the component is put in front: `web=IMG` for component
  // `ui` becomes `ui=web=IMG`, the three-part form `parseOverrides` expects. Both lists are
  // cleared before filling, so running again does not add the entries twice.
  app->ComponentContainerImages.clear();
  for (const auto& v : ContainerImages)
    app->ComponentContainerImages.push_back(Component + "=" + v);
  app->ComponentContainerTags.clear();
  for (const auto& v : ContainerTags) app->ComponentContainerTags.push_back(Component + "=" + v);
  // Without `--image` no override is made, since `ui=` with nothing after it would be parsed as an
  // empty image.
  if (!Image.empty()) app->ComponentImages = {Component + "=" + Image};
  return app->Run();
}

namespace {

// Binds the flags common to both deploy commands. `--image-tag` is left to each command because
// only one of them gives it the short form `-t`, and the override flags differ in format.
void AddFlags(DeployApplicationOptions& o, cli::FlagSet& flags) {
  flags.StringVar(&o.App, "application", "a", "", "the application to deploy to");
  flags.StringVar(&o.AppEnv, "env", "e", "", "the environment to deploy to");
  flags.StringVar(&o.Path, "path", "p", "", "the dir to output to");
  flags.StringSliceVar(&o.Only, "only", "", {},
                       "return only the specified components from the command");
  flags.BoolVar(&o.Eject, "eject", "", false,
                "returns base manifests, kustomize.yaml, and patches (default: false)");
  flags.BoolVar(&o.DryRun, "dry-run", "", false,
                "outputs manifests for the application to stdout without applying them (default: "
                "false)");
  flags.BoolVar(&o.NoRole, "no-role", "", false,
                "deploys without first assuming a deployment role (default if using a access "
                "token, unless --deploy-role specified)");
  flags.StringVar(&o.DeployRole, "deploy-role", "", "",
                  fmt::format("role to assume before deploying (default unless using a access "
                              "token: {})",
                              kDefaultDeployRole));
  flags.BoolVar(&o.Force, "force", "", false,
                "force override in the case of ownership conflicts when patching resources on "
                "deployment (default: false)");
  flags.BoolVar(&o.Remove, "remove", "", false,
                "removes the objects represented by this application from the environment "
                "(default: false)");
  flags.DurationVar(&o.WaitForReady, "wait-for-ready", "", Duration::zero(),
                    "Wait for up to the supplied duration for all resources to have a ready status "
                    "after applying, e.g. 30s");
}

// Sets up the parts of the record that both commands need before their flags are bound: the
// factory, the reporter and the identity lookup.
std::shared_ptr<DeployApplicationOptions> NewOptions(utils::Factory& f) {
  auto o = std::make_shared<DeployApplicationOptions>();
  o->f = &f;
  o->r = f.Progress();
  utils::Factory* fp = &f;
  // The lookup is a function so that it happens when a step asks for it, not while the command
  // tree is being built. It captures the factory's address, so the factory must outlive the
  // record.
  o->who = [fp]() { return fp->Whoami(); };
  return o;
}

}  // namespace

// Adds the override flags that name a component in each value, which suit a command that can
// deploy many components at once. Their lists are kept raw here and parsed only in `Run`.
std::unique_ptr<cli::Command> NewDeployApplication(utils::Factory& f) {
  auto o = NewOptions(f);
  auto cmd = std::make_unique<cli::Command>(
      "application", "Generates manifests for the deployment of applications to infrastructure");
  cmd->SetAliases({"app"});
  cmd->SetLong(
      "Deploys the application to the given application environment.\n\n"
      "To generate the manifests without applying them, use --dry-run to print them to\n"
      "standard output, or --dry-run with --path to save them to disk.");
  cmd->SetExample(fmt::format(
      "# Deploy an application to an application environment\n"
      "$ tq deploy application APP APPENV [-w WORKSPACE]\n\n"
      "# Print the generated manifests\n"
      "$ tq deploy application APP APPENV --dry-run\n\n"
      "# Save generated manifests to disk\n"
      "$ tq deploy application APP APPENV --dry-run --path ./manifests\n\n"
      "# Deploy only some components\n"
      "$ tq deploy application APP APPENV --only ui --only api\n\n"
      "# Override the tag of all container component images\n"
      "$ tq deploy application APP APPENV --image-tag v1.2.3\n\n"
      "# Advanced: the platform generates manifests per component with Kustomize. Eject the\n"
      "# un-kustomized manifests and the kustomization overlay of the environment\n"
      "$ tq deploy application APP APPENV --eject\n"
      "$ tq deploy application APP APPENV --eject --path ./out\n"
      "$ kubectl apply -k ./out/APPENV"));
  auto& flags = cmd->Flags();
  AddFlags(*o, flags);
  flags.StringSliceVar(
      &o->ComponentImages, "component-image", "", {},
      fmt::format("override the full image for a component in the format COMPONENTNAME=IMAGE, can "
                  "be specified multiple times for multiple components, e.g. ui={}:v1.2.3",
                  kExampleImage));
  flags.StringSliceVar(
      &o->ComponentContainerImages, "component-container-image", "", {},
      fmt::format("override the full image for a component container in the format "
                  "COMPONENTNAME=CONTAINERNAME=IMAGE, can be specified multiple times for "
                  "multiple components, e.g. ui=container={}:v1.2.3",
                  kExampleImage));
  flags.StringSliceVar(&o->ComponentImageTags, "component-tag", "", {},
                       "override the image tag for a component in the format COMPONENTNAME=TAG, "
                       "can be specified multiple times for multiple components, e.g. ui=v1.2.4");
  flags.StringSliceVar(&o->ComponentContainerTags, "component-container-tag", "", {},
                       "override the image tag for a component container in the format "
                       "COMPONENTNAME=CONTAINERNAME=TAG, can be specified multiple times for "
                       "multiple components, e.g. ui=container=v1.2.5");
  flags.StringVar(&o->ImageTag, "image-tag", "t", "",
                  "tag for all container component images - shortcut for specifying "
                  "--component-tag COMPONENTNAME=TAG for all components");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

// The common flags are bound to the inner application record and the component's own flags to the
// outer one; `DeployComponentOptions::Run` brings them together. The outer record owns a share of
// the inner, so keeping the outer alive is enough for both.
std::unique_ptr<cli::Command> NewCmdDeployComponent(utils::Factory& f) {
  auto o = std::make_shared<DeployComponentOptions>();
  o->app = NewOptions(f);
  auto cmd = std::make_unique<cli::Command>(
      "appcomponent", "Deploys a single component to an application environment");
  cmd->SetAliases({"component"});
  cmd->SetLong(
      "Generates the Kubernetes manifests for the given component and deploys them to an\n"
      "application environment, the same as deploy app --only with the component.\n\n"
      "To get the manifests without applying them, use --dry-run to print them to standard\n"
      "output, or --dry-run with --path to save them to disk.");
  cmd->SetExample(
      "$ tq deploy component APP APPENV --component COMPONENT_NAME\n\n"
      "# See tq deploy app --help for more options");
  auto& flags = cmd->Flags();
  AddFlags(*o->app, flags);
  flags.StringVar(&o->Component, "component", "", "", "component to deploy");
  flags.StringVar(&o->Image, "image", "", "",
                  fmt::format("optional image to use to deploy (for a container component) e.g. "
                              "{}:v1.2.3 or {}",
                              kExampleImage, kExampleImage));
  flags.StringSliceVar(
      &o->ContainerImages, "container-image", "", {},
      fmt::format("override the full image for a component in the format CONTAINERNAME=IMAGE, can "
                  "be specified multiple times for multiple containers, e.g. ui={}:v1.2.3",
                  kExampleImage));
  flags.StringSliceVar(&o->ContainerTags, "container-tag", "", {},
                       "override the image tags for a component in the format CONTAINERNAME=TAG, "
                       "can be specified multiple times for multiple containers, e.g. ui=v1.2.3");
  flags.StringVar(&o->app->ImageTag, "image-tag", "", "",
                  "optional image tag to use to deploy (for a container component) e.g. v1.2.3");
  // The inner record is the one to fill, because the application, environment and workspace are
  // read from there. Filling must come before `Validate`, which checks the workspace. The lambda
  // holds a share of the options, which keeps the fields behind the flags alive with the command.
  cmd->SetRun([o](cli::Command& c, const cli::Args& args) {
    utils::FillOptions(*o->app, c, args);
    utils::CheckError(o->Validate());
    utils::CheckError(o->Run());
  });
  return cmd;
}

}  // namespace tq::cmd::application
