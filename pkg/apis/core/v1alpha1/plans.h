// Records shared by plans, updates, values sources and capabilities.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/selector.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"

namespace tq::apis::core::v1alpha1 {

// A constraint attached to a path. The bounds are optional so that an absent min or max stays
// distinct from a bound of 0, and editable likewise separates unset from false. The trailing
// underscore of enum_ avoids the C++ keyword; the JSON name is plain "enum".
struct PlanPolicy {
  std::optional<bool> editable;
  std::vector<std::string> enum_;
  std::optional<int64_t> max;
  std::optional<int64_t> min;
  std::string path;
  std::string pattern;
  std::string summary;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("editable", &PlanPolicy::editable), json::Opt("enum", &PlanPolicy::enum_),
      json::Opt("max", &PlanPolicy::max),           json::Opt("min", &PlanPolicy::min),
      json::Opt("path", &PlanPolicy::path),         json::Opt("pattern", &PlanPolicy::pattern),
      json::Opt("summary", &PlanPolicy::summary)};
};
TQ_JSON_EXTERN(PlanPolicy);

// An absent allocation is distinct from one that is present but empty, so callers have to test the
// optional before reading it.
struct PlanSpec {
  std::optional<ResourceAllocation> allocation;
  std::map<std::string, std::string> labels;
  std::vector<PlanPolicy> policies;
  static constexpr auto kJsonFields = json::Fields{json::Opt("allocation", &PlanSpec::allocation),
                                                   json::Opt("labels", &PlanSpec::labels),
                                                   json::Opt("policies", &PlanSpec::policies)};
  // Returns a reference into this spec, so it must not outlive the spec, and changes to policies
  // may invalidate iterators taken from it.
  const std::vector<PlanPolicy>& GetPolicies() const { return policies; }
};
TQ_JSON_EXTERN(PlanSpec);

// Ownership is nested under "owner" rather than inlined, so a step reads as {"owner":{...}}.
struct UpdateStep {
  Ownership owner;
  static constexpr auto kJsonFields = json::Fields{json::Req("owner", &UpdateStep::owner)};
};
TQ_JSON_EXTERN(UpdateStep);

// Either step may be absent, and awaiting_approval starts false, so a default UpdateSpec names no
// steps and waits for nothing.
struct UpdateSpec {
  std::optional<UpdateStep> pre_requisite;
  bool awaiting_approval = false;
  std::optional<UpdateStep> next_steps;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("preRequisite", &UpdateSpec::pre_requisite),
                   json::Opt("awaitingApproval", &UpdateSpec::awaiting_approval),
                   json::Opt("nextSteps", &UpdateSpec::next_steps)};
};
TQ_JSON_EXTERN(UpdateSpec);

// Describes one lookup, shared by the source records below, which inline it. "path" and "key" are
// Req and are written even when empty; the others are Opt. spec_path has three states, so a reader
// can tell an omitted flag from an explicit false.
struct Value {
  std::string path;
  std::optional<bool> spec_path;
  std::string key;
  std::string value_prefix;
  std::string value_suffix;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("path", &Value::path), json::Opt("specPath", &Value::spec_path),
                   json::Req("key", &Value::key), json::Opt("valuePrefix", &Value::value_prefix),
                   json::Opt("valueSuffix", &Value::value_suffix)};
};
TQ_JSON_EXTERN(Value);

// Inlining puts the fields of Value directly in this object: {"path":"a","key":"b"}, with no
// "value" level around them.
struct ClusterValuesFrom {
  Value value;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ClusterValuesFrom::value)};
};
TQ_JSON_EXTERN(ClusterValuesFrom);

struct CloudAccessConfigValuesFrom {
  Value value;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&CloudAccessConfigValuesFrom::value)};
};
TQ_JSON_EXTERN(CloudAccessConfigValuesFrom);

// Both members are flattened into one JSON object, so a field added to Ownership or Value must not
// reuse a JSON name of the other.
struct ResourceValuesFrom {
  Ownership ownership;
  Value value;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ResourceValuesFrom::ownership),
                                                   json::Inline(&ResourceValuesFrom::value)};
};
TQ_JSON_EXTERN(ResourceValuesFrom);

