// Cluster and ClusterPlan: a Kubernetes cluster a workspace uses, and the
// platform-wide templates clusters are made from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kube/types.h"
#include "pkg/apis/core/v1alpha1/plans.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/provider.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/quota.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/settings.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"

namespace tq::apis::compute::v2beta1 {

// Names of conditions in a status. ReadyConditionHolds looks for kConditionReady, so that one
// decides whether pools and updates count as healthy.
inline constexpr std::string_view kConditionReady = "Ready";
inline constexpr std::string_view kConditionAuthProxyReady = "AuthProxyReady";
inline constexpr std::string_view kConditionHelmReady = "HelmReady";
inline constexpr std::string_view kConditionDNSReady = "DNSReady";
inline constexpr std::string_view kConditionEKSEncryptionReady = "EKSEncryptionReady";

// The settings a plan's template and a cluster's spec share.
struct ClusterShared {
  std::string channel;
  std::string description;
  // Optional, so that an explicit false differs from no value: false is still written to the JSON,
  // while an unset one is left out.
  std::optional<bool> enable_auto_upgrade;
  std::optional<bool> enable_private_cluster;
  std::optional<kube::Duration> expires;
  std::optional<MaintenanceWindow> maintenance;
  std::optional<Networking> networking;
  // An entry may itself be absent, so code that walks the pools must test each one before reading
  // it, as GetNodePool does.
  std::vector<std::optional<NodePoolSpec>> node_pools;
  std::string provider;
  std::optional<ClusterProviderDetails> provider_details;
  std::optional<Security> security;
  std::string region;
  std::optional<ClusterQuotaLimits> quota_limits;
  std::string version;
  // The order of this list is the order of the keys in the output. A Req field is written even
  // when empty, whereas an empty Opt field is left out; a new member that is not listed here would
  // be lost when the record is written and read back.
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("channel", &ClusterShared::channel),
                   json::Opt("description", &ClusterShared::description),
                   json::Opt("enableAutoUpgrade", &ClusterShared::enable_auto_upgrade),
                   json::Opt("enablePrivateCluster", &ClusterShared::enable_private_cluster),
                   json::Opt("expires", &ClusterShared::expires),
                   json::Opt("maintenance", &ClusterShared::maintenance),
                   json::Opt("networking", &ClusterShared::networking),
                   json::Opt("nodePools", &ClusterShared::node_pools),
                   json::Req("provider", &ClusterShared::provider),
                   json::Opt("providerDetails", &ClusterShared::provider_details),
                   json::Opt("security", &ClusterShared::security),
                   json::Opt("region", &ClusterShared::region),
                   json::Opt("quotaLimits", &ClusterShared::quota_limits),
                   json::Opt("version", &ClusterShared::version)};
};

struct ClusterSpec {
  // Absent means that just the cluster's own workspace may use it. Once set, the allocation
  // decides instead, even when its list of workspaces is empty.
  std::optional<core::ResourceAllocation> allocation;
  std::optional<CloudAccessConfigReference> cloud_access_config_ref;
  std::string cloud_resource_name;
  std::string plan;
  std::string stage;
  // When absent, GetServiceAccountRef falls back to a secret with the cluster's own name and
  // namespace.
  std::optional<core::SecretReference> secret_ref;
  // Code reaches these settings through shared, but the JSON has no such key: they are inlined
  // beside plan and stage. A new field here must therefore not reuse a key of ClusterShared.
  ClusterShared shared;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("allocation", &ClusterSpec::allocation),
                   json::Opt("cloudAccessConfigRef", &ClusterSpec::cloud_access_config_ref),
                   json::Opt("cloudResourceName", &ClusterSpec::cloud_resource_name),
                   json::Opt("plan", &ClusterSpec::plan),
                   json::Req("stage", &ClusterSpec::stage),
                   json::Opt("secretRef", &ClusterSpec::secret_ref),
                   json::Inline(&ClusterSpec::shared)};
};

