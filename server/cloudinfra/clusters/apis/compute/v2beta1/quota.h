// Namespace claims, quota limits and the quota templates of a cluster.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/kube/quantity.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/common.h"

namespace tq::apis::compute::v2beta1 {

// Resource name to quantity text; the texts are parsed only when converted.
using ResourceList = std::map<std::string, std::string>;
// The Kubernetes resource list: resource name to parsed quantity.
using NativeResourceList = std::map<std::string, kube::Quantity>;

// corev1.LimitRangeItem.
struct LimitRangeItem {
  std::string type;
  NativeResourceList max;
  NativeResourceList min;
  // The underscore is there because default is a C++ keyword; the JSON key stays "default".
  NativeResourceList default_;
  NativeResourceList default_request;
  NativeResourceList max_limit_request_ratio;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &LimitRangeItem::type),
                   json::Opt("max", &LimitRangeItem::max),
                   json::Opt("min", &LimitRangeItem::min),
                   json::Opt("default", &LimitRangeItem::default_),
                   json::Opt("defaultRequest", &LimitRangeItem::default_request),
                   json::Opt("maxLimitRequestRatio", &LimitRangeItem::max_limit_request_ratio)};
};

// Every value parsed as a quantity; the first that does not parse fails.
Result<NativeResourceList> ToNativeResourceList(const ResourceList& list);

// The upper-bound half of a limit range. Quantities stay text here, so a malformed one is found
// only on conversion, which is why ToNativeResource returns a Result.
struct LimitRangeConstraint {
  std::string type;
  ResourceList max;
  ResourceList max_limit_request_ratio;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("type", &LimitRangeConstraint::type), json::Opt("max", &LimitRangeConstraint::max),
      json::Opt("maxLimitRequestRatio", &LimitRangeConstraint::max_limit_request_ratio)};

  // Maximum and ratio set; never a default.
  Result<LimitRangeItem> ToNativeResource() const;
};

// The defaults half of a limit range, kept apart from LimitRangeConstraint so that each type
// converts to a LimitRangeItem with only its own fields filled. Templates and namespace claims
// both hold lists of it.
struct LimitRangeDefault {
  std::string type;
  ResourceList default_;
  ResourceList default_request;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &LimitRangeDefault::type),
                   json::Opt("default", &LimitRangeDefault::default_),
                   json::Opt("defaultRequest", &LimitRangeDefault::default_request)};

  // Defaults set; never a maximum.
  Result<LimitRangeItem> ToNativeResource() const;
};

// One type serves the template, the claim's status and the QuotaLimit spec, so a set of
// constraints can be copied between them without conversion.
struct Constraints {
  ResourceList hard_quota;
  std::vector<LimitRangeConstraint> limit_ranges;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("hardQuota", &Constraints::hard_quota),
                   json::Req("limitRanges", &Constraints::limit_ranges)};

  // The limit ranges in order; hardQuota takes no part.
  Result<std::vector<LimitRangeItem>> ToLimitRangeResources() const;
};

// GetTemplateOrDefault looks a template up by its name. Limits sit in constraints and defaults in
// resource_defaults, because the two convert to native items separately.
struct QuotaLimitTemplate {
  std::string name;
  // Empty means the template sets no constraints at all, which differs from a Constraints whose
  // lists are empty.
  std::optional<Constraints> constraints;
  std::vector<LimitRangeDefault> resource_defaults;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &QuotaLimitTemplate::name),
                   json::Opt("constraints", &QuotaLimitTemplate::constraints),
                   json::Opt("resourceDefaults", &QuotaLimitTemplate::resource_defaults)};
};

// Declared ahead because GetTemplateOrDefault takes a claim by reference before the full type
// appears below.
struct NamespaceClaim;

// The fallback is stored as a name, not as a template, so default_ has to equal the name of an
// entry in templates to be found. With templates "small" and "large", a default_ of "small"
// selects the first. The struct itself does not tie the two together, so renaming a template means
// changing default_ as well.
struct ClusterQuotaLimits {
  std::vector<QuotaLimitTemplate> templates;
  std::string default_;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("templates", &ClusterQuotaLimits::templates),
                   json::Opt("default", &ClusterQuotaLimits::default_)};
};

// The chosen template (or none when the quota settings are absent) and
// whether it is the default.
struct TemplateChoice {
  // Check this before use even when GetTemplateOrDefault succeeds: absent quota settings give an
  // empty choice, not an error.
  std::optional<QuotaLimitTemplate> chosen;
  // Starts false, so false alone does not prove that a label picked the template; look at chosen
  // first to rule out that there is none.
  bool used_default = false;
};

