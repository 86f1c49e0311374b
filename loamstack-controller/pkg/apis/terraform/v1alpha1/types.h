// The Loamstack controller's kinds: Terraform configurations, policies and
// providers. They are plain Kubernetes objects, not served by the platform:
// they have no REST path and the type registry does not count them as
// platform objects. They reuse the platform's object base for metadata,
// copies and JSON; their own status block is reached through
// GetLoamstackStatus (GetCommonStatus stays the platform's and gives none).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "lib/kube/selector.h"
#include "lib/kube/types.h"
#include "loamstack-controller/pkg/apis/core/v1alpha1/status.h"
#include "loamstack-controller/pkg/apis/terraform/v1alpha1/group.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/plans.h"

namespace tq::apis::terraform::v1alpha1 {

namespace core = tq::apis::core::v1alpha1;
namespace lcore = tq::loamstack::core::v1alpha1;

// Carries the decision on applying a configuration: "true" makes HasApproval hold, "false" makes
// NeedsApproval hold. The comparison is exact, so "True" does neither.
inline constexpr std::string_view kApplyAnnotation = "terraform.corvane.io/apply";

// ---- Configuration --------------------------------------------------------

struct ProviderReference {
  std::string name;
  // The underscore is there because namespace is a C++ keyword; the JSON name has none.
  std::string namespace_;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &ProviderReference::name),
                   json::Opt("namespace", &ProviderReference::namespace_)};
};

struct WriteConnectionSecret {
  std::string name;
  std::vector<std::string> keys;
  static constexpr auto kJsonFields = json::Fields{json::Req("name", &WriteConnectionSecret::name),
                                                   json::Opt("keys", &WriteConnectionSecret::keys)};

  // Says only that entries exist; KeysMap can still fail on their format.
  bool HasKeys() const { return !keys.empty(); }
  // KEY maps to itself, KEY:NEWNAME to NEWNAME; later keys win. None for
  // no keys; an error for a key with more than one ":".
  Result<std::optional<std::map<std::string, std::string>>> KeysMap() const;
};

struct ValueFromSource {
  bool optional = false;
  std::string key;
  std::string secret;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("optional", &ValueFromSource::optional), json::Req("key", &ValueFromSource::key),
      json::Req("secret", &ValueFromSource::secret)};
};

// The members use C++ names and kJsonFields ties each to its JSON name, as in the other records
// here. A new member must be added to that list as well, or the JSON code does not know of it.
struct ConfigurationSpec {
  std::optional<core::SecretReference> auth;
  bool enable_auto_approval = false;
  bool enable_drift_detection = false;
  // DefaultVariablesSelector::IsModulesMatch runs its patterns against this text.
  std::string module;
  // Optional in C++ although its JSON field is declared with Req, so code has to test it before
  // use.
  std::optional<ProviderReference> provider_ref;
  std::optional<WriteConnectionSecret> write_connection_secret_to_ref;
  // Kept as raw JSON text; GetVariables parses it, so malformed or non-object content shows up
  // there.
  std::optional<kube::RawExtension> variables;
  std::vector<ValueFromSource> value_from;
  std::string terraform_version;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("auth", &ConfigurationSpec::auth),
      json::Opt("enableAutoApproval", &ConfigurationSpec::enable_auto_approval),
      json::Opt("enableDriftDetection", &ConfigurationSpec::enable_drift_detection),
      json::Req("module", &ConfigurationSpec::module),
      json::Req("providerRef", &ConfigurationSpec::provider_ref),
      json::Opt("writeConnectionSecretToRef", &ConfigurationSpec::write_connection_secret_to_ref),
      json::Opt("variables", &ConfigurationSpec::variables),
      json::Opt("valueFrom", &ConfigurationSpec::value_from),
      json::Opt("terraformVersion", &ConfigurationSpec::terraform_version)};
};

// The amounts are strings, so no floating-point rounding happens here, but a caller that wants to
// add or compare them has to parse them first.
struct CostStatus {
  bool enabled = false;
  std::string hourly;
  std::string monthly;
  static constexpr auto kJsonFields = json::Fields{json::Opt("enabled", &CostStatus::enabled),
                                                   json::Opt("hourly", &CostStatus::hourly),
                                                   json::Opt("monthly", &CostStatus::monthly)};
};

using ResourceStatus = std::string;

struct ConfigurationStatus {
  lcore::CommonStatus common;
  std::optional<CostStatus> costs;
  // Plain text rather than kube::Time, so this type does not enforce a time format.
  std::string drift_timestamp;
  int64_t resources = 0;
  ResourceStatus resource_status;
  // Separate from the spec field of the same name: nothing in this type keeps the two equal.
  std::string terraform_version;
  // Inline puts the common fields at the same level as the others: conditions, lastReconcile and
  // lastSuccess stand beside costs, not under a "common" key. A new field here must therefore not
  // reuse one of those three names.
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ConfigurationStatus::common),
                   json::Opt("costs", &ConfigurationStatus::costs),
                   json::Opt("driftTimestamp", &ConfigurationStatus::drift_timestamp),
                   json::Opt("resources", &ConfigurationStatus::resources),
                   json::Opt("resourceStatus", &ConfigurationStatus::resource_status),
                   json::Opt("terraformVersion", &ConfigurationStatus::terraform_version)};
};

