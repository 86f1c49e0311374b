// The records of the API server's fixed, non-object endpoints.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/common/vocabulary.h"

namespace tq::apiserver::types {

// A served group version, written with capitalised keys.
struct APIGroupVersion {
  std::string group;
  std::string version;
  // The quoted keys are the wire format, so members can be renamed freely but a changed key breaks
  // the exchange with the other side.
  static constexpr auto kJsonFields = json::Fields{json::Req("Group", &APIGroupVersion::group),
                                                   json::Req("Version", &APIGroupVersion::version)};
  bool operator==(const APIGroupVersion&) const = default;
};

// Release and revision travel as plain text, and equality is by exact text: "v2.3.2" and "2.3.2"
// are different versions here.
struct Version {
  std::string release;
  std::string sha;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("release", &Version::release), json::Req("sha", &Version::sha)};
  bool operator==(const Version&) const = default;
};

// What the server tells about itself. The group versions, the feature maps and lists and the trust
// provider are declared optional, while version, instance identifier and namespace are required.
struct ServerInfo {
  std::vector<APIGroupVersion> api_groups;
  // Values are strings, not booleans. IsFeatureEnabled compares them with "true", so "True", "1"
  // and an empty value all read as off.
  std::map<std::string, std::string> features;
  std::vector<common::CloudAccessFeatureMetaData> cloud_access_features;
  Version version;
  std::string instance_identifier;
  // The underscore is there because namespace is a C++ keyword; the key on the wire is plain
  // "namespace".
  std::string namespace_;
  std::string cluster_trust_provider;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("apiGroups", &ServerInfo::api_groups),
                   json::Opt("features", &ServerInfo::features),
                   json::Opt("cloudAccessFeatures", &ServerInfo::cloud_access_features),
                   json::Req("version", &ServerInfo::version),
                   json::Req("instanceIdentifier", &ServerInfo::instance_identifier),
                   json::Req("namespace", &ServerInfo::namespace_),
                   json::Opt("clusterTrustProvider", &ServerInfo::cluster_trust_provider)};
  // Compares member by member, and vectors by position, so the same API groups in another order
  // make two records unequal.
  bool operator==(const ServerInfo&) const = default;

  // True only for the value exactly "true".
  bool IsFeatureEnabled(std::string_view feature) const;
};

// The identity the server sees behind a request. All its fields are declared optional, so a reader
// must be ready for empty strings and lists.
struct WhoAmI {
  std::string auth_method;
  std::string username;
  std::vector<std::string> workspaces;
  std::vector<std::string> tessary_groups;
  // Maps one key to a list of groups, unlike tessary_groups, which is a single flat list. Looking
  // up a missing key with operator[] would insert an empty list, so use find on a record that must
  // not change.
  std::map<std::string, std::vector<std::string>> workspace_groups;
  std::string subject_kind;  // one of the subject kinds ("User", ...)
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("authMethod", &WhoAmI::auth_method),
                   json::Opt("username", &WhoAmI::username),
                   json::Opt("workspaces", &WhoAmI::workspaces),
                   json::Opt("tessaryGroups", &WhoAmI::tessary_groups),
                   json::Opt("workspaceGroups", &WhoAmI::workspace_groups),
                   json::Opt("subjectKind", &WhoAmI::subject_kind)};
  bool operator==(const WhoAmI&) const = default;
};

// The keys are hyphenated here, unlike the camelCase of most records in this header, and have to
// stay so to match the wire. Writing this record out writes the client secret and the tokens with
// it.
struct OIDCResponse {
  std::string authorization_url;
  std::string client_id;
  std::string client_secret;
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  std::string token_endpoint_url;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("authorization-url", &OIDCResponse::authorization_url),
                   json::Opt("client-id", &OIDCResponse::client_id),
                   json::Opt("client-secret", &OIDCResponse::client_secret),
                   json::Opt("access-token", &OIDCResponse::access_token),
                   json::Opt("refresh-token", &OIDCResponse::refresh_token),
                   json::Opt("id-token", &OIDCResponse::id_token),
                   json::Opt("token-endpoint-url", &OIDCResponse::token_endpoint_url)};
  bool operator==(const OIDCResponse&) const = default;
};

// Only "refresh-token" has a hyphen among these keys. The record carries both tokens in plain text
// wherever it is serialised.
struct IssuedToken {
  std::string refresh_token;
  std::string token;
  // 64 bits hold times past January 2038, where a signed 32-bit count of seconds would overflow.
  int64_t expires = 0;  // seconds since the Unix epoch
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("refresh-token", &IssuedToken::refresh_token),
      json::Opt("token", &IssuedToken::token), json::Opt("expires", &IssuedToken::expires)};
  bool operator==(const IssuedToken&) const = default;
};

// One of the two is set; the other is written as null.
struct LoginResponse {
  // An optional tells an absent answer from one whose fields are all empty. Check which of the two
  // is set before reading it; dereferencing an empty optional is undefined.
  std::optional<OIDCResponse> oidc_response;
  std::optional<IssuedToken> issued_token;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("OIDCResponse", &LoginResponse::oidc_response),
                   json::Req("IssuedToken", &LoginResponse::issued_token)};
  bool operator==(const LoginResponse&) const = default;
};

// The password is a plain member, so it goes wherever the record is serialised and takes part in
// equality.
struct LocalUser {
  std::string username;
  std::string password;
  static constexpr auto kJsonFields = json::Fields{json::Opt("username", &LocalUser::username),
                                                   json::Opt("password", &LocalUser::password)};
  bool operator==(const LocalUser&) const = default;
};

