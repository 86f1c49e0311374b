/*
 * Creates an application environment, placed on an existing cluster or on one made from a plan.
 * `Validate` must come before `Run`: it derives the name, application and environment from one
 * another and checks the plan, region and stage against the platform. `Run` then reads the
 * application for its cloud, fills the AppEnv object and either prints it or submits it and waits.
 * The option record carries the settled values from one step to the next.
 */
#include "cli/pkg/cmd/tq/appenv/appenv.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "pkg/client/errors.h"
#include "pkg/common/keys.h"
#include "pkg/common/providers.h"
#include "server/app/apis/app/v2beta1/types.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::cmd::appenv {
namespace {

namespace appv1 = ::tq::apis::app::v2beta1;
namespace compute = ::tq::apis::compute::v2beta1;

// The null test comes first because an error need not be an API error; one that never became an
// API reply is not taken for a missing object.
bool IsNotFound(const Error& err) {
  const client::APIError* api = client::AsAPIError(err);
  return api != nullptr && api->code == 404;
}

struct AppEnvOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Application;
  std::string Env;
  std::string Cluster;
  std::string Plan;
  std::string Stage;
  std::string Region;
  bool WildcardCerts = false;
  utils::WorkspaceKey Workspace;
  bool DryRun = false;

  // Makes Name, Application and Env agree, whichever of them was given. The name `myapp-dev` fills
  // in `myapp` and `dev`, and the flags `-a myapp -e dev` produce the name `myapp-dev`. Later
  // steps read all three fields, so this has to run before them.
  Result<void> validateName() {
    if (!Name.empty()) {
      // Exactly one hyphen is accepted, because with more the split point would be unclear:
      // `my-app-dev` gives three parts and is refused. The flags have no such limit, so `-a my-app
      // -e dev` does lead to the name `my-app-dev`.
      auto parts = strings::Split(Name, "-");
      if (parts.size() != 2) return Error("name (if supplied) must be of the format app-env");
      // With both flags present the name is only compared with them. Otherwise its two halves are
      // stored in both fields.
      if (!Application.empty() && !Env.empty()) {
        if (parts[0] != Application || parts[1] != Env) {
          return Error("name prefix and suffix must match --app (-a) and --env (-e)");
        }
        return Ok();
      }
      Application = parts[0];
      Env = parts[1];
      return Ok();
    }
    if (Application.empty() || Env.empty()) {
      return Error("specify either name or --app (-a) and --env (-e)");
    }
    Name = Application + "-" + Env;
    return Ok();
  }

  // Called only when a plan was given. It checks that the plan exists, then that this workspace
  // may use it, and last that the plan permits the requested region.
  Result<void> checkPlan() {
    compute::ClusterPlan plan;
    auto got = f->ClientWithResource(utils::MustGetResource("ClusterPlan"))
                   .Name(Plan)
                   .Result(&plan)
                   .Get()
                   .Error();
    if (!got) {
      if (IsNotFound(got.error()))
        return errors::ErrResourceNotFound{Plan, "ClusterPlan"}.ToError();
      return got.error();
    }
    if (!plan.AllocatedToWorkspace(Workspace)) {
      return Error(
          "the requested plan is not allocated to the current workspace, please choose another "
          "plan");
    }
    // Without a requested region there is nothing to compare with the plan's policies.
    if (Region.empty()) return Ok();
    // A plan with no policy for `spec.region` places no limit on the region here. Passing one
    // policy does not end the loop, so if several name that path, the region must satisfy each of
    // them.
    for (const auto& policy : plan.GetPolicies()) {
      if (policy.path != "spec.region") continue;
      // A policy that leaves `editable` unset counts as not editable. Naming the plan's own region
      // is still accepted: if the plan has `eu-west-2`, then `--region eu-west-2` passes and
      // `--region eu-west-1` is refused with the allowed one in the message.
      if (!policy.editable.value_or(false)) {
        const std::string& only = plan.spec.template_.shared.region;
        if (Region != only) {
          return Errorf(
              "the specified plan does not allow the region to be changed - only {} allowed", only);
        }
        continue;
      }
      // An editable region with an empty list of values may be anything; otherwise it must match
      // an entry exactly, including case.
      if (!policy.enum_.empty() &&
          std::find(policy.enum_.begin(), policy.enum_.end(), Region) == policy.enum_.end()) {
        return Errorf("the specified plan does not allow the specified region - allowed values: {}",
                      FormatV(policy.enum_));
      }
    }
    return Ok();
  }

