// Settings and outputs that only one kind of cluster has.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/common.h"

namespace tq::apis::compute::v2beta1 {

// A kind of cluster: the cluster-provider names.
using ProviderType = std::string;
// These strings are the values held in the type fields of the provider records. They are
// case-sensitive when compared, so use the constants and not retyped text.
inline constexpr std::string_view kProviderEKS = "EKS";
inline constexpr std::string_view kProviderGKE = "GKE";
inline constexpr std::string_view kProviderAKS = "AKS";
inline constexpr std::string_view kProviderUnmanaged = "Unmanaged";
// Unlike the four names above, this one has no matching part in the cluster or node pool provider
// details.
inline constexpr std::string_view kProviderTessary = "Tessary";

struct LinuxProfile {
  std::string admin_username;
  std::vector<std::string> ssh_public_keys;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("adminUsername", &LinuxProfile::admin_username),
                   json::Opt("sshPublicKeys", &LinuxProfile::ssh_public_keys)};
};

struct WindowsProfile {
  std::string admin_password;
  std::string admin_username;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("adminPassword", &WindowsProfile::admin_password),
                   json::Opt("adminUsername", &WindowsProfile::admin_username)};
};

// Each profile is optional as a whole, so a missing profile differs from one with empty fields.
// The remaining settings are plain strings, where unset and empty are the same.
struct AKSSpec {
  std::optional<LinuxProfile> linux_profile;
  std::string sku_tier;
  std::optional<WindowsProfile> windows_profile;
  std::string resource_group_override;
  std::string infra_resource_group_override;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("linuxProfile", &AKSSpec::linux_profile), json::Opt("skuTier", &AKSSpec::sku_tier),
      json::Opt("windowsProfile", &AKSSpec::windows_profile),
      json::Opt("resourceGroupOverride", &AKSSpec::resource_group_override),
      json::Opt("infraResourceGroupOverride", &AKSSpec::infra_resource_group_override)};
};

// Five independent switches, all off until set; turning on one log does not affect the others.
struct CloudWatchLogging {
  bool api = false;
  bool audit = false;
  bool authenticator = false;
  bool controller_manager = false;
  bool scheduler = false;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("api", &CloudWatchLogging::api), json::Opt("audit", &CloudWatchLogging::audit),
      json::Opt("authenticator", &CloudWatchLogging::authenticator),
      json::Opt("controllerManager", &CloudWatchLogging::controller_manager),
      json::Opt("scheduler", &CloudWatchLogging::scheduler)};
};

struct EKSEncryption {
  // A required field, so a present encryption record states its choice outright, even when that
  // choice is false.
  bool secrets_encryption_enabled = false;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("secretsEncryptionEnabled", &EKSEncryption::secrets_encryption_enabled)};
};

struct EKSSpec {
  std::vector<std::string> admin_arns;
  // Held by value and required, unlike encryption below, so it can be read without a presence
  // check; no logging is simply all switches off.
  CloudWatchLogging cloud_watch_logging;
  bool enable_endpoint_private = false;
  std::vector<std::string> security_group_ids;
  // Three states are possible: no record, a record that says false, and a record that says true.
  std::optional<EKSEncryption> encryption;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("adminARNs", &EKSSpec::admin_arns),
                   json::Req("cloudWatchLogging", &EKSSpec::cloud_watch_logging),
                   json::Opt("enableEndpointPrivate", &EKSSpec::enable_endpoint_private),
                   json::Opt("securityGroupIDs", &EKSSpec::security_group_ids),
                   json::Opt("encryption", &EKSSpec::encryption)};
};

// The five switches are optional so that "not set" is kept apart from false. Writing if
// (enable_shielded_nodes) asks whether a value is there, not whether it is true.
struct GKESpec {
  std::optional<bool> enable_horizontal_pod_autoscaler;
  std::optional<bool> enable_http_load_balancer;
  std::optional<bool> enable_shielded_nodes;
  std::optional<bool> enable_stack_driver_logging;
  std::optional<bool> enable_stack_driver_metrics;
  // A plain string, so unlike the switches it cannot tell unset from empty.
  std::string master_ipv4_cidr;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("enableHorizontalPodAutoscaler", &GKESpec::enable_horizontal_pod_autoscaler),
      json::Opt("enableHTTPLoadBalancer", &GKESpec::enable_http_load_balancer),
      json::Opt("enableShieldedNodes", &GKESpec::enable_shielded_nodes),
      json::Opt("enableStackDriverLogging", &GKESpec::enable_stack_driver_logging),
      json::Opt("enableStackDriverMetrics", &GKESpec::enable_stack_driver_metrics),
      json::Opt("masterIPV4Cidr", &GKESpec::master_ipv4_cidr)};
};

// A type apart from UnmanagedNodePoolSpec, though neither adds a setting; only its presence in the
// cluster details says something.
struct UnmanagedSpec : EmptyRecord {};

// Laid out like NodePoolProviderDetails, with a type string and one optional part for each of four
// providers. The record does not enforce that the part matches the type, so test the part before
// reading it. Unlike the node pool version it declares no equality operator.
struct ClusterProviderDetails {
  ProviderType type;
  std::optional<AKSSpec> aks;
  std::optional<EKSSpec> eks;
  std::optional<GKESpec> gke;
  std::optional<UnmanagedSpec> unmanaged;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &ClusterProviderDetails::type),
                   json::Opt("aks", &ClusterProviderDetails::aks),
                   json::Opt("eks", &ClusterProviderDetails::eks),
                   json::Opt("gke", &ClusterProviderDetails::gke),
                   json::Opt("unmanaged", &ClusterProviderDetails::unmanaged)};
};

struct EKSEncryptionStatus {
  std::string kms_key_id;
  std::string kms_key_alias;
  core::Status kms_key_status;
  // Required, while the key's id, alias and status are optional fields; it starts as false until
  // something sets it.
  bool ready = false;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("kmsKeyID", &EKSEncryptionStatus::kms_key_id),
                   json::Opt("kmsKeyAlias", &EKSEncryptionStatus::kms_key_alias),
                   json::Opt("kmsKeyStatus", &EKSEncryptionStatus::kms_key_status),
                   json::Req("ready", &EKSEncryptionStatus::ready)};
};

struct EKSClusterStatus {
  std::string oidc;
  // Absent means no encryption state has been recorded, which is not the same as a record whose
  // ready is false.
  std::optional<EKSEncryptionStatus> encryption;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("oidc", &EKSClusterStatus::oidc),
                   json::Opt("encryption", &EKSClusterStatus::encryption)};
};

struct AKSClusterStatus {
  std::string infra_resource_group_name;
  // The key ends in "Id", whereas others in this header, such as "kmsKeyID", end in "ID". Each
  // spelling is part of the wire format and has to stay as it is.
  std::string cluster_principal_id;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("infraResourceGroupName", &AKSClusterStatus::infra_resource_group_name),
      json::Opt("clusterPrincipalId", &AKSClusterStatus::cluster_principal_id)};
};

// Carries no type string: which provider's outputs are there shows only from which optional is
// set. Just two providers have outputs here, so for a cluster of another kind both stay empty.
struct ProviderStatus {
  std::optional<EKSClusterStatus> eks;
  std::optional<AKSClusterStatus> aks;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("eks", &ProviderStatus::eks), json::Opt("aks", &ProviderStatus::aks)};
};

}  // namespace tq::apis::compute::v2beta1