// The object's base names the list type and the list's base names the object type, so the list is
// declared first and defined once the object is complete. Policy and Provider follow the same
// order.
struct ConfigurationList;
struct Configuration : core::Kind<Configuration, ConfigurationList> {
  // The one namespaced kind of the three, so name alone does not identify a configuration; use
  // GetNamespacedName, which gives the namespace first.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Configuration", "", core::kNamespaced};
  ConfigurationSpec spec;
  ConfigurationStatus status;
  static constexpr auto kJsonFields = core::KindFields<Configuration>(
      json::Req("spec", &Configuration::spec), json::Req("status", &Configuration::status));

  // Points into this object: writes through it change status directly, and it is valid only as
  // long as the object lives.
  lcore::CommonStatus* GetLoamstackStatus() { return &status.common; }
  std::pair<std::string, std::string> GetNamespacedName() const {
    return {metadata.namespace_, metadata.name};
  }
  // Absent, zero bytes and exactly "{}" count as no variables.
  bool HasVariables() const;
  // Parses the raw text anew on each call and returns copies, so changing the map leaves the spec
  // as it was. No variables gives an empty map; malformed JSON or a value such as a list gives an
  // error.
  Result<std::map<std::string, json::Value>> GetVariables() const;
  bool HasApproval() const;
  bool NeedsApproval() const;
  // Built from the uid rather than the name, so configurations with equal names in two namespaces,
  // or one deleted and created again, get different secrets. With uid "42" this is "config-42";
  // while metadata.uid is still empty the result is the bare prefix, which is the same for all
  // objects.
  std::string GetTerraformConfigSecretName() const { return "config-" + metadata.uid; }
  // Follows the naming of Terraform's Kubernetes backend: "tfstate", the workspace, then the
  // suffix. Here the workspace is "default" and the suffix is the uid, so a changed prefix would
  // no longer name the secret that the backend writes.
  std::string GetTerraformStateSecretName() const { return "tfstate-default-" + metadata.uid; }
  std::string GetTerraformPolicySecretName() const { return "policy-" + metadata.uid; }
  std::string GetTerraformCostSecretName() const { return "costs-" + metadata.uid; }
};
struct ConfigurationList : core::KindList<ConfigurationList, Configuration> {};
// Pairs with TQ_INSTANTIATE_KIND in types.cpp; a new kind needs both lines, and a place in the
// KindSet of group.cpp.
TQ_EXTERN_KIND(Configuration);

// ---- Policy ---------------------------------------------------------------

struct Selector {
  // An absent selector and an empty one are different states, which the optional keeps apart: in
  // Kubernetes an empty label selector selects everything.
  std::optional<kube::LabelSelector> namespace_;
  std::optional<kube::LabelSelector> resource;
  static constexpr auto kJsonFields = json::Fields{json::Opt("namespace", &Selector::namespace_),
                                                   json::Opt("resource", &Selector::resource)};
};

struct ModuleConstraint {
  // Being unanchored, the pattern "vpc" also finds "my-vpc-old"; write "^vpc$" to accept just
  // "vpc". With an empty list Matches returns false for every source.
  std::vector<std::string> allowed;
  // Matches does not consult this, so a caller has to apply the selector itself.
  std::optional<Selector> selector;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("allowed", &ModuleConstraint::allowed),
                   json::Opt("selector", &ModuleConstraint::selector)};

  // Whether an allowed expression (RE2, unanchored) finds the source; a
  // broken expression is an error as soon as it is reached.
  Result<bool> Matches(std::string_view source) const;
};

struct ExternalCheck {
  std::string name;
  std::string url;
  std::optional<core::SecretReference> secret_ref;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &ExternalCheck::name), json::Opt("url", &ExternalCheck::url),
                   json::Opt("secretRef", &ExternalCheck::secret_ref)};
};

// Has nearly the shape of ExternalCheck but carries a configuration text instead of a name. A
// policy holds at most one source, though it may list several external checks.
struct ExternalSource {
  std::string configuration;
  std::string url;
  std::optional<core::SecretReference> secret_ref;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("configuration", &ExternalSource::configuration),
      json::Opt("url", &ExternalSource::url), json::Opt("secretRef", &ExternalSource::secret_ref)};
};

struct PolicyConstraint {
  std::vector<std::string> checks;
  std::vector<ExternalCheck> external;
  std::optional<Selector> selector;
  std::vector<std::string> skip_checks;
  std::optional<ExternalSource> source;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("checks", &PolicyConstraint::checks),
                   json::Opt("external", &PolicyConstraint::external),
                   json::Opt("selector", &PolicyConstraint::selector),
                   json::Opt("skipChecks", &PolicyConstraint::skip_checks),
                   json::Opt("source", &PolicyConstraint::source)};

  // Keeps the order of `external`, including empty and repeated names, so index i in the result
  // belongs to external[i].
  std::vector<std::string> ExternalCheckNames() const;
};

