/*
 * Holds the logic of the Terraform kinds that goes beyond reading a field. Raw JSON settings pass
 * through RawEmpty before use, and module patterns are tried by AnyMatches. Bad patterns, key
 * formats and JSON come back as Result errors.
 */
#include "loamstack-controller/pkg/apis/terraform/v1alpha1/types.h"

#include <re2/re2.h>

#include "lib/json/json.h"
#include "lib/json/reader.h"

namespace tq::apis::terraform::v1alpha1 {

namespace {

// Compares the exact text: "{ }" with a space, or "null", counts as content.
bool RawEmpty(const std::optional<kube::RawExtension>& r) {
  return !r || r->raw.empty() || r->raw == "{}";
}

// The first of `patterns` that finds `text`; a broken pattern is an error
// when it is reached.
Result<bool> AnyMatches(const std::vector<std::string>& patterns, std::string_view text) {
  // Order matters: with the patterns "a" and "(", the text "abc" matches before the broken one is
  // compiled, while "xyz" reaches it and gives the error. An empty list matches nothing.
  for (const auto& p : patterns) {
    // Quiet keeps RE2 from logging a bad pattern, which is reported through the Result instead.
    RE2 re(p, RE2::Quiet);
    if (!re.ok()) return Errorf("error parsing regexp: {}: `{}`", re.error(), p);
    if (RE2::PartialMatch(text, re)) return true;
  }
  return false;
}

}  // namespace

Result<std::optional<std::map<std::string, std::string>>> WriteConnectionSecret::KeysMap() const {
  using Out = std::optional<std::map<std::string, std::string>>;
  if (keys.empty()) return Out();
  std::map<std::string, std::string> m;
  // For example "a" and "b:c" give {a: a, b: c}, while "a:b:c" fails the whole call and returns no
  // partial map.
  for (const auto& k : keys) {
    size_t colon = k.find(':');
    if (colon == std::string::npos) {
      m[k] = k;
      continue;
    }
    if (k.find(':', colon + 1) != std::string::npos) {
      return Errorf("invalid key format {}, should be KEY:NEWNAME", k);
    }
    m[k.substr(0, colon)] = k.substr(colon + 1);
  }
  return Out(std::move(m));
}

bool Configuration::HasVariables() const { return !RawEmpty(spec.variables); }

Result<std::map<std::string, json::Value>> Configuration::GetVariables() const {
  std::map<std::string, json::Value> out;
  if (RawEmpty(spec.variables)) return out;
  // Only the first JSON value counts; text after it is not looked at.
  json::Reader r(spec.variables->raw);
  TQ_ASSIGN_OR_RETURN(json::Value v, json::ReadValue(r));
  // The text "null" gets past RawEmpty, so it is turned into an empty map here.
  if (v.is_null()) return out;
  if (!v.is_object()) {
    return Error("json: cannot unmarshal non-object into Go value of type map[string]interface {}");
  }
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), it.value());
  return out;
}

bool Configuration::HasApproval() const {
  auto it = metadata.annotations.find(std::string(kApplyAnnotation));
  return it != metadata.annotations.end() && it->second == "true";
}

// Not the opposite of HasApproval: with the annotation absent, or set to anything but "true" or
// "false", both return false.
bool Configuration::NeedsApproval() const {
  auto it = metadata.annotations.find(std::string(kApplyAnnotation));
  return it != metadata.annotations.end() && it->second == "false";
}

Result<bool> ModuleConstraint::Matches(std::string_view source) const {
  return AnyMatches(allowed, source);
}

std::vector<std::string> PolicyConstraint::ExternalCheckNames() const {
  std::vector<std::string> out;
  out.reserve(external.size());
  for (const auto& e : external) out.push_back(e.name);
  return out;
}

Result<bool> DefaultVariablesSelector::IsLabelsMatch(
    const std::map<std::string, std::string>& labels) const {
  if (!namespace_) return false;
  return namespace_->Matches(labels);
}

// An empty modules list matches no configuration.
Result<bool> DefaultVariablesSelector::IsModulesMatch(const Configuration& configuration) const {
  return AnyMatches(modules, configuration.spec.module);
}

bool Provider::HasConfiguration() const { return !RawEmpty(spec.configuration); }

std::optional<std::string> Provider::GetConfiguration() const {
  if (!HasConfiguration()) return std::nullopt;
  // The dereference relies on the check above, which is false for an absent optional.
  return spec.configuration->raw;
}

// These pair with the TQ_EXTERN_KIND lines in types.h, one for each kind.
TQ_INSTANTIATE_KIND(Configuration);
TQ_INSTANTIATE_KIND(Policy);
TQ_INSTANTIATE_KIND(Provider);

}  // namespace tq::apis::terraform::v1alpha1
