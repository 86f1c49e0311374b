#include "lib/yaml/yaml.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

#include "lib/base/utf8.h"
#include "lib/json/json.h"
#include "lib/yaml/internal.h"

namespace tq::yaml {
namespace {

using internal::Node;

// Go's %s of a map key's dynamic type, for the key error below.
std::string GoTypeName(const Node& k) {
  switch (k.kind) {
    case Node::Kind::kNull:
      return "%!s(<nil>)";
    case Node::Kind::kUint:
      return "uint64";
    default:
      return "interface {}";
  }
}

// A map key as the JSON conversion of the ecosystem writes it; null and
// very large integer keys have no string form.
std::optional<std::string> KeyString(const Node& k) {
  switch (k.kind) {
    case Node::Kind::kString:
      return std::string(k.s());
    case Node::Kind::kInt:
      return std::to_string(k.i);
    case Node::Kind::kBool:
      return k.b ? "true" : "false";
    case Node::Kind::kFloat:
      return std::isnan(k.f)   ? ".nan"
             : std::isinf(k.f) ? (k.f > 0 ? ".inf" : "-.inf")
                               : internal::FormatFloatG(k.f, true);
    default:
      return std::nullopt;
  }
}

Error KeyError(const Node& k, const Node& v) {
  return Errorf("Unsupported map key of type: {}, key: {}, value: {}", GoTypeName(k),
                internal::GoSharpV(k), internal::GoSharpV(v));
}

// The first key without a string form, in document order (the order the
// conversion to a JSON value meets them).
Result<void> CheckKeys(const Node& n) {
  if (!n.IsContainer()) return Ok();
  const bool map = n.kind == Node::Kind::kMap;
  std::span<const Node> items = n.items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (map && i % 2 == 0) {
      if (i + 1 >= items.size()) break;
      const Node::Kind k = items[i].kind;
      if (k != Node::Kind::kString && k != Node::Kind::kInt && k != Node::Kind::kBool &&
          k != Node::Kind::kFloat) {
        return KeyError(items[i], items[i + 1]);
      }
      continue;
    }
    TQ_TRY(CheckKeys(items[i]));
  }
  return Ok();
}

// JSON text of a tree with the bytes json::Marshal writes for
// ToJSONValue(n): keys sorted bytewise, a key given twice (also as 1 and
// "1") written once with its last value. Keys are checked first
// (CheckKeys). One scratch list of members serves all maps.
class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : out_(out) {}

  Result<void> Write(const Node& n) {
    switch (n.kind) {
      case Node::Kind::kNull:
        out_ += "null";
        return Ok();
      case Node::Kind::kBool:
        out_ += n.b ? "true" : "false";
        return Ok();
      case Node::Kind::kInt:
        json::AppendInt(out_, n.i);
        return Ok();
      case Node::Kind::kUint:
        json::AppendUint(out_, n.u);
        return Ok();
      case Node::Kind::kFloat:
        return json::AppendFloat(out_, n.f);
      case Node::Kind::kString:
        AppendString(n.s(), false);
        return Ok();
      case Node::Kind::kSeq:
        out_ += '[';
        for (size_t i = 0; i < n.count; ++i) {
          if (i) out_ += ',';
          TQ_TRY(Write(n.nodes[i]));
        }
        out_ += ']';
        return Ok();
      case Node::Kind::kMap:
        return WriteMap(n);
    }
    return Ok();
  }

 private:
  struct Member {
    std::string_view key;
    const Node* value;
    size_t order;
  };

  Result<void> WriteMap(const Node& n) {
    const size_t base = members_.size();
    for (size_t i = 0; i + 1 < n.count; i += 2) {
      const Node& k = n.nodes[i];
      std::string_view key = k.s();
      if (k.kind != Node::Kind::kString) key = converted_.emplace_back(*KeyString(k));
      members_.push_back({key, &n.nodes[i + 1], i});
    }
    std::sort(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
              [](const Member& a, const Member& b) {
                return a.key != b.key ? a.key < b.key : a.order < b.order;
              });
    out_ += '{';
    bool comma = false;
    for (size_t i = base; i < members_.size(); ++i) {
      // The last of equal keys wins.
      if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
      if (comma) out_ += ',';
      comma = true;
      AppendString(members_[i].key, true);
      // The nested map's members go above this one's and are gone again
      // when it returns; the value is read before the list may move.
      const Node* value = members_[i].value;
      TQ_TRY(Write(*value));
    }
    out_ += '}';
    members_.resize(base);
    return Ok();
  }

  // json::AppendString's bytes; text it writes unchanged in one piece
  // (and a key with its ':').
  void AppendString(std::string_view s, bool key) {
    for (char c : s) {
      if (!kPlainInJSON[static_cast<unsigned char>(c)]) {
        json::AppendString(out_, s);
        if (key) out_ += ':';
        return;
      }
    }
    char buf[64];
    if (s.size() + 3 > sizeof buf) {
      out_ += '"';
      out_.append(s);
      out_.append(key ? "\":" : "\"");
      return;
    }
    buf[0] = '"';
    if (!s.empty()) std::memcpy(buf + 1, s.data(), s.size());
    buf[s.size() + 1] = '"';
    buf[s.size() + 2] = ':';
    out_.append(buf, s.size() + (key ? 3 : 2));
  }

  // What json::AppendString copies as it is: ASCII from the space on but
  // the quote, the backslash and the HTML characters.
  static constexpr auto kPlainInJSON = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = true;
    for (unsigned char c : std::string_view("\"\\<>&")) t[c] = false;
    return t;
  }();

  std::string& out_;
  std::vector<Member> members_;
  std::deque<std::string> converted_;  // keys that were not strings
};

