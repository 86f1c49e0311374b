// The cloud-access API group: cloud access configs (the cloud accounts the
// platform may use), cloud identities and workload identities.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/group.h"

namespace tq::apis::cloudaccess::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

using NamespacedName = std::pair<std::string, std::string>;  // (namespace, name)

// ---- References ----------------------------------------------------------

struct CloudAccessConfigReference {
  // The underscore avoids the C++ keyword; the wire key is plain "namespace". Member order matters
  // too, because GetReference() fills the struct by position and swapped strings would still
  // compile.
  std::string namespace_;
  std::string name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("namespace", &CloudAccessConfigReference::namespace_),
                   json::Req("name", &CloudAccessConfigReference::name)};
  bool operator==(const CloudAccessConfigReference&) const = default;

  // A std::pair has ordering built in, so the result can serve directly as a map key.
  NamespacedName GetNamespacedName() const { return {namespace_, name}; }
  // Adds the group, version and kind to the two parts, for places that must refer to objects of
  // differing kinds.
  core::Ownership GetOwnership() const;
};

// Empty namespace and name stand for implicit credentials.
struct CloudIdentityReference {
  // Same shape as CloudAccessConfigReference but a distinct type, so the compiler refuses a config
  // reference where an identity is expected.
  std::string namespace_;
  std::string name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("namespace", &CloudIdentityReference::namespace_),
                   json::Req("name", &CloudIdentityReference::name)};
  bool operator==(const CloudIdentityReference&) const = default;

  NamespacedName GetNamespacedName() const { return {namespace_, name}; }
  core::Ownership GetOwnership() const;
};

// ---- Cloud access configs --------------------------------------------------

struct CloudAccessConfigRole {
  // The key by which entries are found. The vector does not enforce uniqueness, and lookups take
  // the first match, so a duplicate further down has no effect on them.
  std::string role;
  std::string cloud_resource_name;
  std::string assume_provider_role;
  // Written through SetDeployedRoleHash(), which returns false when the hash is already stored;
  // that lets a caller detect an unchanged deployment.
  std::string deployed_resource_hash;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("role", &CloudAccessConfigRole::role),
      json::Req("cloudResourceName", &CloudAccessConfigRole::cloud_resource_name),
      json::Opt("assumeProviderRole", &CloudAccessConfigRole::assume_provider_role),
      json::Opt("deployedResourceHash", &CloudAccessConfigRole::deployed_resource_hash)};
  bool operator==(const CloudAccessConfigRole&) const = default;
};

// The role upsert shared by configs and organisations: sets `field` of the
// first entry for `role`, appending an entry when there is none; true when
// the list changed.
bool UpsertRoleField(std::vector<CloudAccessConfigRole>& roles, std::string_view role,
                     std::string CloudAccessConfigRole::*field, std::string_view value);
// The first entry for `role`, or nullptr.
CloudAccessConfigRole* FindRole(std::vector<CloudAccessConfigRole>& roles, std::string_view role);

// What is asked for one cloud account. Unset text fields are empty strings rather than optionals,
// so the type cannot tell "not given" from "given as empty".
struct CloudAccessConfigSpec {
  std::string name;
  std::string description;
  std::string cloud;
  std::string identifier;
  std::string org_identifier;
  std::string default_region;
  std::string stage;
  // Held by value: having no explicit identity is expressed by an empty reference, not by a
  // missing one. Change it through SetIdentity() to learn whether it differed.
  CloudIdentityReference identity_cred;
  // The requested features. Results live in the status map, and a feature listed here without an
  // entry there counts as not ready.
  std::vector<std::string> features;
  // A vector, so the order of entries is kept and a new role goes to the end.
  std::vector<CloudAccessConfigRole> roles;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &CloudAccessConfigSpec::name),
                   json::Opt("description", &CloudAccessConfigSpec::description),
                   json::Req("cloud", &CloudAccessConfigSpec::cloud),
                   json::Req("identifier", &CloudAccessConfigSpec::identifier),
                   json::Opt("orgIdentifier", &CloudAccessConfigSpec::org_identifier),
                   json::Opt("defaultRegion", &CloudAccessConfigSpec::default_region),
                   json::Opt("stage", &CloudAccessConfigSpec::stage),
                   json::Opt("identityCred", &CloudAccessConfigSpec::identity_cred),
                   json::Opt("features", &CloudAccessConfigSpec::features),
                   json::Opt("roles", &CloudAccessConfigSpec::roles)};
};