// The template named by the claim's label `label_key`, else the default;
// an error when neither exists.
Result<TemplateChoice> GetTemplateOrDefault(const ClusterQuotaLimits* quota,
                                            const NamespaceClaim& claim,
                                            std::string_view label_key);

// The value is text like the other two fields, so a number or boolean has to be carried in its
// string form.
struct PackageValue {
  std::string name;
  std::string description;
  std::string value;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("name", &PackageValue::name), json::Opt("description", &PackageValue::description),
      json::Opt("value", &PackageValue::value)};
};

struct NamespaceClaimSpec {
  core::Ownership cluster;
  std::string name;
  std::map<std::string, std::string> annotations;
  std::map<std::string, std::string> labels;
  NilOrEmpty<std::vector<LimitRangeDefault>> resource_defaults;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cluster", &NamespaceClaimSpec::cluster),
                   json::Req("name", &NamespaceClaimSpec::name),
                   json::Opt("annotations", &NamespaceClaimSpec::annotations),
                   json::Opt("labels", &NamespaceClaimSpec::labels),
                   json::Opt("resourceDefaults", &NamespaceClaimSpec::resource_defaults)};
};

struct NamespaceClaimStatus {
  // Inlined in the JSON, so its fields sit beside appliedConstraints and dnsZones without a key of
  // their own, and their names must not clash with those.
  core::CommonStatus common;
  // Held by value, so it records what was applied and does not follow later edits to the template
  // it came from.
  std::optional<Constraints> applied_constraints;
  std::vector<PackageValue> package_values;
  std::vector<std::string> dns_zones;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&NamespaceClaimStatus::common),
                   json::Opt("appliedConstraints", &NamespaceClaimStatus::applied_constraints),
                   json::Opt("packageValues", &NamespaceClaimStatus::package_values),
                   json::Req("dnsZones", &NamespaceClaimStatus::dns_zones)};
};

// The kind and its list name each other as template arguments, so the list has to be declared
// before the kind and defined after it.
struct NamespaceClaimList;
// A claim belongs to the cluster that spec.cluster names, and Owner() hands out that reference.
// The struct passes itself to core::Kind, which lets the base reach the members declared here.
struct NamespaceClaim : core::Kind<NamespaceClaim, NamespaceClaimList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "NamespaceClaim", "namespaceclaims",
                                        core::kNamespaced};
  NamespaceClaimSpec spec;
  NamespaceClaimStatus status;
  static constexpr auto kJsonFields = core::KindFields<NamespaceClaim>(
      json::Req("spec", &NamespaceClaim::spec), json::Req("status", &NamespaceClaim::status));
  // Points into this object, so it is never null and is valid only while the claim lives. Code
  // that knows just the base can read and change the common status through it.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  const core::Ownership& Owner() const { return spec.cluster; }
  // Returns a Result because the defaults are kept as text, and a quantity may fail to parse
  // during the conversion.
  Result<std::vector<LimitRangeItem>> ToLimitRangeDefaults() const;
};
struct NamespaceClaimList : core::KindList<NamespaceClaimList, NamespaceClaim> {};
// Pairs with the TQ_INSTANTIATE_KIND line in quota.cpp; a kind added to this header needs both.
TQ_EXTERN_KIND(NamespaceClaim);

// Refers to the namespace claim and not to the cluster, so the cluster is reached by following
// namespace_claim to that claim's spec.cluster.
struct QuotaLimitSpec {
  std::string name;
  // Optional for the same reason as in the template: no constraints and empty constraints are
  // different states.
  std::optional<Constraints> constraints;
  core::Ownership namespace_claim;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &QuotaLimitSpec::name),
                   json::Opt("constraints", &QuotaLimitSpec::constraints),
                   json::Req("namespaceClaim", &QuotaLimitSpec::namespace_claim)};
};

// Adds nothing to the common status, yet has its own struct so that status.common is reached the
// same way as in NamespaceClaim.
struct QuotaLimitStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&QuotaLimitStatus::common)};
};

struct QuotaLimitList;
struct QuotaLimit : core::Kind<QuotaLimit, QuotaLimitList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "QuotaLimit", "quotalimits",
                                        core::kNamespaced};
  QuotaLimitSpec spec;
  QuotaLimitStatus status;
  static constexpr auto kJsonFields = core::KindFields<QuotaLimit>(
      json::Req("spec", &QuotaLimit::spec), json::Req("status", &QuotaLimit::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct QuotaLimitList : core::KindList<QuotaLimitList, QuotaLimit> {};
TQ_EXTERN_KIND(QuotaLimit);

}  // namespace tq::apis::compute::v2beta1
