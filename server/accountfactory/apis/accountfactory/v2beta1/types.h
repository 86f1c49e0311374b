// The account-factory API group: cloud organisations in which the platform
// creates accounts for workspaces, and the requests for such accounts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
// The wire form of workspace key lists (ResourceAllocation) lives there for now.
#include "server/accountfactory/apis/accountfactory/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/codec.h"

namespace tq::apis::accountfactory::v2beta1 {

namespace core = tq::apis::core::v1alpha1;
namespace ca = tq::apis::cloudaccess::v2beta1;

// Unlike the lower-case cloud names, written "AWS", "GCP", "Azure".
using ProviderType = std::string;
// ProviderType is a plain string, so comparison with these constants is exact: "aws" does not
// equal "AWS".
inline constexpr std::string_view kProviderAWS = "AWS";
inline constexpr std::string_view kProviderGCP = "GCP";
inline constexpr std::string_view kProviderAzure = "Azure";

inline constexpr std::string_view kConditionIdentityValid = "IdentityValid";

// The member names and the camelCase names on the wire are tied together just by kJsonFields, so
// renaming a member leaves the JSON as it is, while changing the quoted name alters the format.
struct AWSSSOUser {
  std::string email;
  std::string first_name;
  std::string last_name;
  static constexpr auto kJsonFields = json::Fields{json::Req("email", &AWSSSOUser::email),
                                                   json::Req("firstName", &AWSSSOUser::first_name),
                                                   json::Req("lastName", &AWSSSOUser::last_name)};
};

// Settings for the AWS case of CloudOrgProviderDetails. The user roles are the one part marked
// optional.
struct AWSOrganizationParameters {
  AWSSSOUser sso_user;
  std::string ou_name;
  std::string region;
  // Being a std::map, it holds one value per key and is walked in key order, whatever the order in
  // the input.
  std::map<std::string, std::string> user_roles;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("ssoUser", &AWSOrganizationParameters::sso_user),
                   json::Req("ouName", &AWSOrganizationParameters::ou_name),
                   json::Req("region", &AWSOrganizationParameters::region),
                   json::Opt("userRoles", &AWSOrganizationParameters::user_roles)};
};

// Settings for the Azure case of CloudOrgProviderDetails. Agreement type, owner and billing
// account are required and the other five optional; those are plain strings, so an absent one
// reads as empty. Note the wire spelling "ID" in capitals.
struct AzureTenantParameters {
  // Held as free text: the type itself does not refuse other values.
  std::string agreement_type;  // "MCA" or "EA"
  std::string owner_object_id;
  std::string contributor_object_id;
  std::string management_group_id;
  std::string billing_account;
  std::string enrollment_account;
  std::string billing_profile;
  std::string invoice_section;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("agreementType", &AzureTenantParameters::agreement_type),
                   json::Req("ownerObjectID", &AzureTenantParameters::owner_object_id),
                   json::Opt("contributorObjectID", &AzureTenantParameters::contributor_object_id),
                   json::Opt("managementGroupID", &AzureTenantParameters::management_group_id),
                   json::Req("billingAccount", &AzureTenantParameters::billing_account),
                   json::Opt("enrollmentAccount", &AzureTenantParameters::enrollment_account),
                   json::Opt("billingProfile", &AzureTenantParameters::billing_profile),
                   json::Opt("invoiceSection", &AzureTenantParameters::invoice_section)};
};

// Settings for the GCP case of CloudOrgProviderDetails, with both parts required.
struct GCPOrganizationParameters {
  std::string parent_type;  // "organization", "folder" or "project"
  std::string billing_account;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("parentType", &GCPOrganizationParameters::parent_type),
                   json::Req("billingAccount", &GCPOrganizationParameters::billing_account)};
};

// Works like a tagged union, with `type` as the tag, but the tag and the blocks are independent
// members. Nothing in the struct stops `type` from being "AWS" while `aws` is empty, so test the
// block itself before dereferencing it.
struct CloudOrgProviderDetails {
  ProviderType type;
  std::optional<GCPOrganizationParameters> gcp;
  std::optional<AWSOrganizationParameters> aws;
  std::optional<AzureTenantParameters> azure;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &CloudOrgProviderDetails::type),
                   json::Opt("gcp", &CloudOrgProviderDetails::gcp),
                   json::Opt("aws", &CloudOrgProviderDetails::aws),
                   json::Opt("azure", &CloudOrgProviderDetails::azure)};
};