// Names a resource by kind, name and workspace, the same three parts as DependentReference but
// without its system flag.
struct OwnedResource {
  std::string name;
  std::string kind;
  apis::core::v1alpha1::WorkspaceKey workspace;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &OwnedResource::name), json::Req("kind", &OwnedResource::kind),
                   json::Req("workspace", &OwnedResource::workspace)};
  bool operator==(const OwnedResource&) const = default;
};

// The email is the single setting and is declared required.
struct TLSConfig {
  std::string email;
  static constexpr auto kJsonFields = json::Fields{json::Req("email", &TLSConfig::email)};
  bool operator==(const TLSConfig&) const = default;
};

// Only the environment and the component list are required. Images and tags can be given for the
// whole request, by one key, or by two nested keys.
struct ApplicationDeploymentRequest {
  std::string app_env;
  std::vector<std::string> components;
  std::string image_tag;
  std::map<std::string, std::string> images;
  // The key is "componentImageTags", not the member's name; search for both when tracing this
  // value.
  std::map<std::string, std::string> image_tags;
  // Two levels deep: the outer key picks the component, the inner key the container within it, and
  // the value is the image. The tags below are nested in the same way.
  std::map<std::string, std::map<std::string, std::string>> component_container_images;
  std::map<std::string, std::map<std::string, std::string>> component_container_tags;
  // Both flags start as false, so a caller has to ask for either one explicitly.
  bool force = false;
  bool remove = false;
  using R = ApplicationDeploymentRequest;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("appEnv", &R::app_env),
                   json::Req("components", &R::components),
                   json::Opt("imageTag", &R::image_tag),
                   json::Opt("images", &R::images),
                   json::Opt("componentImageTags", &R::image_tags),
                   json::Opt("componentContainerImages", &R::component_container_images),
                   json::Opt("componentContainerTags", &R::component_container_tags),
                   json::Opt("force", &R::force),
                   json::Opt("remove", &R::remove)};
  bool operator==(const ApplicationDeploymentRequest&) const = default;
};

// Describes one cloud provider. Every field is declared required, so empty lists still belong to
// the record, whereas the feature list in ServerInfo is optional.
struct CloudAccessProviderMeta {
  std::string name;
  std::vector<common::CloudCredentialField> credential_fields;
  // The three role lists share one type, as do the two feature lists below, so swapping two of
  // them in kJsonFields would still compile. Check the key against the member when editing.
  std::vector<common::CloudAccessRoleInfo> account_roles;
  std::vector<common::CloudAccessRoleInfo> org_roles;
  std::vector<common::CloudAccessRoleInfo> org_extra_roles;
  std::vector<common::CloudAccessFeatureMetaData> shared_features;
  std::vector<common::CloudAccessFeatureMetaData> org_features;
  common::CloudAccessProviderData provider_info;
  using R = CloudAccessProviderMeta;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &R::name),
                   json::Req("credentialFields", &R::credential_fields),
                   json::Req("accountRoles", &R::account_roles),
                   json::Req("orgRoles", &R::org_roles),
                   json::Req("orgExtraRoles", &R::org_extra_roles),
                   json::Req("sharedFeatures", &R::shared_features),
                   json::Req("orgFeatures", &R::org_features),
                   json::Req("providerInfo", &R::provider_info)};
  bool operator==(const CloudAccessProviderMeta&) const = default;
};

// One named part of an estimate. The costs are whole numbers, so a fractional amount must be
// rounded or scaled before it is stored, in the same unit for all three.
struct CostEstimateElement {
  std::string name;
  int64_t min_cost = 0;
  int64_t typical_cost = 0;
  int64_t max_cost = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &CostEstimateElement::name),
                   json::Req("minCost", &CostEstimateElement::min_cost),
                   json::Req("typicalCost", &CostEstimateElement::typical_cost),
                   json::Req("maxCost", &CostEstimateElement::max_cost)};
  bool operator==(const CostEstimateElement&) const = default;
};

// The three totals are stored rather than summed from cost_elements, so changing an element leaves
// them as they were. Whoever fills the record sets both.
struct CostEstimate {
  int64_t min_cost = 0;
  int64_t typical_cost = 0;
  int64_t max_cost = 0;
  std::vector<CostEstimateElement> cost_elements;
  // Takes part in equality, so two estimates with equal costs but different preparation times are
  // not equal.
  kube::Time prepared_at;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("minCost", &CostEstimate::min_cost),
                   json::Req("typicalCost", &CostEstimate::typical_cost),
                   json::Req("maxCost", &CostEstimate::max_cost),
                   json::Opt("costElements", &CostEstimate::cost_elements),
                   json::Req("preparedAt", &CostEstimate::prepared_at)};
  bool operator==(const CostEstimate&) const = default;
};

// The two flags are independent: the type itself does not tie being the default to being
// supported.
struct KubernetesVersion {
  std::string version;
  bool supported = false;
  // default is a C++ keyword, hence the underscore; the wire key is "default".
  bool default_ = false;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("version", &KubernetesVersion::version),
                   json::Opt("supported", &KubernetesVersion::supported),
                   json::Opt("default", &KubernetesVersion::default_)};
  bool operator==(const KubernetesVersion&) const = default;
};

}  // namespace tq::apiserver::types
