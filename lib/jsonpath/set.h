// Setting and deleting one value of a JSON document by dotted path, in
// place: the rest of the text (order, spacing) is kept as it was.
//
// Paths: keys separated by "."; "\" makes the next character part of the
// key ("a\.b" is the key "a.b"); on an array a component is an index, "-1"
// appends, and an index past the end pads with null. Missing objects on
// the way are created (an array when the next component is an index).
// Wildcards ("*", "?") are refused. A null on the way is replaced; any
// other value that is not an object or array is an error rather than
// being overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::jsonpath {

// Sets the raw JSON text `raw` (which must be valid JSON) at `path`.
Result<std::string> SetRaw(std::string_view json, std::string_view path, std::string_view raw);
Result<std::string> SetString(std::string_view json, std::string_view path, std::string_view value);
Result<std::string> SetBool(std::string_view json, std::string_view path, bool value);
Result<std::string> SetInt(std::string_view json, std::string_view path, int64_t value);
// Non-finite numbers are refused: JSON has no text for them.
Result<std::string> SetFloat(std::string_view json, std::string_view path, double value);
// Removes the value at `path`; a path that names nothing leaves the
// document unchanged.
Result<std::string> Delete(std::string_view json, std::string_view path);

}  // namespace tq::jsonpath
