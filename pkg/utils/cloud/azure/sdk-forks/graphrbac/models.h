// The JSON form of the AD Graph 1.6 records the platform reads and writes.
// Directory records keep every key they do not know in
// AdditionalProperties and send it back; the five directory-object kinds
// always write their own objectType. Objects are written with sorted keys.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tq::utils::cloud::azure::graphrbac {

using Json = nlohmann::json;
using Extra = std::map<std::string, Json>;

// Plain records: unknown keys are dropped on reading.
struct AppRole {
  // Throughout these records an unset member means that the key was absent or null when read, and
  // it is left out when written. A member set to an empty string or false is written, so clearing
  // a value and not mentioning it are different things.
  std::optional<std::string> ID;
  // Unset leaves the key out, while an empty list is sent as [].
  std::optional<std::vector<std::string>> AllowedMemberTypes;
  std::optional<std::string> Description;
  std::optional<std::string> DisplayName;
  std::optional<bool> IsEnabled;
  std::optional<std::string> Value;
};

// One entry of what ListAppRoleAssignments returns. The same id, principal and resource keys make
// up the body that creates an assignment.
struct AppRoleAssignment {
  std::optional<std::string> ID;
  std::optional<std::string> PrincipalID;
  std::optional<std::string> PrincipalDisplayName;
  std::optional<std::string> PrincipalType;
  std::optional<std::string> ResourceDisplayName;
  std::optional<std::string> ResourceID;
};

// Value is unset when the answer had no such key, so check it before use. Other keys of the answer
// are not available to the caller.
struct AppRoleAssignmentsListResult {
  std::optional<std::vector<AppRoleAssignment>> Value;
};

// The body of AddAppRoleAssignment, for example
// {"id":"role","principalId":"o1","resourceId":"dir"}. An unset member is simply missing from it.
struct ServicePrincipalAddRoleAssignmentParameters {
  std::optional<std::string> ID;
  std::optional<std::string> PrincipalID;
  std::optional<std::string> ResourceID;
};

struct InformationalURL {
  std::optional<std::string> TermsOfService;
  std::optional<std::string> Marketing;
  std::optional<std::string> Privacy;
  std::optional<std::string> Support;
};

// Used by both Application, which writes its permissions, and ServicePrincipal, which only reads
// them.
struct OAuth2Permission {
  std::optional<std::string> AdminConsentDescription;
  std::optional<std::string> AdminConsentDisplayName;
  std::optional<std::string> ID;
  std::optional<bool> IsEnabled;
  std::optional<std::string> Type;
  std::optional<std::string> UserConsentDescription;
  std::optional<std::string> UserConsentDisplayName;
  std::optional<std::string> Value;
};

struct OptionalClaim {
  std::optional<std::string> Name;
  std::optional<std::string> Source;
  std::optional<bool> Essential;
  // This is not the map of unknown keys that other records have under the same name. It holds
  // whatever JSON value stands under that one key, be it a list, an object or a plain value.
  std::optional<Json> AdditionalProperties;  // key "additionalProperties"
};

// The three lists share one element type and are independent: a list that is unset is left out
// while the others are written.
struct OptionalClaims {
  std::optional<std::vector<OptionalClaim>> IDToken;
  std::optional<std::vector<OptionalClaim>> AccessToken;
  std::optional<std::vector<OptionalClaim>> SamlToken;
};

// This struct and the next are held by value in PreAuthorizedApplication, so they stay defined
// before it.
struct PreAuthorizedApplicationPermission {
  std::optional<bool> DirectAccessGrant;
  std::optional<std::vector<std::string>> AccessGrants;
};

struct PreAuthorizedApplicationExtension {
  std::optional<std::vector<std::string>> Conditions;
};

struct PreAuthorizedApplication {
  std::optional<std::string> AppID;
  std::optional<std::vector<PreAuthorizedApplicationPermission>> Permissions;
  std::optional<std::vector<PreAuthorizedApplicationExtension>> Extensions;
};

// Records with their own code: unknown keys kept.
struct KeyCredential {
  // Dates are carried as text. They are neither parsed nor checked here, so a malformed one goes
  // out as it is.
  std::optional<std::string> StartDate;  // RFC 3339
  std::optional<std::string> EndDate;
  std::optional<std::string> Value;
  std::optional<std::string> KeyID;
  std::optional<std::string> Usage;
  std::optional<std::string> Type;
  // Passed on as the text given, without encoding, unlike the member of the same name in
  // PasswordCredential.
  std::optional<std::string> CustomKeyIdentifier;
  // Filled on reading with the keys that have no member. On writing it is applied after the
  // members, so an entry named "keyId" would replace KeyID.
  Extra AdditionalProperties;
};

struct PasswordCredential {
  std::optional<std::string> StartDate;  // RFC 3339
  std::optional<std::string> EndDate;
  std::optional<std::string> KeyID;
  std::optional<std::string> Value;
  // Set the raw bytes and not their base64 form, or they are encoded twice. Reading text that is
  // not valid base64 throws.
  std::optional<std::string> CustomKeyIdentifier;  // bytes; base64 on the wire
  Extra AdditionalProperties;
};

