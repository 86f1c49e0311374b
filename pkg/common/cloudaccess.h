// The cloud-access vocabulary: account types, the feature catalogue, role
// records, credential fields and cloud session options.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::common {

using CloudAccountType = std::string;
// Account types are plain strings matched exactly against the catalogue; another spelling makes a
// feature not applicable.
inline constexpr std::string_view kCloudAccountTypeOrganization = "organization";
inline constexpr std::string_view kCloudAccountTypeLinked = "linked";

// Declared ahead because the two types need each other: Meta returns the row by value, which a
// declaration may do with an incomplete type, while the row holds a complete CloudAccessFeature.
struct CloudAccessFeatureMetaData;

// A string with lookups added, so it compares and searches like text. Any text is accepted on
// construction; whether a feature is known shows when Meta finds a row.
struct CloudAccessFeature : std::string {
  using std::string::string;
  // Needed because the constructor below suppresses the implicit default one, and the
  // using-declaration does not inherit it.
  CloudAccessFeature() = default;
  // The base's copy and move constructors are not inherited, so this one lets a plain std::string
  // convert. It is left implicit for that reason.
  CloudAccessFeature(std::string s) : std::string(std::move(s)) {}  // NOLINT
  // The catalogue row of the feature; an empty row when unknown.
  CloudAccessFeatureMetaData Meta() const;
  // False for an unknown feature, since its empty row lists no account types.
  bool ApplicableToAccountType(std::string_view account_type) const;
};

// These names are the keys of the catalogue, and each has one row there. A new constant needs a
// row too, or Meta returns an empty one for it.
inline constexpr std::string_view kFeatureAccountAutomation = "AccountAutomation";
inline constexpr std::string_view kFeatureAccountAdministration = "AccountAdministration";
inline constexpr std::string_view kFeatureCostsAudit = "CostsAudit";
inline constexpr std::string_view kFeatureCostsEstimates = "CostsEstimates";
inline constexpr std::string_view kFeatureDNSZoneManagement = "DNSZoneManagement";
inline constexpr std::string_view kFeatureNetworkPeering = "NetworkPeering";
inline constexpr std::string_view kFeatureProvisioning = "Provisioning";
inline constexpr std::string_view kFeatureContainerRegistryManagement =
    "ContainerRegistryManagement";

// One catalogue row. A default-built row, with an empty feature name, is what Meta gives for an
// unknown feature, so callers can test for that.
struct CloudAccessFeatureMetaData {
  CloudAccessFeature feature;
  std::string title;
  std::string description;
  // A list in spite of its name: the cost audit row holds both account types, the others one.
  std::vector<CloudAccountType> account_type;
  // Ties the JSON keys to the members; a member added to the struct needs an entry here to take
  // part.
  static constexpr auto kJsonFields =
      json::Fields{json::Req("feature", &CloudAccessFeatureMetaData::feature),
                   json::Req("title", &CloudAccessFeatureMetaData::title),
                   json::Req("description", &CloudAccessFeatureMetaData::description),
                   json::Req("accountType", &CloudAccessFeatureMetaData::account_type)};
  // Compares member by member, so a member added later is included without further work.
  bool operator==(const CloudAccessFeatureMetaData&) const = default;
};

// The feature catalogue, in its fixed order.
const std::vector<CloudAccessFeatureMetaData>& CloudAccessFeatures();

// Built like CloudAccessFeature, but no catalogue stands behind it: the names below are formed
// from whatever text the role holds.
struct CloudAccessRole : std::string {
  using std::string::string;
  // Declared for the same reason as in CloudAccessFeature: the other constructor removes the
  // implicit one.
  CloudAccessRole() = default;
  CloudAccessRole(std::string s) : std::string(std::move(s)) {}  // NOLINT
  // "tq-<role>".
  std::string GetIAMName() const;
  // "tessary-<role in lower case>-<suffix>".
  std::string GetServiceAccountName(std::string_view suffix) const;
};

