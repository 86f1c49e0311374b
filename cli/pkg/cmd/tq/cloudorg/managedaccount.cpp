// `tq create managedcloudaccounts`: a cloud account the platform makes for
// a workspace inside an organisation allocated to it.
#include <algorithm>

#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/cli/command.h"
#include "pkg/client/client.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"

namespace tq::cmd::cloudorg {
namespace {

namespace af = ::tq::apis::accountfactory::v2beta1;

// Creates a managed cloud account for a workspace inside a cloud organisation and reports its
// identifier once the platform has made it. NewCmdCreateManagedCloudAccount binds the flags to the
// fields of this struct, and Run then reads them. Run settles the organisation first, since the
// cloud and the account's name derive from it, then the stage, and only then builds the object. A
// dry run ends by printing that object; otherwise it is submitted, waited for and read back.
// Workspace and NoWait aren't bound to flags in that function, so Run relies on their being set
// already.
struct CreateManagedCloudAccountOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  Context ctx;
  std::string AccountName;
  std::string Cloud;  // the organisation decides the cloud
  std::string Org;
  std::string Stage;
  std::vector<std::string> Features;
  apis::core::v1alpha1::WorkspaceKey Workspace;
  bool DryRun = false;
  bool NoWait = false;

  // Decides whether the current workspace may use the organisation. With no workspace set there is
  // nothing to check, so it passes. Type "all" admits every workspace, and "workspaces" needs an
  // exact match in the list: an organisation listing just "team" is refused to "dev". Any other
  // type, including an empty one, is refused.
  bool Allocated(const af::CloudOrg& org) const {
    if (Workspace.empty()) return true;
    const auto& a = org.spec.allocation;
    if (a.type == "all") return true;
    return a.type == "workspaces" &&
           std::find(a.workspaces.begin(), a.workspaces.end(), Workspace) != a.workspaces.end();
  }

  Result<void> Run() override {
    // Compares the bare workspace name, without the "ws-" prefix used for namespaces. It runs
    // before any request, so the refusal doesn't depend on the server.
    if (Workspace == "admin") {
      return Error(
          "managed accounts can only be created in user workspaces and you are currently using "
          "the admin workspace - use `tq use workspace` or add `-w workspace` to choose which "
          "workspace to create a managed cloud account for");
    }
    utils::CliProgressReporter r = f->Progress();
    af::CloudOrg org;
    if (!Org.empty()) {
      auto got = utils::GetCloudOrg(f->Client(), Org);
      // GetCloudOrg's error names the organisation already.
      if (!got) return got.error();
      // The allocation is part of the organisation's spec, so it can be checked only after the
      // load. Returning here keeps a refused request from reaching the create.
      if (!Allocated(*got)) {
        return Errorf(
            "organization {} is not allocated to your workspace so cannot be used - ask an "
            "administrator to allocate it to your workspace to continue",
            Org);
      }
      // Moves the value out, so `got` must not be read after this line.
      org = std::move(*got);
    } else {
      auto chosen = utils::ChooseCloudOrg(f->Client(), r,
                                          "Select organisation to create managed account within");
      if (!chosen) {
        return chosen.error().Within("selected cloudaccount " + Org + " could not be loaded - " +
                                     chosen.error().Text());
      }
      org = std::move(*chosen);
    }
    af::ManagedCloudAccount account;
    account.GetObjectKind().kind = "ManagedCloudAccount";
    account.GetObjectKind().api_version = "accountfactory.corvane.io/v2beta1";
    // Workspace "dev" becomes namespace "ws-dev". With no workspace the namespace is left unset
    // instead of becoming a bare "ws-".
    if (!Workspace.empty()) account.metadata.namespace_ = "ws-" + std::string(Workspace);
    account.spec.cloud_org = org.GetName();
    // Taken from the organisation and not from --cloud, so `-c gcp` with an aws organisation still
    // requests an aws account.
    account.spec.cloud = org.spec.cloud;
    account.spec.features = Features;
    std::string stage = Stage;
    // Prompts only when --stage was not given. This comes before the dry-run exit, so a dry run
    // without a stage prompts too.
    if (stage.empty()) {
      TQ_ASSIGN_OR_RETURN(stage, utils::ChooseStage(f->Client(),
                                                    "Which stage do you wish to use "
                                                    "for this managed cloud account?"));
    }
    account.spec.stage = stage;
    // This is the value of --account-name and may be empty. It is separate from the object's own
    // name, which is set below.
    account.spec.name = AccountName;
    // Cloud "aws" and stage "prod" give "aws-prod". The organisation is not part of the name, so a
    // second request for the same cloud and stage in one workspace clashes, even within another
    // organisation.
    const std::string name = org.spec.cloud + "-" + stage;
    account.metadata.name = name;
    // Nothing has been written so far, only lookups and prompts, so leaving here keeps the dry run
    // free of changes.
    if (DryRun) return utils::RenderRuntimeObjectToYAML({&account}, f->Writer());

    r.Step("Provisioning managed {} account - this may take several minutes...", org.spec.cloud);
    auto req =
        f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("ManagedCloudAccount"));
    req.Payload(account);
    // Starts at a value other than kReady, so the account is announced as ready only if the wait
    // reports that through the pointer passed below.
    utils::WaitOutcome outcome = utils::WaitOutcome::kRequested;
    auto waited = f->WaitForCreation(req, {utils::WithCreate(), utils::WithNoWait(NoWait),
                                           utils::WithContext(ctx), utils::WithOutcome(&outcome)});
    if (!waited) {
      return waited.error().Within("failed to request managed cloud account - " +
                                   waited.error().Text());
    }
    // Tested before the outcome, because the check below returns without a message for anything
    // but kReady and the user would not see how to follow the request.
    if (NoWait) {
      r.Success(
          "Managed cloud account requested without waiting for result - use `tq get "
          "managedcloudaccount {} -o yaml` to see result",
          name);
      return Ok();
    }
    // At the wait's limit the platform is still working: the wait has said
    // so, and there is no account to announce yet.
    if (outcome != utils::WaitOutcome::kReady) return Ok();
    // The identifier is filled in on the platform's side, so it has to come from a fresh read;
    // `account` holds just what was sent. If this read fails the account still exists, which is
    // why the error says it was provisioned and names the command that shows it.
    af::ManagedCloudAccount made;
    auto read =
        f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("ManagedCloudAccount"));
    if (!read.Name(name).Result(&made).Get().Error()) {
      return Errorf(
          "managed account provisioned successfully but unable to load result - use `tq get "
          "managedcloudaccount {} -o yaml`",
          name);
    }
    r.Success("Managed cloud account ready: {} {}", org.spec.cloud, made.status.identifier);
    return Ok();
  }
};

}  // namespace