// An entry of RequiredResourceAccess. It keeps its own unknown keys, separately from those of the
// record around it.
struct ResourceAccess {
  std::optional<std::string> ID;
  std::optional<std::string> Type;
  Extra AdditionalProperties;
};

struct RequiredResourceAccess {
  // The namespace is spelled out because the member has the same name as its type and hides it
  // inside the struct.
  std::optional<std::vector<graphrbac::ResourceAccess>> ResourceAccess;
  std::optional<std::string> ResourceAppID;
  Extra AdditionalProperties;
};

struct SignInName {
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  Extra AdditionalProperties;
};

struct GroupAddMemberParameters {
  // AddMember refuses a record without it before a request is sent. It holds the full address of
  // the directory object to add, not just its id.
  std::optional<std::string> URL;
  Extra AdditionalProperties;
};

// The interface below only names these types in return values, for which a declaration is enough.
// The functions are defined in the source file, where the types are complete.
struct ADGroup;
struct Application;
struct DirectoryObject;
struct ServicePrincipal;
struct User;

// What every directory-object kind answers: itself as its own kind, no
// value for the others.
class BasicDirectoryObject {
 public:
  // Virtual, so that deleting a kind through a pointer to this base also destroys its own members.
  virtual ~BasicDirectoryObject() = default;
  // These methods return copies, so asking a large record for its kind copies all of it.
  virtual std::optional<ADGroup> AsADGroup() const;
  virtual std::optional<Application> AsApplication() const;
  virtual std::optional<DirectoryObject> AsDirectoryObject() const;
  virtual std::optional<ServicePrincipal> AsServicePrincipal() const;
  virtual std::optional<User> AsUser() const;
  // A reference to this very object and not a copy: it must not outlive the object, and the
  // methods called through it still answer for the actual kind.
  const BasicDirectoryObject& AsBasicDirectoryObject() const { return *this; }
};

// The data shared by the directory-object kinds, apart from the interface, which has no data.
// ObjectID, DeletionTimestamp and ObjectType are read but not written from these members.
struct DirectoryObjectFields {
  // Besides unknown keys, this can override what is written: an "objectType" entry set by the
  // caller replaces the kind's own. Reading does not put one here, since that key has its own
  // member.
  Extra AdditionalProperties;
  std::optional<std::string> ObjectID;
  std::optional<std::string> DeletionTimestamp;  // RFC 3339
  std::optional<std::string> ObjectType;         // read; never what is written
};

// The kind with no fields of its own. A blank one writes {"objectType":"DirectoryObject"}, and
// keys of a more specific kind end up in AdditionalProperties.
struct DirectoryObject : BasicDirectoryObject, DirectoryObjectFields {
  std::optional<DirectoryObject> AsDirectoryObject() const override;
};

struct ADGroup : BasicDirectoryObject, DirectoryObjectFields {
  std::optional<std::string> DisplayName;
  std::optional<bool> MailEnabled;
  std::optional<std::string> MailNickname;
  std::optional<bool> SecurityEnabled;
  std::optional<std::string> Mail;
  std::optional<ADGroup> AsADGroup() const override;
};

// The record keeps its own unknown keys, but its nested records follow their own rule: credentials
// and required resource access keep theirs, while roles, permissions and optional claims drop
// them.
struct Application : BasicDirectoryObject, DirectoryObjectFields {
  std::optional<std::string> AppID;
  std::optional<bool> AllowGuestsSignIn;
  std::optional<bool> AllowPassthroughUsers;
  std::optional<std::string> AppLogoURL;
  std::optional<std::vector<AppRole>> AppRoles;
  std::optional<std::vector<std::string>> AppPermissions;
  std::optional<bool> AvailableToOtherTenants;
  std::optional<std::string> DisplayName;
  std::optional<std::string> ErrorURL;
  std::optional<std::string> GroupMembershipClaims;
  std::optional<std::string> Homepage;
  std::optional<std::vector<std::string>> IdentifierUris;
  std::optional<InformationalURL> InformationalUrls;
  std::optional<bool> IsDeviceOnlyAuthSupported;
  std::optional<std::vector<KeyCredential>> KeyCredentials;
  std::optional<std::vector<std::string>> KnownClientApplications;
  std::optional<std::string> LogoutURL;
  std::optional<bool> Oauth2AllowImplicitFlow;
  std::optional<bool> Oauth2AllowURLPathMatching;
  std::optional<std::vector<OAuth2Permission>> Oauth2Permissions;
  std::optional<bool> Oauth2RequirePostResponse;
  std::optional<std::vector<std::string>> OrgRestrictions;
  // Qualified because the member's name hides the type's, as with RequiredResourceAccess below.
  std::optional<graphrbac::OptionalClaims> OptionalClaims;
  std::optional<std::vector<PasswordCredential>> PasswordCredentials;
  std::optional<std::vector<PreAuthorizedApplication>> PreAuthorizedApplications;
  std::optional<bool> PublicClient;
  std::optional<std::string> PublisherDomain;
  std::optional<std::vector<std::string>> ReplyUrls;
  std::optional<std::vector<graphrbac::RequiredResourceAccess>> RequiredResourceAccess;
  std::optional<std::string> SamlMetadataURL;
  std::optional<std::string> SignInAudience;
  std::optional<std::string> WwwHomepage;
  std::optional<Application> AsApplication() const override;
};

