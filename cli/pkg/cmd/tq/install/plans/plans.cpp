/*
 * Builds the in-memory management cluster for a cloud and fills in what the installation decides.
 * InstallPlan decodes the plan text held here, GetInitialClusterSpec turns it into a cluster,
 * UpdateClusterSpec writes the chosen region and the Azure settings over it, and
 * SetInitialClusterVersion replaces the plan's Kubernetes version with the feed's default. The
 * region must be set before the version is looked up, because outside EKS it is the key into the
 * feed. The feed reader is shared by the whole process and guarded by a mutex.
 */
#include "cli/pkg/cmd/tq/install/plans/plans.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "lib/base/semver.h"
#include "pkg/apiserver/types/version.h"
#include "pkg/common/providers.h"
#include "pkg/schema/schema.h"
#include "pkg/utils/files/files.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::cmd::install::plans {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

// The version is quoted so that YAML reads it as a string and not as the number 1.24. It is a
// starting value that SetInitialClusterVersion overwrites.
constexpr std::string_view kAWS = R"(apiVersion: compute.corvane.io/v2beta1
kind: ClusterPlan
metadata:
  name: eks-install
spec:
  summary: EKS Tessary host
  template:
    plan: eks-install
    provider: EKS
    region: eu-west-2
    version: "1.24"
    enableAutoUpgrade: false
    enablePrivateCluster: false
    capabilities:
      psa-operator:
        enabled: true
      cluster-autoscaler:
        enabled: true
    security:
      podSecurityStandard:
        enabled: true
        defaultProfile: baseline
        allowed: [restricted, baseline, privileged]
    networking:
      authorizedMasterNetworks:
      - cidr: 0.0.0.0/0
        name: default
      authorizedNetworks:
      - cidr: 0.0.0.0/0
        name: default
    nodePools:
    - logicalName: compute
      image: AL2_x86_64
      machine: t3.large
      size: 2
      diskSize: 30
      autoscaling:
        enabled: true
        minSize: 1
        maxSize: 10
)";

// The leading document marker must not make a second document, as InstallPlan accepts exactly one.
// UpdateClusterSpec writes the zones into the first pool, which is the single system pool here, so
// a pool added above it would take them instead.
constexpr std::string_view kAzure = R"(---
apiVersion: compute.corvane.io/v2beta1
kind: ClusterPlan
metadata:
  name: aks-install
spec:
  summary: AKS Tessary host
  allocation:
    type: none
  template:
    plan: aks-install
    provider: AKS
    providerDetails:
      type: AKS
      aks:
        skuTier: Free
    region: uksouth
    version: "1.24"
    enableAutoUpgrade: false
    enablePrivateCluster: false
    capabilities:
      psa-operator:
        enabled: true
    security:
      podSecurityStandard:
        enabled: true
        defaultProfile: baseline
        allowed: [restricted, baseline, privileged]
    networking:
      authorizedMasterNetworks:
      - cidr: 0.0.0.0/0
        name: default
      authorizedNetworks:
      - cidr: 0.0.0.0/0
        name: default
    nodePools:
    - logicalName: system
      image: Linux
      machine: Standard_D2_v5
      size: 1
      diskSize: 30
      maxPodsPerNode: 110
      autoscaling:
        enabled: true
        minSize: 1
        maxSize: 10
      providerDetails:
        type: AKS
        aks:
          mode: system
)";

constexpr std::string_view kGCP = R"(apiVersion: compute.corvane.io/v2beta1
kind: ClusterPlan
metadata:
  name: gke-install
spec:
  summary: GKE Tessary host
  template:
    plan: gke-install
    provider: GKE
    providerDetails:
      type: GKE
      gke:
        enableHorizontalPodAutoscaler: true
        masterIPV4Cidr: 172.16.0.16/28
    region: europe-west2
    version: "1.24"
    enableAutoUpgrade: false
    enablePrivateCluster: false
    maintenanceWindow: "03:00"
    capabilities:
      psa-operator:
        enabled: true
    security:
      podSecurityStandard:
        enabled: true
        defaultProfile: baseline
        allowed: [restricted, baseline, privileged]
    networking:
      authorizedMasterNetworks:
      - cidr: 0.0.0.0/0
        name: default
      authorizedNetworks:
      - cidr: 0.0.0.0/0
        name: default
    nodePools:
    - logicalName: compute
      image: COS_CONTAINERD
      machine: n2-standard-2
      size: 1
      diskSize: 30
      maxPodsPerNode: 110
      autoscaling:
        enabled: true
        minSize: 1
        maxSize: 10
)";

// Allocated on first use and never destroyed, so it can still be locked while other static objects
// are being torn down at exit.
std::mutex& FeedMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
// Hold FeedMu while reading or assigning through this reference; the function itself takes no
// lock.
FeedReader& Reader() {
  static FeedReader* r = new FeedReader([](const Context& ctx, std::string_view cloud) {
    return metadata::cloudstorage::GetKubernetesDetails(ctx, cloud);
  });
  return *r;
}

}  // namespace

