// JSON to YAML written as it is made. A list answer is one object whose
// arrays hold nearly all of its bytes; their items are decoded and written
// one at a time, so the value tree of the whole answer never exists.
#include <string>
#include <vector>

#include "lib/json/reader.h"
#include "lib/yaml/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml {
namespace {

using internal::Node;

// Each item must decode alone as it would inside the whole text. The whole
// text's reader also bounds nesting (498 levels) and the bytes from the end
// of one member to the ':' after the next key (1000), and refuses a line
// break before that ':'. Text far inside those bounds is safe to split.
constexpr int kDepthRoom = 400;
constexpr size_t kKeyRoom = 600;
constexpr size_t kSpaceRoom = 100;

bool WellInsideBounds(std::string_view s) {
  int depth = 0;
  size_t space = 0;
  size_t string_start = 0, string_end = std::string_view::npos;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (++space > kSpaceRoom) return false;
      continue;
    }
    space = 0;
    switch (c) {
      case '"':
        string_start = i;
        for (++i; i < n && s[i] != '"'; ++i) {
          if (s[i] == '\\') ++i;
        }
        string_end = i;
        break;
      case '{':
      case '[':
        if (++depth > kDepthRoom) return false;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ':':
        if (string_end == std::string_view::npos || string_end - string_start > kKeyRoom) {
          return false;
        }
        for (size_t k = string_end + 1; k < i; ++k) {
          if (s[k] == '\n' || s[k] == '\r') return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// The spans of an array's items; false when it is not well-formed JSON.
bool ItemSpans(json::Reader& r, std::vector<std::string_view>* out) {
  if (!r.BeginArray()) return false;
  while (true) {
    Result<bool> more = r.NextElement();
    if (!more) return false;
    if (!*more) return true;
    Result<std::string_view> item = r.SkipValue();
    if (!item) return false;
    out->push_back(*item);
  }
}

struct Split {
  internal::Arena arena;
  Node root;
  std::vector<internal::LazySeq> lazy;
};

// The root with its non-empty arrays left as item spans; false where the
// whole-text path must decide (not an object or array, a key twice, bad
// JSON). The text passed PlainInput.
bool SplitRoot(std::string_view text, Split& out) {
  json::Reader r(text);
  json::Token t = r.Peek();
  if (t == json::Token::kArray) {
    std::vector<std::string_view> items;
    if (!ItemSpans(r, &items) || !r.End()) return false;
    out.root = Node::Container(Node::Kind::kSeq, nullptr, 0);
    if (!items.empty()) out.lazy.push_back({&out.root, std::move(items)});
    return true;
  }
  if (t != json::Token::kObject || !r.BeginObject()) return false;
  std::vector<Node> members, stack;
  std::vector<std::pair<size_t, std::vector<std::string_view>>> arrays;
  std::string key;
  while (true) {
    Result<bool> more = r.NextKey(key);
    if (!more) return false;
    if (!*more) break;
    for (size_t k = 0; k < members.size(); k += 2) {
      if (members[k].s() == key) return false;
    }
    members.push_back(Node::String(out.arena.Copy(key)));
    if (r.Peek() == json::Token::kArray) {
      std::vector<std::string_view> items;
      if (!ItemSpans(r, &items)) return false;
      if (!items.empty()) arrays.emplace_back(members.size(), std::move(items));
      members.push_back(Node::Container(Node::Kind::kSeq, nullptr, 0));
      continue;
    }
    Result<std::string_view> raw = r.SkipValue();
    if (!raw) return false;
    Node v;
    if (!internal::DecodeJSONInto(*raw, false, out.arena, stack, &v)) return false;
    members.push_back(v);
  }
  if (!r.End()) return false;
  const Node* items = out.arena.Copy(members);
  out.root = Node::Container(Node::Kind::kMap, items, members.size());
  for (auto& [at, spans] : arrays) out.lazy.push_back({&items[at], std::move(spans)});
  return true;
}

}  // namespace

Result<void> JSONToYAMLStream(std::string_view json,
                              const std::function<void(std::string_view)>& write) {
  Split split;
  if (!internal::PlainInput(json) || !WellInsideBounds(json) || !SplitRoot(json, split)) {
    TQ_ASSIGN_OR_RETURN(std::string out, JSONToYAML(json));
    write(out);
    return Ok();
  }
  if (!internal::EncodeStream(split.root, split.lazy, write)) {
    return Error("yaml: an item of the list could not be converted");
  }
  return Ok();
}

}  // namespace tq::yaml
