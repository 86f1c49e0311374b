// YAML to JSON and JSON to YAML with the exact output of the Go YAML
// libraries the platform's ecosystem uses (a YAML 1.1 decoder resolving
// plain scalars itself, an encoder writing sorted keys, its quoting rules,
// literal blocks for multi-line strings and unindented lists under keys).
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::yaml {

// Nesting deeper than this (including through aliases) is an error, so
// hostile input cannot exhaust the stack.
inline constexpr int kMaxDepth = 2000;

// Decodes the first document of `yaml`. Keys that are not strings (numbers,
// booleans) become strings; timestamps stay strings. An empty document is
// null.
Result<json::Value> ToValue(std::string_view yaml);
// Like ToValue, but a key given twice in one mapping is an error.
Result<json::Value> ToValueStrict(std::string_view yaml);

// The first document of `yaml` as compact JSON (sorted keys, HTML
// characters escaped). JSON input converts to itself.
Result<std::string> YAMLToJSON(std::string_view yaml);
Result<std::string> YAMLToJSONStrict(std::string_view yaml);

// Reads `json` (any YAML is accepted too) and writes it as a YAML document.
Result<std::string> JSONToYAML(std::string_view json);

// `v` as a YAML document, as if it were written as JSON and then converted
// with JSONToYAML.
std::string Marshal(const json::Value& v);

}  // namespace tq::yaml
