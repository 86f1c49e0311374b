#include "lib/yaml/yaml.h"

#include <algorithm>
#include <cmath>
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
      return k.s;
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
  if (n.kind != Node::Kind::kSeq && n.kind != Node::Kind::kMap) return Ok();
  const bool map = n.kind == Node::Kind::kMap;
  for (size_t i = 0; i < n.items.size(); ++i) {
    if (map && i % 2 == 0) {
      if (i + 1 >= n.items.size()) break;
      const Node::Kind k = n.items[i].kind;
      if (k != Node::Kind::kString && k != Node::Kind::kInt && k != Node::Kind::kBool &&
          k != Node::Kind::kFloat) {
        return KeyError(n.items[i], n.items[i + 1]);
      }
      continue;
    }
    TQ_TRY(CheckKeys(n.items[i]));
  }
  return Ok();
}

// JSON text of `n` with the bytes json::Marshal writes for ToJSONValue(n):
// keys sorted bytewise, a key given twice (also as 1 and "1") written once
// with its last value. Keys are checked first (CheckKeys).
Result<void> AppendJSON(std::string& out, const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull:
      out += "null";
      return Ok();
    case Node::Kind::kBool:
      out += n.b ? "true" : "false";
      return Ok();
    case Node::Kind::kInt:
      json::AppendInt(out, n.i);
      return Ok();
    case Node::Kind::kUint:
      json::AppendUint(out, n.u);
      return Ok();
    case Node::Kind::kFloat:
      return json::AppendFloat(out, n.f);
    case Node::Kind::kString:
      json::AppendString(out, n.s);
      return Ok();
    case Node::Kind::kSeq:
      out += '[';
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        TQ_TRY(AppendJSON(out, n.items[i]));
      }
      out += ']';
      return Ok();
    case Node::Kind::kMap: {
      struct Member {
        std::string_view key;
        const Node* value;
        size_t order;
      };
      std::vector<Member> members;
      members.reserve(n.items.size() / 2);
      std::deque<std::string> converted;  // keys that were not strings
      for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
        const Node& k = n.items[i];
        std::string_view key = k.s;
        if (k.kind != Node::Kind::kString) key = converted.emplace_back(*KeyString(k));
        members.push_back({key, &n.items[i + 1], i});
      }
      std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.key != b.key ? a.key < b.key : a.order < b.order;
      });
      out += '{';
      bool first = true;
      for (size_t i = 0; i < members.size(); ++i) {
        // The last of equal keys wins.
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (!first) out += ',';
        first = false;
        json::AppendString(out, members[i].key);
        out += ':';
        TQ_TRY(AppendJSON(out, *members[i].value));
      }
      out += '}';
      return Ok();
    }
  }
  return Ok();
}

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
      return json::Value(n.s);
    case Node::Kind::kSeq: {
      json::Value out = json::Value::array();
      for (const Node& e : n.items) {
        TQ_ASSIGN_OR_RETURN(json::Value v, ToJSONValue(e));
        out.push_back(std::move(v));
      }
      return out;
    }
    case Node::Kind::kMap: {
      json::Value out = json::Value::object();
      for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
        const Node& k = n.items[i];
        std::string key;
        switch (k.kind) {
          case Node::Kind::kString:
            key = k.s;
            break;
          case Node::Kind::kInt:
            key = std::to_string(k.i);
            break;
          case Node::Kind::kBool:
            key = k.b ? "true" : "false";
            break;
          case Node::Kind::kFloat:
            key = std::isnan(k.f)   ? ".nan"
                  : std::isinf(k.f) ? (k.f > 0 ? ".inf" : "-.inf")
                                    : internal::FormatFloatG(k.f, true);
            break;
          default:
            return Errorf("Unsupported map key of type: {}, key: {}, value: {}", GoTypeName(k),
                          internal::GoSharpV(k), internal::GoSharpV(n.items[i + 1]));
        }
        TQ_ASSIGN_OR_RETURN(json::Value v, ToJSONValue(n.items[i + 1]));
        out[key] = std::move(v);
      }
      return out;
    }
  }
  return json::Value(nullptr);
}