// Describes one role: the permissions it carries and the features that need it. PermissionsHash
// covers the permissions alone, so a new description or feature list leaves the hash as it was.
struct CloudAccessRoleInfo {
  std::string name;
  CloudAccessRole role;
  std::string description;
  // The ordered map matters: PermissionsHash reads it in key order, and an unordered container
  // could give equal permissions different hashes.
  std::map<std::string, std::string> permissions;
  bool provider_role_required = false;
  bool non_tessary_role = false;
  bool permissions_template = false;
  // May name several features; RequiredForFeature searches this list.
  std::vector<CloudAccessFeature> feature;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &CloudAccessRoleInfo::name),
                   json::Req("role", &CloudAccessRoleInfo::role),
                   json::Opt("description", &CloudAccessRoleInfo::description),
                   json::Req("permissions", &CloudAccessRoleInfo::permissions),
                   json::Req("providerRoleRequired", &CloudAccessRoleInfo::provider_role_required),
                   json::Opt("providerRoleName", &CloudAccessRoleInfo::non_tessary_role),
                   json::Opt("permissionsTemplate", &CloudAccessRoleInfo::permissions_template),
                   json::Req("feature", &CloudAccessRoleInfo::feature)};
  bool operator==(const CloudAccessRoleInfo&) const = default;

  // Matches the exact feature name; a role with an empty list is required for none.
  bool RequiredForFeature(std::string_view f) const;
  // MD5 (lower-case hex) of the permission names in byte order, each
  // followed by its value: equal permissions give equal hashes.
  std::string PermissionsHash() const;
};

// Describes one field of a cloud credential, such as its title and how it is to be treated. It has
// no member for the value itself.
struct CloudCredentialField {
  std::string name;
  std::string title;
  bool required = false;
  // Off by default like the other flags, so a secret field has to be marked explicitly.
  bool sensitive = false;
  bool multiline = false;
  std::string description;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &CloudCredentialField::name),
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
  static constexpr auto kJsonFields = json::Fields{
      json::Req("tessaryRoleOrgStackSet", &AWSProviderData::tessary_role_org_stack_set),
      json::Req("TessaryRoleOrgStackSetParams",
                &AWSProviderData::tessary_role_org_stack_set_params)};
  bool operator==(const AWSProviderData&) const = default;
};

// Groups data that belongs to one cloud, in an optional member for that cloud.
struct CloudAccessProviderData {
  // Absent means there is no AWS data, which differs from a present record with empty members.
  std::optional<AWSProviderData> aws_provider_data;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("awsProviderData", &CloudAccessProviderData::aws_provider_data)};
  bool operator==(const CloudAccessProviderData&) const = default;
};

// Starts with an empty region and workspace and no retry choice; the option functions then fill in
// what the caller asked for.
struct CloudAccessSessionOpts {
  std::string region;
  apis::core::v1alpha1::WorkspaceKey workspace;
  std::optional<bool> implicit_retries;  // absent: the session's default
};

// Sets fields of session options.
struct CloudAccessSessionOptionFunc {
  // May be empty, as in a default-built option.
  std::function<void(CloudAccessSessionOpts&)> fn;
  // The functions made below each write one field, so different options combine in any order. When
  // two set the same field, the one applied last wins: regions "a" then "b" leave "b".
  void ApplyToOptions(CloudAccessSessionOpts& opts) const {
    // Calling an empty std::function throws, so an option without one changes nothing.
    if (fn) fn(opts);
  }
};

CloudAccessSessionOptionFunc SessionWithRegion(std::string region);
CloudAccessSessionOptionFunc SessionWithWorkspace(apis::core::v1alpha1::WorkspaceKey workspace);
// Takes a plain bool, so it cannot restore the absent state; to keep the session's default, leave
// the option out.
CloudAccessSessionOptionFunc SessionWithImplicitRetries(bool retries);

// The source of cloud sessions; each cloud's session type travels in the
// std::any.
class CloudAccessSessionProvider {
 public:
  virtual ~CloudAccessSessionProvider() = default;
  // The caller must any_cast to the exact type stored. On a mismatch the value form throws and the
  // pointer form returns null, so the pointer form suits callers that are unsure of the type.
  virtual Result<std::any> GetProviderSession(
      const Context& ctx, std::string_view namespace_, std::string_view name,
      const CloudAccessRole& role, const std::vector<CloudAccessSessionOptionFunc>& opts) = 0;
  // Takes no role, in contrast to GetProviderSession; the other arguments and the result have the
  // same types.
  virtual Result<std::any> GetProviderSessionForCredential(
      const Context& ctx, std::string_view namespace_, std::string_view name,
      const std::vector<CloudAccessSessionOptionFunc>& opts) = 0;
};

}  // namespace tq::common
