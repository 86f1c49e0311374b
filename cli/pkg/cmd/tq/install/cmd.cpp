/*
 * Builds the `tq install` command and its `infra` subcommand, and carries out the infrastructure
 * stage for the latter. Both builders follow the same path: create an options object, bind flags
 * to its fields, and hand the object to the run function, so parsed values are already in place
 * when it runs. For `infra`, Run picks a cloud provider, derives an initial cluster spec, lets the
 * provider prepare, merges what came back into the options and builds. It ends with one read
 * against the new cluster, since a finished build alone does not prove that the API can be
 * reached.
 */
#include "cli/pkg/cmd/tq/install/deps/deps.h"
#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/install/interrupt.h"
#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "lib/cli/flag.h"
#include "lib/kube/client.h"
#include "lib/kube/status.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::cmd::install {
namespace {

// The raw literal keeps its line breaks as typed, including the one right after the opening
// parenthesis, so the help text starts and ends with a newline. Indentation added here would show
// up in the text too.
constexpr std::string_view kLong = R"(
Install Tessary and any cloud infrastructure it depends on.

On first run, this will create two files in your current directory - tq-install.yaml and
tq-install-secrets.yaml. These contain the values you choose during the install and can be used in
future for a non-interactive re-install or upgrade.

You can prepare these files without installing by using --init-only. Note that this will create
reserved IP addresses in your cloud provider to enable you to set up DNS - if you decide not to
continue, these can be removed using tq install --remove.

You should store these files as appropriate, ensuring that the secrets file is encrypted or provided
from a secrets management system. Alternatively, you can provide the secret values using CLI options
and discard the tq-install-secrets.yaml file.

For these commands to work, you must be logged into the specific cloud account you wish to install
Tessary in:

* AWS: Ensure you have a profile configured and selected before running these commands.
  https://docs.aws.amazon.com/cli/latest/userguide/cli-configure-files.html

* Azure: Sign in with Azure CLI before running these commands.
  https://learn.microsoft.com/cli/azure/authenticate-azure-cli

* GCP: Authorize gcloud CLI (SDK) before running these commands.
  https://cloud.google.com/sdk/docs/authorizing
)";

// Flags named in these examples have to match the registrations in NewCmdInstall and the two
// shared flag helpers it calls; nothing ties the text to them, so a renamed flag needs an edit
// here as well.
constexpr std::string_view kExamples = R"(
# Install Tessary, being prompted for all values - if you have existing tq-install.yaml and
# tq-install-secrets.yaml files in the current directory, these will provide defaults and be updated
# with any changes you make, else new files will be created:
$ tq install

# Prepare (or update) tq-install.yaml and tq-install-secrets.yaml files in the current directory,
# but do not install:
$ tq install --init-only

# Install using a prepared tq-install.yaml and tq-install-secrets.yaml in the current directory
# without prompting (can also be used to upgrade):
$ tq install --non-interactive

# Install using a non-default tq-install.yaml / tq-install-secrets.yaml:
$ tq install --non-interactive --values /path/to/tq-install.yaml --secrets /path/to/tq-install-secrets.yaml

# Alternatively, provide the secrets on the CLI instead of using the secrets file:
$ tq install --non-interactive --values /path/to/tq-install.yaml --idp-client-secret SECRET_VALUE
)";

// `install infra`: the infrastructure stage alone.
struct InstallHostCommand : utils::DefaultHandler {
  conf::InfrastructureOptions Infra;
  conf::InstallType InstType;
  bool NonInteractive = false;
  bool InitOnly = false;
  bool LeaveNetworking = false;
  std::string InstanceIdentifier;
  // Starts on a null stream as a placeholder; NewCmdInstallHost replaces it with the factory's
  // reporter before Run can use it.
  utils::CliProgressReporter r{nullptr};
  tq::Context Context;