// NameAccount reads just the suffix and the prefix. The name, description and stages do not enter
// the account name, so picking the rule that fits a stage is left to the caller.
struct CloudAccountNamingRule {
  std::string name;
  std::string description;
  std::vector<std::string> stages;
  // Written without a hyphen, as NameAccount adds one: "prod" turns key "team" into "team-prod",
  // and "-prod" would give "team--prod". The same holds for the prefix.
  std::string suffix;
  std::string prefix;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &CloudAccountNamingRule::name),
                   json::Opt("description", &CloudAccountNamingRule::description),
                   json::Req("stages", &CloudAccountNamingRule::stages),
                   json::Opt("suffix", &CloudAccountNamingRule::suffix),
                   json::Opt("prefix", &CloudAccountNamingRule::prefix)};

  // prefix-key-suffix, each missing part left out with its hyphen.
  std::string NameAccount(const core::WorkspaceKey& key) const;
};

// The settings of a CloudOrg, which exposes many of them through the accessors it shares with
// cloud accounts.
struct CloudOrgSpec {
  std::string name;
  std::string cloud;
  std::string org_identifier;
  // This is what CloudOrg::Identifier() returns; the organisation's own identifier above comes
  // from OrgIdentifier(). Swapping the two compiles without complaint, since both are strings.
  std::string account_identifier;
  // Not a std::optional, so an unset identity is a default-constructed reference and has to be
  // recognised by its content.
  ca::CloudIdentityReference identity_cred;
  // SetAssumeProviderRole and SetDeployedRoleHash write single fields of entries here, addressed
  // by role name.
  std::vector<ca::CloudAccessConfigRole> roles;
  std::string default_region;
  std::optional<CloudOrgProviderDetails> provider_details;
  // Separate from the stages listed in each naming rule; the struct does not keep the two lists in
  // step.
  std::vector<std::string> stages;
  std::vector<CloudAccountNamingRule> naming_rules;
  // Required, unlike most lists above; AllocatedToWorkspace puts its question to this member.
  core::ResourceAllocation allocation;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &CloudOrgSpec::name),
                   json::Req("cloud", &CloudOrgSpec::cloud),
                   json::Req("orgIdentifier", &CloudOrgSpec::org_identifier),
                   json::Req("accountIdentifier", &CloudOrgSpec::account_identifier),
                   json::Opt("identityCred", &CloudOrgSpec::identity_cred),
                   json::Opt("roles", &CloudOrgSpec::roles),
                   json::Opt("defaultRegion", &CloudOrgSpec::default_region),
                   json::Opt("providerDetails", &CloudOrgSpec::provider_details),
                   json::Opt("stages", &CloudOrgSpec::stages),
                   json::Opt("namingRules", &CloudOrgSpec::naming_rules),
                   json::Req("allocation", &CloudOrgSpec::allocation)};
};

// The common status is inlined: its fields sit directly in the JSON status object, not under a key
// "common".
struct CloudOrgStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&CloudOrgStatus::common)};
};