// The two flags are independent members that start out false, so a fresh entry says neither that
// the feature works nor that set-up is needed.
struct CloudFeatureStatus {
  bool ready = false;
  bool setup_required = false;
  std::vector<std::string> required_roles;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("ready", &CloudFeatureStatus::ready),
                   json::Opt("setupRequired", &CloudFeatureStatus::setup_required),
                   json::Opt("requiredRoles", &CloudFeatureStatus::required_roles)};
};

using RoleStatus = std::string;
// RoleReady() compares against this exactly, so "valid" in lower case does not count. Workload
// identity roles, by contrast, are compared without regard to case.
inline constexpr std::string_view kRoleStatusValid = "Valid";

struct CloudAccessConfigRoleStatus {
  RoleStatus status;
  // Plays no part in readiness: an entry with status "Valid" is ready whatever its message says.
  std::string message;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("status", &CloudAccessConfigRoleStatus::status),
                   json::Opt("message", &CloudAccessConfigRoleStatus::message)};
};

using ProviderAccountType = std::string;

struct AWSAccountStatus {
  std::string service_catalog_provisioning_id;
  static constexpr auto kJsonFields = json::Fields{json::Opt(
      "serviceCatalogProvisioningID", &AWSAccountStatus::service_catalog_provisioning_id)};
};

// The type is free text and the AWS details are a separate optional. Nothing ties them together,
// so test aws_account itself before using it.
struct ProviderStatus {
  ProviderAccountType type;
  std::optional<AWSAccountStatus> aws_account;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &ProviderStatus::type),
                   json::Opt("awsAccount", &ProviderStatus::aws_account)};
};

// What is known about the account. Both maps are keyed by name and may lack entries that the spec
// lists, which is why FeatureReady() and RoleReady() answer false for an unknown name instead of
// failing.
struct CloudAccessConfigStatus {
  core::CommonStatus common;
  std::optional<ProviderStatus> provider_status;
  std::map<std::string, CloudFeatureStatus> features;
  std::map<std::string, CloudAccessConfigRoleStatus> roles;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&CloudAccessConfigStatus::common),
                   json::Opt("providerStatus", &CloudAccessConfigStatus::provider_status),
                   json::Opt("features", &CloudAccessConfigStatus::features),
                   json::Opt("roles", &CloudAccessConfigStatus::roles)};

  // The feature's ready flag; false without an entry.
  bool FeatureReady(std::string_view feature) const;
  // True only for an entry whose status is exactly "Valid".
  bool RoleReady(std::string_view role) const;
};

// A cloud account or a cloud organisation, as the cloud-role set-up sees it.
class CloudAccountOrOrg {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface.
  virtual ~CloudAccountOrOrg() = default;
  // The interface does not derive from core::Object. An implementation gets its Object from its
  // own kind base, and this call is the way from one to the other without a cast.
  virtual core::Object& AsObject() = 0;
  virtual const core::Object& AsObject() const = 0;
  virtual std::string Cloud() const = 0;
  virtual std::string DefaultRegion() const = 0;
  virtual std::string Identifier() const = 0;
  virtual std::string OrgIdentifier() const = 0;
  virtual std::string Stage() const = 0;
  // Hands out the list itself, so edits made through it take effect at once but bypass the
  // changed-or-not result that the setters give.
  virtual std::vector<CloudAccessConfigRole>& GetRoles() = 0;
  virtual const std::vector<CloudAccessConfigRole>& GetRoles() const = 0;
  // CloudAccessConfig returns true from this and the next two setters only when the stored value
  // changed or an entry was added; callers of the interface can use that to skip needless writes.
  virtual bool SetAssumeProviderRole(std::string_view role, std::string_view value) = 0;
  virtual bool SetDeployedRoleHash(std::string_view role, std::string_view value) = 0;
  virtual bool SetIdentity(const CloudIdentityReference& ref) = 0;

 protected:
  // Copying is protected, which prevents slicing through a base reference while derived types stay
  // copyable. Declaring the copy operations also suppresses the implicit moves; the class has no
  // data, so moving a derived object loses nothing by it.
  CloudAccountOrOrg() = default;
  CloudAccountOrOrg(const CloudAccountOrOrg&) = default;
  CloudAccountOrOrg& operator=(const CloudAccountOrOrg&) = default;
};