  Result<void> Run() override {
    // Scoped to the whole of Run, so it is destroyed on the early error returns as well as at the
    // end.
    ResumeOnInterrupt interrupt;
    if (NonInteractive) InstType.NonInteractive = true;
    // The manager gets a raw pointer to the provider, which stays owned here. Keep the provider
    // declared first: locals are destroyed in reverse order, so it outlives the manager.
    TQ_ASSIGN_OR_RETURN(auto provider, infra::GetProvider(Infra.Cloud, r));
    auto manager = infra::NewManager(provider.get(), r);
    // Comes before the network name is settled, because that default is read from the spec
    // produced here.
    TQ_ASSIGN_OR_RETURN(auto cluster, plans::GetInitialClusterSpec(Infra.Cloud, InstanceIdentifier,
                                                                   Infra.ClusterName));
    // A name given by flag wins; otherwise the network shares the cluster's cloud resource name.
    // It must be filled before Prepare, which receives Infra.
    if (Infra.NetworkName.empty()) Infra.NetworkName = cluster->spec.cloud_resource_name;
    // No flag sets the GKE secondary ranges and this command reads no
    // files: without their defaults GCP could never be prepared here.
    if (Infra.GCPPodsRange.empty()) Infra.GCPPodsRange = conf::kDefaultGCPPodsRange;
    if (Infra.GCPServicesRange.empty()) Infra.GCPServicesRange = conf::kDefaultGCPServicesRange;
    // Prepare sees the options as completed so far, and its result is kept apart in `worked` until
    // it is known to have succeeded.
    auto worked = provider->Prepare(Context, Infra, *cluster, InstanceIdentifier, InstType);
    if (!worked) {
      return worked.error().Within("unable to create cluster provider  - " + worked.error().Text());
    }
    // Has to precede BuildInfrastructure, which is passed Infra and would otherwise work from the
    // settings as they stood before Prepare.
    MergeCloudSettings(Infra, *worked);
    if (InstType.Remove) return Error("not implemented");
    InfrastructurePlan plan;
    // BuildInfrastructure receives this callback through the plan. It captures `this` for the
    // reporter, which is fine because the plan is local to Run and the command object outlives it.
    // It only prints and returns true; the full `tq install` has its own use for the addresses,
    // this stage does not.
    plan.addressed = [this](const infra::IngressAddresses& addresses) -> Result<bool> {
      r.Success("Initial network layout created");
      std::string shown;
      for (const auto& [ip, id] : addresses) {
        if (!shown.empty()) shown += " ";
        shown += ip + ":" + id;
      }
      r.Println("Assigned IPs: map[{}]", shown);
      return true;
    };
    infra::IngressAddresses addresses;
    // `rest` is the connection configuration for the finished cluster, and the client below is
    // made from it. An error returns at once, so the access check runs only after a successful
    // build.
    TQ_ASSIGN_OR_RETURN(auto rest, BuildInfrastructure(Context, r, *provider, *manager, Infra,
                                                       *cluster, plan, addresses));
    auto client = ::tq::utils::kubernetes::NewRuntimeClient(*rest);
    if (!client)
      return client.error().Within("unable to create client for cluster: " + client.error().Text());
    // Tests access, not content: the ConfigMap does not have to exist. A "not found" answer still
    // means that the API server was reached and let the request through, so it counts as success
    // like a hit does. Other errors, such as a refused connection or a denied request, fail the
    // command.
    auto probe = (*client)->Get({"", "v1", "ConfigMap"}, "default", "tq-install-access-probe");
    if (!probe && !kube::IsNotFound(probe.error())) {
      return probe.error().Within("no access to provisioned kube cluster available: " +
                                  probe.error().Text());
    }
    r.Success("Cluster built and K8S API access available");
    return Ok();
  }
};

}  // namespace

// The flags keep pointers into the options object, so it must live on after this function returns.
// That is why it is a shared pointer handed to the run function and not a local value.
std::unique_ptr<cli::Command> NewCmdInstallHost(utils::Factory& f) {
  auto o = std::make_shared<InstallHostCommand>();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>(
      "infra", "Creates or updates host cluster infrastructure for Tessary");
  cmd->SetRun(utils::DefaultRunFunc(o));
  auto& fl = cmd->Flags();
  conf::AddInfraFlags(fl, o->Infra);
  fl.StringVar(&o->InstanceIdentifier, "instance-identifier", "", "",
               "If this cluster is to be used for a dedicated Tessary instance, provide the "
               "instance identifier here to allow management of the cluster from inside Tessary");
  fl.BoolVar(&o->InstType.NonInteractive, "non-interactive", "", false,
             "Do not prompt for user input");
  fl.BoolVar(&o->InstType.Remove, "remove", "", false, "Remove cluster from cloud");
  fl.BoolVar(&o->LeaveNetworking, "leave-networking", "", false,
             "Leave the networking and ingress IPs when removing");
  return cmd;
}

