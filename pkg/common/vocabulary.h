// The platform's shared vocabulary: annotation and label keys, cluster
// providers and clouds, the cloud-access feature catalogue and role
// records, cloud session options, standard errors and name rules.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::common {

// Annotation keys.
inline constexpr std::string_view kAnnotationReadOnly = "corvane.io/readonly";
inline constexpr std::string_view kAnnotationSystem = "corvane.io/system";
inline constexpr std::string_view kAnnotationBuiltin = "corvane.io/builtin";
inline constexpr std::string_view kAnnotationInternal = "corvane.io/internal";
inline constexpr std::string_view kAnnotationScope = "corvane.io/scope";
inline constexpr std::string_view kAnnotationDelete = "corvane.io/delete";
inline constexpr std::string_view kAnnotationCreatedBy = "corvane.io/createdBy";
inline constexpr std::string_view kAnnotationLastUpdatedBy = "corvane.io/lastUpdatedBy";
inline constexpr std::string_view kAnnotationLastUpdated = "corvane.io/lastUpdated";
inline constexpr std::string_view kAnnotationSource = "corvane.io/source";
inline constexpr std::string_view kAnnotationWildcardCert = "corvane.io/wildcardCert";
inline constexpr std::string_view kAnnotationAcknowledgeUnsupported =
    "corvane.io/acknowledgeUnsupported";
inline constexpr std::string_view kAnnotationAdoptionPolicy = "corvane.io/adoptionPolicy";
inline constexpr std::string_view kAnnotationAzureRoleName = "corvane.io/azureRoleName";
inline constexpr std::string_view kAnnotationClaimedBy = "corvane.io/claimedBy";
inline constexpr std::string_view kAnnotationChanged = "corvane.io/changed";
inline constexpr std::string_view kAnnotationCloudIdentity = "corvane.io/cloudIdentity";
inline constexpr std::string_view kAnnotationCloudRoleCredential = "corvane.io/cloudRoleCredential";
inline constexpr std::string_view kAnnotationCloudRoleObjs = "corvane.io/cloudRoleObjs";
inline constexpr std::string_view kAnnotationSetupRolesLastRun = "corvane.io/setupRolesLastRun";
inline constexpr std::string_view kAnnotationSetupRolesNeeded = "corvane.io/setupRolesNeeded";
inline constexpr std::string_view kAnnotationDeletionPolicy = "corvane.io/deletionPolicy";
inline constexpr std::string_view kAnnotationDescription = "corvane.io/description";
inline constexpr std::string_view kAnnotationUniqueName = "corvane.io/uniqueName";
inline constexpr std::string_view kAnnotationEnabled = "corvane.io/enabled";
inline constexpr std::string_view kAnnotationExternalName = "corvane.io/externalName";
inline constexpr std::string_view kAnnotationInstallOnce = "corvane.io/installOnce";
inline constexpr std::string_view kAnnotationKeywords = "corvane.io/keywords";
inline constexpr std::string_view kAnnotationLastApplied = "corvane.io/lastApplied";
inline constexpr std::string_view kAnnotationOwner = "corvane.io/owner";
inline constexpr std::string_view kAnnotationPriority = "corvane.io/priority";
inline constexpr std::string_view kAnnotationRevision = "corvane.io/revision";
inline constexpr std::string_view kAnnotationSecretsProvider = "corvane.io/secretsProvider";
inline constexpr std::string_view kAnnotationSystemNamespace = "corvane.io/systemNamespace";
inline constexpr std::string_view kAnnotationType = "corvane.io/type";
inline constexpr std::string_view kAnnotationDependenciesUpdated = "corvane.io/dependenciesUpdated";
inline constexpr std::string_view kAnnotationPaused = "corvane.io/paused";
inline constexpr std::string_view kAnnotationNoReconcile = "corvane.io/noReconcile";
inline constexpr std::string_view kAnnotationPackageVersion = "packages.corvane.io/version";
inline constexpr std::string_view kAnnotationPackageValuesEdited =
    "packages.corvane.io/values-edited";
inline constexpr std::string_view kAnnotationPackageIcon = "packages.corvane.io/icon";
inline constexpr std::string_view kAnnotationDefaultsVersion = "defaults.corvane.io/version";
inline constexpr std::string_view kAnnotationDefaultsUpdateAvailable =
    "defaults.corvane.io/updateAvailable";
inline constexpr std::string_view kAnnotationDefaultsFrozen = "defaults.corvane.io/frozen";

