// A small YAML writer for the configuration file: mappings keep the order
// they are given in (records are written in field order), and scalars are
// styled and quoted byte for byte as the Go YAML v2 encoder does.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace tq::client::config {

struct YamlEntry;

struct YamlNode {
  enum class Kind { kString, kBool, kMap, kSeq };
  Kind kind = Kind::kString;
  std::string text;
  bool boolean = false;
  // kMap, in order. Not a std::pair, and the members that build nodes are
  // defined below: clang needs the entry type complete for both.
  std::vector<YamlEntry> entries;
  std::vector<YamlNode> items;  // kSeq

  static YamlNode String(std::string s);
  static YamlNode Bool(bool b);
  static YamlNode Map();
  static YamlNode Seq();
  YamlNode& Add(std::string key, YamlNode value);
};

struct YamlEntry {
  std::string first;
  YamlNode second;
};

inline YamlNode YamlNode::String(std::string s) {
  YamlNode n;
  n.text = std::move(s);
  return n;
}
inline YamlNode YamlNode::Bool(bool b) {
  YamlNode n;
  n.kind = Kind::kBool;
  n.boolean = b;
  return n;
}
inline YamlNode YamlNode::Map() {
  YamlNode n;
  n.kind = Kind::kMap;
  return n;
}
inline YamlNode YamlNode::Seq() {
  YamlNode n;
  n.kind = Kind::kSeq;
  return n;
}
inline YamlNode& YamlNode::Add(std::string key, YamlNode value) {
  entries.push_back(YamlEntry{std::move(key), std::move(value)});
  return entries.back().second;
}

// One document; the root must be a mapping. Text that is not valid UTF-8
// is refused rather than written in a form that would not read back.
Result<std::string> EmitYaml(const YamlNode& root);

// Whether an unquoted scalar with this text would read back as a string
// (YAML 1.1 resolution: booleans, nulls, numbers, timestamps are not).
bool PlainReadsAsString(std::string_view s);

}  // namespace tq::client::config