// Like the `infra` builder, this one binds flags into a shared options object. It also stores the
// address of the factory in that object, so the factory must outlive the returned command.
std::unique_ptr<cli::Command> NewCmdInstall(utils::Factory& f) {
  auto o = std::make_shared<InstallCommand>();
  o->reporter = f.Progress();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>(
      "install", "Installs a production grade Tessary management plane in the cloud");
  cmd->SetLong(std::string(kLong));
  cmd->SetExample(std::string(kExamples));
  cmd->SetRun(utils::DefaultRunFunc(o));
  auto& fl = cmd->Flags();
  // The empty default means "not given". The file name in the help text is not filled in by this
  // registration.
  fl.StringVar(&o->ValuesFile, "values", "", "",
               "Custom Tessary install values file (default tq-install.yaml in current directory) "
               "`PATH`");
  fl.StringVar(&o->SecretsFile, "secrets", "", "",
               "Custom Tessary install secrets file (default tq-instal-secrets.yaml in current "
               "directory) `PATH`");
  fl.StringVar(&o->JsonFile, "json-file", "", "",
               "create a JSON formated file with installer outputs");
  fl.StringVar(&o->ConfirmInstanceIdentifierForDelete, "confirm-instance-id-for-remove", "", "",
               "Provide the instance id of Tessary to confirm delete");
  fl.BoolVar(&o->SkipKubeDepends, "skip-kube-depends", "", false,
             "Skip installation of Tessary Kubernetes dependencies");
  fl.BoolVar(&o->LeaveNetworking, "leave-networking", "", false,
             "Leave the networking and ingress IPs when removing");
  fl.BoolVar(&o->InitOnly, "init-only", "", false,
             "Prepares your tq-install.yaml and tq-install-secrets.yaml but does not install");
  fl.BoolVar(&o->NoDNSCheck, "no-dns-check", "", false,
             "Skips validation that DNS names resolve - only valid with --init-only");
  conf::AddOptionFlags(fl, o->Opts, true);
  // The `infra` subcommand calls the same helper on its own options, so a cloud flag added there
  // appears on both commands, with separate storage for each.
  conf::AddInfraFlags(fl, o->Infra);
  fl.BoolVar(&o->InstType.NonInteractive, "non-interactive", "", false,
             "Do not prompt for user input");
  fl.BoolVar(&o->InstType.Remove, "remove", "", false, "Uninstall Tessary and infrastructure");
  // Hidden flags are registered and parsed like the others; SetHidden is chained on the value that
  // BoolVar returns and so affects this one flag.
  fl.BoolVar(&o->InstType.UseExistingCluster, "use-existing-cluster", "", false,
             "Use an existing cluster")
      .SetHidden();
  fl.BoolVar(&o->NoManagementCRDs, "no-mgmt-crds", "", false,
             "Do not put the management cloud access config or cluster into the management cluster")
      .SetHidden();
  fl.BoolVar(&o->ForceRemove, "force-remove", "", false,
             "Attempts to force removal of the instance even without a tq-install file or "
             "confirmed instance ID")
      .SetHidden();
  fl.BoolVar(&o->DumpHelm, "dump-helm", "", false,
             "Dumps the embedded helm chart out to standard out and exits")
      .SetHidden();
  fl.BoolVar(&o->Quiet, "quiet", "", false,
             "Don't output so much noise on install if --json-file specified")
      .SetHidden();
  // Subcommands get the factory and not this command's options, so a value parsed into `o` does
  // not reach them through this code.
  cmd->AddCommand(NewCmdInstallHost(f));
  cmd->AddCommand(deps::NewCmdInstallDeps(f));
  return cmd;
}

}  // namespace tq::cmd::install