// Label keys.
inline constexpr std::string_view kLabelTessaryID = "corvane.io/tessaryid";
inline constexpr std::string_view kLabelClusterID = "corvane.io/clusterid";
inline constexpr std::string_view kLabelNetworkID = "corvane.io/networkid";
inline constexpr std::string_view kLabelWorkspaceID = "corvane.io/workspaceid";
inline constexpr std::string_view kLabelName = "corvane.io/name";
inline constexpr std::string_view kLabelManaged = "corvane.io/managed";
inline constexpr std::string_view kLabelManagementCluster = "corvane.io/managementcluster";
inline constexpr std::string_view kLabelAccountID = "corvane.io/accountid";
inline constexpr std::string_view kLabelPlatform = "corvane.io/platform";
inline constexpr std::string_view kLabelProvider = "corvane.io/provider";
inline constexpr std::string_view kLabelProviderType = "corvane.io/providertype";
inline constexpr std::string_view kLabelWorkspace = "corvane.io/workspace";
inline constexpr std::string_view kLabelCategory = "corvane.io/category";
inline constexpr std::string_view kLabelUser = "corvane.io/user";
inline constexpr std::string_view kLabelOwnerWorkspace = "corvane.io/ownerworkspace";
inline constexpr std::string_view kLabelOwnerCluster = "corvane.io/ownercluster";
inline constexpr std::string_view kLabelTessaryCreated = "corvane.io/tessarycreated";
inline constexpr std::string_view kLabelProduction = "corvane.io/production";
inline constexpr std::string_view kLabelPrivateCluster = "corvane.io/privatecluster";
inline constexpr std::string_view kLabelEnvironment = "corvane.io/environment";
inline constexpr std::string_view kLabelRegion = "corvane.io/region";
inline constexpr std::string_view kLabelStage = "corvane.io/stage";
inline constexpr std::string_view kLabelChannel = "corvane.io/channel";
inline constexpr std::string_view kLabelNodePool = "corvane.io/nodepool";
inline constexpr std::string_view kLabelQuotaLimit = "corvane.io/quotalimit";
inline constexpr std::string_view kLabelQuotaLimitDefault = "corvane.io/quotalimitdefault";
inline constexpr std::string_view kLabelKubernetesVersion = "corvane.io/kubernetesversion";
inline constexpr std::string_view kLabelApp = "corvane.io/app";
inline constexpr std::string_view kLabelAppMTDNS = "corvane.io/appmtdns";
inline constexpr std::string_view kLabelAppEnv = "corvane.io/appenv";
inline constexpr std::string_view kLabelDedicatedZone = "corvane.io/dedicatedZone";
inline constexpr std::string_view kLabelParent = "corvane.io/parent";
inline constexpr std::string_view kLabelOwnedBy = "corvane.io/ownedBy";
inline constexpr std::string_view kLabelTessary = "corvane.io/tessary";
inline constexpr std::string_view kLabelPackageName = "packages.corvane.io/name";
inline constexpr std::string_view kLabelPackageVersion = "packages.corvane.io/version";

// The annotation keys and label keys the platform treats as its own.
inline constexpr std::array<std::string_view, 11> kTessaryAnnotations = {
    kAnnotationDeletionPolicy, kAnnotationInstallOnce,     kAnnotationKeywords,
    kAnnotationOwner,          kAnnotationPriority,        kAnnotationReadOnly,
    kAnnotationSystem,         kAnnotationSystemNamespace, kAnnotationCloudIdentity,
    kAnnotationCloudRoleObjs,  kAnnotationPackageVersion};
inline constexpr std::array<std::string_view, 23> kTessaryLabels = {
    kLabelAccountID,         kLabelCategory,       kLabelChannel,
    kLabelOwnerWorkspace,    kLabelOwnerCluster,   kLabelClusterID,
    kLabelEnvironment,       kLabelPrivateCluster, kLabelName,
    kLabelNetworkID,         kLabelPlatform,       kLabelProduction,
    kLabelProvider,          kLabelRegion,         kLabelQuotaLimit,
    kLabelQuotaLimitDefault, kLabelStage,          kLabelTessaryCreated,
    kLabelTessaryID,         kLabelWorkspace,      kLabelKubernetesVersion,
    kLabelPackageVersion,    kLabelPackageName};

