#include "lib/jsonpath/gjson.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

namespace internal {

double ParseFloat(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  // Accept the spellings Go does for infinities and NaN.
  std::string lower;
  lower.reserve(s.size());
  bool neg = false;
  std::string_view t = s;
  if (!t.empty() && t[0] == '-') {
    neg = true;
    t.remove_prefix(1);
  }
  lower += strings::ToLower(t);
  if (lower == "inf" || lower == "infinity") {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan" && !neg) return std::numeric_limits<double>::quiet_NaN();
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) return 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity, underflow zero, as in Go.
    auto e = lower.find('e');
    bool big = e == std::string::npos || lower.find('-', e) == std::string::npos;
    if (big) {
      return neg ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
    }
    return neg ? -0.0 : 0.0;
  }
  if (ec != std::errc()) return 0;
  return v;
}

std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[512];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

bool ParseUint(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = n;
  return true;
}

bool ParseInt(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t n = 0;
  if (!ParseUint(s, &n)) return false;
  *out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return true;
}

namespace {

// Four hex digits; invalid digits read as 0 like a failed parse would.
uint32_t Hex4(std::string_view s) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return 0;
    }
    n = n * 16 + d;
  }
  return n;
}

}  // namespace

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < ' ') return out;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    ++i;
    if (i >= s.size()) return out;
    switch (s[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'u': {
        if (i + 5 > s.size()) return out;
        uint32_t r = Hex4(s.substr(i + 1));
        i += 5;
        if (r >= 0xD800 && r < 0xE000) {
          if (s.size() - i >= 6 && s[i] == '\\' && s[i + 1] == 'u') {
            uint32_t r2 = Hex4(s.substr(i + 2));
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
            } else {
              r = 0xFFFD;
            }
            i += 6;
          } else {
            r = 0xFFFD;
          }
        }
        utf8::AppendRune(out, r);
        --i;
        break;
      }
      default:
        return out;
    }
  }
  return out;
}

// The end of a string whose opening quote is before `i`; the string text
// (quotes included) goes to *raw. `esc` tells whether it holds escapes.
std::size_t ScanString(std::string_view json, std::size_t i, std::string_view* raw, bool* esc,
                       bool* ok) {
  std::size_t s = i;
  *esc = false;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      *raw = json.substr(s - 1, i + 1 - (s - 1));
      *ok = true;
      return i + 1;
    }
    if (c == '\\') {
      *esc = true;
      ++i;
    }
  }
  *raw = json.substr(s - 1);
  *ok = false;
  return i;
}

// Scans the value opening at json[i] ('{', '[' or '(') to its matching
// close, skipping strings.
std::size_t ScanSquash(std::string_view json, std::size_t i, std::string_view* raw) {
  // The hot loop of every query: skip plain bytes quickly, and whole
  // strings with memchr.
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\"{[()]}")) t[c] = true;
    return t;
  }();
  const char* data = json.data();
  const std::size_t n = json.size();
  std::size_t s = i;
  ++i;
  int depth = 1;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c == '"') {
      ++i;
      for (;;) {
        const void* q = i < n ? std::memchr(data + i, '"', n - i) : nullptr;
        if (q == nullptr) {
          i = n;
          break;
        }
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(q) - data);
        std::size_t bs = 0;
        while (k - bs > i && data[k - bs - 1] == '\\') ++bs;
        i = k + 1;
        if (bs % 2 == 0) break;
      }
      continue;
    }
    if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (--depth == 0) {
      ++i;
      *raw = json.substr(s, i - s);
      return i;
    }
    ++i;
  }
  *raw = json.substr(s);
  return n;
}

std::size_t ScanNumber(std::string_view json, std::size_t i, std::string_view* raw) {
  std::size_t s = i;
  ++i;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ']' || c == '}') break;
  }
  *raw = json.substr(s, i - s);
  return i;
}

std::size_t ScanLiteral(std::string_view json, std::size_t i, std::string_view* raw) {
  std::size_t s = i;
  ++i;
  for (; i < json.size(); ++i) {
    if (json[i] < 'a' || json[i] > 'z') break;
  }
  *raw = json.substr(s, i - s);
  return i;
}

// The extent of the JSON value at the start of `json` (a string, or a
// bracketed value; other text runs to the end).
std::string_view Squash(std::string_view json) {
  if (json.empty()) return json;
  std::size_t i = 0;
  int depth = 0;
  if (json[0] != '"') {
    i = 1;
    depth = 1;
  }
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      ++i;
      for (; i < json.size(); ++i) {
        if (json[i] == '\\') {
          ++i;
        } else if (json[i] == '"') {
          break;
        }
      }
      if (depth == 0) {
        if (i >= json.size()) return json;
        return json.substr(0, i + 1);
      }
    } else if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth == 0) return json.substr(0, i + 1);
    }
  }
  return json;
}

bool IsNumberStart(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'i' || c == 'I' || c == 'N';
}

// The value starting at or after json[i]; false when there is none.
bool ScanAny(std::string_view json, std::size_t* pos, Value* out, std::size_t base) {
  std::size_t i = *pos;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (static_cast<unsigned char>(c) <= ' ') continue;
    std::string_view raw;
    std::size_t start = i;
    if (c == '{' || c == '[') {
      i = ScanSquash(json, i, &raw);
      out->type = Type::kJson;
    } else if (c == '"') {
      bool esc = false, ok = false;
      i = ScanString(json, i + 1, &raw, &esc, &ok);
      if (!ok) {
        *pos = i;
        return false;
      }
      out->type = Type::kString;
      std::string_view inner = raw.substr(1, raw.size() - 2);
      out->str = esc ? Unescape(inner) : std::string(inner);
    } else if ((c == 'n' && !(i + 1 < json.size() && json[i + 1] != 'u')) || c == 't' || c == 'f') {
      i = ScanLiteral(json, i, &raw);
      out->type = c == 't' ? Type::kTrue : c == 'f' ? Type::kFalse : Type::kNull;
    } else if (IsNumberStart(c) || c == 'n') {
      i = ScanNumber(json, i, &raw);
      out->type = Type::kNumber;
      out->num = ParseFloat(raw);
    } else {
      // Not a value start (for example a separator): keep looking.
      continue;
    }
    out->raw = std::string(raw);
    out->index = base + start;
    *pos = i;
    return true;
  }
  *pos = i;
  return false;
}

}  // namespace internal