// A record that was read can be written back: the members marked read only are then left out, and
// keys without a member return from AdditionalProperties.
struct ServicePrincipal : BasicDirectoryObject, DirectoryObjectFields {
  std::optional<bool> AccountEnabled;
  std::optional<std::vector<std::string>> AlternativeNames;
  std::optional<std::string> AppDisplayName;  // read only
  std::optional<std::string> AppID;
  std::optional<std::string> AppOwnerTenantID;  // read only
  std::optional<bool> AppRoleAssignmentRequired;
  std::optional<std::vector<AppRole>> AppRoles;
  std::optional<std::string> DisplayName;
  std::optional<std::string> ErrorURL;
  std::optional<std::string> Homepage;
  std::optional<std::vector<KeyCredential>> KeyCredentials;
  std::optional<std::string> LogoutURL;
  std::optional<std::vector<OAuth2Permission>> Oauth2Permissions;  // read only
  std::optional<std::vector<PasswordCredential>> PasswordCredentials;
  std::optional<std::string> PreferredTokenSigningKeyThumbprint;
  std::optional<std::string> PublisherName;
  std::optional<std::vector<std::string>> ReplyUrls;
  std::optional<std::string> SamlMetadataURL;
  std::optional<std::vector<std::string>> ServicePrincipalNames;
  std::optional<std::string> ServicePrincipalType;
  std::optional<std::vector<std::string>> Tags;
  std::optional<ServicePrincipal> AsServicePrincipal() const override;
};

struct User : BasicDirectoryObject, DirectoryObjectFields {
  std::optional<std::string> ImmutableID;
  std::optional<std::string> UsageLocation;
  std::optional<std::string> GivenName;
  std::optional<std::string> Surname;
  std::optional<std::string> UserType;
  std::optional<bool> AccountEnabled;
  std::optional<std::string> DisplayName;
  std::optional<std::string> UserPrincipalName;
  std::optional<std::string> MailNickname;
  std::optional<std::string> Mail;
  std::optional<std::vector<SignInName>> SignInNames;
  std::optional<User> AsUser() const override;
};

// One page of a listing. ServicePrincipalListResultPage holds the current one and asks for the
// next through its function.
struct ServicePrincipalListResult {
  std::optional<std::vector<ServicePrincipal>> Value;
  // Taken relative to the tenant's path when it is followed: with tenant "tenant-1", the link
  // "next2" is fetched from /tenant-1/next2. It is unset on the last page.
  std::optional<std::string> OdataNextLink;  // key "odata.nextLink"
  // Looks at the records only, not at the link. A page without records may still have a next link,
  // so empty does not by itself mean the end of the listing; List goes on in that case.
  bool IsEmpty() const { return !Value || Value->empty(); }
};

// JSON in and out (nlohmann's hooks; reading throws nlohmann's errors on
// values of the wrong type, which the client turns into its errors).
#define TQ_GRAPH_JSON(T)             \
  void to_json(Json& j, const T& v); \
  void from_json(const Json& j, T& v);
// A record needs a line here for the JSON library to convert it, also when it appears only inside
// a list or another record, and a matching line in the source file.
TQ_GRAPH_JSON(AppRole)
TQ_GRAPH_JSON(AppRoleAssignment)
TQ_GRAPH_JSON(AppRoleAssignmentsListResult)
TQ_GRAPH_JSON(ServicePrincipalAddRoleAssignmentParameters)
TQ_GRAPH_JSON(InformationalURL)
TQ_GRAPH_JSON(OAuth2Permission)
TQ_GRAPH_JSON(OptionalClaim)
TQ_GRAPH_JSON(OptionalClaims)
TQ_GRAPH_JSON(PreAuthorizedApplicationPermission)
TQ_GRAPH_JSON(PreAuthorizedApplicationExtension)
TQ_GRAPH_JSON(PreAuthorizedApplication)
TQ_GRAPH_JSON(KeyCredential)
TQ_GRAPH_JSON(PasswordCredential)
TQ_GRAPH_JSON(ResourceAccess)
TQ_GRAPH_JSON(RequiredResourceAccess)
TQ_GRAPH_JSON(SignInName)
TQ_GRAPH_JSON(GroupAddMemberParameters)
TQ_GRAPH_JSON(DirectoryObject)
TQ_GRAPH_JSON(ADGroup)
TQ_GRAPH_JSON(Application)
TQ_GRAPH_JSON(ServicePrincipal)
TQ_GRAPH_JSON(User)
TQ_GRAPH_JSON(ServicePrincipalListResult)
#undef TQ_GRAPH_JSON

}  // namespace tq::utils::cloud::azure::graphrbac
