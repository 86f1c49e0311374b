/*
 * Converts the Graph records to and from JSON by tables instead of a hand-written function for
 * each record. A Codec lists a record's keys with a reader and a writer for each, and CodecOf
 * builds that table on first use and then shares it. The to_json and from_json hooks near the end
 * pass their record to the table's Write or Read. Nested records and lists come back through the
 * same hooks, since a field's value is converted by the JSON library. A new field therefore needs
 * a member in the struct and an entry in the table here.
 */
#include "pkg/utils/cloud/azure/sdk-forks/graphrbac/models.h"

#include <functional>
#include <stdexcept>
#include <string_view>

#include "lib/base/encoding.h"

namespace tq::utils::cloud::azure::graphrbac {
namespace {

// One record's JSON form: its keys in field order, whether it writes them,
// the objectType it always writes, and whether unknown keys are kept.
template <class T>
struct Codec {
  // The two functions hide the member's type, so strings, flags and lists can share one vector.
  // read is not called for a null value, and write returns no value when the key is to be left
  // out.
  struct Field {
    std::string_view key;
    // False makes the key read only: Read still fills the member, but Write passes over it.
    bool written = true;
    std::function<void(T&, const Json&)> read;
    std::function<std::optional<Json>(const T&)> write;
  };
  // The order does not show in the output, because the JSON object sorts its keys.
  std::vector<Field> fields;
  // A view, as is Field::key, so the text must outlive the codec. The tables pass string literals,
  // which do.
  std::string_view object_type;  // empty: none
  // A pointer to member rather than to a map, so one shared table serves all records of the type.
  Extra T::*extra = nullptr;     // null: unknown keys dropped