using internal::ParseFloat;

namespace {

using internal::IsNumberStart;
using internal::ScanLiteral;
using internal::ScanNumber;
using internal::ScanSquash;
using internal::ScanString;
using internal::Unescape;

// ---- The modifier table ----

struct ModifierTable {
  std::shared_mutex mu;
  std::unordered_map<std::string, Modifier> fns;
};

ModifierTable& Modifiers() {
  static ModifierTable* table = [] {
    auto* t = new ModifierTable;
    internal::AddBuiltinModifiers(&t->fns);
    return t;
  }();
  return *table;
}

bool FindModifier(std::string_view name, Modifier* out) {
  ModifierTable& t = Modifiers();
  std::shared_lock lock(t.mu);
  auto it = t.fns.find(std::string(name));
  if (it == t.fns.end()) return false;
  if (out) *out = it->second;
  return true;
}

// ---- Path parsing ----

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Whether the rest of a path after a dot starts a new piped component
// (a known modifier or a multipath) rather than a key.
bool IsDotPiperChar(std::string_view s) {
  if (s.empty()) return false;
  char c = s[0];
  if (c == '@') {
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
      if (s[i] == '.' || s[i] == '|' || s[i] == ':') break;
    }
    return FindModifier(s.substr(1, i - 1), nullptr);
  }
  return c == '[' || c == '{';
}

struct ObjectPath {
  std::string part;
  std::string_view path;
  std::string_view pipe;
  bool piped = false;
  bool wild = false;
  bool more = false;
};

void SplitAfter(std::string_view path, std::size_t i, std::string_view* rest,
                std::string_view* pipe, bool* piped, bool* more, bool check_piper) {
  if (check_piper && i + 1 < path.size() && IsDotPiperChar(path.substr(i + 1))) {
    *pipe = path.substr(i + 1);
    *piped = true;
  } else {
    *rest = path.substr(i + 1);
    *more = true;
  }
}

ObjectPath ParseObjectPath(std::string_view path) {
  ObjectPath r;
  bool escaped = false;
  std::string epart;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '|') {
      r.part = escaped ? epart : std::string(path.substr(0, i));
      r.pipe = path.substr(i + 1);
      r.piped = true;
      return r;
    }
    if (c == '.') {
      r.part = escaped ? epart : std::string(path.substr(0, i));
      SplitAfter(path, i, &r.path, &r.pipe, &r.piped, &r.more, true);
      return r;
    }
    if (c == '*' || c == '?') r.wild = true;
    if (c == '\\') {
      if (!escaped) {
        epart.assign(path.substr(0, i));
        escaped = true;
      }
      ++i;
      if (i < path.size()) epart.push_back(path[i]);
      continue;
    }
    if (escaped) epart.push_back(c);
  }
  r.part = escaped ? epart : std::string(path);
  return r;
}

struct Query {
  bool on = false;
  bool all = false;
  std::string_view path;
  std::string op;
  std::string value;
};

struct ArrayPath {
  std::string_view part;
  std::string_view path;
  std::string_view pipe;
  bool piped = false;
  bool more = false;
  bool alogok = false;
  bool arrch = false;
  std::string_view alogkey;
  Query query;
};

// Splits "#(path op value)rest" into its parts; `end` is the index after
// the closing bracket.
bool ParseQuery(std::string_view q, std::string_view* path, std::string* op,
                std::string_view* value, std::size_t* end, bool* vesc) {
  if (q.size() < 2 || q[0] != '#' || (q[1] != '(' && q[1] != '[')) return false;
  std::size_t i = 2, j = 0;
  int depth = 1;
  *vesc = false;
  for (; i < q.size(); ++i) {
    char c = q[i];
    if (depth == 1 && j == 0 && (c == '!' || c == '=' || c == '<' || c == '>' || c == '%')) {
      j = i;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      if (--depth == 0) break;
    } else if (c == '"') {
      ++i;
      for (; i < q.size(); ++i) {
        if (q[i] == '\\') {
          *vesc = true;
          ++i;
        } else if (q[i] == '"') {
          break;
        }
      }
    }
  }
  if (depth > 0) return false;
  if (j > 0) {
    *path = Trim(q.substr(2, j - 2));
    std::string_view v = Trim(q.substr(j, i - j));
    std::size_t opsz = 0;
    if (v.size() == 1) {
      opsz = 1;
    } else if (v.substr(0, 2) == "!=" || v.substr(0, 2) == "!%" || v.substr(0, 2) == "<=" ||
               v.substr(0, 2) == ">=") {
      opsz = 2;
    } else if (v.substr(0, 2) == "==") {
      v.remove_prefix(1);
      opsz = 1;
    } else if (v[0] == '<' || v[0] == '>' || v[0] == '=' || v[0] == '%') {
      opsz = 1;
    }
    *op = std::string(v.substr(0, opsz));
    *value = Trim(v.substr(opsz));
  } else {
    *path = Trim(q.substr(2, i - 2));
    op->clear();
    *value = {};
  }
  *end = i + 1;
  return true;
}

