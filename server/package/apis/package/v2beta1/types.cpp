/*
 * Converts chart values between stored JSON text and parsed form, and instantiates the kinds
 * declared in the header.
 */
#include "server/package/apis/package/v2beta1/types.h"

#include "lib/json/json.h"

namespace tq::apis::package::v2beta1 {

Result<std::map<std::string, json::Value>> PackageSpec::GetValues() const {
  std::map<std::string, json::Value> out;
  // Empty text is not valid JSON, so it must return before the parse.
  if (values.empty()) return out;
  TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(values.bytes));
  if (v.is_null()) return out;
  if (!v.is_object()) {
    // Null and objects are already handled, leaving number as the last case. The doubled braces
    // print as {}.
    return Errorf("json: cannot unmarshal {} into Go value of type map[string]interface {{}}",
                  v.is_array()     ? "array"
                  : v.is_string()  ? "string"
                  : v.is_boolean() ? "bool"
                                   : "number");
  }
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), it.value());
  return out;
}

Result<void> PackageSpec::SetValues(const json::Value& v) {
  if (v.is_null()) {
    values.bytes.clear();
    return Ok();
  }
  // Encoding into a local first keeps the old values when it fails.
  TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(v));
  values.bytes = std::move(text);
  return Ok();
}

// Each kind here matches a TQ_EXTERN_KIND line in the header.
TQ_INSTANTIATE_KIND(Package);
TQ_INSTANTIATE_KIND(PackageRelease);
TQ_INSTANTIATE_KIND(PackageUpdate);
TQ_INSTANTIATE_KIND(Repository);
TQ_INSTANTIATE_KIND(RepositoryRelease);

}  // namespace tq::apis::package::v2beta1