// One entry of a list that is used like a map from name to hash. The list can hold a name twice,
// in which case lookups and updates both use the first entry.
struct DeployedResourceHash {
  std::string name;
  std::string hash;
  static constexpr auto kJsonFields = json::Fields{json::Opt("name", &DeployedResourceHash::name),
                                                   json::Opt("hash", &DeployedResourceHash::hash)};
};

// The amounts are kept as text, so reading the record does not check that they are valid
// quantities.
struct ClusterMetric {
  std::string name;
  std::string cpu;
  std::string memory;
  std::string pods;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("name", &ClusterMetric::name), json::Opt("cpu", &ClusterMetric::cpu),
      json::Opt("memory", &ClusterMetric::memory), json::Opt("pods", &ClusterMetric::pods)};
};

// The time is required and the list is not, so a record without any readings still carries
// lastChecked.
struct Metrics {
  kube::Time last_checked;
  std::vector<ClusterMetric> metrics;
  static constexpr auto kJsonFields = json::Fields{json::Req("lastChecked", &Metrics::last_checked),
                                                   json::Opt("metrics", &Metrics::metrics)};
};

struct ClusterStatus {
  core::CommonStatus common;
  std::string auth_proxy_endpoint;
  std::string auth_proxy_certificate;
  std::string ca_certificate;
  std::string kube_api_endpoint;
  // Needs its full name, because this namespace declares a different ClusterNetworkStatus further
  // down for plans.
  std::optional<networking::v2beta1::ClusterNetworkStatus> cluster_network;
  // Held by value and required, so its key is written even before there is anything to report,
  // unlike the optional cluster network above.
  ProviderStatus provider_status;
  std::string version;
  std::vector<std::string> dns_zones;
  // A point in time, whereas the setting of the same name in ClusterShared is a duration.
  std::optional<kube::Time> expires;
  std::string deployed_charts_image;
  std::string deployed_auth_proxy_image;
  // Go through GetDeployedResourceHash and SetDeployedResourceHash rather than appending directly,
  // which could add a second entry that lookups would not reach.
  std::vector<DeployedResourceHash> deployed_resource_hashes;
  Metrics metrics;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ClusterStatus::common),
                   json::Opt("authProxyEndpoint", &ClusterStatus::auth_proxy_endpoint),
                   json::Opt("authProxyCertificate", &ClusterStatus::auth_proxy_certificate),
                   json::Opt("caCertificate", &ClusterStatus::ca_certificate),
                   json::Opt("kubeApiEndpoint", &ClusterStatus::kube_api_endpoint),
                   json::Opt("clusterNetwork", &ClusterStatus::cluster_network),
                   json::Req("providerStatus", &ClusterStatus::provider_status),
                   json::Opt("version", &ClusterStatus::version),
                   json::Opt("dnsZones", &ClusterStatus::dns_zones),
                   json::Opt("expires", &ClusterStatus::expires),
                   json::Opt("deployedChartsImage", &ClusterStatus::deployed_charts_image),
                   json::Opt("deployedAuthProxyImage", &ClusterStatus::deployed_auth_proxy_image),
                   json::Opt("deployedResourceHashes", &ClusterStatus::deployed_resource_hashes),
                   json::Req("metrics", &ClusterStatus::metrics)};
};