ArrayPath ParseArrayPath(std::string_view path) {
  ArrayPath r;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '|') {
      r.part = path.substr(0, i);
      r.pipe = path.substr(i + 1);
      r.piped = true;
      return r;
    }
    if (c == '.') {
      r.part = path.substr(0, i);
      SplitAfter(path, i, &r.path, &r.pipe, &r.piped, &r.more, !r.arrch);
      return r;
    }
    if (c == '#') {
      r.arrch = true;
      if (i == 0 && path.size() > 1) {
        if (path[1] == '.') {
          r.alogok = true;
          r.alogkey = path.substr(2);
          r.path = path.substr(0, 1);
        } else if (path[1] == '[' || path[1] == '(') {
          r.query.on = true;
          std::string_view qpath, value;
          std::string op;
          std::size_t fi = 0;
          bool vesc = false;
          if (!ParseQuery(path.substr(i), &qpath, &op, &value, &fi, &vesc)) break;
          if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
            r.query.value = vesc ? Unescape(value) : std::string(value);
          } else {
            r.query.value = std::string(value);
          }
          r.query.path = qpath;
          r.query.op = op;
          i = fi - 1;
          if (i + 1 < path.size() && path[i + 1] == '#') r.query.all = true;
        }
      }
      continue;
    }
  }
  r.part = path;
  r.path = {};
  return r;
}

// Splits a path at its first top-level pipe (one not inside a "#(...)").
bool SplitPossiblePipe(std::string_view path, std::string_view* left, std::string_view* right) {
  if (path.find('|') == std::string_view::npos) return false;
  if (!path.empty() && path[0] == '{') {
    std::string_view squashed = internal::Squash(path.substr(1));
    if (squashed.size() < path.size() - 1) {
      squashed = path.substr(0, squashed.size() + 1);
      std::string_view remain = path.substr(squashed.size());
      if (!remain.empty() && remain[0] == '|') {
        *left = squashed;
        *right = remain.substr(1);
        return true;
      }
    }
    return false;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '\\') {
      ++i;
    } else if (c == '.') {
      if (i == path.size() - 1) return false;
      if (path[i + 1] == '#') {
        i += 2;
        if (i == path.size()) return false;
        if (path[i] == '[' || path[i] == '(') {
          char open = path[i], close = open == '[' ? ']' : ')';
          ++i;
          int depth = 1;
          for (; i < path.size(); ++i) {
            if (path[i] == '\\') {
              ++i;
            } else if (path[i] == open) {
              ++depth;
            } else if (path[i] == close) {
              if (--depth == 0) break;
            } else if (path[i] == '"') {
              ++i;
              for (; i < path.size(); ++i) {
                if (path[i] == '\\') {
                  ++i;
                } else if (path[i] == '"') {
                  break;
                }
              }
            }
          }
        }
      }
    } else if (c == '|') {
      *left = path.substr(0, i);
      *right = path.substr(i + 1);
      return true;
    }
  }
  return false;
}

// ---- Scanning the document ----

// Recursion guard: a query nests through the document's levels, queries,
// multipaths and pipes; hostile input must not exhaust the stack.
thread_local int depth_guard = 0;
constexpr int kMaxDepth = 1000;

