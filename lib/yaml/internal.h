// Shared by the decoder and the encoder: values with Go's dynamic types (a
// YAML map may have numbers or booleans as keys) and the YAML 1.1 scalar
// resolution both directions must agree on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::yaml::internal {

// One value, 16 bytes. Its text and items are not owned: they live in an
// Arena, or in the text a tree was read from, or in the value it was made
// of, which must outlive it. Trivially copyable, so trees are built on a
// scratch stack and each finished container copied out in one piece.
// MinGW lays bit-fields out as MSVC does, which would not share one word
// between the kind and the count.
#if defined(_WIN32) && defined(__GNUC__)
struct __attribute__((gcc_struct)) Node {
#else
struct Node {
#endif
  enum class Kind : uint8_t { kNull, kBool, kInt, kUint, kFloat, kString, kSeq, kMap };
  Kind kind : 8 = Kind::kNull;
  // kString: bytes; kSeq: elements; kMap: key, value, key, value...
  uint64_t count : 56 = 0;
  union {
    int64_t i = 0;
    uint64_t u;
    double f;
    bool b;
    const char* chars;
    const Node* nodes;
  };

  std::string_view s() const { return {chars, static_cast<size_t>(count)}; }
  std::span<const Node> items() const { return {nodes, static_cast<size_t>(count)}; }
  bool IsContainer() const { return kind == Kind::kSeq || kind == Kind::kMap; }

  static Node Bool(bool v) {
    Node n;
    n.kind = Kind::kBool;
    n.b = v;
    return n;
  }
  static Node Int(int64_t v) {
    Node n;
    n.kind = Kind::kInt;
    n.i = v;
    return n;
  }
  static Node Uint(uint64_t v) {
    Node n;
    n.kind = Kind::kUint;
    n.u = v;
    return n;
  }
  static Node Float(double v) {
    Node n;
    n.kind = Kind::kFloat;
    n.f = v;
    return n;
  }
  static Node String(std::string_view v) {
    Node n;
    n.kind = Kind::kString;
    n.count = v.size();
    n.chars = v.data();
    return n;
  }
  static Node Container(Kind kind, const Node* items, size_t count) {
    Node n;
    n.kind = kind;
    n.count = count;
    n.nodes = items;
    return n;
  }
};
static_assert(sizeof(Node) == 16);

// Bump storage in chunks for trees' text and item arrays: one allocation per
// chunk instead of one per string and per container.
class Arena {
 public:
  Arena() = default;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  std::string_view Copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(Take(s.size(), 1));
    std::char_traits<char>::copy(p, s.data(), s.size());
    return {p, s.size()};
  }
  // Room for `n` bytes, to be filled.
  char* Chars(size_t n) { return n == 0 ? nullptr : static_cast<char*>(Take(n, 1)); }
  // Room for `n` nodes, to be filled.
  Node* Nodes(size_t n) { return n == 0 ? nullptr : static_cast<Node*>(Take(n * sizeof(Node), 8)); }
  const Node* Copy(std::span<const Node> items) {
    Node* p = Nodes(items.size());
    std::copy(items.begin(), items.end(), p);
    return p;
  }
  // Forgets everything handed out; the chunk in use stays for the next tree.
  void Reset();

 private:
  void* Take(size_t n, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(at_) % align) % align;
    if (static_cast<size_t>(end_ - at_) < n + pad) return Grow(n);
    void* p = at_ + pad;
    at_ += pad + n;
    return p;
  }
  void* Grow(size_t n);

  std::vector<std::unique_ptr<char[]>> chunks_;  // the one in use last
  char* at_ = nullptr;
  char* end_ = nullptr;
  size_t current_ = 0;  // size of the chunk in use
  size_t next_ = 0;     // size of the next chunk
};

// A decoded document and the storage of its text and items.
struct Doc {
  Arena arena;
  Node root;
  // Some key has no JSON form (null, or an unsigned integer): the JSON
  // writer must look for the first in document order.
  bool odd_keys = false;
};

enum class Tag { kStr, kBool, kInt, kFloat, kNull, kTimestamp, kMerge, kBinary, kOther };

inline constexpr std::string_view kLongTagPrefix = "tag:yaml.org,2002:";
// Maps with more keys than this find duplicates through an index.
inline constexpr size_t kLinearKeys = 16;

// Whether a code point above ASCII is a letter, for ordering map keys: the
// C library's UTF-8 classes on POSIX, the system's character types on
// Windows.
bool IsNonAsciiLetter(uint32_t r);

// What an untagged plain scalar `in` means ("" for the tag) or what `in`
// means under an explicit long tag. Fails when the tag and text disagree.
// A string value is `in` itself.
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

// CheckText, also telling whether `text` has line breaks other than "\n"
// (CR, NEL, LS, PS) or a byte order mark, which only the event parser
// reads as the Go parser does.
Result<void> CheckTextBreaks(std::string_view text, bool* other_breaks);

// The first document of `text`. Its strings may point into `text`.
Result<Doc> Decode(std::string_view text, bool strict);
// Decode without its shortcut for documents without anchors, aliases, tags
// or merge keys: the reference the shortcut is tested against.
Result<Doc> DecodeFull(std::string_view text, bool strict);
// The same for plain JSON text, read without the YAML parser; nullopt when
// `text` is not JSON that the YAML decoder reads as JSON (or, when strict,
// has a key twice), so Decode must decide.
std::optional<Doc> DecodeJSON(std::string_view text, bool strict);
// The JSON reader's room for what it has open, kept between the items of
// a list so that reading one allocates nothing.
struct JSONScratch {
  struct Open {
    size_t base;  // where its items start on `stack`
    bool object;
    int index;  // its keys' index in `indexes`, or -1
  };
  std::vector<Node> stack;
  std::vector<Open> open;
  std::vector<std::unordered_map<std::string_view, size_t>> indexes;
};
// DecodeJSON of text whose characters PlainInput already accepted (a part
// of such text), into `arena`; false where DecodeJSON gives nullopt.
bool DecodeJSONInto(std::string_view text, bool strict, Arena& arena, JSONScratch& scratch,
                    Node* out);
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
// A JSON root (an object or an array) with the items of its arrays, or its
// own, left as text, for EncodeStream.
struct JSONSplit {
  Arena arena;
  Node root;
  std::vector<LazySeq> lazy;
};
// False where DecodeJSON would give nullopt, or the root is neither an
// object nor an array, or has a key twice. Each item was checked to decode
// alone as it would in place; strings may point into `text`.
bool SplitJSON(std::string_view text, JSONSplit& out);
// Encode of `root` (sorted keys) with `lazy` read as it goes, the text
// handed to `write` in pieces. False when an item did not decode as
// DecodeJSON would have; the pieces already written stay written.
bool EncodeStream(const Node& root, const std::vector<LazySeq>& lazy, const TextSink& write);

}  // namespace tq::yaml::internal