// Non-string keys become strings the way the JSON conversion of the
// ecosystem does it; null and very large integer keys have no string form.
Result<json::Value> ToJSONValue(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull:
      return json::Value(nullptr);
    case Node::Kind::kBool:
      return json::Value(n.b);
    case Node::Kind::kInt:
      return json::Value(n.i);
    case Node::Kind::kUint:
      return json::Value(n.u);
    case Node::Kind::kFloat:
      return json::Value(n.f);
    case Node::Kind::kString:
      return json::Value(std::string(n.s()));
    case Node::Kind::kSeq: {
      json::Value out = json::Value::array();
      for (const Node& e : n.items()) {
        TQ_ASSIGN_OR_RETURN(json::Value v, ToJSONValue(e));
        out.push_back(std::move(v));
      }
      return out;
    }
    case Node::Kind::kMap: {
      json::Value out = json::Value::object();
      for (size_t i = 0; i + 1 < n.count; i += 2) {
        const Node& k = n.nodes[i];
        std::optional<std::string> key = KeyString(k);
        if (!key) return KeyError(k, n.nodes[i + 1]);
        TQ_ASSIGN_OR_RETURN(json::Value v, ToJSONValue(n.nodes[i + 1]));
        out[*key] = std::move(v);
      }
      return out;
    }
  }
  return json::Value(nullptr);
}

// Invalid UTF-8 becomes U+FFFD, as it does when Go writes JSON.
std::string_view ValidString(const std::string& s, internal::Arena& arena) {
  return utf8::Valid(s) ? std::string_view(s) : arena.Copy(utf8::ToValid(s));
}

// `v` as the Go encoder would see it after a JSON round trip: numbers are
// read back from their JSON text with YAML's rules. Strings point into `v`.
Node FromJSONValue(const json::Value& v, internal::Arena& arena) {
  switch (v.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:
      return Node();
    case json::Value::value_t::boolean:
      return Node::Bool(v.get<bool>());
    case json::Value::value_t::number_integer:
      return Node::Int(v.get<int64_t>());
    case json::Value::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Node::Int(static_cast<int64_t>(u));
      }
      return Node::Uint(u);
    }
    case json::Value::value_t::number_float: {
      double f = v.get<double>();
      std::string text;
      if (!std::isfinite(f) || !json::AppendFloat(text, f)) return Node::Float(f);
      Result<internal::Resolved> r = internal::Resolve("", text);
      if (r && (r->value.kind == Node::Kind::kInt || r->value.kind == Node::Kind::kUint ||
                r->value.kind == Node::Kind::kFloat)) {
        return r->value;
      }
      return Node::Float(f);
    }
    case json::Value::value_t::string:
      return Node::String(ValidString(v.get_ref<const std::string&>(), arena));
    case json::Value::value_t::array: {
      Node* items = arena.Nodes(v.size());
      size_t k = 0;
      for (const json::Value& e : v) items[k++] = FromJSONValue(e, arena);
      return Node::Container(Node::Kind::kSeq, items, k);
    }
    case json::Value::value_t::object: {
      Node* items = arena.Nodes(2 * v.size());
      size_t k = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        items[k++] = Node::String(ValidString(it.key(), arena));
        items[k++] = FromJSONValue(it.value(), arena);
      }
      return Node::Container(Node::Kind::kMap, items, k);
    }
    case json::Value::value_t::binary: {
      const auto& bytes = v.get_binary();
      Node* items = arena.Nodes(bytes.size());
      size_t k = 0;
      for (uint8_t b : bytes) items[k++] = Node::Int(b);
      return Node::Container(Node::Kind::kSeq, items, k);
    }
  }
  return Node();
}

Result<internal::Doc> DecodeNode(std::string_view text, bool strict) {
  if (std::optional<internal::Doc> d = internal::DecodeJSON(text, strict)) return std::move(*d);
  return internal::Decode(text, strict);
}

Result<json::Value> Decode(std::string_view yaml, bool strict) {
  TQ_ASSIGN_OR_RETURN(internal::Doc d, DecodeNode(yaml, strict));
  return ToJSONValue(d.root);
}

// Straight from the decoded tree: no JSON value tree in between.
Result<std::string> ToJSONText(std::string_view yaml, bool strict) {
  TQ_ASSIGN_OR_RETURN(internal::Doc d, DecodeNode(yaml, strict));
  if (d.odd_keys) TQ_TRY(CheckKeys(d.root));
  std::string out;
  out.reserve(yaml.size());
  TQ_TRY(JSONWriter(out).Write(d.root));
  return out;
}

}  // namespace

Result<json::Value> ToValue(std::string_view yaml) { return Decode(yaml, false); }
Result<json::Value> ToValueStrict(std::string_view yaml) { return Decode(yaml, true); }

Result<std::string> YAMLToJSON(std::string_view yaml) { return ToJSONText(yaml, false); }

Result<std::string> YAMLToJSONStrict(std::string_view yaml) { return ToJSONText(yaml, true); }

Result<std::string> JSONToYAML(std::string_view json) {
  TQ_ASSIGN_OR_RETURN(internal::Doc d, DecodeNode(json, false));
  // YAML of a JSON document is about as long as its text.
  return internal::Encode(d.root, json.size() + json.size() / 4);
}

std::string Marshal(const json::Value& v) {
  internal::Arena arena;
  return internal::Encode(FromJSONValue(v, arena));
}

}  // namespace tq::yaml