// Replaces `cred` by `ref` unless both parts already match; true when changed.
bool SetIdentityReference(CloudIdentityReference& cred, const CloudIdentityReference& ref);

// The kind and its list name each other as template arguments, so one of them must be declared
// ahead.
struct CloudAccessConfigList;
struct CloudAccessConfig : core::Kind<CloudAccessConfig, CloudAccessConfigList>, CloudAccountOrOrg {
  // The plural resource name is spelled out by hand because it cannot be derived from the kind by
  // adding an s; compare "cloudidentities" below.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "CloudAccessConfig", "cloudaccessconfigs",
                                        core::kNamespaced};
  CloudAccessConfigSpec spec;
  CloudAccessConfigStatus status;
  static constexpr auto kJsonFields = core::KindFields<CloudAccessConfig>(
      json::Req("spec", &CloudAccessConfig::spec), json::Req("status", &CloudAccessConfig::status));
  // Points into this object, so generic code can update the common status in place, and the
  // pointer is valid only as long as the object is.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  core::Object& AsObject() override { return *this; }
  const core::Object& AsObject() const override { return *this; }
  std::string Cloud() const override { return spec.cloud; }
  std::string DefaultRegion() const override { return spec.default_region; }
  std::string Identifier() const override { return spec.identifier; }
  std::string OrgIdentifier() const override { return spec.org_identifier; }
  std::string Stage() const override { return spec.stage; }
  std::vector<CloudAccessConfigRole>& GetRoles() override { return spec.roles; }
  const std::vector<CloudAccessConfigRole>& GetRoles() const override { return spec.roles; }
  bool SetAssumeProviderRole(std::string_view role, std::string_view value) override;
  bool SetDeployedRoleHash(std::string_view role, std::string_view value) override;
  bool SetIdentity(const CloudIdentityReference& ref) override;

  // Not part of CloudAccountOrOrg: code that holds just the interface can read this name through
  // GetRoleCloudResourceName() but needs the concrete type to set it by name.
  bool SetCloudResourceName(std::string_view role, std::string_view value);
  // Null when the role has no entry. Fetch the pointer again after a role setter, since appending
  // an entry may move the vector's storage.
  CloudAccessConfigRole* GetRole(std::string_view role) { return FindRole(spec.roles, role); }
  const CloudIdentityReference& GetIdentity() const { return spec.identity_cred; }
  // Identifies the config object itself. GetIdentity() above it refers to a different object, the
  // credentials the config uses.
  NamespacedName GetNamespacedName() const { return {metadata.namespace_, metadata.name}; }
  CloudAccessConfigReference GetReference() const { return {metadata.namespace_, metadata.name}; }
  const core::Status& GetStatus() const { return status.common.status; }
};
// Defined after the kind, once CloudAccessConfig is a complete type.
struct CloudAccessConfigList : core::KindList<CloudAccessConfigList, CloudAccessConfig> {};
// Must be matched by TQ_INSTANTIATE_KIND in the source file. A new kind needs both lines, or its
// template code is left undefined at link time.
TQ_EXTERN_KIND(CloudAccessConfig);

// The cloudResourceName of the account's first entry for `role`; empty for
// no account or no entry.
std::string GetRoleCloudResourceName(const CloudAccountOrOrg* account, std::string_view role);

// ---- Cloud identities --------------------------------------------------------

// A Kubernetes secret by name and namespace.
struct SecretReference {
  // Name comes first here, the reverse of the references above, so a positional initializer copied
  // from one of those would swap the two parts.
  std::string name;
  std::string namespace_;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &SecretReference::name),
                   json::Opt("namespace", &SecretReference::namespace_)};
  bool operator==(const SecretReference&) const = default;
};

struct CloudIdentitySpec {
  std::string name;
  std::string cloud;
  // The switch for implicit credentials. The ID below is separate data and does not turn it on.
  bool implicit_identity = false;
  std::string implicit_identity_id;
  // Key data sent once; the platform never returns it.
  std::map<std::string, std::string> credentials_input_data;
  // Declared with Req although the value is optional, whereas the input data above it uses Opt.
  // Test for a value before reading the reference.
  std::optional<SecretReference> secret_ref;
  kube::Time credentials_updated;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &CloudIdentitySpec::name),
                   json::Req("cloud", &CloudIdentitySpec::cloud),
                   json::Req("implicitIdentity", &CloudIdentitySpec::implicit_identity),
                   json::Req("implicitIdentityID", &CloudIdentitySpec::implicit_identity_id),
                   json::Opt("credentialsInputData", &CloudIdentitySpec::credentials_input_data),
                   json::Req("secretRef", &CloudIdentitySpec::secret_ref),
                   json::Opt("credentialsUpdated", &CloudIdentitySpec::credentials_updated)};

  // Looks at the flag alone: an ID with the flag left false still means explicit credentials.
  bool UseImplicitIdentity() const { return implicit_identity; }
};

