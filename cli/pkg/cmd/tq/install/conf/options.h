// The settings of one install run: the platform, the infrastructure, the
// run's switches and the cluster dependencies, with the flags that fill
// them and the checks and derivations they need.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::cli {
class FlagSet;
}
namespace tq::kube {
struct RestConfig;
}
namespace tq::cmd::utils {
class CliProgressReporter;
}

namespace tq::cmd::install::conf {

// The zone of the derived host names; a setting.
std::string AutomaticDNSDomain();
void SetAutomaticDNSDomain(std::string domain);

struct TessaryOptions {
  std::string Domain;
  bool AutomaticDNS = false;
  std::string APIHostname;
  std::string APIPrivateKeyFile;
  std::string APIPrivateKeyData;
  std::string APICertChainFile;
  std::string APICertChainData;
  std::string PortalHostname;
  std::string PortalPrivateKeyFile;
  std::string PortalPrivateKeyData;
  std::string PortalCertChainFile;
  std::string PortalCertChainData;
  bool ResetLocalAdmin = false;
  std::string OpenIdURL;
  std::string ClientID;
  std::string ClientSecret;
  std::vector<std::string> FeatureFlags;
  bool LeaveAdminToken = false;
  std::string AzureTessaryPlanId;
  std::string AzureTessaryDimension;
  std::string InstanceIdentifier;
  std::string APIImage;
  std::string UIImage;
  std::string ChartImage;
  std::string AuthProxyImage;
  bool EnableOptionalTelemetry = false;
  bool DisableIDP = false;
  bool DummyProviders = false;
  bool NoReplicas = false;
  bool DisableAnimations = false;
  bool InClusterMode = false;
  std::string InClusterNamespace;
  std::string InClusterInstance;
  std::string InClusterKubeContext;
  std::string NodeSelectors;
  std::string Tolerations;
  std::string NodeSelectorsPersistent;
  std::string TolerationsPersistent;
  bool NonPersistent = false;
  bool NonPersistentAudit = false;
  std::string EtcdSize;
  std::string SQLSize;
  std::string StorageClass;
  bool InClusterExposeKube = false;
  std::string InClusterKubeHostname;
  std::string ExistingTLSSecret;
  std::string ExistingIngressNamespace;
  std::string ExistingIngressClass;
  std::string CertIssuer;
  std::string MetadataFileSuffix;
  bool VerboseDebug = false;
  bool EnableQuillon = false;
  std::string HoneycombAPIKey;

  bool FeatureFlagEnabled(std::string_view name) const;
  std::string APIURL() const { return "https://" + APIHostname; }
  std::string PortalURL() const { return "https://" + PortalHostname; }

  // Certificates.
  bool CertFlagsPresent() const;
  bool CertFlagsValid() const;
  bool CertDataPresent() const;
  Result<void> LoadCertFiles();
  Result<void> ValidateCerts() const;

  // Host names.
  Result<void> ValidateDNS() const;
  Result<void> DeriveHostNames(const std::map<std::string, std::string>& addresses);
  bool UsingDerivedHostNames(const std::string& ip) const;

  // Identity provider.
  bool PreConfigureIDP() const;
  Result<void> ValidateIDP() const;

  // In-cluster settings.
  Result<void> ValidateNodeSelectorsAndTolerations() const;
  std::string QuillonKubeResourceName(std::string_view name) const;
};

// The GKE secondary ranges when nothing else gives them.
inline constexpr std::string_view kDefaultGCPPodsRange = "10.4.0.0/18";
inline constexpr std::string_view kDefaultGCPServicesRange = "10.20.0.0/20";

struct InfrastructureOptions {
  std::string Cloud;
  std::string CloudAccountID;
  std::string CloudRegion;
  std::string ClusterName;
  std::string NetworkName;
  std::string NetworkRange;
  int NumberOfAvailabilityZones = 0;
  std::string GCPPodsRange;
  std::string GCPServicesRange;
  std::string AzureDefaultIdentity;
  std::optional<std::vector<std::string>> AzureAvailabilityZones;
  std::string AzureResourceGroup;
  std::string AzureNodeResourceGroup;
  std::string AzureIngressIPName;
  std::string AzureTessaryMsiClientId;
  std::string AzureTessaryClusterId;
  std::string AWSClusterAdminRoleARN;
  std::string AWSTessaryIAMIdentity;
  std::string AWSTessaryClusterOIDCProvider;
  std::string AWSSecretsEncryptionKMSARN;
};

struct InstallType {
  bool SimpleInstall = false;
  bool NonInteractive = false;
  bool Remove = false;
  bool UseExistingCluster = false;
};

struct IngressControllerSettings {
  std::string AzureResourceGroup;
  std::vector<std::string> AWSIngressIPAllocations;
  std::string AzureIngressIP;
  std::string GCPIngressIP;
};

struct DepsOptions {
  std::vector<json::Value> PreCreateNamespaces;
  bool EnableIngress = false;
  bool EnableCertManager = false;
  bool EnableEBSCSIDriver = false;
  bool EnableAADPodIdentity = false;
  IngressControllerSettings IngressSettings;
  bool DryRun = false;
};

// The name of an in-cluster instance: --in-cluster-instance, else the
// cluster name. The chart's objects, CA secret and labels follow it so two
// instances in one cluster do not collide.
std::string InstanceName(const TessaryOptions& opts, const InfrastructureOptions& infra);

// The chart values of the settings. The saving form (the values file)
// leaves out the client secret, the tracing key and the local
// administrator's password; the deployment form carries them (a new
// 32-character password on every call when the local administrator is on).
enum class ValuesForm { kDeployment, kSaving };
struct TLSSecretNames {
  std::string api, portal, kube;
};
Result<json::Value> ToHelmValues(const TessaryOptions& opts, const InfrastructureOptions& infra,
                                 const TLSSecretNames& secrets, ValuesForm form);

// The platform flags; `hide_in_cluster` hides the in-cluster group.
void AddOptionFlags(cli::FlagSet& flags, TessaryOptions& opts, bool hide_in_cluster);
void AddInfraFlags(cli::FlagSet& flags, InfrastructureOptions& infra);
// The 18 flags hidden on `install`.
const std::vector<std::string_view>& InClusterGroupFlags();

// The first address in byte-wise text order, "" for none.
std::string FirstIP(const std::map<std::string, std::string>& addresses);

// Whether `host` lies in `domain`: equal to it, or ending in "." + domain.
bool HostInDomain(std::string_view host, std::string_view domain);

// Prompt validators (any answer; a text is expected).
Result<void> ValidateClientID(const std::any& value);
Result<void> ValidateDiscoveryURL(const std::any& value);
Result<void> ValidateSingleLineNoWhiteSpace(const std::any& value);
Result<void> ValidateClientSecret(const std::string& secret);

struct Toleration {
  std::string key, op, value, effect;
};
Result<std::vector<Toleration>> ParseTolerations(std::string_view text);
// Each term one requirement key In [value].
struct NodeSelectorTerm {
  std::string key, value;
};
Result<std::vector<NodeSelectorTerm>> ParseNodeSelectors(std::string_view text);

// The named (or current) context of the kubectl configuration: "context
// (server)" and a REST configuration for it.
struct KubeCluster {
  std::string description;
  std::shared_ptr<kube::RestConfig> config;
};
Result<KubeCluster> GetCurrentKubeCluster(const std::string& context);

}  // namespace tq::cmd::install::conf
