// Removal of a cloud installation: once its identifier is confirmed, its
// cloud access, the cluster, and unless kept the network and the ingress
// addresses; what is not the installation's stays.
#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/tq/install/prompts/questions.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::cmd::install {

// An interactive run writes the answer from ConfirmRemoval into the same field the flag fills, so
// a single comparison guards both kinds of run. Nothing is deleted before that exact match, and a
// mismatch ends in the error at the bottom.
Result<void> InstallCommand::removeFromCloud(Cloud& cloud, infra::Manager& manager) {
  if (!InstType.NonInteractive) {
    TQ_ASSIGN_OR_RETURN(ConfirmInstanceIdentifierForDelete,
                        prompts::ConfirmRemoval(reporter, Opts, Infra, InstType.NonInteractive));
  }
  if (ConfirmInstanceIdentifierForDelete == Opts.InstanceIdentifier) {
    return removeTessary(*cloud.provider, *cloud.cluster, manager);
  }
  // Only a forced removal gets here with the field empty, since validateAllFlags stops other
  // non-interactive removals that lack it.
  if (InstType.NonInteractive && ConfirmInstanceIdentifierForDelete.empty()) {
    reporter.Warn(
        "Must specify the Tessary instance with --confirm-instance-id-for-remove when non "
        "interactive");
  }
  return Error("invalid instance identifier - not deleting");
}

Result<void> InstallCommand::removeTessary(infra::Provider& provider, compute::Cluster& cluster,
                                           infra::Manager& manager) {
  reporter.Step("Uninstalling Tessary and related infrastructure");
  TQ_TRY(plans::UpdateClusterSpec(Infra, cluster, Opts.InstanceIdentifier));
  // Stays false when the provider has no network provider, and the run then ends with the warning
  // and deletes nothing.
  bool exists = false;
  if (auto* net = provider.NetworkProvider(); net != nullptr) {
    TQ_ASSIGN_OR_RETURN(exists, net->Exists(Context));
  }
  if (!exists) {
    reporter.Warn("Nothing to delete - no infrastructure found");
    return Ok();
  }
  TQ_TRY(provider.RemoveCloudAccess(Context, {}, Opts.InstanceIdentifier));
  TQ_TRY(manager.DeleteCluster(Context, cluster));
  // The success line only when nothing of this installation's stays.
  auto left_any = [&] {
    // Asks the provider at the moment of the call, so both callers run it after their last
    // deletion. Two leftovers print "2 left in place:" and two indented lines, and the true result
    // suppresses the success line.
    auto left = provider.ReportLeftInPlace(Context);
    if (left.empty()) return false;
    reporter.Println("Tessary's own infrastructure has been removed; {} left in place:",
                     left.size());
    for (const auto& what : left) reporter.Println("  {}", what);
    return true;
  };
  if (LeaveNetworking) {
    if (left_any()) return Ok();
    reporter.Success("Tessary has been uninstalled (network and IPs remain as requested)");
    return Ok();
  }
  TQ_TRY(manager.DeleteNetwork(Context));
  TQ_TRY(provider.EnsureIngressAddressesDeleted(Context));
  if (left_any()) return Ok();
  reporter.Success("Tessary has been uninstalled");
  return Ok();
}

}  // namespace tq::cmd::install
