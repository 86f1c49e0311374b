// The cloud resource API group: plans for cloud resources (databases,
// buckets, ...) built from a Terraform module at a fixed revision.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/plans.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
// Gives workspace key lists their JSON codec (shared with the other plan kinds).
#include "server/cloudinfra/networks/apis/networking/v2beta1/codec.h"
#include "server/cloudresources/apis/cloudresources/v2beta1/group.h"

namespace tq::apis::cloudresources::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

// The module template of a plan (not the Loamstack kind of the same name).
struct Configuration {
  std::string source;
  std::string revision;
  // Kept as raw JSON and decoded on demand, so a value that cannot be decoded comes to light in
  // GetValues, not here.
  json::RawJson variables;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("source", &Configuration::source), json::Req("revision", &Configuration::revision),
      json::Req("variables", &Configuration::variables)};

  // Decodes anew on each call and returns a separate map; changes to it reach `variables` only
  // through SetValues.
  Result<std::map<std::string, json::Value>> GetValues() const;
  Result<void> SetValues(const json::Value& v);
};

struct InputDefinition {
  // The underscore is there because `default` is a C++ keyword; the JSON name has none. Being raw
  // JSON, the value is not tied to one C++ type.
  json::RawJson default_;
  std::string description;
  std::string name;
  bool required = false;
  bool sensitive = false;
  std::string type;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("default", &InputDefinition::default_),
                   json::Opt("description", &InputDefinition::description),
                   json::Req("name", &InputDefinition::name),
                   json::Opt("required", &InputDefinition::required),
                   json::Opt("sensitive", &InputDefinition::sensitive),
                   json::Opt("type", &InputDefinition::type)};
};

// An object reference and the path of a value in it.
struct ResourceValuesFrom {
  // Inlined, so the reference's own fields sit beside "srcPath" in the same JSON object and not
  // under an "ownership" key. Names added to this struct must not clash with them.
  core::Ownership ownership;
  std::string src_path;
  std::string value_prefix;
  std::string value_suffix;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ResourceValuesFrom::ownership),
                   json::Req("srcPath", &ResourceValuesFrom::src_path),
                   json::Opt("valuePrefix", &ResourceValuesFrom::value_prefix),
                   json::Opt("valueSuffix", &ResourceValuesFrom::value_suffix)};
};

struct InputValue {
  std::string name;
  std::string kind;
  // Optional, so an input without a resource can be told from one whose reference is empty; check
  // it before use.
  std::optional<ResourceValuesFrom> resource;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &InputValue::name), json::Req("kind", &InputValue::kind),
                   json::Opt("resource", &InputValue::resource)};
};

struct Output {
  std::string name;
  std::string description;
  bool sensitive = false;
  // Spelled "userFacing" in JSON; the string in kJsonFields sets the outside name, so renaming the
  // member alone does not change the format.
  bool user_facing = false;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("name", &Output::name), json::Opt("description", &Output::description),
      json::Opt("sensitive", &Output::sensitive), json::Opt("userFacing", &Output::user_facing)};
};

struct CloudResourcePlanSpec {
  // Inlined like the ownership above: the policies and allocation that the plan's methods read
  // from here appear directly under "spec" in JSON.
  core::PlanSpec plan;
  std::string description;
  std::string cloud;
  bool enable_watch = false;
  bool enable_template_auto_upgrade = false;
  // `template` is a C++ keyword, hence the underscore; the JSON key is plain "template".
  Configuration template_;
  std::vector<InputDefinition> input_definitions;
  std::vector<InputValue> inputs_from;
  std::vector<Output> outputs;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&CloudResourcePlanSpec::plan),
      json::Req("description", &CloudResourcePlanSpec::description),
      json::Req("cloud", &CloudResourcePlanSpec::cloud),
      json::Req("enableWatch", &CloudResourcePlanSpec::enable_watch),
      json::Req("enableTemplateAutoUpgrade", &CloudResourcePlanSpec::enable_template_auto_upgrade),
      json::Req("template", &CloudResourcePlanSpec::template_),
      json::Opt("inputDefinitions", &CloudResourcePlanSpec::input_definitions),
      json::Opt("inputsFrom", &CloudResourcePlanSpec::inputs_from),
      json::Opt("outputs", &CloudResourcePlanSpec::outputs)};
};

struct CloudResourcePlanStatus {
  // The shared status fields are written at the top level of "status", and GetCommonStatus hands
  // out this very member.
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&CloudResourcePlanStatus::common)};
};

// Declared ahead because the plan names its list as a template argument, while the list in turn
// names the plan.
struct CloudResourcePlanList;
struct CloudResourcePlan : core::Kind<CloudResourcePlan, CloudResourcePlanList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "CloudResourcePlan", "cloudresourceplans",
                                        core::kGlobalScope};
  CloudResourcePlanSpec spec;
  CloudResourcePlanStatus status;
  static constexpr auto kJsonFields = core::KindFields<CloudResourcePlan>(
      json::Req("spec", &CloudResourcePlan::spec), json::Req("status", &CloudResourcePlan::status));
  // Points into this object, so writes through it change the plan's status, and the pointer must
  // not outlive the plan.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // An empty status reads as "Success" (see the Object contract: reading
  // never writes; callers ask for the effective status).
  bool DefaultsToSuccess() const override { return true; }

  // A reference to the plan's own list, not a copy; it must not be used after the plan is gone.
  const std::vector<core::PlanPolicy>& GetPolicies() const { return spec.plan.policies; }
  // A plan without an allocation is not refused outright: the question goes to an empty
  // ResourceAllocation together with the plan's namespace.
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const;
};
struct CloudResourcePlanList : core::KindList<CloudResourcePlanList, CloudResourcePlan> {};
// Pairs with TQ_INSTANTIATE_KIND in types.cpp; a kind added here needs its counterpart there.
TQ_EXTERN_KIND(CloudResourcePlan);

// These repeat the declarations in group.h, with `core` as a shorter name for the same namespace.
// Signatures must be changed in both places: a different parameter type in one would declare a
// separate overload.
std::vector<const core::KindInfo*> Kinds();
std::unique_ptr<core::Object> New(std::string_view kind);
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::cloudresources::v2beta1