struct DepthGuard {
  DepthGuard() { ++depth_guard; }
  ~DepthGuard() { --depth_guard; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool Exceeded() const { return depth_guard > kMaxDepth; }
};

struct Context {
  std::string_view json;
  Value value;
  std::string_view pipe;
  bool piped = false;
  bool calcd = false;
};

void SetHit(Context* c, Type type, std::string_view raw, bool esc) {
  c->value.type = type;
  c->value.raw = std::string(raw);
  c->value.index = static_cast<std::size_t>(raw.data() - c->json.data());
  if (type == Type::kString) {
    std::string_view inner = raw.substr(1, raw.size() - 2);
    c->value.str = esc ? Unescape(inner) : std::string(inner);
  } else if (type == Type::kNumber) {
    c->value.num = ParseFloat(raw);
  }
}

bool QueryMatches(const Query& q, Value value);

std::size_t ParseArray(Context* c, std::size_t i, std::string_view path, bool* hit_out);

std::size_t ParseObject(Context* c, std::size_t i, std::string_view path, bool* hit_out) {
  *hit_out = false;
  DepthGuard guard;
  if (guard.Exceeded()) return c->json.size();
  ObjectPath rp = ParseObjectPath(path);
  if (!rp.more && rp.piped) {
    c->pipe = rp.pipe;
    c->piped = true;
  }
  std::string_view json = c->json;
  while (i < json.size()) {
    // Find the next key, or the end of the object.
    std::string_view key;
    bool kesc = false, ok = false;
    for (; i < json.size(); ++i) {
      if (json[i] == '"') {
        std::string_view raw;
        i = ScanString(json, i + 1, &raw, &kesc, &ok);
        key = ok ? raw.substr(1, raw.size() - 2) : raw.substr(1);
        break;
      }
      if (json[i] == '}') return i + 1;
    }
    if (!ok) return i;
    bool pmatch;
    if (rp.wild) {
      pmatch = kesc ? MatchPattern(Unescape(key), rp.part) : MatchPattern(key, rp.part);
    } else {
      pmatch = kesc ? rp.part == Unescape(key) : rp.part == key;
    }
    bool hit = pmatch && !rp.more;
    // The member's value.
    for (; i < json.size(); ++i) {
      char ch = json[i];
      std::string_view val;
      bool num = false;
      if (ch == '"') {
        bool vesc = false, sok = false;
        i = ScanString(json, i + 1, &val, &vesc, &sok);
        if (!sok) return i;
        if (hit) {
          SetHit(c, Type::kString, val, vesc);
          *hit_out = true;
          return i;
        }
      } else if (ch == '{' || ch == '[') {
        if (pmatch && !hit) {
          bool h = false;
          i = ch == '{' ? ParseObject(c, i + 1, rp.path, &h) : ParseArray(c, i + 1, rp.path, &h);
          if (h) {
            *hit_out = true;
            return i;
          }
        } else {
          i = ScanSquash(json, i, &val);
          if (hit) {
            SetHit(c, Type::kJson, val, false);
            *hit_out = true;
            return i;
          }
        }
      } else if ((ch == 'n' && !(i + 1 < json.size() && json[i + 1] != 'u')) || ch == 't' ||
                 ch == 'f') {
        i = ScanLiteral(json, i, &val);
        if (hit) {
          SetHit(c, ch == 't' ? Type::kTrue : ch == 'f' ? Type::kFalse : Type::kNull, val, false);
          *hit_out = true;
          return i;
        }
      } else if (IsNumberStart(ch) || ch == 'n') {
        num = true;
      } else {
        continue;
      }
      if (num) {
        i = ScanNumber(json, i, &val);
        if (hit) {
          SetHit(c, Type::kNumber, val, false);
          *hit_out = true;
          return i;
        }
      }
      break;
    }
  }
  return i;
}

std::size_t ParseArray(Context* c, std::size_t i, std::string_view path, bool* hit_out) {
  *hit_out = false;
  DepthGuard guard;
  if (guard.Exceeded()) return c->json.size();
  std::string_view json = c->json;
  ArrayPath rp = ParseArrayPath(path);
  int64_t partidx = -1;
  if (!rp.arrch) {
    uint64_t n = 0;
    if (internal::ParseUint(rp.part, &n) && n <= static_cast<uint64_t>(INT64_MAX)) {
      partidx = static_cast<int64_t>(n);
    }
  }
  if (!rp.more && rp.piped) {
    c->pipe = rp.pipe;
    c->piped = true;
  }
  std::vector<std::size_t> alog;
  std::string multires;
  bool have_multires = false;
  int64_t h = 0;

  // Tests one element against the query; true when the search is over.
  auto proc_query = [&](const Value& qval) -> bool {
    if (rp.query.all && !have_multires) {
      multires = "[";
      have_multires = true;
    }
    Value res;
    if (qval.type == Type::kJson) {
      res = qval.Get(rp.query.path);
    } else {
      if (!rp.query.path.empty()) return false;
      res = qval;
    }
    if (!QueryMatches(rp.query, res)) return false;
    if (rp.more) {
      std::string_view left, right;
      if (SplitPossiblePipe(rp.path, &left, &right)) {
        rp.path = left;
        c->pipe = right;
        c->piped = true;
      }
      res = qval.Get(rp.path);
    } else {
      res = qval;
    }
    if (rp.query.all) {
      std::string raw = res.raw.empty() ? res.String() : res.raw;
      if (!raw.empty()) {
        if (multires.size() > 1) multires.push_back(',');
        multires += raw;
      }
      return false;
    }
    c->value = std::move(res);
    return true;
  };
  auto value_at = [&](Type t, std::string_view raw, bool esc) {
    Value v;
    v.type = t;
    v.raw = std::string(raw);
    v.index = static_cast<std::size_t>(raw.data() - json.data());
    if (t == Type::kString) {
      std::string_view inner = raw.substr(1, raw.size() - 2);
      v.str = esc ? Unescape(inner) : std::string(inner);
    } else if (t == Type::kNumber) {
      v.num = ParseFloat(raw);
    }
    return v;
  };

  while (i < json.size() + 1) {
    bool pmatch = false, hit = false;
    if (!rp.arrch) {
      pmatch = partidx == h;
      hit = pmatch && !rp.more;
    }
    ++h;
    if (rp.alogok) alog.push_back(i);
    for (;; ++i) {
      char ch;
      if (i > json.size()) {
        break;
      } else if (i == json.size()) {
        ch = ']';
      } else {
        ch = json[i];
      }
      std::string_view val;
      bool num = false;
      if (ch == '"') {
        bool vesc = false, ok = false;
        i = ScanString(json, i + 1, &val, &vesc, &ok);
        if (!ok) return i;
        if (rp.query.on) {
          if (proc_query(value_at(Type::kString, val, vesc))) {
            *hit_out = true;
            return i;
          }
        } else if (hit) {
          if (rp.alogok) break;
          SetHit(c, Type::kString, val, vesc);
          *hit_out = true;
          return i;
        }
      } else if (ch == '{' || ch == '[') {
        if (pmatch && !hit) {
          bool hh = false;
          i = ch == '{' ? ParseObject(c, i + 1, rp.path, &hh) : ParseArray(c, i + 1, rp.path, &hh);
          if (hh) {
            if (rp.alogok) break;
            *hit_out = true;
            return i;
          }
        } else {
          i = ScanSquash(json, i, &val);
          if (rp.query.on) {
            if (proc_query(value_at(Type::kJson, val, false))) {
              *hit_out = true;
              return i;
            }
          } else if (hit) {
            if (rp.alogok) break;
            SetHit(c, Type::kJson, val, false);
            *hit_out = true;
            return i;
          }
        }
      } else if ((ch == 'n' && !(i + 1 < json.size() && json[i + 1] != 'u')) || ch == 't' ||
                 ch == 'f') {
        i = ScanLiteral(json, i, &val);
        Type t = ch == 't' ? Type::kTrue : ch == 'f' ? Type::kFalse : Type::kNull;
        if (rp.query.on) {
          if (proc_query(value_at(t, val, false))) {
            *hit_out = true;
            return i;
          }
        } else if (hit) {
          if (rp.alogok) break;
          SetHit(c, t, val, false);
          *hit_out = true;
          return i;
        }
      } else if (IsNumberStart(ch) || ch == 'n') {
        num = true;
      } else if (ch == ']') {
        if (rp.arrch && rp.part == "#") {
          if (rp.alogok) {
            std::string_view left, right;
            if (SplitPossiblePipe(rp.alogkey, &left, &right)) {
              rp.alogkey = left;
              c->pipe = right;
              c->piped = true;
            }
            std::string out = "[";
            int k = 0;
            for (std::size_t idx : alog) {
              while (idx < json.size() && (json[idx] == ' ' || json[idx] == '\t' ||
                                           json[idx] == '\r' || json[idx] == '\n')) {
                ++idx;
              }
              if (idx < json.size() && json[idx] != ']') {
                Value elem;
                std::size_t p = idx;
                if (internal::ScanAny(json, &p, &elem, 0)) {
                  Value res = elem.Get(rp.alogkey);
                  if (res.Exists()) {
                    if (k > 0) out.push_back(',');
                    out += res.raw.empty() ? res.String() : res.raw;
                    ++k;
                  }
                }
              }
            }
            out.push_back(']');
            c->value = Value{};
            c->value.type = Type::kJson;
            c->value.raw = std::move(out);
            c->calcd = true;
            *hit_out = true;
            return i + 1;
          }
          c->value = Value{};
          c->value.type = Type::kNumber;
          c->value.num = static_cast<double>(h - 1);
          c->value.raw = std::to_string(h - 1);
          c->calcd = true;
          *hit_out = true;
          return i + 1;
        }
        if (!c->value.Exists()) {
          if (have_multires) {
            c->value = Value{};
            c->value.type = Type::kJson;
            c->value.raw = multires + "]";
            c->calcd = true;
          } else if (rp.query.all) {
            c->value = Value{};
            c->value.type = Type::kJson;
            c->value.raw = "[]";
            c->calcd = true;
          }
        }
        return i + 1;
      } else {
        continue;
      }
      if (num) {
        i = ScanNumber(json, i, &val);
        if (rp.query.on) {
          if (proc_query(value_at(Type::kNumber, val, false))) {
            *hit_out = true;
            return i;
          }
        } else if (hit) {
          if (rp.alogok) break;
          SetHit(c, Type::kNumber, val, false);
          *hit_out = true;
          return i;
        }
      }
      break;
    }
  }
  return i;
}

bool QueryMatches(const Query& q, Value value) {
  std::string_view rpv = q.value;
  if (!rpv.empty() && rpv[0] == '~') {
    rpv.remove_prefix(1);
    bool b = value.Bool();
    value = Value{};
    value.type = b ? Type::kTrue : Type::kFalse;
  }
  if (!value.Exists()) return false;
  const std::string& op = q.op;
  if (op.empty()) return true;
  switch (value.type) {
    case Type::kString: {
      std::string_view s = value.str;
      if (op == "=") return s == rpv;
      if (op == "!=") return s != rpv;
      if (op == "<") return s < rpv;
      if (op == "<=") return s <= rpv;
      if (op == ">") return s > rpv;
      if (op == ">=") return s >= rpv;
      if (op == "%") return MatchPattern(s, rpv);
      if (op == "!%") return !MatchPattern(s, rpv);
      return false;
    }
    case Type::kNumber: {
      double n = ParseFloat(rpv);
      double v = value.num;
      if (op == "=") return v == n;
      if (op == "!=") return v != n;
      if (op == "<") return v < n;
      if (op == "<=") return v <= n;
      if (op == ">") return v > n;
      if (op == ">=") return v >= n;
      return false;
    }
    case Type::kTrue:
      if (op == "=") return rpv == "true";
      if (op == "!=") return rpv != "true";
      if (op == ">") return rpv == "false";
      if (op == ">=") return true;
      return false;
    case Type::kFalse:
      if (op == "=") return rpv == "false";
      if (op == "!=") return rpv != "false";
      if (op == "<") return rpv == "true";
      if (op == "<=") return true;
      return false;
    default:
      return false;
  }
}

// ---- Modifiers, literals and multipaths at the head of a path ----

bool ExecModifier(std::string_view json, std::string_view path, std::string_view* path_out,
                  std::string* res) {
  std::string_view name = path.substr(1);
  bool has_args = false;
  *path_out = {};
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == ':') {
      *path_out = path.substr(i + 1);
      name = path.substr(1, i - 1);
      has_args = !path_out->empty();
      break;
    }
    if (path[i] == '|' || path[i] == '.') {
      *path_out = path.substr(i);
      name = path.substr(1, i - 1);
      break;
    }
  }
  Modifier fn;
  if (!FindModifier(name, &fn)) return false;
  std::string_view args;
  if (has_args) {
    bool parsed = false;
    char c0 = (*path_out)[0];
    if (c0 == '{' || c0 == '[' || c0 == '"') {
      if (Parse(*path_out).Exists()) {
        args = internal::Squash(*path_out);
        *path_out = path_out->substr(args.size());
        parsed = true;
      }
    }
    if (!parsed) {
      std::size_t idx = path_out->find('|');
      if (idx == std::string_view::npos) {
        args = *path_out;
        *path_out = {};
      } else {
        args = path_out->substr(0, idx);
        *path_out = path_out->substr(idx);
      }
    }
  }
  *res = fn(json, args);
  return true;
}