// Builds the command. The factory is kept as a plain pointer, so it must outlive the returned
// command.
std::unique_ptr<cli::Command> NewCmdCreateManagedCloudAccount(utils::Factory& f, Context ctx) {
  // The flags below store addresses of fields in this object, so it has to live as long as the
  // command. The shared pointer given to DefaultRunFunc is what can keep it alive once this
  // function returns.
  auto o = std::make_shared<CreateManagedCloudAccountOptions>();
  o->f = &f;
  o->ctx = std::move(ctx);
  auto cmd =
      std::make_unique<cli::Command>("managedcloudaccounts", "Requests a managed cloud account");
  cmd->SetAliases({"managedcloudaccount"});
  cmd->SetLong(
      "\nRequests a new Tessary-managed cloud access config for your workspace.\n\nAn "
      "administrator must first allocate a cloud organization to your workspace: tq get "
      "cloudorgs shows which organizations your workspace may use.");
  cmd->SetExample(
      "# Be prompted for the values in the workspace you use:\n$ tq use workspace "
      "my-app-workspace\n$ tq create managedcloudaccount\n\n# Give all the values inline:\n$ tq "
      "create managedcloudaccount -w my-app-workspace --org awsorg-myorg --stage nonprod\n\n# The "
      "same, enabled for Provisioning:\n$ tq create managedcloudaccount -w my-app-workspace --org "
      "awsorg-myorg --stage nonprod --feature Provisioning");
  auto& fl = cmd->Flags();
  fl.StringVar(&o->Cloud, "cloud", "c", "", "cloud this account is for: gcp, aws, azure");
  fl.StringVar(&o->AccountName, "account-name", "", "", "exact name of the account to create");
  // The empty default means "not given" to Run, which then asks the user to choose. An explicit
  // empty value has the same effect, and --stage works the same way.
  fl.StringVar(&o->Org, "org", "", "",
               "name of the allocated organization to request the account within, e.g. "
               "awsorg-myorg");
  fl.StringVar(&o->Stage, "stage", "", "",
               "stage of this cloud account, e.g. 'Not production' or 'Production'");
  fl.StringSliceVar(&o->Features, "feature", "", {},
                    "Features to enable on this cloud account, e.g. Provisioning");
  fl.BoolVar(&o->DryRun, "dry-run", "", false,
             "shows the resource but does not apply or create (defaults: false)");
  cloudidentity::CompleteClouds(*cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cloudorg