// Invalid UTF-8 becomes U+FFFD, as it does when Go writes JSON.
std::string ValidString(const std::string& s) { return utf8::Valid(s) ? s : utf8::ToValid(s); }

// `v` as the Go encoder would see it after a JSON round trip: numbers are
// read back from their JSON text with YAML's rules.
Node FromJSONValue(const json::Value& v) {
  Node n;
  switch (v.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:
      break;
    case json::Value::value_t::boolean:
      n.kind = Node::Kind::kBool;
      n.b = v.get<bool>();
      break;
    case json::Value::value_t::number_integer:
      n.kind = Node::Kind::kInt;
      n.i = v.get<int64_t>();
      break;
    case json::Value::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        n.kind = Node::Kind::kInt;
        n.i = static_cast<int64_t>(u);
      } else {
        n.kind = Node::Kind::kUint;
        n.u = u;
      }
      break;
    }
    case json::Value::value_t::number_float: {
      double f = v.get<double>();
      std::string text;
      if (!std::isfinite(f) || !json::AppendFloat(text, f)) {
        n.kind = Node::Kind::kFloat;
        n.f = f;
        break;
      }
      Result<internal::Resolved> r = internal::Resolve("", text);
      if (r && (r->value.kind == Node::Kind::kInt || r->value.kind == Node::Kind::kUint ||
                r->value.kind == Node::Kind::kFloat)) {
        n = std::move(r->value);
      } else {
        n.kind = Node::Kind::kFloat;
        n.f = f;
      }
      break;
    }
    case json::Value::value_t::string:
      n.kind = Node::Kind::kString;
      n.s = ValidString(v.get_ref<const std::string&>());
      break;
    case json::Value::value_t::array:
      n.kind = Node::Kind::kSeq;
      n.items.reserve(v.size());
      for (const json::Value& e : v) n.items.push_back(FromJSONValue(e));
      break;
    case json::Value::value_t::object:
      n.kind = Node::Kind::kMap;
      n.items.reserve(v.size() * 2);
      for (auto it = v.begin(); it != v.end(); ++it) {
        Node k;
        k.kind = Node::Kind::kString;
        k.s = ValidString(it.key());
        n.items.push_back(std::move(k));
        n.items.push_back(FromJSONValue(it.value()));
      }
      break;
    case json::Value::value_t::binary:
      n.kind = Node::Kind::kSeq;
      for (uint8_t b : v.get_binary()) {
        Node e;
        e.kind = Node::Kind::kInt;
        e.i = b;
        n.items.push_back(e);
      }
      break;
  }
  return n;
}

Result<Node> DecodeNode(std::string_view text, bool strict) {
  if (std::optional<Node> n = internal::DecodeJSON(text, strict)) return std::move(*n);
  return internal::Decode(text, strict);
}

Result<json::Value> Decode(std::string_view yaml, bool strict) {
  TQ_ASSIGN_OR_RETURN(Node n, DecodeNode(yaml, strict));
  return ToJSONValue(n);
}

// Straight from the decoded tree: no JSON value tree in between.
Result<std::string> ToJSONText(std::string_view yaml, bool strict) {
  TQ_ASSIGN_OR_RETURN(Node n, DecodeNode(yaml, strict));
  TQ_TRY(CheckKeys(n));
  std::string out;
  out.reserve(yaml.size());
  TQ_TRY(AppendJSON(out, n));
  return out;
}

}  // namespace

Result<json::Value> ToValue(std::string_view yaml) { return Decode(yaml, false); }
Result<json::Value> ToValueStrict(std::string_view yaml) { return Decode(yaml, true); }

Result<std::string> YAMLToJSON(std::string_view yaml) { return ToJSONText(yaml, false); }

Result<std::string> YAMLToJSONStrict(std::string_view yaml) { return ToJSONText(yaml, true); }

Result<std::string> JSONToYAML(std::string_view json) {
  TQ_ASSIGN_OR_RETURN(Node n, DecodeNode(json, false));
  // YAML of a JSON document is about as long as its text.
  return internal::Encode(n, json.size() + json.size() / 4);
}

std::string Marshal(const json::Value& v) { return internal::Encode(FromJSONValue(v)); }

}  // namespace tq::yaml
