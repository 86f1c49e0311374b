/*
 * Makes the platform's managed identity in an AKS cluster in two steps: pod identity support is
 * installed if it is missing, then the identity is created and bound to the pods. Names are
 * derived first from the cluster record, the result is filled in as values become known, and the
 * first error ends the run. A later run finds the support in place and skips its install.
 */
#include "server/cloudaccess/providers/azure/installer_identity.h"

#include <fmt/format.h>

#include "pkg/common/progress.h"
#include "server/cloudaccess/providers/azure/provider.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"

namespace tq::server::cloudaccess::providers::azure {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;

namespace {

// Reads a field leniently: a missing key or a value that is not a string gives an empty string, so
// an incomplete cluster record causes no exception.
std::string Text(const json::Value& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Repeated prefixes are all dropped, so "tq-tq-mgmt" with "s1" gives "tq-mgmt-s1".
std::string AzureClusterIdentityName(std::string_view cluster, std::string_view suffix) {
  while (cluster.starts_with("tq-")) cluster.remove_prefix(3);
  return fmt::format("tq-{}-{}", cluster, suffix);
}

std::string InstallationOwner(std::string_view instance_id) {
  return fmt::format("Installation/{}", instance_id);
}

Result<AzureClusterIdentity> EnsureAzureClusterIdentity(const Context& ctx,
                                                        common::ProgressReporter& progress,
                                                        akshelpers::AKSClientInterface& aks,
                                                        std::string_view pod_namespace,
                                                        std::string_view suffix) {
  const json::Value& cluster = aks.AKSResource();
  const std::string cluster_name = Text(cluster, "name");
  AzureClusterIdentity out;
  out.IdentityName = AzureClusterIdentityName(cluster_name, suffix);
  out.SubscriptionID = aks.Subscription();

  progress.Step("Checking for Azure POD identity...");
  TQ_ASSIGN_OR_RETURN(bool installed, aks.IsAzureIdentityInstalled(ctx));
  // The binding below depends on this support, so a failed install returns before any identity is
  // made.
  if (!installed) {
    progress.Println("Not found, installing Azure POD identity...");
    TQ_TRY(aks.InstallAADPodIdentity(ctx, /*grant_kubelet_roles=*/true,
                                     /*keep_instance_metadata_open=*/false));
  }
  progress.Success("Azure POD identity installed");
  progress.Step(
      "Ensuring Azure identity is created and made available for Tessary in cluster {:?}...",
      cluster_name);

  akshelpers::AKSPodIdentityParams params;
  params.IdentityName = out.IdentityName;
  params.AssociateOnly = false;
  params.PodNamespace = std::string(pod_namespace);
  params.PodSelector = "tessary-identity";
  // The role definition and the scope both use the cluster's own subscription.
  params.RoleDefinition = GetTessaryCredentialRoleDefinition(out.SubscriptionID, out.IdentityName);
  params.RoleScopes = {fmt::format("/subscriptions/{}", out.SubscriptionID)};
  params.Owner = InstallationOwner(suffix);
  TQ_ASSIGN_OR_RETURN(auto msi, aks.EnsureAzureIdentityForPod(ctx, params));

  progress.Success("Azure identity created {}", out.IdentityName);
  out.ClientID = msi.ClientID;
  out.ResourceID = msi.ID;
  out.PrincipalID = msi.PrincipalID;
  out.ClusterResourceID = Text(cluster, "id");
  out.ResourceGroup = aks.ResourceGroup();
  out.Location = Text(cluster, "location");
  return out;
}

}  // namespace tq::server::cloudaccess::providers::azure