bool ExecStatic(std::string_view path, std::string_view* path_out, std::string* res) {
  std::string_view name = path.substr(1);
  *path_out = {};
  if (!name.empty()) {
    char c = name[0];
    if (c == '{' || c == '[' || c == '"' || c == '+' || c == '-' || (c >= '0' && c <= '9')) {
      std::string_view raw;
      ScanSquash(name, 0, &raw);
      *res = std::string(raw);
      *path_out = name.substr(raw.size());
      return true;
    }
  }
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '|' || path[i] == '.') {
      *path_out = path.substr(i);
      name = path.substr(1, i - 1);
      break;
    }
  }
  std::string lower = strings::ToLower(name);
  if (lower == "true" || lower == "false" || lower == "null" || lower == "nan" || lower == "inf") {
    *res = std::string(name);
    return true;
  }
  return false;
}

struct SubSelector {
  std::string_view name;
  std::string_view path;
};

bool ParseSubSelectors(std::string_view path, std::vector<SubSelector>* sels,
                       std::string_view* out) {
  std::size_t modifier = 0, colon = 0, start = 1, i = 1;
  int depth = 1;
  auto push = [&] {
    SubSelector sel;
    if (colon == 0) {
      sel.path = path.substr(start, i - start);
    } else {
      sel.name = path.substr(start, colon - start);
      sel.path = path.substr(colon + 1, i - colon - 1);
    }
    sels->push_back(sel);
    colon = 0;
    modifier = 0;
    start = i + 1;
  };
  for (; i < path.size(); ++i) {
    char c = path[i];
    switch (c) {
      case '\\':
        ++i;
        break;
      case '@':
        if (modifier == 0 && i > 0 && (path[i - 1] == '.' || path[i - 1] == '|')) {
          modifier = i;
        }
        break;
      case ':':
        if (modifier == 0 && colon == 0 && depth == 1) colon = i;
        break;
      case ',':
        if (depth == 1) push();
        break;
      case '"':
        ++i;
        for (; i < path.size(); ++i) {
          if (path[i] == '\\') {
            ++i;
          } else if (path[i] == '"') {
            break;
          }
        }
        break;
      case '[':
      case '(':
      case '{':
        ++depth;
        break;
      case ']':
      case ')':
      case '}':
        if (--depth == 0) {
          push();
          *out = path.substr(i + 1);
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

std::string_view NameOfLast(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (path[i] == '|' || path[i] == '.') {
      if (i > 0 && path[i - 1] == '\\') continue;
      return path.substr(i + 1);
    }
  }
  return path;
}

bool IsSimpleName(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < ' ') return false;
    switch (c) {
      case '[':
      case ']':
      case '{':
      case '}':
      case '(':
      case ')':
      case '#':
      case '|':
      case '!':
        return false;
      default:
        break;
    }
  }
  return true;
}

Value GetImpl(std::string_view json, std::string_view path) {
  if (path.size() > 1) {
    if (path[0] == '@' || path[0] == '!') {
      std::string_view npath;
      std::string rjson;
      bool ok = path[0] == '@' ? ExecModifier(json, path, &npath, &rjson)
                               : ExecStatic(path, &npath, &rjson);
      if (ok) {
        if (!npath.empty() && (npath[0] == '|' || npath[0] == '.')) {
          Value res = Get(rjson, npath.substr(1));
          res.index = 0;
          return res;
        }
        Value res = Parse(rjson);
        res.index = 0;
        return res;
      }
    }
    if (path[0] == '[' || path[0] == '{') {
      char kind = path[0];
      std::vector<SubSelector> subs;
      std::string_view rest;
      if (ParseSubSelectors(path, &subs, &rest) &&
          (rest.empty() || rest[0] == '|' || rest[0] == '.')) {
        std::string b(1, kind);
        int n = 0;
        for (const SubSelector& sub : subs) {
          Value res = Get(json, sub.path);
          if (!res.Exists()) continue;
          if (n > 0) b.push_back(',');
          if (kind == '{') {
            if (!sub.name.empty()) {
              if (sub.name[0] == '"' && Valid(sub.name)) {
                b += sub.name;
              } else {
                b += QuoteJsonString(sub.name);
              }
            } else {
              std::string_view last = NameOfLast(sub.path);
              b += IsSimpleName(last) ? QuoteJsonString(last) : std::string("\"_\"");
            }
            b.push_back(':');
          }
          if (res.raw.empty()) {
            std::string s = res.String();
            b += s.empty() ? "null" : s;
          } else {
            b += res.raw;
          }
          ++n;
        }
        b.push_back(kind == '[' ? ']' : '}');
        Value res;
        res.type = Type::kJson;
        res.raw = std::move(b);
        if (!rest.empty()) res = Get(res.raw, rest.substr(1));
        res.index = 0;
        return res;
      }
    }
  }
  Context c;
  c.json = json;
  bool hit = false;
  if (path.size() >= 2 && path[0] == '.' && path[1] == '.') {
    ParseArray(&c, 0, path.substr(2), &hit);
  } else {
    for (std::size_t i = 0; i < json.size(); ++i) {
      if (json[i] == '{') {
        ParseObject(&c, i + 1, path, &hit);
        break;
      }
      if (json[i] == '[') {
        ParseArray(&c, i + 1, path, &hit);
        break;
      }
    }
  }
  if (c.piped) {
    Value res = c.value.Get(c.pipe);
    res.index = 0;
    return res;
  }
  if (c.calcd) c.value.index = 0;
  return std::move(c.value);
}

}  // namespace

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kNull:
      return "Null";
    case Type::kFalse:
      return "False";
    case Type::kNumber:
      return "Number";
    case Type::kString:
      return "String";
    case Type::kTrue:
      return "True";
    case Type::kJson:
      return "JSON";
  }
  return "";
}

