// JSON text straight to the value tree, without the YAML parser. The Go
// libraries read JSON with their YAML decoder, so this reader only vouches
// for the JSON that decoder reads as plain JSON; anything else (forms the
// YAML scanner rejects or reads differently) is left to the YAML decoder,
// which then gives the same answer as before.
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/base/utf8.h"
#include "lib/json/reader.h"
#include "lib/yaml/internal.h"

namespace tq::yaml::internal {
namespace {

// The YAML parser's recursion limit allows this many flow levels; deeper
// input goes to it for its error.
constexpr int kMaxJSONDepth = 498;
// The YAML scanner gives up on a key whose ':' is more than 1024
// characters from its start; bytes never undercount characters.
constexpr size_t kMaxKeySpan = 1000;

inline bool IsHighSurrogateHex(char a, char b) {
  return (a == 'd' || a == 'D') &&
         ((b >= '8' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'));
}

}  // namespace

// Whether the YAML reader sees `s` exactly as a JSON reader does.
bool PlainInput(std::string_view s) {
  size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  size_t last = s.find_last_not_of(" \t\r\n");
  // A tab where a block token may start is an error in YAML.
  if (s.substr(0, first).find('\t') != std::string_view::npos ||
      s.substr(last + 1).find('\t') != std::string_view::npos) {
    return false;
  }
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\') {
        // YAML has no "\/" escape and rejects escaped surrogates.
        if (i + 1 < n && s[i + 1] == '/') return false;
        if (i + 3 < n && s[i + 1] == 'u' && IsHighSurrogateHex(s[i + 2], s[i + 3])) return false;
        i += 2;
        continue;
      }
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    uint32_t r;
    size_t w = utf8::DecodeRune(s, i, &r);
    if (w == 0) return false;
    // NEL, LS and PS are line breaks to YAML, U+FEFF a byte order mark;
    // C1 controls and the two non-characters are rejected.
    if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE ||
        r == 0xFFFF) {
      return false;
    }
    i += w;
  }
  return true;
}

namespace {

class Builder {
 public:
  Builder(std::string_view text, bool strict) : text_(text), reader_(text), strict_(strict) {}

  bool Document(Node* out) { return Value(out, 0) && reader_.End().has_value(); }

 private:
  bool Value(Node* out, int depth) {
    switch (reader_.Peek()) {
      case json::Token::kObject:
        return Object(out, depth + 1);
      case json::Token::kArray:
        return Array(out, depth + 1);
      case json::Token::kString: {
        Result<std::string> s = reader_.ReadString();
        if (!s) return false;
        out->kind = Node::Kind::kString;
        out->s = std::move(*s);
        return true;
      }
      case json::Token::kNumber: {
        Result<std::string_view> t = reader_.ReadNumber();
        return t && Number(*t, out);
      }
      case json::Token::kTrue:
      case json::Token::kFalse: {
        Result<bool> b = reader_.ReadBool();
        if (!b) return false;
        out->kind = Node::Kind::kBool;
        out->b = *b;
        return true;
      }
      case json::Token::kNull:
        return reader_.ReadNull().has_value();
      default:
        return false;
    }
  }

  // A number reads as the YAML plain scalar of its text would.
  static bool Number(std::string_view t, Node* out) {
    size_t i = t[0] == '-' ? 1 : 0;
    size_t digits = t.size() - i;
    if (digits > 0 && digits <= 18 && (t[i] != '0' || t.size() == 1) &&
        t.find_first_not_of("0123456789", i) == std::string_view::npos) {
      int64_t v = 0;
      for (size_t k = i; k < t.size(); ++k) v = v * 10 + (t[k] - '0');
      out->kind = Node::Kind::kInt;
      out->i = i ? -v : v;
      return true;
    }
    Result<Resolved> r = Resolve("", t);
    if (!r) return false;
    *out = std::move(r->value);
    return true;
  }

  bool Array(Node* out, int depth) {
    if (depth > kMaxJSONDepth || !reader_.BeginArray()) return false;
    out->kind = Node::Kind::kSeq;
    while (true) {
      Result<bool> more = reader_.NextElement();
      if (!more) return false;
      if (!*more) return true;
      out->items.emplace_back();
      if (!Value(&out->items.back(), depth)) return false;
    }
  }

  bool Object(Node* out, int depth) {
    if (depth > kMaxJSONDepth || !reader_.BeginObject()) return false;
    out->kind = Node::Kind::kMap;
    std::unordered_map<std::string, size_t> index;  // key -> item, once large
    std::string key;
    while (true) {
      size_t before = reader_.Offset();
      Result<bool> more = reader_.NextKey(key);
      if (!more) return false;
      if (!*more) return true;
      size_t colon = reader_.Offset() - 1;
      if (colon - before > kMaxKeySpan || BreakBefore(colon)) return false;
      Node value;
      if (!Value(&value, depth)) return false;
      // Go replaces the value of a key given twice, in its first place.
      std::vector<Node>& items = out->items;
      size_t found = items.size();
      if (index.empty()) {
        for (size_t k = 0; k < items.size(); k += 2) {
          if (items[k].s == key) {
            found = k;
            break;
          }
        }
      } else if (auto it = index.find(key); it != index.end()) {
        found = it->second;
      }
      if (found != items.size()) {
        if (strict_) return false;  // the YAML decoder words the error
        items[found + 1] = std::move(value);
        continue;
      }
      if (!index.empty()) {
        index.emplace(key, items.size());
      } else if (items.size() / 2 + 1 > kLinearKeys) {
        for (size_t k = 0; k < items.size(); k += 2) index.emplace(items[k].s, k);
        index.emplace(key, items.size());
      }
      items.emplace_back().kind = Node::Kind::kString;
      items.back().s = std::move(key);
      items.push_back(std::move(value));
    }
  }

  // A line break between a key and its ':' ends a YAML simple key.
  bool BreakBefore(size_t colon) const {
    for (size_t i = colon; i-- > 0;) {
      char c = text_[i];
      if (c == '\n' || c == '\r') return true;
      if (c != ' ' && c != '\t') return false;
    }
    return false;
  }

  std::string_view text_;
  json::Reader reader_;
  bool strict_;
};

}  // namespace

std::optional<Node> DecodeJSON(std::string_view text, bool strict) {
  if (!PlainInput(text)) return std::nullopt;
  Node n;
  if (!Builder(text, strict).Document(&n)) return std::nullopt;
  return n;
}

}  // namespace tq::yaml::internal
