// Go-compatible JSON text: the forms Go's encoding/json writes (HTML
// characters escaped, shortest float forms, sorted map keys), and parsing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::json {

// Appends `s` as a JSON string the way Go writes it: <, > and & as \u003c,
// \u003e, \u0026 (when escape_html), U+2028/U+2029 escaped, invalid UTF-8
// replaced by U+FFFD.
void AppendString(std::string& out, std::string_view s, bool escape_html = true);
void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);
// Go's float64 form: shortest round-trip digits, exponent form below 1e-6
// and from 1e21 on. Fails for NaN and infinities, as Go does.
Result<void> AppendFloat(std::string& out, double v);

// Go's json.Marshal of a decoded document.
Result<std::string> Marshal(const Value& v);
// Go's json.MarshalIndent.
Result<std::string> MarshalIndent(const Value& v, std::string_view prefix, std::string_view indent);
// Go's json.Indent over compact or loose JSON text.
Result<std::string> Indent(std::string_view json, std::string_view prefix, std::string_view indent);
// Go's json.Compact (HTML characters left as they are).
Result<std::string> Compact(std::string_view json);

// Parses one JSON document; trailing data other than white space is an error.
Result<Value> Parse(std::string_view text);
class Reader;
// Reads one value from `r` into a document.
Result<Value> ReadValue(Reader& r);
// A JSON number's text as a document value: integers stay exact.
Result<Value> NumberValue(std::string_view num);

// True when `text` holds exactly one valid JSON document.
bool Valid(std::string_view text);

// The string at `path` (object keys from `v`), or "" when a step is missing,
// not an object, or the value there is not a string.
std::string StringAt(const Value& v, std::initializer_list<std::string_view> path);
inline std::string StringAt(const Value& v, std::string_view key) { return StringAt(v, {key}); }

}  // namespace tq::json