struct CloudIdentityStatus {
  core::CommonStatus common;
  // Three states: unset, false and true. Testing the optional in a condition asks whether a result
  // exists, not whether it is positive; read the value for that.
  std::optional<bool> verified;  // absent until verified
  std::string identity;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&CloudIdentityStatus::common),
                   json::Opt("verified", &CloudIdentityStatus::verified),
                   json::Opt("identity", &CloudIdentityStatus::identity)};
};

struct CloudIdentityList;
struct CloudIdentity : core::Kind<CloudIdentity, CloudIdentityList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "CloudIdentity", "cloudidentities",
                                        core::kNamespaced};
  CloudIdentitySpec spec;
  CloudIdentityStatus status;
  static constexpr auto kJsonFields = core::KindFields<CloudIdentity>(
      json::Req("spec", &CloudIdentity::spec), json::Req("status", &CloudIdentity::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // The form that SetIdentity() takes, so a config can be pointed at this identity directly.
  CloudIdentityReference GetReference() const { return {metadata.namespace_, metadata.name}; }
  NamespacedName GetNamespacedName() const { return {metadata.namespace_, metadata.name}; }
  const core::Status& GetStatus() const { return status.common.status; }
};
struct CloudIdentityList : core::KindList<CloudIdentityList, CloudIdentity> {};
TQ_EXTERN_KIND(CloudIdentity);

// ---- Workload identities -----------------------------------------------------

struct WorkloadIdentityRole : std::string {
  using std::string::string;
  // Has to be spelled out, since declaring the constructor below suppresses the implicit default
  // one.
  WorkloadIdentityRole() = default;
  // The inherited constructors do not cover conversion from std::string itself. It is left
  // implicit so that a plain string can be assigned to a role field; such a value is unchecked
  // until Valid() is called.
  WorkloadIdentityRole(std::string s) : std::string(std::move(s)) {}  // NOLINT

  // Copies out the base string, dropping the role type.
  std::string String() const { return *this; }
  // One of the known roles, compared without regard to case.
  Result<void> Valid() const;
};

// These names are listed once more inside WorkloadIdentityRole::Valid(). A role added here alone
// would be rejected as unknown.
inline constexpr std::string_view kRoleExternalDNS = "ExternalDNS";
inline constexpr std::string_view kRoleClusterAutoscaler = "ClusterAutoscaler";
inline constexpr std::string_view kRoleCertManager = "CertManager";
// A role of its own that passes Valid(), unlike an empty string, which matches none of the names
// and yields an error.
inline constexpr std::string_view kRoleNone = "None";
inline constexpr std::string_view kRoleTerraformExecutor = "TerraformExecutor";

using WorkloadIdentityType = std::string;

struct ClusterServiceAccount {
  std::string namespace_;
  std::string name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("namespace", &ClusterServiceAccount::namespace_),
                   json::Req("name", &ClusterServiceAccount::name)};
};

struct AWSWorkloadIdentityParameters {
  // Independent of the custom policy below; the type allows either, both or neither.
  std::vector<std::string> iam_policies;
  // Raw JSON bytes, so the policy's content cannot be inspected without parsing it first.
  json::RawJson custom_iam_policy;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("iamPolicies", &AWSWorkloadIdentityParameters::iam_policies),
                   json::Opt("customIAMPolicy", &AWSWorkloadIdentityParameters::custom_iam_policy)};
};

// No fields: written as {} when present.
struct GCPWorkloadIdentityParameters {
  // Written by hand because there is no field list to drive the generic encoder. The reader takes
  // an object or null, and in strict mode refuses an object with any key.
  void WriteJson(json::Encoder& e) const { e.out += "{}"; }
  Result<void> ReadJson(json::Decoder& d);
};

struct AzureWorkloadIdentityParameters {
  std::string pod_selector;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("podSelector", &AzureWorkloadIdentityParameters::pod_selector)};
};

