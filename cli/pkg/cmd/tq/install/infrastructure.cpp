// The infrastructure stage: the management network, its ingress addresses
// and the cluster, shared by `install` and `install infra`.
#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::cmd::install {

// Replaces the settings whole instead of merging field by field, so a change made to `settings`
// after the provider took its copy is lost.
void MergeCloudSettings(conf::InfrastructureOptions& settings,
                        const conf::InfrastructureOptions& worked) {
  settings = worked;
}

// An empty optional is a success that stopped early, not a failure. `addresses` is filled before
// that stop, so the caller has them either way.
Result<std::optional<kube::RestConfig>> BuildInfrastructure(
    const Context& ctx, utils::CliProgressReporter& r, infra::Provider& provider,
    infra::Manager& manager, conf::InfrastructureOptions& infra, compute::Cluster& cluster,
    const InfrastructurePlan& plan, infra::IngressAddresses& addresses) {
  if (!plan.use_existing_cluster) TQ_TRY(manager.CreateInitialNetwork(ctx));
  TQ_TRY(plans::UpdateClusterSpec(infra, cluster, plan.spec_instance_id));
  // An existing cluster only has its addresses looked up; a new one has them reserved.
  TQ_ASSIGN_OR_RETURN(addresses, plan.use_existing_cluster ? provider.GetIngressAddresses(ctx)
                                                           : provider.EnsureIngressAddresses(ctx));
  // Has to come before the callback, which saves the settings and would otherwise write them
  // without what the provider just worked out.
  MergeCloudSettings(infra, provider.Settings());
  // The callback is optional; without one the stage goes straight on.
  if (plan.addressed) {
    TQ_ASSIGN_OR_RETURN(bool go_on, plan.addressed(addresses));
    if (!go_on) return std::optional<kube::RestConfig>();
  }
  kube::RestConfig rest;
  if (plan.use_existing_cluster) {
    // Checked first so that a missing cluster is reported by name, not as a failed connection.
    TQ_ASSIGN_OR_RETURN(bool exists, manager.ClusterExists(ctx));
    if (!exists) return Errorf("cluster \"{}\" not found", cluster.spec.cloud_resource_name);
    TQ_ASSIGN_OR_RETURN(rest, manager.GetClusterKubeConfig(ctx));
  } else {
    TQ_TRY(manager.CreateFullNetwork(ctx));
    TQ_TRY(manager.CreateCluster(ctx, cluster, infra.Cloud));
    r.Step("Waiting to verify access to the cluster");
    TQ_ASSIGN_OR_RETURN(rest, manager.GetClusterKubeConfig(ctx));
    r.Success("Successfully verified access to the cluster");
  }
  // Needed on both paths, and only once the cluster is known to be reachable.
  TQ_TRY(provider.EnsureIngressAddressesClusterAccess(ctx));
  return std::optional<kube::RestConfig>(std::move(rest));
}

Result<std::optional<kube::RestConfig>> InstallCommand::buildInfrastructure(
    Cloud& cloud, infra::Manager& manager, infra::IngressAddresses& addresses) {
  // An existing cluster turns this on whatever the flag said.
  if (InstType.UseExistingCluster) NoManagementCRDs = true;
  InfrastructurePlan plan;
  plan.spec_instance_id = Opts.InstanceIdentifier;
  plan.use_existing_cluster = InstType.UseExistingCluster;
  // Host names are derived from the addresses first, so that the saved files and the DNS check
  // both use them. An --init-only run then prints its summary and returns false, which becomes the
  // empty result that ends Run.
  plan.addressed = [this](const infra::IngressAddresses& reserved) -> Result<bool> {
    if (Opts.AutomaticDNS) TQ_TRY(Opts.DeriveHostNames(reserved));
    TQ_TRY(saveIfNeeded());
    TQ_TRY(verifyDNS(reserved));
    if (!InitOnly) return true;
    describeInitOnly(reserved);
    return false;
  };
  return BuildInfrastructure(Context, reporter, *cloud.provider, manager, Infra, *cloud.cluster,
                             plan, addresses);
}

}  // namespace tq::cmd::install