  // The checks that need no request come first, so a wrong combination of flags fails without a
  // round trip. A cluster and a plan may be given together, but a region needs a plan. The stage
  // is looked up without a workspace, unlike the application.
  Result<void> Validate() override {
    // Refused before any request, as `create application` does.
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    TQ_TRY(validateName());
    if (Cluster.empty() && Plan.empty())
      return Error("specify either --cluster (-c) or --plan (-p)");
    if (!Region.empty() && Plan.empty()) {
      return Error(
          "region can only be specified when specifying a plan, not with an existing cluster");
    }
    if (!Plan.empty()) TQ_TRY(checkPlan());
    TQ_ASSIGN_OR_RETURN(
        bool exists, f->ClientWithResource(utils::MustGetResource("Stage")).Name(Stage).Exists());
    if (!exists) return errors::ErrResourceNotFound{Stage, "Stage"}.ToError();
    return Ok();
  }

  // Gives the cloud recorded on the application, so the user does not repeat it as a flag. A
  // missing application is reported here too, with the error's text after its name.
  Result<std::string> getCloud() {
    appv1::Application app;
    auto got = f->ClientWithWorkspaceResource(Workspace, utils::MustGetResource("Application"))
                   .Result(&app)
                   .Name(Application)
                   .Get()
                   .Error();
    if (!got) return Errorf("unable to get application {} - {}", Application, got.error().Text());
    return app.spec.cloud;
  }

  // Copies the settled options into the object. Plan and Region are copied even when empty, while
  // the cluster reference is filled only if a cluster was named.
  Result<void> Run() override {
    appv1::AppEnv env;
    env.type_meta.api_version = env.Info().APIVersion();
    env.type_meta.kind = std::string(env.Info().kind);
    env.metadata.name = Name;
    env.metadata.namespace_ = Workspace.Namespace();
    env.spec.application = Application;
    env.spec.name = Env;
    env.spec.stage = Stage;
    env.spec.plan = Plan;
    env.spec.region = Region;
    if (!Cluster.empty()) {
      // The reference takes its namespace from the parsed workspace, not directly from this
      // command's own, so both parts of the parsed result must be used together.
      auto [ws, name] = common::ParseUniqueName(Cluster, Workspace);
      env.spec.cluster_ref.namespace_ = ws.Namespace();
      env.spec.cluster_ref.name = name;
    }
    // This comes before the dry-run exit so that the printed object includes the cloud. A dry run
    // therefore still needs the application to exist.
    TQ_ASSIGN_OR_RETURN(env.spec.cloud, getCloud());
    // Without the flag the annotation is left out altogether, not written as `false`.
    if (WildcardCerts)
      env.metadata.annotations[std::string(common::kAnnotationWildcardCert)] = "true";
    if (DryRun) return utils::RenderRuntimeObjectToYAML({&env}, f->Writer());

    auto req = f->ClientWithWorkspaceResource(Workspace, utils::MustGetResource("AppEnv"));
    req.Payload(env);
    auto done = f->WaitForCreation(req, {utils::WithCreate()});
    if (!done) {
      return done.error().Within("failed to request application - " + done.error().Text());
    }
    return Ok();
  }
};

}  // namespace

// Neither `--app` nor `--env` is marked as required, because a positional name can supply both;
// `validateName` makes the decision. The stage has no such second source and is required. The
// record behind the flags must live as long as the command.
std::unique_ptr<cli::Command> NewCmdCreateAppEnv(utils::Factory& f) {
  auto o = std::make_shared<AppEnvOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("appenv",
                                            "Creates an application environment in the workspace");
  cmd->SetAliases({"env", "environment"});
  cmd->SetLong(
      "Lets you create an application environment in an existing cluster \n"
      "or from a cluster plan");
  cmd->SetExample(
      "# Create the environment dev of myapp on the cluster cl1\n"
      "$ tq create appenv -a myapp -e dev -c cl1 -s nonprod\n\n"
      "# Create the environment dev of myapp from the cluster plan plan1 in eu-west-2\n"
      "$ tq create appenv -a myapp -e dev -p plan1 --region eu-west-2 -s nonprod\n\n"
      "# The plan makes a cluster named after the environment when none exists yet\n"
      "$ tq create appenv -a myapp -e dev -p plan1 --region eu-west-2 -s nonprod");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Application, "app", "a", "", "application this environment belongs to");
  flags.StringVar(&o->Env, "env", "e", "", "name of the app environment to create");
  flags.StringVar(&o->Cluster, "cluster", "c", "",
                  "the name of the cluster on which the application environemnt should be hosted");
  flags.StringVar(&o->Plan, "plan", "p", "",
                  "Plan that the application environment cluster will be templated from");
  flags
      .StringVar(&o->Stage, "stage", "s", "",
                 "stage of this applcation environment, e.g. 'nonprod' or 'prod'")
      .MarkRequired();
  flags.StringVar(&o->Region, "region", "", "",
                  "cloud region in which to create cluster, if specifying a plan");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "shows the resource but does not apply or create (defaults: false)");
  flags
      .BoolVar(&o->WildcardCerts, "wildcard-certs", "", false,
               "indicates that this environment should use wildcard rather than dedicated certs "
               "for any exposed components (defaults: false)")
      .SetHidden();
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::appenv