Value Get(std::string_view json, std::string_view path) {
  DepthGuard guard;
  if (guard.Exceeded()) return Value{};
  return GetImpl(json, path);
}

std::vector<Value> GetMany(std::string_view json, std::initializer_list<std::string_view> paths) {
  std::vector<Value> out;
  out.reserve(paths.size());
  for (std::string_view p : paths) out.push_back(Get(json, p));
  return out;
}

std::vector<Value> GetMany(std::string_view json, const std::vector<std::string>& paths) {
  std::vector<Value> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(Get(json, p));
  return out;
}

Value Parse(std::string_view json) {
  Value v;
  std::size_t i = 0;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (c == '{' || c == '[') {
      v.type = Type::kJson;
      v.raw = std::string(json.substr(i));
      break;
    }
    if (static_cast<unsigned char>(c) <= ' ') continue;
    std::string_view rest = json.substr(i);
    auto tolit = [&] {
      std::size_t j = 1;
      while (j < rest.size() && rest[j] >= 'a' && rest[j] <= 'z') ++j;
      return rest.substr(0, j);
    };
    auto tonum = [&] {
      std::size_t j = 1;
      for (; j < rest.size(); ++j) {
        char d = rest[j];
        if (static_cast<unsigned char>(d) <= ' ' || d == ',' || d == ']' || d == '}') break;
      }
      return rest.substr(0, j);
    };
    if (c == 'n' && !(i + 1 < json.size() && json[i + 1] != 'u')) {
      v.type = Type::kNull;
      v.raw = std::string(tolit());
    } else if (IsNumberStart(c) || c == 'n') {
      v.type = Type::kNumber;
      std::string_view raw = tonum();
      v.raw = std::string(raw);
      v.num = ParseFloat(raw);
    } else if (c == 't') {
      v.type = Type::kTrue;
      v.raw = std::string(tolit());
    } else if (c == 'f') {
      v.type = Type::kFalse;
      v.raw = std::string(tolit());
    } else if (c == '"') {
      v.type = Type::kString;
      std::string_view raw;
      bool esc = false, ok = false;
      ScanString(rest, 1, &raw, &esc, &ok);
      v.raw = std::string(raw);
      std::string_view inner = ok ? raw.substr(1, raw.size() - 2) : raw.substr(1);
      v.str = esc ? Unescape(inner) : std::string(inner);
    } else {
      return Value{};
    }
    break;
  }
  if (v.Exists()) v.index = i;
  return v;
}

