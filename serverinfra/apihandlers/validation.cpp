/*
 * Checks fields by path on JSON text, so one implementation serves objects of any type. Both
 * functions start with a prepared 400 error, collect field errors in it path by path, and return
 * it only if some were added. A failed serialisation ends the check at once with a single error.
 */
#include "serverinfra/apihandlers/validation.h"

#include "pkg/utils/jsonpath/jsonpath.h"

namespace tq::apihandlers {
namespace {

void AddParseFailure(ValidationError& verr) {
  verr.AddFieldError("object", "invalidType", "failed to parse resource");
}

}  // namespace

std::optional<ValidationError> ImmutableJSON(std::string_view prefix,
                                             const Result<std::string>& old_json,
                                             const Result<std::string>& new_json,
                                             const std::vector<std::string>& paths) {
  ValidationError verr{.code = 400, .message = "immutable fields", .field_errors = {}};
  if (!old_json.ok() || !new_json.ok()) {
    AddParseFailure(verr);
    return verr;
  }
  for (const std::string& path : paths) {
    std::string query = utils::jsonpath::ConvertPath(path);
    // Text forms: absent and null are "", objects and arrays their JSON.
    std::string before = utils::jsonpath::GetBytes(*old_json, query).String();
    std::string after = utils::jsonpath::GetBytes(*new_json, query).String();
    if (before != after) {
      // The error names the caller's path, not the converted query. A path listed twice gets here
      // twice, so reporting it once depends on AddFieldError.
      verr.AddFieldError(std::string(prefix) + path, "immutable", "field is immutable");
    }
  }
  if (!verr.HasErrors()) return std::nullopt;
  return verr;
}

std::optional<ValidationError> MustNotHaveJSON(const Result<std::string>& json,
                                               const std::vector<std::string>& paths) {
  ValidationError verr{.code = 400, .message = "field cannot be set", .field_errors = {}};
  if (!json.ok()) {
    AddParseFailure(verr);
    return verr;
  }
  for (const std::string& path : paths) {
    // Presence is tested rather than text, so null, 0 and "" are reported too.
    if (utils::jsonpath::GetBytes(*json, utils::jsonpath::ConvertPath(path)).Exists()) {
      verr.AddFieldError(path, "invalidValue", "field must not be defined");
    }
  }
  if (!verr.HasErrors()) return std::nullopt;
  return verr;
}

}  // namespace tq::apihandlers