// Cloud names match by exact case: "aws" finds a plan, while "AWS" gives "open AWS.yaml: file does
// not exist". The caller owns the plan returned.
Result<std::unique_ptr<compute::ClusterPlan>> InstallPlan(std::string_view cloud) {
  // The embedded plan of each of the three clouds.
  constexpr std::pair<std::string_view, std::string_view> kPlans[] = {
      {"aws", kAWS}, {"azure", kAzure}, {"gcp", kGCP}};
  auto row =
      std::ranges::find(kPlans, cloud, &std::pair<std::string_view, std::string_view>::first);
  // A cloud that isn't in the table becomes an empty text, so the single check below covers both a
  // missing row and an empty plan.
  std::string_view text = row == std::end(kPlans) ? std::string_view() : row->second;
  if (text.empty()) return Errorf("open {}.yaml: file does not exist", cloud);
  auto docs = ::tq::utils::files::SplitYAMLDocuments(text);
  // A count of zero is refused here as well, which is what makes docs[0] valid below.
  if (docs.size() != 1) return Errorf("found multiple plans with name {}", cloud);
  TQ_ASSIGN_OR_RETURN(auto decoded, schema::DecodeYAML(docs[0]));
  // The cast only borrows the pointer. The decoded object keeps ownership until release() below,
  // so returning the error for another kind of object still frees it.
  auto* plan = dynamic_cast<compute::ClusterPlan*>(decoded.object.get());
  if (plan == nullptr) return Errorf("unable to parse embedded plan {}", cloud);
  decoded.object.release();
  return std::unique_ptr<compute::ClusterPlan>(plan);
}

// The cluster exists in memory only; nothing here contacts a cloud. A failed plan lookup keeps its
// cause at the end of the message, after the name of the cloud.
Result<std::unique_ptr<compute::Cluster>> GetInitialClusterSpec(std::string_view cloud,
                                                                const std::string& instance_id,
                                                                const std::string& cluster_name) {
  auto plan = InstallPlan(cloud);
  if (!plan) {
    return plan.error().Within(fmt::format(
        "unable to determine initial cluster plan for cloud {}: {}", cloud, plan.error().Text()));
  }
  auto cluster = std::make_unique<compute::Cluster>();
  cluster->SetName("management");
  cluster->SetNamespace("ws-admin");
  // Without an instance identifier the labels are left off altogether, rather than set to empty
  // values.
  if (!instance_id.empty()) {
    cluster->SetLabels(
        {{"corvane.io/tessaryid", instance_id}, {"corvane.io/workspaceid", instance_id}});
  }
  // This assigns the whole spec, so it has to come before the single fields below or it would wipe
  // them.
  cluster->spec = (*plan)->spec.template_.ToClusterSpec();
  cluster->spec.plan = (*plan)->GetName();
  cluster->spec.cloud_resource_name = cluster_name;
  cluster->spec.stage = "prod";
  return cluster;
}

// Call this after GetInitialClusterSpec, whose node pool and provider details it edits in place.
// The region is written first, so it has already changed when the missing pool error is returned.
Result<void> UpdateClusterSpec(const conf::InfrastructureOptions& infra, compute::Cluster& cluster,
                               const std::string&) {
  cluster.spec.shared.region = infra.CloudRegion;
  if (infra.Cloud != "azure") return Ok();
  auto& pools = cluster.spec.shared.node_pools;
  if (pools.empty() || !pools[0]) return Error("the management cluster has no node pool");
  // The zones are replaced, not added to; an option that was not given clears the list.
  pools[0]->zones = infra.AzureAvailabilityZones.value_or(std::vector<std::string>{});
  // With both groups empty the provider details stay as the plan gave them. With one set, both
  // overrides are written and the other becomes "".
  if (!infra.AzureResourceGroup.empty() || !infra.AzureNodeResourceGroup.empty()) {
    auto& details = cluster.spec.shared.provider_details;
    // Created only where absent, so that details taken from the plan, such as the AKS skuTier, are
    // kept.
    if (!details) details.emplace();
    if (!details->aks) details->aks.emplace();
    details->aks->resource_group_override = infra.AzureResourceGroup;
    details->aks->infra_resource_group_override = infra.AzureNodeResourceGroup;
  }
  return Ok();
}

// Takes effect from the next version lookup; one that is already running goes on with the copy it
// took. The reader must hold something callable, since it is called without a check.
void SetFeedReader(FeedReader reader) {
  std::lock_guard lock(FeedMu());
  Reader() = std::move(reader);
}

// The cluster's version is written just before the successful return, so after an error it still
// has the value it came with.
Result<void> SetInitialClusterVersion(const Context& ctx, compute::Cluster& cluster) {
  const std::string& provider = cluster.spec.shared.provider;
  std::string cloud = common::GetCloudProviderFromClusterProvider(provider).first;
  FeedReader reader;
  {
    // The reader is copied under the lock and called outside it, so a slow fetch doesn't block
    // SetFeedReader, and a reader may itself replace the reader without a deadlock.
    std::lock_guard lock(FeedMu());
    reader = Reader();
  }
  auto feed = reader(ctx, cloud);
  if (!feed) {
    return feed.error().Within("unable to determine Kubernetes version to build: " +
                               feed.error().Text());
  }
  std::string key = provider == "EKS" ? "*" : cluster.spec.shared.region;
  metadata::cloudstorage::Versions none;
  auto it = feed->find(key);
  // A region the feed doesn't list is treated as an empty list, so it ends in the same "no
  // default" error as a region without a default entry.
  const auto& entries = it == feed->end() ? none : it->second;
  for (const auto& v :
       metadata::cloudstorage::ToVersionList(entries, apiserver::types::TQMajorMinorVersion())) {
    if (!v.default_) continue;
    // EKS takes the major and minor version only; a feed entry that is no
    // version is named rather than left to fail as an empty one.
    if (provider == "EKS") {
      if (auto parsed = semver::Parse(v.version); !parsed) {
        return Errorf("invalid semver version: {}, error: {}", v.version, parsed.error().Text());
      }
    }
    // "1.27.3" becomes "1.27" on EKS, while on GKE "1.27.3-gke.100" is kept whole.
    cluster.spec.shared.version =
        provider == "EKS" ? clusterproviders::GetMajorMinorVersion(v.version) : v.version;
    return Ok();
  }
  return Errorf("no default Kubernetes version found for {} in region {}, cannot build cluster",
                cloud, key);
}

}  // namespace tq::cmd::install::plans
