// YAML to JSON and JSON to YAML with the exact output of the Go YAML
// libraries the platform's ecosystem uses (a YAML 1.1 decoder resolving
// plain scalars itself, an encoder writing sorted keys, its quoting rules,
// literal blocks for multi-line strings and unindented lists under keys).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::yaml {

// Nesting deeper than this (including through aliases) is an error, so
// hostile input cannot exhaust the stack.
inline constexpr int kMaxDepth = 2000;

// The Go reader's checks of raw input, before any parsing: valid UTF-8
// and the printable character set (no control characters but tab and line
// breaks). The decoders below run it; so must any other YAML reader.
Result<void> CheckText(std::string_view text);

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

// JSONToYAML's bytes handed to `write` in pieces as they are made. The
// arrays of a top-level object (a list's items), or a top-level array, are
// decoded and written one item at a time, so memory stays near the size of
// `json` however long the list.
Result<void> JSONToYAMLStream(std::string_view json,
                              const std::function<void(std::string_view)>& write);

// JSONToYAMLStream for text that is strictly JSON (RFC 8259, UTF-8): false,
// with nothing written, for any other text, which JSONToYAMLStream would
// read as YAML. Callers that must refuse what is not JSON check only then.
Result<bool> JSONToYAMLStreamIfJSON(std::string_view json,
                                    const std::function<void(std::string_view)>& write);

// `v` as a YAML document, as if it were written as JSON and then converted
// with JSONToYAML.
std::string Marshal(const json::Value& v);

// A tree of strings, booleans, sequences and mappings whose mappings keep
// the order they are built in (records written in field order).
struct OrderedEntry;

struct OrderedNode {
  enum class Kind { kString, kBool, kMap, kSeq };
  Kind kind = Kind::kString;
  std::string text;
  bool boolean = false;
  // kMap, in order. Not a std::pair, and the members that build nodes are
  // defined below: clang needs the entry type complete for both.
  std::vector<OrderedEntry> entries;
  std::vector<OrderedNode> items;  // kSeq

  static OrderedNode String(std::string s);
  static OrderedNode Bool(bool b);
  static OrderedNode Map();
  static OrderedNode Seq();
  OrderedNode& Add(std::string key, OrderedNode value);
};

struct OrderedEntry {
  std::string first;
  OrderedNode second;
};

inline OrderedNode OrderedNode::String(std::string s) {
  OrderedNode n;
  n.text = std::move(s);
  return n;
}
inline OrderedNode OrderedNode::Bool(bool b) {
  OrderedNode n;
  n.kind = Kind::kBool;
  n.boolean = b;
  return n;
}
inline OrderedNode OrderedNode::Map() {
  OrderedNode n;
  n.kind = Kind::kMap;
  return n;
}
inline OrderedNode OrderedNode::Seq() {
  OrderedNode n;
  n.kind = Kind::kSeq;
  return n;
}
inline OrderedNode& OrderedNode::Add(std::string key, OrderedNode value) {
  entries.push_back(OrderedEntry{std::move(key), std::move(value)});
  return entries.back().second;
}

// `root` (a mapping) as a YAML document in the order given, with Marshal's
// scalar styles and quoting: the bytes the Go encoder writes for a
// yaml.MapSlice. Text that is not valid UTF-8 is refused (ErrInvalidUTF8)
// rather than written as "!!binary", which would not read back as a string.
inline constexpr Sentinel ErrInvalidUTF8{"yaml: text is not valid UTF-8"};
Result<std::string> MarshalOrdered(const OrderedNode& root);

// Whether an unquoted scalar with this text reads back as a string (YAML 1.1
// resolution: booleans, nulls, numbers and timestamps do not; nor does "").
bool PlainReadsAsString(std::string_view s);

// One node of a document as the parser reads it, before its scalars are
// resolved: for readers that map a document onto records of their own and
// word their errors by a node's line and kind.
struct RawNode {
  enum class Kind : uint8_t { kScalar, kSeq, kMap, kAlias };
  Kind kind = Kind::kScalar;
  bool implicit = false;           // plain and untagged: resolved by its text
  int line = 0;                    // counted from 0
  std::string_view tag;            // long form; empty when untagged (or "!")
  std::string_view value;          // a scalar's text, or an alias's name
  std::vector<RawNode*> children;  // a mapping's keys and values in turn
  RawNode* target = nullptr;       // what an alias stands for

  // The node itself, or the node an alias stands for.
  const RawNode& Resolved() const { return kind == Kind::kAlias ? *target : *this; }
  // A scalar that reads as null: plain "", "~" or "null" in its spellings,
  // or one tagged !!null.
  bool IsNull() const;
};

// The first document of a text as RawNodes, with the Go reader's errors for
// text it cannot parse (CheckText's among them). Anchors are known from
// their node on; an alias to one not yet seen is an error.
class RawDocument {
 public:
  static Result<RawDocument> Parse(std::string_view text);
  RawDocument(RawDocument&&) noexcept;
  RawDocument& operator=(RawDocument&&) noexcept;
  ~RawDocument();

  // Null for a stream without a document.
  const RawNode* root() const { return root_; }

 private:
  struct State;
  RawDocument();
  std::unique_ptr<State> state_;
  const RawNode* root_ = nullptr;
};

}  // namespace tq::yaml