// The type string and the three optionals are not tied together, so nothing here stops two
// providers from being filled at once. Check the optional that is about to be read.
struct WorkloadIdentityProviderDetails {
  WorkloadIdentityType type;
  std::optional<AWSWorkloadIdentityParameters> aws;
  // Its presence is the whole information: engaged, it is written as {}, although the record
  // inside has nothing to store.
  std::optional<GCPWorkloadIdentityParameters> gcp;
  std::optional<AzureWorkloadIdentityParameters> azure;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &WorkloadIdentityProviderDetails::type),
                   json::Opt("aws", &WorkloadIdentityProviderDetails::aws),
                   json::Opt("gcp", &WorkloadIdentityProviderDetails::gcp),
                   json::Opt("azure", &WorkloadIdentityProviderDetails::azure)};
};

// Describes an identity for a workload: the cloud config it relies on, the cluster it belongs to
// and the role it should have.
struct WorkloadIdentitySpec {
  std::string cloud;
  CloudAccessConfigReference cloud_access_config_ref;
  // A full Ownership with group, version and kind, where the config reference above needs just a
  // namespace and a name because its kind is fixed.
  core::Ownership cluster;
  std::optional<ClusterServiceAccount> cluster_service_account;
  std::optional<WorkloadIdentityProviderDetails> provider_details;
  // Starts out empty, and an empty role fails Valid(), so a spec that is to be validated must name
  // one, if only "None".
  WorkloadIdentityRole role;
  bool identity_only = false;
  std::map<std::string, std::string> role_parameters;
  // Empty means that no name was chosen. Read it through CloudResourceName(), which supplies the
  // fallback; using the field directly would miss it.
  std::string cloud_resource_name;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("cloud", &WorkloadIdentitySpec::cloud),
      json::Req("cloudAccessConfigRef", &WorkloadIdentitySpec::cloud_access_config_ref),
      json::Req("cluster", &WorkloadIdentitySpec::cluster),
      json::Opt("clusterServiceAccount", &WorkloadIdentitySpec::cluster_service_account),
      json::Opt("providerDetails", &WorkloadIdentitySpec::provider_details),
      json::Req("role", &WorkloadIdentitySpec::role),
      json::Opt("identityOnly", &WorkloadIdentitySpec::identity_only),
      json::Opt("roleParameters", &WorkloadIdentitySpec::role_parameters),
      json::Opt("cloudResourceName", &WorkloadIdentitySpec::cloud_resource_name)};
};

struct WorkloadIdentityStatus {
  core::CommonStatus common;
  // May be empty, and IsReady() does not look at it, so a reader should not take readiness as
  // proof that it is filled.
  std::string identity;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&WorkloadIdentityStatus::common),
                   json::Opt("identity", &WorkloadIdentityStatus::identity)};
};

inline constexpr std::string_view kConditionReady = "Ready";

struct WorkloadIdentityList;
// Unlike CloudAccessConfig, it does not implement CloudAccountOrOrg, so the role set-up interface
// cannot be used on it.
struct WorkloadIdentity : core::Kind<WorkloadIdentity, WorkloadIdentityList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "WorkloadIdentity", "workloadidentities",
                                        core::kNamespaced};
  WorkloadIdentitySpec spec;
  WorkloadIdentityStatus status;
  static constexpr auto kJsonFields = core::KindFields<WorkloadIdentity>(
      json::Req("spec", &WorkloadIdentity::spec), json::Req("status", &WorkloadIdentity::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // spec.cloudResourceName, else "<namespace>-<name>".
  std::string CloudResourceName() const;
  // Taken from the common status under the "Ready" condition, so whatever updates the status must
  // use that exact name.
  bool IsReady() const { return status.common.InCondition(kConditionReady); }
  NamespacedName GetNamespacedName() const { return {metadata.namespace_, metadata.name}; }
  const core::Status& GetStatus() const { return status.common.status; }
};
struct WorkloadIdentityList : core::KindList<WorkloadIdentityList, WorkloadIdentity> {};
TQ_EXTERN_KIND(WorkloadIdentity);

// ---- The group ---------------------------------------------------------------

std::vector<const core::KindInfo*> Kinds();
// The caller owns the result, which comes back as the base type; a cast is needed to reach spec
// and status.
std::unique_ptr<core::Object> New(std::string_view kind);
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::cloudaccess::v2beta1
