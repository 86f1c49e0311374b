// JSON utilities: a canonical compact form for comparing documents, a
// record as a generic map, and setting or deleting one property by path.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "lib/json/value.h"

namespace tq::utils::jsonutil {

// The canonical compact text: objects with their keys in byte order,
// numbers as float64 in their shortest form, no white space; arrays and
// scalars only lose their insignificant white space.
Result<std::string> Compact(std::string_view text);
// Compact of a text known to be valid; a failure ends the program with
// "json compact failed: " and the cause.
std::string MustCompact(std::string_view text);

// Numbers of a decoded generic value as float64, as Go's decoding into
// interface values gives them.
::tq::json::Value AsGenericNumbers(::tq::json::Value v);

// JSON text decoded into a map (a JSON object document with float64
// numbers; null for "null"); other JSON values are an error.
Result<::tq::json::Value> TextToMap(std::string_view text);

// The record encoded as JSON and decoded again into a map.
template <class T>
Result<::tq::json::Value> ToMap(const T& record) {
  TQ_ASSIGN_OR_RETURN(std::string text, ::tq::json::Encode(record));
  return TextToMap(text);
}

// Sets the property at `path` of the JSON document from `value`: a text
// beginning with "{" or "[" as JSON, "null" deletes it, "true"/"false" as
// booleans, a decimal number as a number, a Go string literal ("..." or
// `...`) as its text, anything else as a string. Paths are dotted keys with
// "\" escaping, array indexes, "-1" appending to an array and a leading ":"
// on a part making it an object key.
Result<std::string> SetJSONProperty(std::string_view document, std::string_view path,
                                    std::string_view value);

}  // namespace tq::utils::jsonutil