// Declared ahead because the kind and its list name each other as template arguments.
struct ClusterList;
struct Cluster : core::Kind<Cluster, ClusterList> {
  // Clusters live in a namespace, which stands for the workspace that owns them; UniqueName and
  // AllocatedToWorkspace compare it with the caller's. Ownership takes its kind from here as well.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Cluster", "clusters", core::kNamespaced};
  ClusterSpec spec;
  ClusterStatus status;
  static constexpr auto kJsonFields = core::KindFields<Cluster>(
      json::Req("spec", &Cluster::spec), json::Req("status", &Cluster::status));
  // Points into this object, so writes through it change the status, and the pointer must not
  // outlive the cluster.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // The bare name inside the caller's workspace, else "<workspace>.<name>".
  std::string UniqueName(const core::WorkspaceKey& key) const;
  // With no allocation, the cluster's namespace must be the one the key stands for. With one, type
  // "workspaces" admits the listed workspaces, or the owner when the list is empty, and "none"
  // refuses even a listed workspace.
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const;
  // The first present pool with that logical name, itself; or nullptr.
  NodePoolSpec* GetNodePool(std::string_view logical_name);
  const NodePoolSpec* GetNodePool(std::string_view logical_name) const;
  // Returns empty text for an unknown name, so a caller cannot tell that from an entry whose hash
  // is empty.
  std::string GetDeployedResourceHash(std::string_view name) const;
  // Overwrites the first entry with that name or appends a new one. This changes the object in
  // memory; saving it is up to the caller.
  void SetDeployedResourceHash(std::string_view name, std::string_view hash);
  // spec.secretRef, else the cluster's own namespace and name.
  core::SecretReference GetServiceAccountRef() const;
  // The method shares its name with the type, so inside this class the type has to be written with
  // its namespace.
  core::Ownership Ownership() const;
};
struct ClusterList : core::KindList<ClusterList, Cluster> {};
// Pairs with TQ_INSTANTIATE_KIND in cluster.cpp; the pair for ClusterPlan is completed in
// clusterplan.cpp. A kind added here needs both halves.
TQ_EXTERN_KIND(Cluster);

struct ClusterTemplate {
  ClusterShared shared;
  // A caller that wants these labels on a cluster made from the template has to copy them itself.
  std::map<std::string, std::string> cluster_labels;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ClusterTemplate::shared),
                   json::Opt("clusterLabels", &ClusterTemplate::cluster_labels)};

  // The shared settings only; clusterLabels are not carried over.
  ClusterSpec ToClusterSpec() const;
};

struct ClusterPlanSpec {
  // Holds the allocation and the policies that ClusterPlan's methods read; inlined, so they sit
  // beside summary in the JSON.
  core::PlanSpec plan;
  std::string summary;
  // The trailing underscore avoids the C++ keyword; the JSON key is plain "template".
  ClusterTemplate template_;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&ClusterPlanSpec::plan), json::Req("summary", &ClusterPlanSpec::summary),
      json::Req("template", &ClusterPlanSpec::template_)};
};

// The plan status's view of the network a plan would build (not the
// networking group's record of the same name).
struct ClusterNetworkStatus {
  std::optional<networking::v2beta1::ClusterNetworkDetail> example_network;
  networking::v2beta1::ClusterNetworkCapacities network_capacity;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("exampleNetwork", &ClusterNetworkStatus::example_network),
                   json::Opt("networkCapacity", &ClusterNetworkStatus::network_capacity)};
};

struct ClusterPlanStatus {
  core::CommonStatus common;
  // Required here, though a cluster's own status leaves its network out when there is none.
  ClusterNetworkStatus cluster_network;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ClusterPlanStatus::common),
                   json::Req("clusterNetwork", &ClusterPlanStatus::cluster_network)};
};

struct ClusterPlanList;
struct ClusterPlan : core::Kind<ClusterPlan, ClusterPlanList> {
  // Plans belong to no workspace, so their namespace is empty and a workspace gets a plan through
  // the allocation instead of by owning it.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "ClusterPlan", "clusterplans",
                                        core::kGlobalScope};
  ClusterPlanSpec spec;
  ClusterPlanStatus status;
  static constexpr auto kJsonFields = core::KindFields<ClusterPlan>(
      json::Req("spec", &ClusterPlan::spec), json::Req("status", &ClusterPlan::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // This answers a question and changes nothing: the stored status of a new plan stays empty, so
  // code that reads the status directly must ask here as well.
  bool DefaultsToSuccess() const override { return true; }

  // Unlike a cluster's, an absent allocation is treated as an empty one and judged by the same
  // rule as a present one. For a plan without a namespace that admits an empty key and refuses
  // "team".
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const;
  // A reference into this plan, so it must not be kept longer than the plan itself.
  const std::vector<core::PlanPolicy>& GetPolicies() const { return spec.plan.policies; }
};
struct ClusterPlanList : core::KindList<ClusterPlanList, ClusterPlan> {};
TQ_EXTERN_KIND(ClusterPlan);

}  // namespace tq::apis::compute::v2beta1