std::string Value::String() const {
  switch (type) {
    case Type::kFalse:
      return "false";
    case Type::kTrue:
      return "true";
    case Type::kString:
      return str;
    case Type::kJson:
      return raw;
    case Type::kNumber: {
      if (raw.empty()) return internal::FormatFloat(num);
      std::size_t i = raw[0] == '-' ? 1 : 0;
      for (; i < raw.size(); ++i) {
        if (raw[i] < '0' || raw[i] > '9') return internal::FormatFloat(num);
      }
      return raw;
    }
    default:
      return "";
  }
}

bool Value::Bool() const {
  switch (type) {
    case Type::kTrue:
      return true;
    case Type::kString: {
      std::string l = strings::ToLower(str);
      return l == "1" || l == "t" || l == "true";
    }
    case Type::kNumber:
      return num != 0;
    default:
      return false;
  }
}

namespace {
bool SafeInt(double f, int64_t* out) {
  if (!(f >= -9007199254740991.0 && f <= 9007199254740991.0)) return false;
  *out = static_cast<int64_t>(f);
  return true;
}
// Go's float to integer conversion for values out of range is
// implementation defined; saturate instead of invoking undefined behaviour.
int64_t ClampToInt(double f) {
  if (std::isnan(f)) return INT64_MIN;
  if (f >= 9223372036854775807.0) return INT64_MIN;
  if (f <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(f);
}
}  // namespace

int64_t Value::Int() const {
  switch (type) {
    case Type::kTrue:
      return 1;
    case Type::kString: {
      int64_t n = 0;
      return internal::ParseInt(str, &n) ? n : 0;
    }
    case Type::kNumber: {
      int64_t n = 0;
      if (SafeInt(num, &n)) return n;
      if (internal::ParseInt(raw, &n)) return n;
      return ClampToInt(num);
    }
    default:
      return 0;
  }
}

uint64_t Value::Uint() const {
  switch (type) {
    case Type::kTrue:
      return 1;
    case Type::kString: {
      uint64_t n = 0;
      return internal::ParseUint(str, &n) ? n : 0;
    }
    case Type::kNumber: {
      int64_t i = 0;
      if (SafeInt(num, &i) && i >= 0) return static_cast<uint64_t>(i);
      uint64_t u = 0;
      if (internal::ParseUint(raw, &u)) return u;
      if (num >= 0 && num < 18446744073709551615.0) return static_cast<uint64_t>(num);
      return static_cast<uint64_t>(ClampToInt(num));
    }
    default:
      return 0;
  }
}

double Value::Float() const {
  switch (type) {
    case Type::kTrue:
      return 1;
    case Type::kString:
      return ParseFloat(str);
    case Type::kNumber:
      return num;
    default:
      return 0;
  }
}

bool Value::IsObject() const { return type == Type::kJson && !raw.empty() && raw[0] == '{'; }
bool Value::IsArray() const { return type == Type::kJson && !raw.empty() && raw[0] == '['; }

void Value::ForEach(const std::function<bool(const Value& key, const Value& value)>& fn) const {
  if (!Exists()) return;
  if (type != Type::kJson) {
    fn(Value{}, *this);
    return;
  }
  std::string_view json = raw;
  bool obj = false;
  std::size_t i = 0;
  Value key;
  for (; i < json.size(); ++i) {
    if (json[i] == '{') {
      ++i;
      key.type = Type::kString;
      obj = true;
      break;
    }
    if (json[i] == '[') {
      ++i;
      key.type = Type::kNumber;
      key.num = -1;
      break;
    }
    if (static_cast<unsigned char>(json[i]) > ' ') return;
  }
  for (; i < json.size(); ++i) {
    if (obj) {
      if (json[i] != '"') {
        if (json[i] == '}') return;
        continue;
      }
      std::size_t s = i;
      std::string_view kraw;
      bool esc = false, ok = false;
      i = ScanString(json, i + 1, &kraw, &esc, &ok);
      if (!ok) return;
      std::string_view inner = kraw.substr(1, kraw.size() - 2);
      key.str = esc ? Unescape(inner) : std::string(inner);
      key.raw = std::string(kraw);
      key.index = s + index;
    } else {
      key.num += 1;
    }
    for (; i < json.size(); ++i) {
      char c = json[i];
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ':') continue;
      break;
    }
    if (i >= json.size() || json[i] == ']' || json[i] == '}') return;
    Value value;
    if (!internal::ScanAny(json, &i, &value, index)) return;
    if (!fn(key, value)) return;
  }
}

std::vector<Value> Value::Array() const {
  if (type == Type::kNull) return {};
  if (!IsArray()) return {*this};
  std::vector<Value> out;
  ForEach([&](const Value&, const Value& v) {
    out.push_back(v);
    return true;
  });
  return out;
}