// Each part can be absent on its own, so test the one you need before reading it.
struct Constraints {
  std::optional<ModuleConstraint> modules;
  std::optional<PolicyConstraint> checkov;
  static constexpr auto kJsonFields = json::Fields{json::Opt("modules", &Constraints::modules),
                                                   json::Opt("checkov", &Constraints::checkov)};
};

// The namespace and module tests are separate, and nothing here combines them. Both answer false
// when their part is not set, so a caller that wants an unset part to mean "no restriction" has to
// check for that before asking.
struct DefaultVariablesSelector {
  std::optional<kube::LabelSelector> namespace_;
  std::vector<std::string> modules;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("namespace", &DefaultVariablesSelector::namespace_),
                   json::Opt("modules", &DefaultVariablesSelector::modules)};

  // Whether the namespace selector selects `labels`: an absent selector
  // selects nothing, an empty one everything.
  Result<bool> IsLabelsMatch(const std::map<std::string, std::string>& labels) const;
  // Uses the labels of the object passed in. To test the namespace selector, pass the namespace
  // object, not a configuration that lives in it.
  Result<bool> IsLabelsMatch(const core::Object& object) const {
    return IsLabelsMatch(object.GetLabels());
  }
  // Tries the patterns in order against spec.module, with the same search rules as
  // ModuleConstraint::Matches, including the error for a broken pattern.
  Result<bool> IsModulesMatch(const Configuration& configuration) const;
};

struct DefaultVariables {
  DefaultVariablesSelector selector;
  // Not optional, unlike the variables of a configuration, so an entry without variables can show
  // only as empty raw text.
  kube::RawExtension variables;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("selector", &DefaultVariables::selector),
                   json::Req("variables", &DefaultVariables::variables)};
};

struct PolicySpec {
  std::string summary;
  std::optional<Constraints> constraints;
  // A list, so several entries may select the same configuration; this type sets no rule for which
  // of them wins.
  std::vector<DefaultVariables> defaults;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("summary", &PolicySpec::summary),
                   json::Opt("constraints", &PolicySpec::constraints),
                   json::Opt("defaults", &PolicySpec::defaults)};
};

struct PolicyStatus {
  lcore::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&PolicyStatus::common)};
};

struct PolicyList;
// Cluster-wide: policies select the namespaces they apply to.
struct Policy : core::Kind<Policy, PolicyList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Policy", "", core::kGlobalScope};
  PolicySpec spec;
  PolicyStatus status;
  static constexpr auto kJsonFields = core::KindFields<Policy>(
      json::Req("spec", &Policy::spec), json::Req("status", &Policy::status));
  // Use this for conditions: GetCommonStatus on this object gives none.
  lcore::CommonStatus* GetLoamstackStatus() { return &status.common; }
};
struct PolicyList : core::KindList<PolicyList, Policy> {};
TQ_EXTERN_KIND(Policy);

// ---- Provider -------------------------------------------------------------

using ProviderType = std::string;
using SourceType = std::string;

struct ProviderSpec {
  // Raw JSON text, read through HasConfiguration and GetConfiguration, which treat "{}" like an
  // absent value.
  std::optional<kube::RawExtension> configuration;
  ProviderType provider;
  std::optional<core::SecretReference> secret_ref;
  std::optional<Selector> selector;
  // The optional keeps an account that was never given apart from one given as an empty string.
  std::optional<std::string> service_account;
  SourceType source;
  std::string summary;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("configuration", &ProviderSpec::configuration),
                   json::Req("provider", &ProviderSpec::provider),
                   json::Opt("secretRef", &ProviderSpec::secret_ref),
                   json::Opt("selector", &ProviderSpec::selector),
                   json::Opt("serviceAccount", &ProviderSpec::service_account),
                   json::Req("source", &ProviderSpec::source),
                   json::Opt("summary", &ProviderSpec::summary)};
};

struct ProviderStatus {
  lcore::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ProviderStatus::common)};
};

struct ProviderList;
struct Provider : core::Kind<Provider, ProviderList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Provider", "", core::kGlobalScope};
  ProviderSpec spec;
  ProviderStatus status;
  static constexpr auto kJsonFields = core::KindFields<Provider>(
      json::Req("spec", &Provider::spec), json::Req("status", &Provider::status));
  lcore::CommonStatus* GetLoamstackStatus() { return &status.common; }

  bool HasConfiguration() const;
  // Returns a copy of the raw text without parsing it, so a value here does not mean the JSON is
  // well formed.
  std::optional<std::string> GetConfiguration() const;
  // Providers are cluster-wide: the namespace is always empty.
  std::pair<std::string, std::string> GetNamespacedName() const { return {"", metadata.name}; }
};
struct ProviderList : core::KindList<ProviderList, Provider> {};
TQ_EXTERN_KIND(Provider);

// ---- Group ----------------------------------------------------------------

std::vector<const core::KindInfo*> Kinds();
// The caller owns the returned object. It comes as the base type, so reaching spec or status takes
// a cast to the concrete kind.
std::unique_ptr<core::Object> New(std::string_view kind);
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::terraform::v1alpha1