  // Writes in three steps, where a later one replaces a key set by an earlier one: the fields,
  // then the object type, then the kept keys. An ADGroup with DisplayName "ops" and a kept
  // "objectType" of "Custom" first gets "Group" and ends with "Custom".
  void Write(Json& j, const T& v) const {
    // Starting from an object makes a record with nothing set come out as {} and not as null.
    j = Json::object();
    for (const Field& f : fields) {
      if (!f.written) continue;
      // An unset member leaves its key out altogether; null is not written for it.
      if (auto x = f.write(v)) j[std::string(f.key)] = std::move(*x);
    }
    if (!object_type.empty()) j["objectType"] = object_type;
    if (extra) {
      for (const auto& [k, x] : v.*extra) j[k] = x;
    }
  }
  // Fills v from j, replacing whatever it held. A null gives a blank record, while another value
  // that is not an object throws. If a field's reader throws midway, v keeps the fields read up to
  // then, so a caller must not use it after a failure.
  void Read(const Json& j, T& v) const {
    v = T{};
    if (j.is_null()) return;
    // This is a standard exception and not one of the JSON library's, so a handler for that
    // library's errors alone would not catch it.
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    for (const auto& [k, x] : j.items()) {
      // A null counts as an absent key. This holds for unknown keys too, so a null one is not kept
      // and will not be sent back.
      if (x.is_null()) continue;
      const Field* own = nullptr;
      for (const Field& f : fields) {
        // Keys are compared exactly, including case. The loop does not stop at a match, so of two
        // fields with the same key the later one would be used.
        if (f.key == k) own = &f;
      }
      if (own) {
        // Read-only keys are matched here as well. If they were missing from the table, objectId
        // would land among the kept keys and be written back.
        own->read(v, x);
      } else if (extra) {
        (v.*extra)[k] = x;
      }
    }
  }
};

// Makes the field for one optional member. Callers name only T, and V follows from the member
// pointer: F<AR>("isEnabled", &AR::IsEnabled) reads and writes a bool.
template <class T, class V>
typename Codec<T>::Field F(std::string_view key, std::optional<V> T::*m, bool written = true) {
  typename Codec<T>::Field f;
  f.key = key;
  f.written = written;
  // get throws when the value has the wrong type, for example the number 5 for a string. For a
  // nested record it calls that record's from_json.
  f.read = [m](T& t, const Json& j) { t.*m = j.get<V>(); };
  f.write = [m](const T& t) -> std::optional<Json> {
    // Only an unset member is left out. A member set to false, an empty string or an empty list is
    // written as such.
    if (!(t.*m)) return std::nullopt;
    // Parentheses and not braces: with braces the JSON library may take the value as a one-element
    // array.
    return Json(*(t.*m));
  };
  return f;
}

// The keys every directory-object kind reads but never writes.
template <class T>
void AddDirectoryKeys(Codec<T>& c) {
  using Text = std::optional<std::string> T::*;
  // The member is inherited from DirectoryObjectFields, so its pointer has the base's type. The
  // cast to Text turns it into a pointer to a member of T, which F needs to match its parameter.
  c.fields.push_back(F<T, std::string>("objectId", Text(&T::ObjectID), false));
  c.fields.push_back(F<T, std::string>("deletionTimestamp", Text(&T::DeletionTimestamp), false));
  c.fields.push_back(F<T, std::string>("objectType", Text(&T::ObjectType), false));
}

// Leaves extra null, so a key outside the list is lost between a read and a write.
template <class T>
Codec<T> Plain(std::vector<typename Codec<T>::Field> fields) {
  Codec<T> c;
  c.fields = std::move(fields);
  return c;
}

// For records with an AdditionalProperties map: a key outside the list goes there and is written
// again.
template <class T>
Codec<T> Kept(std::vector<typename Codec<T>::Field> fields) {
  Codec<T> c;
  c.fields = std::move(fields);
  c.extra = &T::AdditionalProperties;
  return c;
}

// Kept with two additions: the fixed objectType, and the shared read-only keys. With "Group", a
// blank ADGroup writes {"objectType":"Group"}.
template <class T>
Codec<T> Kind(std::string_view object_type, std::vector<typename Codec<T>::Field> fields) {
  Codec<T> c = Kept<T>(std::move(fields));
  c.object_type = object_type;
  AddDirectoryKeys(c);
  return c;
}

// There is no general definition, so a record type works only once it has its own table below.
template <class T>
const Codec<T>& CodecOf();

// The table is a local static: it is built on the first call, once even if several threads call
// together, and is only read from then on.
#define TQ_CODEC(T, ...)                   \
  template <>                              \
  const Codec<T>& CodecOf<T>() {           \
    static const Codec<T> c = __VA_ARGS__; \
    return c;                              \
  }

using AR = AppRole;
// Keys must be spelled exactly as the service spells them. A misspelt one raises no error: in a
// Plain record the service's value is dropped, and in a Kept one it ends up in
// AdditionalProperties while the member stays unset.
TQ_CODEC(AppRole,
         Plain<AR>({F<AR>("id", &AR::ID), F<AR>("allowedMemberTypes", &AR::AllowedMemberTypes),
                    F<AR>("description", &AR::Description), F<AR>("displayName", &AR::DisplayName),
                    F<AR>("isEnabled", &AR::IsEnabled), F<AR>("value", &AR::Value)}))
using ARA = AppRoleAssignment;
TQ_CODEC(AppRoleAssignment,
         Plain<ARA>({F<ARA>("id", &ARA::ID), F<ARA>("principalId", &ARA::PrincipalID),
                     F<ARA>("principalDisplayName", &ARA::PrincipalDisplayName),
                     F<ARA>("principalType", &ARA::PrincipalType),
                     F<ARA>("resourceDisplayName", &ARA::ResourceDisplayName),
                     F<ARA>("resourceId", &ARA::ResourceID)}))
using ARAL = AppRoleAssignmentsListResult;
// The elements of the list are read by AppRoleAssignment's own table, through its hook.
TQ_CODEC(AppRoleAssignmentsListResult, Plain<ARAL>({F<ARAL>("value", &ARAL::Value)}))
using SPA = ServicePrincipalAddRoleAssignmentParameters;
TQ_CODEC(ServicePrincipalAddRoleAssignmentParameters,
         Plain<SPA>({F<SPA>("id", &SPA::ID), F<SPA>("principalId", &SPA::PrincipalID),
                     F<SPA>("resourceId", &SPA::ResourceID)}))
using IU = InformationalURL;
TQ_CODEC(InformationalURL,
         Plain<IU>({F<IU>("termsOfService", &IU::TermsOfService),
                    F<IU>("marketing", &IU::Marketing), F<IU>("privacy", &IU::Privacy),
                    F<IU>("support", &IU::Support)}))
using OP = OAuth2Permission;
TQ_CODEC(OAuth2Permission,
         Plain<OP>({F<OP>("adminConsentDescription", &OP::AdminConsentDescription),
                    F<OP>("adminConsentDisplayName", &OP::AdminConsentDisplayName),
                    F<OP>("id", &OP::ID), F<OP>("isEnabled", &OP::IsEnabled),
                    F<OP>("type", &OP::Type),
                    F<OP>("userConsentDescription", &OP::UserConsentDescription),
                    F<OP>("userConsentDisplayName", &OP::UserConsentDisplayName),
                    F<OP>("value", &OP::Value)}))
using OC = OptionalClaim;
// Here additionalProperties is an ordinary key whose value is free-form JSON. The record is Plain,
// so other unknown keys are still dropped.
TQ_CODEC(OptionalClaim, Plain<OC>({F<OC>("name", &OC::Name), F<OC>("source", &OC::Source),
                                   F<OC>("essential", &OC::Essential),
                                   F<OC>("additionalProperties", &OC::AdditionalProperties)}))
using OCS = OptionalClaims;
TQ_CODEC(OptionalClaims,
         Plain<OCS>({F<OCS>("idToken", &OCS::IDToken), F<OCS>("accessToken", &OCS::AccessToken),
                     F<OCS>("samlToken", &OCS::SamlToken)}))
using PAP = PreAuthorizedApplicationPermission;
TQ_CODEC(PreAuthorizedApplicationPermission,
         Plain<PAP>({F<PAP>("directAccessGrant", &PAP::DirectAccessGrant),
                     F<PAP>("accessGrants", &PAP::AccessGrants)}))
using PAE = PreAuthorizedApplicationExtension;
TQ_CODEC(PreAuthorizedApplicationExtension, Plain<PAE>({F<PAE>("conditions", &PAE::Conditions)}))
using PAA = PreAuthorizedApplication;
TQ_CODEC(PreAuthorizedApplication,
         Plain<PAA>({F<PAA>("appId", &PAA::AppID), F<PAA>("permissions", &PAA::Permissions),
                     F<PAA>("extensions", &PAA::Extensions)}))
using KC = KeyCredential;
// customKeyIdentifier passes through as the text it is, unlike the one of a password below.
TQ_CODEC(KeyCredential,
         Kept<KC>({F<KC>("startDate", &KC::StartDate), F<KC>("endDate", &KC::EndDate),
                   F<KC>("value", &KC::Value), F<KC>("keyId", &KC::KeyID),
                   F<KC>("usage", &KC::Usage), F<KC>("type", &KC::Type),
                   F<KC>("customKeyIdentifier", &KC::CustomKeyIdentifier)}))

// customKeyIdentifier of a password is bytes, sent as standard base64.
Codec<PasswordCredential> PasswordCodec() {
  using PC = PasswordCredential;
  // The text fields use the common helper. The identifier is added by hand afterwards, because F
  // would pass its bytes on without encoding.
  Codec<PC> c = Kept<PC>({F<PC>("startDate", &PC::StartDate), F<PC>("endDate", &PC::EndDate),
                          F<PC>("keyId", &PC::KeyID), F<PC>("value", &PC::Value)});
  typename Codec<PC>::Field k;
  k.key = "customKeyIdentifier";
  k.read = [](PC& p, const Json& j) {
    auto bytes = encoding::Base64Decode(j.get<std::string>());
    if (!bytes) {
      // The exception ends the whole read, including that of an application or service principal
      // that holds this password.
      throw std::invalid_argument("customKeyIdentifier is not valid base64");
    }
    p.CustomKeyIdentifier = std::move(*bytes);
  };
  k.write = [](const PC& p) -> std::optional<Json> {
    if (!p.CustomKeyIdentifier) return std::nullopt;
    // Raw bytes need not be valid UTF-8, which the JSON library requires when it dumps a string.
    // The bytes 01 ff are written as "Af8=".
    return Json(encoding::Base64Encode(*p.CustomKeyIdentifier));
  };
  c.fields.push_back(std::move(k));
  return c;
}
TQ_CODEC(PasswordCredential, PasswordCodec())
using RA = ResourceAccess;
TQ_CODEC(ResourceAccess, Kept<RA>({F<RA>("id", &RA::ID), F<RA>("type", &RA::Type)}))
using RRA = RequiredResourceAccess;
// Both levels keep unknown keys, so one inside a resourceAccess entry survives a read and a write
// too.
TQ_CODEC(RequiredResourceAccess, Kept<RRA>({F<RRA>("resourceAccess", &RRA::ResourceAccess),
                                            F<RRA>("resourceAppId", &RRA::ResourceAppID)}))
using SIN = SignInName;
TQ_CODEC(SignInName, Kept<SIN>({F<SIN>("type", &SIN::Type), F<SIN>("value", &SIN::Value)}))
using GAM = GroupAddMemberParameters;
TQ_CODEC(GroupAddMemberParameters, Kept<GAM>({F<GAM>("url", &GAM::URL)}))
TQ_CODEC(DirectoryObject, Kind<DirectoryObject>("DirectoryObject", {}))
using G = ADGroup;
TQ_CODEC(ADGroup,
         Kind<G>("Group",
                 {F<G>("displayName", &G::DisplayName), F<G>("mailEnabled", &G::MailEnabled),
                  F<G>("mailNickname", &G::MailNickname),
                  F<G>("securityEnabled", &G::SecurityEnabled), F<G>("mail", &G::Mail)}))
using A = Application;
// oauth2Permissions is written for an application, while the service principal's table has it as
// read only. Entries of Plain types such as appRoles lose their unknown keys even though the
// application keeps its own.
TQ_CODEC(Application,
         Kind<A>("Application", {F<A>("appId", &A::AppID),
                                 F<A>("allowGuestsSignIn", &A::AllowGuestsSignIn),
                                 F<A>("allowPassthroughUsers", &A::AllowPassthroughUsers),
                                 F<A>("appLogoUrl", &A::AppLogoURL),
                                 F<A>("appRoles", &A::AppRoles),
                                 F<A>("appPermissions", &A::AppPermissions),
                                 F<A>("availableToOtherTenants", &A::AvailableToOtherTenants),
                                 F<A>("displayName", &A::DisplayName),
                                 F<A>("errorUrl", &A::ErrorURL),
                                 F<A>("groupMembershipClaims", &A::GroupMembershipClaims),
                                 F<A>("homepage", &A::Homepage),
                                 F<A>("identifierUris", &A::IdentifierUris),
                                 F<A>("informationalUrls", &A::InformationalUrls),
                                 F<A>("isDeviceOnlyAuthSupported", &A::IsDeviceOnlyAuthSupported),
                                 F<A>("keyCredentials", &A::KeyCredentials),
                                 F<A>("knownClientApplications", &A::KnownClientApplications),
                                 F<A>("logoutUrl", &A::LogoutURL),
                                 F<A>("oauth2AllowImplicitFlow", &A::Oauth2AllowImplicitFlow),
                                 F<A>("oauth2AllowUrlPathMatching", &A::Oauth2AllowURLPathMatching),
                                 F<A>("oauth2Permissions", &A::Oauth2Permissions),
                                 F<A>("oauth2RequirePostResponse", &A::Oauth2RequirePostResponse),
                                 F<A>("orgRestrictions", &A::OrgRestrictions),
                                 F<A>("optionalClaims", &A::OptionalClaims),
                                 F<A>("passwordCredentials", &A::PasswordCredentials),
                                 F<A>("preAuthorizedApplications", &A::PreAuthorizedApplications),
                                 F<A>("publicClient", &A::PublicClient),
                                 F<A>("publisherDomain", &A::PublisherDomain),
                                 F<A>("replyUrls", &A::ReplyUrls),
                                 F<A>("requiredResourceAccess", &A::RequiredResourceAccess),
                                 F<A>("samlMetadataUrl", &A::SamlMetadataURL),
                                 F<A>("signInAudience", &A::SignInAudience),
                                 F<A>("wwwHomepage", &A::WwwHomepage)}))
using SP = ServicePrincipal;
// The three fields marked false are read but not sent back. A key without an entry, such as
// signInAudience, is kept in AdditionalProperties and written again.
TQ_CODEC(ServicePrincipal,
         Kind<SP>("ServicePrincipal",
                  {F<SP>("accountEnabled", &SP::AccountEnabled),
                   F<SP>("alternativeNames", &SP::AlternativeNames),
                   F<SP>("appDisplayName", &SP::AppDisplayName, false),
                   F<SP>("appId", &SP::AppID),
                   F<SP>("appOwnerTenantId", &SP::AppOwnerTenantID, false),
                   F<SP>("appRoleAssignmentRequired", &SP::AppRoleAssignmentRequired),
                   F<SP>("appRoles", &SP::AppRoles),
                   F<SP>("displayName", &SP::DisplayName),
                   F<SP>("errorUrl", &SP::ErrorURL),
                   F<SP>("homepage", &SP::Homepage),
                   F<SP>("keyCredentials", &SP::KeyCredentials),
                   F<SP>("logoutUrl", &SP::LogoutURL),
                   F<SP>("oauth2Permissions", &SP::Oauth2Permissions, false),
                   F<SP>("passwordCredentials", &SP::PasswordCredentials),
                   F<SP>("preferredTokenSigningKeyThumbprint",
                         &SP::PreferredTokenSigningKeyThumbprint),
                   F<SP>("publisherName", &SP::PublisherName),
                   F<SP>("replyUrls", &SP::ReplyUrls),
                   F<SP>("samlMetadataUrl", &SP::SamlMetadataURL),
                   F<SP>("servicePrincipalNames", &SP::ServicePrincipalNames),
                   F<SP>("servicePrincipalType", &SP::ServicePrincipalType),
                   F<SP>("tags", &SP::Tags)}))
using U = User;
TQ_CODEC(User,
         Kind<U>("User",
                 {F<U>("immutableId", &U::ImmutableID), F<U>("usageLocation", &U::UsageLocation),
                  F<U>("givenName", &U::GivenName), F<U>("surname", &U::Surname),
                  F<U>("userType", &U::UserType), F<U>("accountEnabled", &U::AccountEnabled),
                  F<U>("displayName", &U::DisplayName),
                  F<U>("userPrincipalName", &U::UserPrincipalName),
                  F<U>("mailNickname", &U::MailNickname), F<U>("mail", &U::Mail),
                  F<U>("signInNames", &U::SignInNames)}))
using SPL = ServicePrincipalListResult;
// "odata.nextLink" is one key with a dot in its name, not a path into a nested object. Other keys
// of the list answer are dropped.
TQ_CODEC(ServicePrincipalListResult,
         Plain<SPL>({F<SPL>("value", &SPL::Value), F<SPL>("odata.nextLink", &SPL::OdataNextLink)}))
#undef TQ_CODEC

}  // namespace

// The hooks stand outside the unnamed namespace, next to the record types, because the JSON
// library finds them by the namespace of their argument and the header declares them there.
#define TQ_GRAPH_JSON(T)                                          \
  void to_json(Json& j, const T& v) { CodecOf<T>().Write(j, v); } \
  void from_json(const Json& j, T& v) { CodecOf<T>().Read(j, v); }
// These lines must match the list in the header: a hook declared there but not defined here fails
// at link time once it is used.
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

std::optional<ADGroup> BasicDirectoryObject::AsADGroup() const { return std::nullopt; }
// The base answers with no value throughout, and each kind overrides just the method for itself. A
// service principal asked for AsADGroup therefore ends in the base's answer.
std::optional<Application> BasicDirectoryObject::AsApplication() const { return std::nullopt; }
std::optional<DirectoryObject> BasicDirectoryObject::AsDirectoryObject() const {
  return std::nullopt;
}
std::optional<ServicePrincipal> BasicDirectoryObject::AsServicePrincipal() const {
  return std::nullopt;
}
std::optional<User> BasicDirectoryObject::AsUser() const { return std::nullopt; }
// The result is a full copy, kept keys included, so changes to it do not reach this object. The
// same goes for the four below.
std::optional<DirectoryObject> DirectoryObject::AsDirectoryObject() const { return *this; }
std::optional<ADGroup> ADGroup::AsADGroup() const { return *this; }
std::optional<Application> Application::AsApplication() const { return *this; }
std::optional<ServicePrincipal> ServicePrincipal::AsServicePrincipal() const { return *this; }
std::optional<User> User::AsUser() const { return *this; }

}  // namespace tq::utils::cloud::azure::graphrbac
