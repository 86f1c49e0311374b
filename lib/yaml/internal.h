// Shared by the decoder and the encoder: values with Go's dynamic types (a
// YAML map may have numbers or booleans as keys) and the YAML 1.1 scalar
// resolution both directions must agree on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::yaml::internal {

struct Node {
  enum class Kind : uint8_t { kNull, kBool, kInt, kUint, kFloat, kString, kSeq, kMap };
  Kind kind = Kind::kNull;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;            // kString (may hold bytes that are not UTF-8)
  std::vector<Node> items;  // kSeq: elements; kMap: key, value, key, value...
};

enum class Tag { kStr, kBool, kInt, kFloat, kNull, kTimestamp, kMerge, kBinary, kOther };

inline constexpr std::string_view kLongTagPrefix = "tag:yaml.org,2002:";

// Whether a code point above ASCII is a letter, for ordering map keys: the
// C library's UTF-8 classes on POSIX, the system's character types on
// Windows.
bool IsNonAsciiLetter(uint32_t r);

// What an untagged plain scalar `in` means ("" for the tag) or what `in`
// means under an explicit long tag. Fails when the tag and text disagree.
struct Resolved {
  Tag tag = Tag::kStr;
  Node value;
};
Result<Resolved> Resolve(std::string_view tag, std::string_view in);
// The tag an untagged plain scalar would resolve to; used to decide quoting.
Tag ResolvePlain(std::string_view in);

// Go's strconv.FormatFloat(v, 'g', -1, 64 or 32).
std::string FormatFloatG(double v, bool bits32 = false);
// Go's %#v of a decoded value (for error texts).
std::string GoSharpV(const Node& n);

// The first document of `text`.
Result<Node> Decode(std::string_view text, bool strict);
// The same for plain JSON text, read without the YAML parser; nullopt when
// `text` is not JSON that the YAML decoder reads as JSON (or, when strict,
// has a key twice), so Decode must decide.
std::optional<Node> DecodeJSON(std::string_view text, bool strict);
// Whether the YAML scanner reads the characters of `text` as a JSON reader
// does (DecodeJSON's first check).
bool PlainInput(std::string_view text);
// A YAML document of `n`, with yaml.v2's bytes; `size_hint` is the room to
// reserve for it. Without `sort_keys` mappings keep their order (as a
// yaml.MapSlice is written).
std::string Encode(const Node& n, size_t size_hint = 0, bool sort_keys = true);

using TextSink = std::function<void(std::string_view)>;
// An empty sequence in a tree that stands for the JSON items given; they
// are decoded and written one at a time.
struct LazySeq {
  const Node* node = nullptr;
  std::vector<std::string_view> items;
};
// Encode of `root` (sorted keys) with `lazy` read as it goes, the text
// handed to `write` in pieces. False when an item did not decode as
// DecodeJSON would have; the pieces already written stay written.
bool EncodeStream(const Node& root, const std::vector<LazySeq>& lazy, const TextSink& write);

}  // namespace tq::yaml::internal