// Platform-wide, although written with the namespace of workspace "admin".
struct CloudOrgList;
// Has two roles: a stored API object through core::Kind, and a source of cloud access through
// ca::CloudAccountOrOrg, so that code written against the latter can serve organisations as well.
// The list type is declared ahead because the object and its list name each other.
struct CloudOrg : core::Kind<CloudOrg, CloudOrgList>, ca::CloudAccountOrOrg {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "CloudOrg", "cloudorgs",
                                        core::kGlobalScope};
  CloudOrgSpec spec;
  CloudOrgStatus status;
  static constexpr auto kJsonFields = core::KindFields<CloudOrg>(
      json::Req("spec", &CloudOrg::spec), json::Req("status", &CloudOrg::status));
  // Points into this object, so it must not be used after the object is gone, and writes through
  // it change `status` directly.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // Leads from the cloud access interface back to the API object, for callers that hold just a
  // CloudAccountOrOrg and need, say, its metadata.
  core::Object& AsObject() override { return *this; }
  const core::Object& AsObject() const override { return *this; }
  std::string Cloud() const override { return spec.cloud; }
  std::string DefaultRegion() const override { return spec.default_region; }
  std::string Identifier() const override { return spec.account_identifier; }
  std::string OrgIdentifier() const override { return spec.org_identifier; }
  // An organisation serves the stages of spec.stages, not one.
  std::string Stage() const override { return {}; }
  // Gives direct access to the vector in the spec. Adding an entry may move the others, which
  // leaves earlier pointers and references to roles dangling.
  std::vector<ca::CloudAccessConfigRole>& GetRoles() override { return spec.roles; }
  const std::vector<ca::CloudAccessConfigRole>& GetRoles() const override { return spec.roles; }
  bool SetAssumeProviderRole(std::string_view role, std::string_view value) override;
  bool SetDeployedRoleHash(std::string_view role, std::string_view value) override;
  bool SetIdentity(const ca::CloudIdentityReference& ref) override;

  // Use the pointer before the roles change again: the setters above may add an entry and so move
  // the vector's storage.
  ca::CloudAccessConfigRole* GetRole(std::string_view role) {
    return ca::FindRole(spec.roles, role);
  }
  const ca::CloudIdentityReference& GetIdentity() const { return spec.identity_cred; }
  const core::Status& GetStatus() const { return status.common.status; }
  // The check involves the organisation's own namespace as well as the workspace key, so the
  // metadata must be filled in before asking.
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const;
};
struct CloudOrgList : core::KindList<CloudOrgList, CloudOrg> {};
TQ_EXTERN_KIND(CloudOrg);

// A request for one account. The organisation is given as a plain string, so nothing at this level
// ensures that it exists or that its cloud matches `cloud`; the account name may be left out.
struct ManagedCloudAccountSpec {
  std::string name;
  std::string cloud;
  std::string stage;
  std::string cloud_org;
  std::vector<std::string> features;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &ManagedCloudAccountSpec::name),
                   json::Req("cloud", &ManagedCloudAccountSpec::cloud),
                   json::Req("stage", &ManagedCloudAccountSpec::stage),
                   json::Req("cloudOrg", &ManagedCloudAccountSpec::cloud_org),
                   json::Opt("features", &ManagedCloudAccountSpec::features)};
};

struct AWSAccountStatus {
  std::string service_catalog_provisioning_id;
  static constexpr auto kJsonFields = json::Fields{json::Opt(
      "serviceCatalogProvisioningID", &AWSAccountStatus::service_catalog_provisioning_id)};
};

// AWS is the one provider with a block of its own here; for others `type` stands alone.
struct ProviderStatus {
  ProviderType type;
  std::optional<AWSAccountStatus> aws_account;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &ProviderStatus::type),
                   json::Opt("awsAccount", &ProviderStatus::aws_account)};
};

// What is recorded about the created account. The identifier is a plain string, so "not known"
// shows as empty text, whereas the access reference and provider details can be truly absent.
struct ManagedCloudAccountStatus {
  core::CommonStatus common;
  std::optional<ca::CloudAccessConfigReference> cloud_access_config_ref;
  std::string identifier;
  std::optional<ProviderStatus> provider_status;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&ManagedCloudAccountStatus::common),
      json::Opt("cloudAccessConfigRef", &ManagedCloudAccountStatus::cloud_access_config_ref),
      json::Opt("identifier", &ManagedCloudAccountStatus::identifier),
      json::Opt("providerStatus", &ManagedCloudAccountStatus::provider_status)};
};

struct ManagedCloudAccountList;
// Namespaced, unlike CloudOrg, and not a ca::CloudAccountOrOrg, so it cannot be passed where that
// interface is expected. Access to the account is recorded through cloud_access_config_ref in the
// status.
struct ManagedCloudAccount : core::Kind<ManagedCloudAccount, ManagedCloudAccountList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "ManagedCloudAccount",
                                        "managedcloudaccounts", core::kNamespaced};
  ManagedCloudAccountSpec spec;
  ManagedCloudAccountStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<ManagedCloudAccount>(json::Req("spec", &ManagedCloudAccount::spec),
                                            json::Req("status", &ManagedCloudAccount::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct ManagedCloudAccountList : core::KindList<ManagedCloudAccountList, ManagedCloudAccount> {};
TQ_EXTERN_KIND(ManagedCloudAccount);

std::vector<const core::KindInfo*> Kinds();
// The concrete type is chosen at run time from `kind`, and the caller owns the result through a
// base-class pointer. NewList does the same for lists.
std::unique_ptr<core::Object> New(std::string_view kind);
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::accountfactory::v2beta1
