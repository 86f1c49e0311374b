// Field checks of any API object by path: fields that must not change and
// fields that must not be set. Objects are compared in their JSON form, so
// the checks need no knowledge of the object's type.
//
//   auto verr = Immutable("", old_cluster, new_cluster, {"spec.plan"});
//   if (verr) result.Append(&*verr);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "pkg/apiserver/types/validation.h"

namespace tq::apihandlers {

using ValidationError = apiserver::types::Error;

// The JSON form: an API object's own, else the record codec's.
template <class T>
Result<std::string> ToJSON(const T& obj) {
  if constexpr (requires { obj.MarshalJSON(); }) {
    return obj.MarshalJSON();
  } else {
    return json::Encode(obj);
  }
}

// Over JSON texts (or the failure to make them): one "immutable" field
// error, named `prefix` + path, per listed path whose value differs.
std::optional<ValidationError> ImmutableJSON(std::string_view prefix,
                                             const Result<std::string>& old_json,
                                             const Result<std::string>& new_json,
                                             const std::vector<std::string>& paths);
// One "field must not be defined" error per listed path that is present
// (a JSON null counts as present).
std::optional<ValidationError> MustNotHaveJSON(const Result<std::string>& json,
                                               const std::vector<std::string>& paths);

template <class T>
std::optional<ValidationError> Immutable(std::string_view prefix, const T& old_obj,
                                         const T& new_obj, const std::vector<std::string>& paths) {
  return ImmutableJSON(prefix, ToJSON(old_obj), ToJSON(new_obj), paths);
}

template <class T>
std::optional<ValidationError> MustNotHave(const T& obj, const std::vector<std::string>& paths) {
  return MustNotHaveJSON(ToJSON(obj), paths);
}

}  // namespace tq::apihandlers
