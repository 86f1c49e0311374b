// The cluster dependencies stage: the platform's namespace, the ingress
// controller and the other charts the platform needs, and its cloud
// identity.
#include "cli/pkg/cmd/tq/install/install.h"
#include "lib/kube/client.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::cmd::install {
namespace {

namespace kubeutil = ::tq::utils::kubernetes;

}  // namespace

// The dependencies a cloud install deploys (the ingress addresses aside).
conf::DepsOptions DependencyOptions(const conf::TessaryOptions& opts,
                                    const conf::InfrastructureOptions& infra) {
  conf::DepsOptions d;
  d.EnableIngress = true;
  // The certificate manager is wanted only when the user brought no certificate material at all. A
  // single key, a single chain or the name of an existing secret turns it off, so a partial set
  // does too.
  d.EnableCertManager = opts.APIPrivateKeyData.empty() && opts.APICertChainData.empty() &&
                        opts.PortalPrivateKeyData.empty() && opts.PortalCertChainData.empty() &&
                        opts.ExistingTLSSecret.empty();
  d.EnableEBSCSIDriver = infra.Cloud == "aws";
  return d;
}

// Puts the reserved addresses into the fields of the current cloud only; the ingress step later
// reads the fields that belong to the cloud it is given.
Result<void> InstallCommand::installKubeDependencies(const kube::RestConfig& rest,
                                                     infra::Provider& provider,
                                                     const infra::IngressAddresses& addresses,
                                                     compute::Cluster& cluster) {
  if (SkipKubeDepends) return Ok();
  conf::DepsOptions d = DependencyOptions(Opts, Infra);
  if (Infra.Cloud == "aws") {
    // AWS load balancers take allocation ids, so the map's values are used here. The other two
    // clouds take the address itself, and only the first one.
    for (const auto& [ip, id] : addresses) d.IngressSettings.AWSIngressIPAllocations.push_back(id);
  }
  if (Infra.Cloud == "gcp") d.IngressSettings.GCPIngressIP = conf::FirstIP(addresses);
  if (Infra.Cloud == "azure") {
    d.IngressSettings.AzureIngressIP = conf::FirstIP(addresses);
    d.IngressSettings.AzureResourceGroup = Infra.AzureResourceGroup;
    // The configured resource group wins. Otherwise the group recorded on the network is taken,
    // and if there is no network or it has no Azure details, the field stays empty.
    if (d.IngressSettings.AzureResourceGroup.empty() && provider.Network() != nullptr) {
      const auto& pd = provider.Network()->spec.provider_details;
      if (pd && pd->azure) d.IngressSettings.AzureResourceGroup = pd->azure->resource_group;
    }
  }
  return NewDeployment(&rest)->InstallKubeDependencies(Context, d, Infra.Cloud,
                                                       Infra.CloudAccountID, cluster);
}

// deployPlatform may run this up to three times, so every step has to accept what an earlier
// attempt already created.
Result<void> InstallCommand::ensureClusterPrepared(const kube::RestConfig& rest,
                                                   infra::Provider& provider,
                                                   const infra::IngressAddresses& addresses,
                                                   compute::Cluster& cluster) {
  TQ_ASSIGN_OR_RETURN(auto client, kubeutil::NewRuntimeClient(rest));
  kube::Unstructured ns;
  ns.SetName("tessary");
  // The baseline level makes Kubernetes reject pods that ask for known privilege escalations such
  // as privileged containers or host namespaces; "latest" ties the rules to the version the
  // cluster runs.
  ns.Object()["metadata"]["labels"] = {{"pod-security.kubernetes.io/enforce", "baseline"},
                                       {"pod-security.kubernetes.io/enforce-version", "latest"},
                                       {"name", "tessary"},
                                       {"app.kubernetes.io/name", "tessary"}};
  TQ_TRY(kubeutil::EnsureNamespace(*client, &ns));
  TQ_TRY(installKubeDependencies(rest, provider, addresses, cluster));
  // The identity has to exist before the provider's settings are merged, and the merge has to come
  // before installTessary: ToHelmValues copies fields such as AWSTessaryIAMIdentity from the
  // infrastructure settings into the chart values.
  TQ_TRY(provider.EnsureIdentity(Context, Opts.InstanceIdentifier));
  // The platform's identity, which the deployment hands on.
  MergeCloudSettings(Infra, provider.Settings());
  return Ok();
}

}  // namespace tq::cmd::install
