// The IAM objects behind a cloud access config's roles, as the platform
// lays them out for a set of features (wire records, not kinds).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

namespace tq::apis::cloudaccess::v2beta1 {

// Asks for the IAM objects of one cloud account. The provider, stage and features are plain
// strings, so the type itself accepts any spelling, and a check has to happen where the request is
// used.
struct GetRolesIAMRequest {
  std::string name;
  core::WorkspaceKey workspace;
  std::string provider;
  // A std::map keeps one override per key and iterates in key order, whatever order they were
  // added in.
  std::map<std::string, std::string> role_name_overrides;
  std::string default_region;
  std::string identifier;
  std::string org_identifier;
  std::vector<std::string> features;
  std::string stage;
  // Has to stay below the data members: a static member's initializer can name only members
  // declared before it. The same holds for the other records here.
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &GetRolesIAMRequest::name),
                   json::Req("workspace", &GetRolesIAMRequest::workspace),
                   json::Req("provider", &GetRolesIAMRequest::provider),
                   json::Req("roleNameOverrides", &GetRolesIAMRequest::role_name_overrides),
                   json::Req("defaultRegion", &GetRolesIAMRequest::default_region),
                   json::Req("identifier", &GetRolesIAMRequest::identifier),
                   json::Req("orgIdentifier", &GetRolesIAMRequest::org_identifier),
                   json::Req("features", &GetRolesIAMRequest::features),
                   json::Req("stage", &GetRolesIAMRequest::stage)};
};

// ---- AWS ---------------------------------------------------------------------

struct AWSRole {
  // Held as JSON bytes rather than a string value. Since the setter does not parse, its caller
  // must supply well-formed JSON.
  json::RawJson assume_role_policy_document;
  std::string description;
  std::string path;
  std::string role_name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("assumeRolePolicyDocument", &AWSRole::assume_role_policy_document),
                   json::Req("description", &AWSRole::description),
                   json::Req("path", &AWSRole::path), json::Req("roleName", &AWSRole::role_name)};

  // Stores the text unparsed; empty text empties the document.
  Result<void> SetAssumePolicyDocument(std::string_view text);
};

// A policy with its own document. It has a name and a path but no ARN; ARNs appear in the
// attachment records.
struct AWSPolicy {
  std::string description;
  std::string path;
  std::string policy_name;
  json::RawJson policy_document;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("description", &AWSPolicy::description), json::Req("path", &AWSPolicy::path),
      json::Req("policyName", &AWSPolicy::policy_name),
      json::Req("policyDocument", &AWSPolicy::policy_document)};

  // Stores the text unparsed; empty text empties the document.
  Result<void> SetPolicyDocument(std::string_view text);
};

// Links a role, by name, to a policy, by ARN. Nothing ties role_name to the role stored beside it,
// so code that renames a role has to update its attachments as well.
struct AWSRolePolicyAttachments {
  std::string role_name;
  std::string policy_arn;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("roleName", &AWSRolePolicyAttachments::role_name),
                   json::Req("policyArn", &AWSRolePolicyAttachments::policy_arn)};
};

struct AWSRoleWithPolicies {
  // Separate from role.role_name, the name within AWS. The Azure and GCP records carry the same
  // tessaryRoleName key, so an entry can be matched to its role in the same way for each provider.
  std::string tessary_role_name;
  AWSRole role;
  // Independent of the attachments below: the two lists need not have equal length, and an index
  // in one says nothing about the other.
  std::vector<AWSPolicy> policies;
  std::vector<AWSRolePolicyAttachments> role_policy_attachments;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("tessaryRoleName", &AWSRoleWithPolicies::tessary_role_name),
      json::Req("role", &AWSRoleWithPolicies::role),
      json::Req("policies", &AWSRoleWithPolicies::policies),
      json::Req("rolePolicyAttachments", &AWSRoleWithPolicies::role_policy_attachments)};
};

// The AWS part of an answer: one account, with one entry in iam per role. The wire key is
// accountID with a capital D, which deriving it mechanically from account_id would get wrong.
struct AWSIAM {
  std::string account_id;
  std::vector<std::string> features;
  std::vector<AWSRoleWithPolicies> iam;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("accountID", &AWSIAM::account_id),
                   json::Req("features", &AWSIAM::features), json::Req("iam", &AWSIAM::iam)};
};

// ---- Azure -------------------------------------------------------------------

struct AzureManagedIdentity {
  std::string identity_name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("identityName", &AzureManagedIdentity::identity_name)};
};

// In Azure a service principal stands for an application within a tenant, hence the tenant is
// stored here with the display name.
struct AzureApplication {
  std::string tenant_id;
  std::string display_name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("tenantID", &AzureApplication::tenant_id),
                   json::Req("displayName", &AzureApplication::display_name)};
};

struct AzureServicePrincipal {
  std::string name;
  // Nested by value, so a service principal has no way to say that its application is absent; it
  // can only be empty.
  AzureApplication application;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &AzureServicePrincipal::name),
                   json::Req("application", &AzureServicePrincipal::application)};
};

struct AzureRoleDefinition {
  std::string role_name;
  std::string description;
  // JSON bytes, as with the AWS documents, so the structure of the permissions is not visible to
  // C++ code without parsing them.
  json::RawJson permissions;
  // The scopes at which Azure allows the role to be assigned; listing one here does not assign the
  // role.
  std::vector<std::string> assignable_scopes;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("roleName", &AzureRoleDefinition::role_name),
                   json::Req("description", &AzureRoleDefinition::description),
                   json::Req("permissions", &AzureRoleDefinition::permissions),
                   json::Req("assignableScopes", &AzureRoleDefinition::assignable_scopes)};

  // Stores the text unparsed; empty text empties the document.
  void SetPermissions(std::string_view text);
};