// Cluster providers and the clouds they run on.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kProviderClouds = {
    {{"EKS", "aws"},
     {"AKS", "azure"},
     {"GKE", "gcp"},
     {"Tessary", "unknown"},
     {"Unmanaged", "unknown"}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3>
    kManagedProviderClouds = {{{"EKS", "aws"}, {"AKS", "azure"}, {"GKE", "gcp"}}};

// The cloud of a cluster provider (names compared without regard to case),
// or "" and false for an unknown one.
std::pair<std::string, bool> GetCloudProviderFromClusterProvider(std::string_view provider);

// Splits "workspace.name"; anything but exactly two parts is a name in the
// default workspace.
std::pair<apis::core::v1alpha1::WorkspaceKey, std::string> ParseUniqueName(
    std::string_view unique_name, const apis::core::v1alpha1::WorkspaceKey& default_workspace);

using CloudAccountType = std::string;
inline constexpr std::string_view kCloudAccountTypeOrganization = "organization";
inline constexpr std::string_view kCloudAccountTypeLinked = "linked";

struct CloudAccessFeatureMetaData;

struct CloudAccessFeature : std::string {
  using std::string::string;
  CloudAccessFeature() = default;
  CloudAccessFeature(std::string s) : std::string(std::move(s)) {}  // NOLINT
  // The catalogue row of the feature; an empty row when unknown.
  CloudAccessFeatureMetaData Meta() const;
  bool ApplicableToAccountType(std::string_view account_type) const;
};

inline constexpr std::string_view kFeatureAccountAutomation = "AccountAutomation";
inline constexpr std::string_view kFeatureAccountAdministration = "AccountAdministration";
inline constexpr std::string_view kFeatureCostsAudit = "CostsAudit";
inline constexpr std::string_view kFeatureCostsEstimates = "CostsEstimates";
inline constexpr std::string_view kFeatureDNSZoneManagement = "DNSZoneManagement";
inline constexpr std::string_view kFeatureNetworkPeering = "NetworkPeering";
inline constexpr std::string_view kFeatureProvisioning = "Provisioning";
inline constexpr std::string_view kFeatureContainerRegistryManagement =
    "ContainerRegistryManagement";

struct CloudAccessFeatureMetaData {
  CloudAccessFeature feature;
  std::string title;
  std::string description;
  std::vector<CloudAccountType> account_type;
  static constexpr auto kJsonFields =
      std::tuple{json::Req("feature", &CloudAccessFeatureMetaData::feature),
                 json::Req("title", &CloudAccessFeatureMetaData::title),
                 json::Req("description", &CloudAccessFeatureMetaData::description),
                 json::Req("accountType", &CloudAccessFeatureMetaData::account_type)};
  bool operator==(const CloudAccessFeatureMetaData&) const = default;
};

// The feature catalogue, in its fixed order.
const std::vector<CloudAccessFeatureMetaData>& CloudAccessFeatures();

struct CloudAccessRole : std::string {
  using std::string::string;
  CloudAccessRole() = default;
  CloudAccessRole(std::string s) : std::string(std::move(s)) {}  // NOLINT
  // "tq-<role>".
  std::string GetIAMName() const;
  // "tessary-<role in lower case>-<suffix>".
  std::string GetServiceAccountName(std::string_view suffix) const;
};

struct CloudAccessRoleInfo {
  std::string name;
  CloudAccessRole role;
  std::string description;
  std::map<std::string, std::string> permissions;
  bool provider_role_required = false;
  bool non_tessary_role = false;
  bool permissions_template = false;
  std::vector<CloudAccessFeature> feature;
  static constexpr auto kJsonFields =
      std::tuple{json::Req("name", &CloudAccessRoleInfo::name),
                 json::Req("role", &CloudAccessRoleInfo::role),
                 json::Opt("description", &CloudAccessRoleInfo::description),
                 json::Req("permissions", &CloudAccessRoleInfo::permissions),
                 json::Req("providerRoleRequired", &CloudAccessRoleInfo::provider_role_required),
                 json::Opt("providerRoleName", &CloudAccessRoleInfo::non_tessary_role),
                 json::Opt("permissionsTemplate", &CloudAccessRoleInfo::permissions_template),
                 json::Req("feature", &CloudAccessRoleInfo::feature)};
  bool operator==(const CloudAccessRoleInfo&) const = default;

  bool RequiredForFeature(std::string_view f) const;
  // MD5 (lower-case hex) of the permission names in byte order, each
  // followed by its value: equal permissions give equal hashes.
  std::string PermissionsHash() const;
};

struct CloudCredentialField {
  std::string name;
  std::string title;
  bool required = false;
  bool sensitive = false;
  bool multiline = false;
  std::string description;
  static constexpr auto kJsonFields =
      std::tuple{json::Req("name", &CloudCredentialField::name),
                 json::Req("title", &CloudCredentialField::title),
                 json::Req("required", &CloudCredentialField::required),
                 json::Req("sensitive", &CloudCredentialField::sensitive),
                 json::Req("multiline", &CloudCredentialField::multiline),
                 json::Opt("description", &CloudCredentialField::description)};
  bool operator==(const CloudCredentialField&) const = default;
};

struct AWSProviderData {
  std::string tessary_role_org_stack_set;
  std::map<std::string, std::string> tessary_role_org_stack_set_params;
  static constexpr auto kJsonFields =
      std::tuple{json::Req("tessaryRoleOrgStackSet", &AWSProviderData::tessary_role_org_stack_set),
                 json::Req("TessaryRoleOrgStackSetParams",
                           &AWSProviderData::tessary_role_org_stack_set_params)};
  bool operator==(const AWSProviderData&) const = default;
};

struct CloudAccessProviderData {
  std::optional<AWSProviderData> aws_provider_data;
  static constexpr auto kJsonFields =
      std::tuple{json::Opt("awsProviderData", &CloudAccessProviderData::aws_provider_data)};
  bool operator==(const CloudAccessProviderData&) const = default;
};

struct CloudAccessSessionOpts {
  std::string region;
  apis::core::v1alpha1::WorkspaceKey workspace;
  std::optional<bool> implicit_retries;  // absent: the session's default
};

// Sets fields of session options.
struct CloudAccessSessionOptionFunc {
  std::function<void(CloudAccessSessionOpts&)> fn;
  void ApplyToOptions(CloudAccessSessionOpts& opts) const {
    if (fn) fn(opts);
  }
};

CloudAccessSessionOptionFunc SessionWithRegion(std::string region);
CloudAccessSessionOptionFunc SessionWithWorkspace(apis::core::v1alpha1::WorkspaceKey workspace);
CloudAccessSessionOptionFunc SessionWithImplicitRetries(bool retries);

// The source of cloud sessions; each cloud's session type travels in the
// std::any.
class CloudAccessSessionProvider {
 public:
  virtual ~CloudAccessSessionProvider() = default;
  virtual Result<std::any> GetProviderSession(
      const Context& ctx, std::string_view namespace_, std::string_view name,
      const CloudAccessRole& role, const std::vector<CloudAccessSessionOptionFunc>& opts) = 0;
  virtual Result<std::any> GetProviderSessionForCredential(
      const Context& ctx, std::string_view namespace_, std::string_view name,
      const std::vector<CloudAccessSessionOptionFunc>& opts) = 0;
};

// Standard errors, compared by identity (ErrResourceIgnored is in errors.h).
inline constexpr Sentinel ErrNotSupported{"operation or feature not supported"};
inline constexpr Sentinel ErrNotImplemented{"operation not implemented"};
inline constexpr Sentinel ErrRevisionTooOld{"object revision is too old"};
inline constexpr Sentinel ErrNotFound{"requested object does not exist"};
inline constexpr Sentinel ErrForbidden{"object forbidden, require additional permissions"};
inline constexpr Sentinel ErrInvalidRequest{"invalid request"};
inline constexpr Sentinel ErrInvalidServerData{"invalid server data"};
inline constexpr Sentinel ErrServerUnavailable{"a remote server is unavailable"};
inline constexpr Sentinel ErrAlreadyExists{"object already exists, please use update instead"};

// Name rules (RE2 syntax, matched against the whole text).
inline constexpr std::string_view kWorkspaceKeyPattern = "^[a-z][a-z0-9]{2,4}$";
inline constexpr std::string_view kLabelKeyPattern =
    R"(^([a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*/|)[a-z0-9A-Z][a-z0-9A-Z\._-]{0,61}[a-z0-9A-Z]$)";
inline constexpr std::string_view kLabelValuePattern =
    R"(^(([A-Za-z0-9][-A-Za-z0-9_.]{0,61})?[A-Za-z0-9])?$)";
inline constexpr std::string_view kNamePattern = R"(^[A-Za-z0-9][-A-Za-z0-9_.]{0,61}[A-Za-z0-9]$)";
inline constexpr std::string_view kSubjectNamePattern = R"(^[a-z-A-Z0-9\@\-\._\+]{3,63}$)";

enum class NameRule { kWorkspaceKey, kLabelKey, kLabelValue, kName, kSubjectName };
// Whether `text` satisfies the rule.
bool MatchesNameRule(NameRule rule, std::string_view text);

struct WorkspaceRole {
  std::string_view name;
  std::string_view description;
};
inline constexpr WorkspaceRole kWorkspaceRoleOwner{
    "owner", "Manages users, groups, access policies and roles within the workspace"};
inline constexpr WorkspaceRole kWorkspaceRoleMember{
    "member", "Member of the workspace. No workspace management permissions."};

}  // namespace tq::common