// A Kubernetes secret reference: name and namespace.
struct SecretReference {
  std::string name;
  // The underscore is there because namespace is a C++ keyword; the JSON name has none.
  std::string namespace_;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &SecretReference::name),
                   json::Opt("namespace", &SecretReference::namespace_)};
};
TQ_JSON_EXTERN(SecretReference);

// The reference and the lookup share one flat object, for example
// {"name":"db","namespace":"n","path":"a","key":"k"}. "name" and "namespace" do not clash with any
// JSON name in Value, and new fields have to keep it so.
struct SecretValuesFrom {
  SecretReference secret;
  Value value;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&SecretValuesFrom::secret), json::Inline(&SecretValuesFrom::value)};
};
TQ_JSON_EXTERN(SecretValuesFrom);

// Selects by labels instead of by name, so "matchLabels" is Req and sits beside the inlined lookup
// fields. The optional members keep unset apart from false or 0, which leaves the choice of
// defaults to the code that reads them.
struct DomainValuesFrom {
  Value value;
  std::optional<bool> optional;
  std::optional<int64_t> limit;
  std::optional<bool> as_array;
  kube::LabelSelector match_labels;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&DomainValuesFrom::value), json::Opt("optional", &DomainValuesFrom::optional),
      json::Opt("limit", &DomainValuesFrom::limit),
      json::Opt("asArray", &DomainValuesFrom::as_array),
      json::Req("matchLabels", &DomainValuesFrom::match_labels)};
};
TQ_JSON_EXTERN(DomainValuesFrom);

// Groups the possible sources, each under its own JSON key. The type does not make them exclusive:
// none, one or several may be set, so a reader has to check each optional.
struct ValuesFrom {
  std::optional<ClusterValuesFrom> cluster;
  std::optional<CloudAccessConfigValuesFrom> cloud_access_config;
  std::optional<ResourceValuesFrom> resource;
  std::optional<SecretValuesFrom> secret;
  std::optional<DomainValuesFrom> domain;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("cluster", &ValuesFrom::cluster),
      json::Opt("cloudAccessConfig", &ValuesFrom::cloud_access_config),
      json::Opt("resource", &ValuesFrom::resource), json::Opt("secret", &ValuesFrom::secret),
      json::Opt("domain", &ValuesFrom::domain)};
};
TQ_JSON_EXTERN(ValuesFrom);

// Since enabling_label is absent from kJsonFields, decoding does not fill it and a JSON round trip
// loses it; code that needs it has to set it again. The two flags are Req, so false is written out
// instead of being dropped.
struct ClusterCapabilitySpec {
  std::string description;
  bool enabled = false;
  bool read_only = false;
  std::string enabling_label;  // server bookkeeping, never serialised
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("description", &ClusterCapabilitySpec::description),
                   json::Req("enabled", &ClusterCapabilitySpec::enabled),
                   json::Req("readOnly", &ClusterCapabilitySpec::read_only)};
};
TQ_JSON_EXTERN(ClusterCapabilitySpec);

// The status is a nested record here, not inlined, so a default capability encodes as
// {"name":"","status":{"status":""},"spec":{"enabled":false,"readOnly":false}}.
struct ClusterCapability {
  std::string name;
  CommonStatus status;
  ClusterCapabilitySpec spec;
  static constexpr auto kJsonFields = json::Fields{json::Req("name", &ClusterCapability::name),
                                                   json::Req("status", &ClusterCapability::status),
                                                   json::Req("spec", &ClusterCapability::spec)};
};
TQ_JSON_EXTERN(ClusterCapability);

// A plain record rather than a KindList: it carries no type or list metadata. As a Req vector,
// empty items encode as null.
struct ClusterCapabilitiesList {
  std::vector<ClusterCapability> items;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("items", &ClusterCapabilitiesList::items)};
};
TQ_JSON_EXTERN(ClusterCapabilitiesList);

}  // namespace tq::apis::core::v1alpha1
