// The Kyverno policy spec a cluster policy may deliver. The rules are held
// as the JSON they arrive in and handed on unchanged: the platform never
// evaluates them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"

namespace tq::apis::policydelivery::v1alpha1 {

namespace kyverno {

using ApplyRulesType = std::string;
using FailurePolicyType = std::string;
using ValidationFailureAction = std::string;
using ConditionOperator = std::string;

// One rule of the published schema, kept verbatim.
using Rule = json::RawJson;

// One action together with the namespaces listed for it. The namespaces are plain strings here,
// with no matching done on them.
struct ValidationFailureActionOverride {
  ValidationFailureAction action;
  std::vector<std::string> namespaces;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("action", &ValidationFailureActionOverride::action),
                   json::Opt("namespaces", &ValidationFailureActionOverride::namespaces)};
  // Needed by the defaulted comparison of Spec, which compares its vector of overrides element by
  // element.
  bool operator==(const ValidationFailureActionOverride&) const = default;
};

// The order of the members is part of the contract: KyvernoPolicySpec::GetKyvernoSpec fills this
// aggregate by position. Neighbours of one type, such as background and schema_validation, could
// be swapped here without a compile error.
struct Spec {
  std::vector<Rule> rules;
  // An optional keeps an absent value apart from an empty string. The plain string
  // validation_failure_action cannot make that distinction.
  std::optional<ApplyRulesType> apply_rules;
  std::optional<FailurePolicyType> failure_policy;
  ValidationFailureAction validation_failure_action;
  std::vector<ValidationFailureActionOverride> validation_failure_action_overrides;
  // Has three states: absent, true and false. The two plain flags at the end have only two, so
  // there absent and false read the same.
  std::optional<bool> background;
  std::optional<bool> schema_validation;
  std::optional<int32_t> webhook_timeout_seconds;
  bool mutate_existing_on_policy_update = false;
  bool generate_existing_on_policy_update = false;
  // Members are bound to their JSON names by pointer, so a member can be renamed freely while a
  // quoted name cannot change without changing the stored form.
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("rules", &Spec::rules),
      json::Opt("applyRules", &Spec::apply_rules),
      json::Opt("failurePolicy", &Spec::failure_policy),
      json::Opt("validationFailureAction", &Spec::validation_failure_action),
      json::Opt("validationFailureActionOverrides", &Spec::validation_failure_action_overrides),
      json::Opt("background", &Spec::background),
      json::Opt("schemaValidation", &Spec::schema_validation),
      json::Opt("webhookTimeoutSeconds", &Spec::webhook_timeout_seconds),
      json::Opt("mutateExistingOnPolicyUpdate", &Spec::mutate_existing_on_policy_update),
      json::Opt("generateExistingOnPolicyUpdate", &Spec::generate_existing_on_policy_update)};
  // Vectors compare in order, so two specs with the same rules in a different order are unequal.
  bool operator==(const Spec&) const = default;
};

// The condition operators of the published schema, each by its own name.
const std::map<std::string, ConditionOperator, std::less<>>& ConditionOperators();

}  // namespace kyverno

// The platform's own record of the policy spec (the same ten fields).
struct KyvernoPolicySpec {
  // The members follow kyverno::Spec in order and type, because the conversion copies them across
  // by position.
  std::vector<kyverno::Rule> rules;
  std::optional<kyverno::ApplyRulesType> apply_rules;
  std::optional<kyverno::FailurePolicyType> failure_policy;
  kyverno::ValidationFailureAction validation_failure_action;
  std::vector<kyverno::ValidationFailureActionOverride> validation_failure_action_overrides;
  std::optional<bool> background;
  std::optional<bool> schema_validation;
  std::optional<int32_t> webhook_timeout_seconds;
  // Both flags start as false, as in kyverno::Spec, so a default record converts to a default
  // Spec.
  bool mutate_existing_on_policy_update = false;
  bool generate_existing_on_policy_update = false;
  // Uses the same JSON names as kyverno::Spec; a name changed in one table has to be changed in
  // the other for the two to read the same text.
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("rules", &KyvernoPolicySpec::rules),
      json::Opt("applyRules", &KyvernoPolicySpec::apply_rules),
      json::Opt("failurePolicy", &KyvernoPolicySpec::failure_policy),
      json::Opt("validationFailureAction", &KyvernoPolicySpec::validation_failure_action),
      json::Opt("validationFailureActionOverrides",
                &KyvernoPolicySpec::validation_failure_action_overrides),
      json::Opt("background", &KyvernoPolicySpec::background),
      json::Opt("schemaValidation", &KyvernoPolicySpec::schema_validation),
      json::Opt("webhookTimeoutSeconds", &KyvernoPolicySpec::webhook_timeout_seconds),
      json::Opt("mutateExistingOnPolicyUpdate",
                &KyvernoPolicySpec::mutate_existing_on_policy_update),
      json::Opt("generateExistingOnPolicyUpdate",
                &KyvernoPolicySpec::generate_existing_on_policy_update)};

  // Returns a new record by value. Unset optionals stay unset in it.
  kyverno::Spec GetKyvernoSpec() const;
};

}  // namespace tq::apis::policydelivery::v1alpha1
