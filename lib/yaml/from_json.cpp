// JSON text straight to the value tree, without the YAML parser. The Go
// libraries read JSON with their YAML decoder, so this reader only vouches
// for the JSON that decoder reads as plain JSON; anything else (forms the
// YAML scanner rejects or reads differently) is left to the YAML decoder,
// which then gives the same answer as before.
#include <array>
#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lib/base/encoding.h"
#include "lib/base/json_text.h"
#include "lib/base/utf8.h"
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
    // Runs of printable ASCII without a backslash pass as they are.
    i = static_cast<size_t>(json_text::AsciiStop<true>(s.data() + i, s.data() + n) - s.data());
    if (i == n) break;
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

// The characters after a backslash that stand for one character.
constexpr auto kSimpleEscape = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"\\/bfnrt")) t[c] = true;
  return t;
}();

// A strict JSON reader, whose answer counts for text PlainInput accepts.
// Every refusal leaves the text to the YAML decoder, so it may refuse more
// than JSON does but never less. Each check depends only on the bytes at hand and the depth,
// so a value inside accepted text reads alone as it does in place.
class Builder {
 public:
  Builder(std::string_view text, bool strict, Arena& arena, JSONScratch& scratch)
      : p_(text.data()),
        end_(text.data() + text.size()),
        strict_(strict),
        arena_(arena),
        stack_(scratch.stack),
        open_(scratch.open),
        indexes_(scratch.indexes) {
    open_.clear();
  }

  bool Document(Node* out) { return Value<true>(out, 0) && AtEnd(); }

  // The root (an object or an array) with the items of its arrays, or its
  // own, left as spans and only checked; false where Document would be, or
  // when the root has a key twice.
  bool Split(JSONSplit& out) {
    SkipSpace();
    if (p_ == end_) return false;
    if (*p_ == '[') {
      std::vector<std::string_view> items;
      if (!Spans(1, &items) || !AtEnd()) return false;
      out.root = Node::Container(Node::Kind::kSeq, nullptr, 0);
      if (!items.empty()) out.lazy.push_back({&out.root, std::move(items)});
      return true;
    }
    if (*p_ != '{') return false;
    ++p_;
    std::vector<std::pair<size_t, std::vector<std::string_view>>> arrays;
    std::unordered_set<std::string_view> keys;
    for (bool first = true;; first = false) {
      std::string_view key;
      bool done = false;
      if (!NextKey<true>(first, &key, &done)) return false;
      if (done) break;
      if (!keys.insert(key).second) return false;
      Push(Node::String(key));
      SkipSpace();
      if (p_ != end_ && *p_ == '[') {
        std::vector<std::string_view> items;
        if (!Spans(2, &items)) return false;
        if (!items.empty()) arrays.emplace_back(top_, std::move(items));
        Push(Node::Container(Node::Kind::kSeq, nullptr, 0));
        continue;
      }
      Node v;
      if (!Value<true>(&v, 1)) return false;
      Push(v);
    }
    if (!AtEnd()) return false;
    const Node* items = arena_.Copy(std::span(stack_.data(), top_));
    out.root = Node::Container(Node::Kind::kMap, items, top_);
    for (auto& [at, spans] : arrays) out.lazy.push_back({&items[at], std::move(spans)});
    return true;
  }

 private:
  [[gnu::always_inline]] void Push(const Node& n) {
    if (top_ == stack_.size()) [[unlikely]] {
      stack_.resize(std::max<size_t>(64, 2 * stack_.size()));
    }
    stack_[top_++] = n;
  }