std::map<std::string, Value> Value::Map() const {
  std::map<std::string, Value> out;
  if (!IsObject()) return out;
  ForEach([&](const Value& k, const Value& v) {
    out[k.str] = v;
    return true;
  });
  return out;
}

Value Value::Get(std::string_view path) const {
  Value r = jsonpath::Get(raw, path);
  r.index += index;
  return r;
}

void AddModifier(std::string name, Modifier fn) {
  ModifierTable& t = Modifiers();
  std::unique_lock lock(t.mu);
  t.fns[std::move(name)] = std::move(fn);
}

bool ModifierExists(std::string_view name) { return FindModifier(name, nullptr); }

std::string QuoteJsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < ' ') {
      out.push_back('\\');
      if (c == '\n') {
        out.push_back('n');
      } else if (c == '\r') {
        out.push_back('r');
      } else if (c == '\t') {
        out.push_back('t');
      } else {
        out += "u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    } else if (c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c > 127) {
      uint32_t r;
      std::size_t n = utf8::DecodeRune(s, i, &r);
      if (n == 0) {
        out += "\\ufffd";
        continue;
      }
      std::string_view ch = s.substr(i, n);
      if (ch == "\xE2\x80\xA8" || ch == "\xE2\x80\xA9") {
        out += "\\u202";
        out.push_back(ch[2] == '\xA8' ? '8' : '9');
      } else {
        out += ch;
      }
      i += n - 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

namespace {
// One character of a glob: a whole UTF-8 sequence, or one byte when invalid.
std::size_t CharLen(std::string_view s) {
  uint32_t r;
  std::size_t n = utf8::DecodeRune(s, 0, &r);
  return n == 0 ? 1 : n;
}
}  // namespace

bool MatchPattern(std::string_view str, std::string_view pat) {
  if (pat == "*") return true;
  // Iterative matcher with one backtracking point per star, which keeps
  // the work proportional to len(str) * len(pat).
  std::size_t s = 0, p = 0;
  std::size_t star_p = std::string_view::npos, star_s = 0;
  while (s < str.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') {
        while (p + 1 < pat.size() && pat[p + 1] == '*') ++p;
        star_p = p++;
        star_s = s;
        continue;
      }
      std::size_t sl = CharLen(str.substr(s));
      if (pc == '?') {
        s += sl;
        p += CharLen(pat.substr(p));
        continue;
      }
      std::size_t pp = p;
      if (pc == '\\') ++pp;
      if (pp < pat.size()) {
        std::size_t pl = CharLen(pat.substr(pp));
        if (pat.substr(pp, pl) == str.substr(s, sl)) {
          s += sl;
          p = pp + pl;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    star_s += CharLen(str.substr(star_s));
    s = star_s;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace tq::jsonpath

namespace tq::jsonpath {

namespace {

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ValidString(std::string_view d, std::size_t* pos) {
  std::size_t i = *pos;  // after the opening quote
  for (; i < d.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (c < ' ') return false;
    if (c == '\\') {
      if (++i == d.size()) return false;
      switch (d[i]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int k = 0; k < 4; ++k) {
            if (++i >= d.size() || !std::isxdigit(static_cast<unsigned char>(d[i]))) {
              return false;
            }
          }
          break;
        default:
          return false;
      }
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    }
  }
  return false;
}

bool ValidNumber(std::string_view d, std::size_t* pos) {
  std::size_t i = *pos;
  auto digit = [&](std::size_t k) { return k < d.size() && d[k] >= '0' && d[k] <= '9'; };
  if (i < d.size() && d[i] == '-') ++i;
  if (!digit(i)) return false;
  if (d[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < d.size() && d[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
    ++i;
    if (i < d.size() && (d[i] == '+' || d[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  *pos = i;
  return true;
}

}  // namespace

bool Valid(std::string_view d) {
  // Iterative so that deep nesting cannot exhaust the stack.
  std::vector<char> stack;  // '{' or '['
  std::size_t i = 0;
  auto skip = [&] {
    while (i < d.size() && IsWs(d[i])) ++i;
  };
  // States: expecting a value; after a value.
  for (;;) {
    skip();
    if (i >= d.size()) return false;
    char c = d[i];
    // A value.
    if (c == '{') {
      ++i;
      skip();
      if (i < d.size() && d[i] == '}') {
        ++i;
      } else {
        stack.push_back('{');
        if (i >= d.size() || d[i] != '"') return false;
        ++i;
        if (!ValidString(d, &i)) return false;
        skip();
        if (i >= d.size() || d[i] != ':') return false;
        ++i;
        continue;
      }
    } else if (c == '[') {
      ++i;
      skip();
      if (i < d.size() && d[i] == ']') {
        ++i;
      } else {
        stack.push_back('[');
        continue;
      }
    } else if (c == '"') {
      ++i;
      if (!ValidString(d, &i)) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!ValidNumber(d, &i)) return false;
    } else if (d.substr(i, 4) == "true" || d.substr(i, 4) == "null") {
      i += 4;
    } else if (d.substr(i, 5) == "false") {
      i += 5;
    } else {
      return false;
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      skip();
      if (stack.empty()) return i == d.size();
      if (i >= d.size()) return false;
      char top = stack.back();
      if (d[i] == ',') {
        ++i;
        if (top == '{') {
          skip();
          if (i >= d.size() || d[i] != '"') return false;
          ++i;
          if (!ValidString(d, &i)) return false;
          skip();
          if (i >= d.size() || d[i] != ':') return false;
          ++i;
        }
        break;
      }
      if ((top == '{' && d[i] == '}') || (top == '[' && d[i] == ']')) {
        ++i;
        stack.pop_back();
        continue;
      }
      return false;
    }
  }
}

}  // namespace tq::jsonpath