// Pairs one identity with the role definition meant for it. The type allows a managed identity, a
// service principal, both or neither, so test each optional before reading it; the role definition
// is present in any case.
struct AzureIdentityAndRoleDefinitions {
  std::string tessary_role_name;
  std::optional<AzureManagedIdentity> managed_identity;
  std::optional<AzureServicePrincipal> service_principal;
  AzureRoleDefinition role_definition;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("tessaryRoleName", &AzureIdentityAndRoleDefinitions::tessary_role_name),
      json::Opt("managedIdentity", &AzureIdentityAndRoleDefinitions::managed_identity),
      json::Opt("servicePrincipal", &AzureIdentityAndRoleDefinitions::service_principal),
      json::Req("roleDefinition", &AzureIdentityAndRoleDefinitions::role_definition)};
};

struct AzureIAM {
  std::string subscription_id;
  std::vector<std::string> features;
  std::vector<AzureIdentityAndRoleDefinitions> iam;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("subscriptionID", &AzureIAM::subscription_id),
                   json::Req("features", &AzureIAM::features), json::Req("iam", &AzureIAM::iam)};
};

// ---- GCP ---------------------------------------------------------------------

struct Binding {
  // One role granted to a list of members. GCP's policy format prefixes a member with its kind,
  // such as "serviceAccount:", and this record has no separate field for that prefix.
  std::string role;
  std::vector<std::string> members;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("role", &Binding::role), json::Req("members", &Binding::members)};
};

struct GCPServiceAccount {
  std::string display_name;
  std::string email;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("displayName", &GCPServiceAccount::display_name),
                   json::Req("email", &GCPServiceAccount::email)};
};

// `displayName` holds the e-mail of the account the bindings are set on.
struct GCPServiceAccountBinding {
  std::string display_name;
  // The wire key is the singular "binding" although it holds a list. Inside
  // GCPServiceAccountAndBindings the first role is therefore found at bindings.binding[0].role.
  std::vector<Binding> binding;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("displayName", &GCPServiceAccountBinding::display_name),
                   json::Req("binding", &GCPServiceAccountBinding::binding)};
};

// Bindings set on a project. They have the same shape as those on a service account or an
// organisation, and only the enclosing record tells which resource a grant applies to.
struct GCPProjectBindings {
  std::string project_id;
  std::vector<Binding> binding;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("projectID", &GCPProjectBindings::project_id),
                   json::Req("binding", &GCPProjectBindings::binding)};
};

struct GCPOrgBindings {
  std::string org_id;
  std::vector<Binding> binding;
  static constexpr auto kJsonFields = json::Fields{json::Req("orgID", &GCPOrgBindings::org_id),
                                                   json::Req("binding", &GCPOrgBindings::binding)};
};

// Collects what one role needs: the account, the grants on the account itself, and its grants on
// the project and the organisation. The parts are held by value, so an unused level shows up as a
// record with an empty id and no bindings, not as a missing one.
struct GCPServiceAccountAndBindings {
  std::string tessary_role_name;
  GCPServiceAccount service_account;
  GCPServiceAccountBinding bindings;
  GCPProjectBindings project_bindings;
  GCPOrgBindings org_bindings;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("tessaryRoleName", &GCPServiceAccountAndBindings::tessary_role_name),
                   json::Req("serviceAccount", &GCPServiceAccountAndBindings::service_account),
                   json::Req("bindings", &GCPServiceAccountAndBindings::bindings),
                   json::Req("projectBindings", &GCPServiceAccountAndBindings::project_bindings),
                   json::Req("orgBindings", &GCPServiceAccountAndBindings::org_bindings)};
};

struct GCPIAM {
  // Stored again in each entry's project_bindings, and nothing here keeps the two equal.
  std::string project_id;
  std::vector<std::string> features;
  std::vector<GCPServiceAccountAndBindings> iam;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("projectID", &GCPIAM::project_id),
                   json::Req("features", &GCPIAM::features), json::Req("iam", &GCPIAM::iam)};
};

// ---- The answer --------------------------------------------------------------

struct IAMRoles {
  std::string name;
  // Names the provider in text, while the payload sits in one of the optionals below. The type
  // does not tie them together, so check the optional itself before dereferencing it.
  std::string provider;
  // A list of its own, apart from the features inside the provider record; filling one does not
  // fill the other.
  std::vector<std::string> features;
  std::optional<GCPIAM> gcp;
  std::optional<AWSIAM> aws;
  std::optional<AzureIAM> azure;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("name", &IAMRoles::name),         json::Req("provider", &IAMRoles::provider),
      json::Req("features", &IAMRoles::features), json::Opt("gcp", &IAMRoles::gcp),
      json::Opt("aws", &IAMRoles::aws),           json::Opt("azure", &IAMRoles::azure)};
};

// Both members may be empty, yet their keys are declared with Req, unlike the provider records in
// IAMRoles, which use Opt. Readers must handle a missing value for either half.
struct CloudAccessConfigAndIAM {
  std::optional<CloudAccessConfig> cloud_access_config;
  std::optional<IAMRoles> iam;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cloudAccessConfig", &CloudAccessConfigAndIAM::cloud_access_config),
                   json::Req("iam", &CloudAccessConfigAndIAM::iam)};
};

}  // namespace tq::apis::cloudaccess::v2beta1