  // Most text is compact: one comparison for no space.
  [[gnu::always_inline]] void SkipSpace() {
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;
    SkipSpaceRun();
  }
  void SkipSpaceRun() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }

  using Open = JSONScratch::Open;

  // One value at nesting `depth` into `out` (kBuild), or only checked: one
  // loop over the text with the open containers on a list of their own, so
  // deep nesting costs no stack.
  template <bool kBuild>
  bool Value(Node* out, int depth) {
    const size_t outer = open_.size();
    Node v;
    bool first = false, done = false;
    std::string_view key;
  value:
    SkipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        if (depth + static_cast<int>(open_.size() - outer) + 1 > kMaxJSONDepth) return false;
        ++p_;
        open_.push_back(Open{top_, object, -1});
        if (object) goto first_key;
        SkipSpace();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          goto close;
        }
        goto value;
      }
      case '"': {
        std::string_view s;
        if (!String<kBuild>(&s)) return false;
        if constexpr (kBuild) v = Node::String(s);
        goto after;
      }
      case 't':
        if (!Word("true")) return false;
        if constexpr (kBuild) v = Node::Bool(true);
        goto after;
      case 'f':
        if (!Word("false")) return false;
        if constexpr (kBuild) v = Node::Bool(false);
        goto after;
      case 'n':
        if (!Word("null")) return false;
        if constexpr (kBuild) v = Node();
        goto after;
      default:
        if (!Number<kBuild>(&v)) return false;
        goto after;
    }

  first_key:
    first = true;
    goto key;
  next_key:
    first = false;
  key:
    done = false;
    if (!NextKey<kBuild>(first, &key, &done)) return false;
    if (done) goto close;
    if constexpr (kBuild) Push(Node::String(key));
    goto value;

  close:
    if constexpr (kBuild) {
      const Open& o = open_.back();
      Finish(o.object ? Node::Kind::kMap : Node::Kind::kSeq, o.base, &v);
      if (o.index >= 0) indexes_[o.index].clear();
    }
    open_.pop_back();

  after:  // `v` ended
    if (open_.size() == outer) {
      if constexpr (kBuild) *out = v;
      return true;
    }
    if (open_.back().object) {
      if constexpr (kBuild) {
        if (!AddMember(open_.back(), v)) return false;
      }
      goto next_key;
    }
    if constexpr (kBuild) Push(v);
    SkipSpace();
    if (p_ == end_) return false;
    if (*p_ == ']') {
      ++p_;
      goto close;
    }
    if (*p_ != ',') return false;
    ++p_;
    goto value;
  }

  // `value` for the key on top of the stack. Go replaces the value of a
  // key given twice, in its first place.
  bool AddMember(Open& o, const Node& value) {
    const size_t at = top_ - 1;
    const Node key = stack_[at];
    size_t found = 0;
    bool dup = false;
    if (o.index < 0) {
      const std::string_view k = key.s();
      for (size_t i = o.base; i < at; i += 2) {
        if (stack_[i].count == k.size() && stack_[i].s() == k) {
          found = i;
          dup = true;
          break;
        }
      }
    } else if (auto it = indexes_[o.index].find(key.s()); it != indexes_[o.index].end()) {
      found = it->second;
      dup = true;
    }
    if (dup) {
      if (strict_) return false;  // the YAML decoder words the error
      stack_[found + 1] = value;
      --top_;
      return true;
    }
    if (o.index >= 0) {
      indexes_[o.index].emplace(key.s(), at);
    } else if ((at - o.base) / 2 + 1 > kLinearKeys) {
      // Indexes are taken and given back in the order containers open and
      // close, so the one past the open ones is free (and left filled by a
      // reading that failed).
      o.index = static_cast<int>(OpenIndexes());
      if (static_cast<size_t>(o.index) == indexes_.size()) indexes_.emplace_back();
      auto& index = indexes_[o.index];
      index.clear();
      for (size_t i = o.base; i <= at; i += 2) index.emplace(stack_[i].s(), i);
    }
    Push(value);
    return true;
  }

  size_t OpenIndexes() const {
    size_t n = 0;
    for (const Open& o : open_) n += o.index >= 0;
    return n;
  }

  bool Word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) {
      return false;
    }
    p_ += w.size();
    return true;
  }

  // A string's value (kBuild), its escapes decoded into the arena.
  template <bool kBuild>
  [[gnu::always_inline]] bool String(std::string_view* out) {
    const char* start = p_ + 1;
    const char* stop = json_text::StringStop(start, end_);
    if (stop != end_ && *stop == '"') {  // no escapes
      p_ = stop + 1;
      if constexpr (kBuild) *out = std::string_view(start, stop - start);
      return true;
    }
    p_ = stop;
    return EscapedString<kBuild>(start, out);
  }

  // String from the first escape or control character on.
  template <bool kBuild>
  bool EscapedString(const char* start, std::string_view* out) {
    while (true) {
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') break;
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      p_ += 2;
      if (e == 'u') {
        if (end_ - p_ < 4) return false;
        uint32_t r = 0;
        for (int k = 0; k < 4; ++k) {
          int h = encoding::HexValue(p_[k]);
          if (h < 0) return false;
          r = r * 16 + static_cast<uint32_t>(h);
        }
        // Surrogates are the YAML decoder's to judge.
        if (r >= 0xD800 && r < 0xE000) return false;
        p_ += 4;
      } else if (!kSimpleEscape[static_cast<unsigned char>(e)]) {
        return false;
      }
      p_ = json_text::StringStop(p_, end_);
    }
    std::string_view raw(start, p_ - start);
    ++p_;
    if constexpr (kBuild) *out = Unescape(raw);
    return true;
  }

  // Checked string text with its escapes decoded, into the arena: never
  // longer than the text (a \u escape of six bytes is at most three).
  std::string_view Unescape(std::string_view raw) {
    char* const to = arena_.Chars(raw.size());
    char* w = to;
    for (size_t i = 0; i < raw.size();) {
      const size_t slash = raw.find('\\', i);
      const size_t run = (slash == std::string_view::npos ? raw.size() : slash) - i;
      std::memcpy(w, raw.data() + i, run);
      w += run;
      i += run;
      if (i == raw.size()) break;
      const char e = raw[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          *w++ = '\b';
          break;
        case 'f':
          *w++ = '\f';
          break;
        case 'n':
          *w++ = '\n';
          break;
        case 'r':
          *w++ = '\r';
          break;
        case 't':
          *w++ = '\t';
          break;
        case 'u': {
          uint32_t r = 0;
          for (size_t k = i; k < i + 4; ++k) {
            r = r * 16 + static_cast<uint32_t>(encoding::HexValue(raw[k]));
          }
          i += 4;
          if (r < 0x80) {
            *w++ = static_cast<char>(r);
          } else if (r < 0x800) {
            *w++ = static_cast<char>(0xC0 | (r >> 6));
            *w++ = static_cast<char>(0x80 | (r & 0x3F));
          } else {
            *w++ = static_cast<char>(0xE0 | (r >> 12));
            *w++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (r & 0x3F));
          }
          break;
        }
        default:  // '"', '\\' and '/'
          *w++ = e;
      }
    }
    return {to, static_cast<size_t>(w - to)};
  }

  // A number reads as the YAML plain scalar of its text would.
  template <bool kBuild>
  bool Number(Node* out) {
    const char* start = p_;
    auto digits = [this] {
      const char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != from;
    };
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    bool integer = true;
    if (*p_ == '0') {
      ++p_;
    } else {
      digits();
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    if constexpr (kBuild) {
      std::string_view t(start, p_ - start);
      size_t i = t[0] == '-' ? 1 : 0;
      size_t n = t.size() - i;
      if (integer && n <= 18 && (t[i] != '0' || t.size() == 1)) {
        int64_t v = 0;
        for (size_t k = i; k < t.size(); ++k) v = v * 10 + (t[k] - '0');
        *out = Node::Int(i ? -v : v);
        return true;
      }
      if (!integer && ShortFloat(t, out)) return true;
      Result<Resolved> r = Resolve("", t);
      if (!r) return false;
      *out = r->value;
    }
    return true;
  }

  // A checked JSON number with a fraction or an exponent, as strtod reads
  // it, when its digits are at most 15 (an exact double) and its scale at
  // most 22 places (an exact power of ten): one division or product then
  // rounds as strtod does. False leaves it to the full reading.
  static bool ShortFloat(std::string_view t, Node* out) {
    static_assert(std::numeric_limits<double>::is_iec559 && FLT_EVAL_METHOD == 0);
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool neg = t[0] == '-';
    size_t i = neg ? 1 : 0;
    uint64_t m = 0;
    int digits = 0, scale = 0;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
      if (t[i] == '.') {
        scale = -1;  // counts the fraction's digits from here
        continue;
      }
      if (scale < 0) --scale;
      if (m == 0 && t[i] == '0') continue;  // leading zeros
      if (++digits > 15) return false;
      m = m * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    if (scale < 0) ++scale;
    if (i < t.size()) {
      ++i;
      const bool neg_exp = t[i] == '-';
      if (t[i] == '+' || t[i] == '-') ++i;
      if (t.size() - i > 3) return false;
      int e = 0;
      for (; i < t.size(); ++i) e = e * 10 + (t[i] - '0');
      scale += neg_exp ? -e : e;
    }
    if (scale < -22 || scale > 22) return false;
    double v = static_cast<double>(m);
    v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
    *out = Node::Float(neg ? -v : v);
    return true;
  }

  // The spans of an array's items, each checked as Value would.
  bool Spans(int depth, std::vector<std::string_view>* out) {
    if (depth > kMaxJSONDepth) return false;
    ++p_;
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      SkipSpace();
      const char* start = p_;
      if (!Value<false>(nullptr, depth)) return false;
      out->emplace_back(start, p_ - start);
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  // The next member's key and its ':', from just after the '{' or the
  // value before; `done` at the '}'.
  template <bool kBuild>
  [[gnu::always_inline]] bool NextKey(bool first, std::string_view* key, bool* done) {
    const char* before = p_;
    SkipSpace();
    if (p_ == end_) return false;
    if (*p_ == '}') {
      ++p_;
      *done = true;
      return true;
    }
    if (!first) {
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
    if (p_ == end_ || *p_ != '"') return false;
    if (!String<kBuild>(key)) return false;
    const char* after_key = p_;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    // A line break between a key and its ':' ends a YAML simple key.
    if (static_cast<size_t>(p_ - before) > kMaxKeySpan) return false;
    for (const char* q = after_key; q != p_; ++q) {
      if (*q == '\n' || *q == '\r') return false;
    }
    ++p_;
    return true;
  }

  void Finish(Node::Kind kind, size_t base, Node* out) {
    const size_t n = top_ - base;
    *out = Node::Container(kind, arena_.Copy(std::span(stack_.data() + base, n)), n);
    top_ = base;
  }

  const char* p_;
  const char* end_;
  bool strict_;
  Arena& arena_;
  // The items of the open containers: stack_[0, top_), the vector's size
  // only its room, so that a push is a store and a check.
  std::vector<Node>& stack_;
  size_t top_ = 0;
  std::vector<Open>& open_;  // the containers Value has open
  std::vector<std::unordered_map<std::string_view, size_t>>& indexes_;
};

}  // namespace

bool DecodeJSONInto(std::string_view text, bool strict, Arena& arena, JSONScratch& scratch,
                    Node* out) {
  return Builder(text, strict, arena, scratch).Document(out);
}

std::optional<Doc> DecodeJSON(std::string_view text, bool strict) {
  // The reader first: it takes bytes beyond ASCII as they are and soon
  // refuses YAML, so the character check runs only over JSON.
  Doc d;
  JSONScratch scratch;
  if (!DecodeJSONInto(text, strict, d.arena, scratch, &d.root) || !PlainInput(text)) {
    return std::nullopt;
  }
  return d;
}

bool SplitJSON(std::string_view text, JSONSplit& out) {
  if (!PlainInput(text)) return false;
  JSONScratch scratch;
  return Builder(text, false, out.arena, scratch).Split(out);
}

}  // namespace tq::yaml::internal
