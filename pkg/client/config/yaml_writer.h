// The configuration file's YAML: a tree whose mappings keep the order they
// are given in (records are written in field order), written by lib/yaml's
// encoder, so scalars are styled and quoted byte for byte as the Go YAML v2
// encoder does.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/yaml/yaml.h"

namespace tq::client::config {

using YamlNode = yaml::OrderedNode;

// One document; the root must be a mapping. Text that is not valid UTF-8
// is refused rather than written in a form that would not read back.
Result<std::string> EmitYaml(const YamlNode& root);

// Whether an unquoted scalar with this text would read back as a string
// (YAML 1.1 resolution: booleans, nulls, numbers, timestamps are not).
bool PlainReadsAsString(std::string_view s);

}  // namespace tq::client::config
