/*
 * Evaluates path queries directly on JSON text, without first building a tree of the document. Get
 * counts the nesting depth and calls GetImpl, which handles a modifier, literal or multipath at
 * the head of the path and otherwise starts ParseObject or ParseArray. Those two call each other,
 * one path component per level, passing back the index where scanning resumes and leaving the
 * result in a shared Context. A pipe met on the way is only recorded there; GetImpl applies it
 * once the scan has ended. The modifier table is shared by all threads under a lock, while the
 * depth counter belongs to one thread.
 */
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
  // Lookups take this shared; AddModifier takes it exclusively.
  std::shared_mutex mu;
  std::unordered_map<std::string, Modifier> fns;
};

// The table is built with its built-in entries on first use, which C++ guarantees happens once
// even with several threads. It is not deleted, so it stays usable while other statics are
// destroyed at exit.
ModifierTable& Modifiers() {
  static ModifierTable* table = [] {
    auto* t = new ModifierTable;
    internal::AddBuiltinModifiers(&t->fns);
    return t;
  }();
  return *table;
}

// The function is copied out under the lock and run by ExecModifier after the lock is released, so
// a modifier can itself call Get or AddModifier without deadlock. Pass a null out to test for
// existence only.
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
    // An unregistered name is not a piper, so "a.@x" then looks up a member whose key is "@x".
    return FindModifier(s.substr(1, i - 1), nullptr);
  }
  return c == '[' || c == '{';
}

// The part is an owned string because removing escapes can change it; path and pipe are views into
// the caller's path. At most one of piped and more is set, telling which of the two views holds
// the remainder.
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
  // Here i is the index of the dot. "a.[b,c]" gives the pipe "[b,c]", to be run on the value of a,
  // while "a.b" gives the rest "b", which the scanner follows by descending.
  if (check_piper && i + 1 < path.size() && IsDotPiperChar(path.substr(i + 1))) {
    *pipe = path.substr(i + 1);
    *piped = true;
  } else {
    *rest = path.substr(i + 1);
    *more = true;
  }
}

// Cuts off the first component. Until a backslash appears the part is a plain slice of the path;
// from then on it is collected in epart. For "a\.b.c" epart grows from "a" to "a.b", and the rest
// is "c".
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
    // An escaped * or ? does not get here, because the backslash branch below consumes both
    // characters.
    if (c == '*' || c == '?') r.wild = true;
    if (c == '\\') {
      if (!escaped) {
        // The characters before the first backslash are copied once, since they were not being
        // collected until now.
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

// An empty op makes the query a test for existence. The flag all is set by a '#' after the closing
// bracket and asks for every match instead of the first.
struct Query {
  bool on = false;
  bool all = false;
  std::string_view path;
  std::string op;
  std::string value;
};

// Describes an index, a "#" form or a "#(...)" query. arrch means a '#' was seen, so the part is
// not an index; alogok marks "#.key", with alogkey holding what follows the dot. The views point
// into the path given to ParseArrayPath.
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
  // For "#(age>40)#" the operator is found at j = 5 and the bracket closes at i = 8, giving path
  // "age", op ">", value "40" and end 9. The second '#' is left for the caller.
  if (q.size() < 2 || q[0] != '#' || (q[1] != '(' && q[1] != '[')) return false;
  std::size_t i = 2, j = 0;
  int depth = 1;
  *vesc = false;
  for (; i < q.size(); ++i) {
    char c = q[i];
    // Only the first operator character outside nested brackets counts. Zero can stand for "none
    // yet" because index 0 holds the '#'.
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
      // Brackets inside a quoted value must not change the depth, so the string is skipped whole.
      // vesc tells the caller that it has escapes to undo.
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
  // The text ended before the bracket closed.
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
      // "==" is reduced to "=", so QueryMatches needs to know one spelling only.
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
      // After a '#', a modifier or multipath behind the dot stays in the rest, so it is applied to
      // the elements and not to the array's result.
      SplitAfter(path, i, &r.path, &r.pipe, &r.piped, &r.more, !r.arrch);
      return r;
    }
    if (c == '#') {
      r.arrch = true;
      if (i == 0 && path.size() > 1) {
        if (path[1] == '.') {
          // Scanning goes on to the dot at index 1, which then sets part to "#". Any pipe inside
          // alogkey is split off later by ParseArray.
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
          // Quotes only delimit the value, so they are dropped before comparison. Unescape runs
          // only if an escape was seen.
          if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
            r.query.value = vesc ? Unescape(value) : std::string(value);
          } else {
            r.query.value = std::string(value);
          }
          r.query.path = qpath;
          r.query.op = op;
          // Jumps to the closing bracket, so dots and pipes inside the query do not split the
          // path. In "#(a>1)#.b" fi is 6, i becomes 5, and the '#' at index 6 turns on all.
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
  // Most of the work can be skipped when there is no pipe character at all.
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
    // An escaped character, a pipe included, belongs to a key.
    if (c == '\\') {
      ++i;
    } else if (c == '.') {
      if (i == path.size() - 1) return false;
      // A query after a dot is passed over as a unit. Thus a.#(b="x|y").c|d splits at the last
      // pipe, into a.#(b="x|y").c and d.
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
              // Only brackets of the kind that opened the query are counted here.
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
// Get, ParseObject and ParseArray all add to the same count, so the limit covers their combined
// nesting on a thread. The 1001st nested entry is refused.
constexpr int kMaxDepth = 1000;

// The destructor lowers the count on every way out of a scope, early returns included. A copy
// would lower it twice for one increase, hence the deleted operations.
struct DepthGuard {
  DepthGuard() { ++depth_guard; }
  ~DepthGuard() { --depth_guard; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool Exceeded() const { return depth_guard > kMaxDepth; }
};

// Carries one scan's input and result through the recursion. calcd marks a value that was
// assembled and not cut from json, so it has no position there and GetImpl sets its index to 0.
struct Context {
  std::string_view json;
  Value value;
  std::string_view pipe;
  bool piped = false;
  bool calcd = false;
};

// raw must be a view into c->json, because the index is computed by subtracting the two pointers.
// For a string it must include both quotes, which are stripped here.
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

// Starts just past the '{' and returns the index at which the caller resumes. It looks for the
// first path component among the keys and either stores the value, descends with the rest of the
// path, or skips the member.
std::size_t ParseObject(Context* c, std::size_t i, std::string_view path, bool* hit_out) {
  *hit_out = false;
  DepthGuard guard;
  // Reporting the end of the text without a hit makes the callers' scans run out too.
  if (guard.Exceeded()) return c->json.size();
  ObjectPath rp = ParseObjectPath(path);
  // Only the last component before a pipe records it. This happens before any key is compared, so
  // the pipe is applied even when the member is missing.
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
    // Either the key's string was cut off or the text ended without a '}'.
    if (!ok) return i;
    bool pmatch;
    if (rp.wild) {
      // Keys are compared in decoded form, but the cost of decoding is paid only for keys that
      // contain escapes.
      pmatch = kesc ? MatchPattern(Unescape(key), rp.part) : MatchPattern(key, rp.part);
    } else {
      pmatch = kesc ? rp.part == Unescape(key) : rp.part == key;
    }
    // A matching key with more path behind it is not yet a hit; its value has to be entered first.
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
        // If the rest of the path is not found inside, the scan goes on with later members. With
        // path a.b, {"a":{},"a":{"b":1}} therefore yields 1, and a wildcard can try several
        // members.
        if (pmatch && !hit) {
          bool h = false;
          i = ch == '{' ? ParseObject(c, i + 1, rp.path, &h) : ParseArray(c, i + 1, rp.path, &h);
          if (h) {
            *hit_out = true;
            return i;
          }
        } else {
          // The nested value is stepped over as a whole, so keys inside it are not mistaken for
          // members of this object.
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
        // An 'n' gets here only when the next character is not 'u', as in "nan"; it is scanned as
        // a number.
        num = true;
      } else {
        // Passes over the colon, blanks and other characters that cannot start a value.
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

// Starts just past the '[' and works in one of three ways: pick the element at an index, test
// elements against a query, or run to the end for "#" and "#.key". It returns the index at which
// the caller resumes.
std::size_t ParseArray(Context* c, std::size_t i, std::string_view path, bool* hit_out) {
  *hit_out = false;
  DepthGuard guard;
  if (guard.Exceeded()) return c->json.size();
  std::string_view json = c->json;
  ArrayPath rp = ParseArrayPath(path);
  int64_t partidx = -1;
  if (!rp.arrch) {
    uint64_t n = 0;
    // A part that is not a number leaves partidx at -1, which h, counting up from 0, does not
    // equal. The upper bound keeps the cast from turning negative.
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
    // The array is opened at the first element tested, so a query without matches still gives
    // "[]".
    if (rp.query.all && !have_multires) {
      multires = "[";
      have_multires = true;
    }
    Value res;
    // A query path can only be followed into an object or array. A scalar is tested itself, and
    // only when that path is empty: "#(>3)" on [1,5] finds 5.
    if (qval.type == Type::kJson) {
      res = qval.Get(rp.query.path);
    } else {
      if (!rp.query.path.empty()) return false;
      res = qval;
    }
    if (!QueryMatches(rp.query, res)) return false;
    if (rp.more) {
      std::string_view left, right;
      // The first match moves the pipe out of rp.path, so it runs once on the final result instead
      // of on each element. Later matches use the shortened path.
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
      // With all set, the search goes on to the closing bracket whether or not this element
      // matched.
      return false;
    }
    // The first match ends the search even if the rest of the path was missing in it, in which
    // case the result is an empty value.
    c->value = std::move(res);
    return true;
  };
  // Builds a standalone value like SetHit does, but leaves the Context alone, since the element
  // may still fail the query.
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

  // One pass at index size() is allowed, where a ']' is assumed below. A cut-off array, or the
  // bracketless text of a ".." path, is thereby finished like a closed one.
  while (i < json.size() + 1) {
    bool pmatch = false, hit = false;
    if (!rp.arrch) {
      pmatch = partidx == h;
      hit = pmatch && !rp.more;
    }
    // Counts the pass that meets the closing bracket too, which is why the length is h - 1. For
    // [7,8] h ends at 3 and the count is 2.
    ++h;
    // Remembers where each pass began, so "#.key" can return to the elements once the end is
    // known.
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
            // The pipe applies to the collected array, so it is taken off before the key is looked
            // up in the elements.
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
              // The last recorded offset belongs to the pass that found the end of the array and
              // has no element.
              if (idx < json.size() && json[idx] != ']') {
                Value elem;
                std::size_t p = idx;
                if (internal::ScanAny(json, &p, &elem, 0)) {
                  Value res = elem.Get(rp.alogkey);
                  // Elements without the key are left out, so the result can be shorter than the
                  // array: "#.a" on [{"a":1},{},{"a":2}] gives [1,2].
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
        // A query for all matches delivers its array here without setting hit_out. Outer levels
        // therefore continue scanning, and GetImpl returns what is left in the Context.
        if (!c->value.Exists()) {
          if (have_multires) {
            c->value = Value{};
            c->value.type = Type::kJson;
            c->value.raw = multires + "]";
            c->calcd = true;
          } else if (rp.query.all) {
            // No element was tested, as in an empty array, so multires was not opened.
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

// The value is taken by copy because a '~' query replaces it. The value's own type decides how the
// query text is read: as a string, a number or a boolean word.
bool QueryMatches(const Query& q, Value value) {
  std::string_view rpv = q.value;
  // '~' compares by truth instead of content. The replacement comes before the Exists check, so a
  // missing member takes part as well.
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
      // Strings are ordered byte by byte, even if they look like numbers: "10" is less than "9".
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
    // False sorts below true, so true is greater only than "false", and ">=" holds whatever the
    // query text is. The next case mirrors this.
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
    // Null, objects and arrays match no operator; they can only pass the existence test above.
    default:
      return false;
  }
}

// ---- Modifiers, literals and multipaths at the head of a path ----

bool ExecModifier(std::string_view json, std::string_view path, std::string_view* path_out,
                  std::string* res) {
  // The name runs to the first ':', '|' or '.'. A separator is kept at the front of path_out,
  // where GetImpl looks for it to decide whether the path continues.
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
  // GetImpl then reads the whole path as an ordinary key.
  if (!FindModifier(name, &fn)) return false;
  std::string_view args;
  if (has_args) {
    bool parsed = false;
    char c0 = (*path_out)[0];
    // JSON arguments may contain pipes, so their end is found from their structure:
    // @m:{"a":"x|y"}|b passes the whole object and leaves "|b".
    if (c0 == '{' || c0 == '[' || c0 == '"') {
      if (Parse(*path_out).Exists()) {
        args = internal::Squash(*path_out);
        *path_out = path_out->substr(args.size());
        parsed = true;
      }
    }
    if (!parsed) {
      // Plain arguments run to the next pipe and may contain dots, so "@m:a.b|c" passes "a.b" and
      // leaves "|c".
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
    // A JSON literal may contain dots and pipes, so it is measured by the scanner instead of being
    // cut at the first separator.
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
  // Letter case is ignored for recognition, but the result keeps the spelling used in the path.
  std::string lower = strings::ToLower(name);
  if (lower == "true" || lower == "false" || lower == "null" || lower == "nan" || lower == "inf") {
    *res = std::string(name);
    return true;
  }
  return false;
}

// Both members are views into the multipath. A quoted name keeps its quotes, and an empty name
// means none was given.
struct SubSelector {
  std::string_view name;
  std::string_view path;
};

// Splits the inside of a multipath at its top-level commas. {"n":a.b,c} gives the name "n", quotes
// included, with path a.b, then an unnamed c. On success out holds what follows the closing
// bracket; a bracket left open returns false.
bool ParseSubSelectors(std::string_view path, std::vector<SubSelector>* sels,
                       std::string_view* out) {
  // The opening bracket counts as already read, hence depth and i start at 1. As index 0 holds
  // that bracket, a zero in modifier or colon means "not seen".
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
        // A colon after a modifier introduces its arguments, so it must not be taken for the end
        // of a name. In {a.@m:1,b} the first selector stays unnamed.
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
          // The last selector has no comma behind it, so it is stored when the bracket closes.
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

// Searches backwards for the last separator that is not escaped: "a.b|c.d" gives "d", while
// "a.b\.c" gives "b\.c", with the backslash kept.
std::string_view NameOfLast(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (path[i] == '|' || path[i] == '.') {
      if (i > 0 && path[i - 1] == '\\') continue;
      return path.substr(i + 1);
    }
  }
  return path;
}

// Rejects control characters and the marks of queries, pipes and multipaths. A component
// containing them would make a poor key, so GetImpl writes "_" instead.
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
  // A single '@', '!', '[' or '{' is looked up as a key.
  if (path.size() > 1) {
    if (path[0] == '@' || path[0] == '!') {
      std::string_view npath;
      std::string rjson;
      bool ok = path[0] == '@' ? ExecModifier(json, path, &npath, &rjson)
                               : ExecStatic(path, &npath, &rjson);
      // When the head is not recognized, control falls through and the path is treated as ordinary
      // keys.
      if (ok) {
        if (!npath.empty() && (npath[0] == '|' || npath[0] == '.')) {
          Value res = Get(rjson, npath.substr(1));
          // The result was found in temporary text, so its offset would mean nothing in the
          // caller's json.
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
      // Text directly after the closing bracket, without a separator, means this is not a
      // multipath but a key.
      if (ParseSubSelectors(path, &subs, &rest) &&
          (rest.empty() || rest[0] == '|' || rest[0] == '.')) {
        std::string b(1, kind);
        int n = 0;
        for (const SubSelector& sub : subs) {
          Value res = Get(json, sub.path);
          // Missing selectors are dropped, not filled with null, so later array items move up:
          // [a,x,b] on {"a":1,"b":2} gives [1,2].
          if (!res.Exists()) continue;
          if (n > 0) b.push_back(',');
          if (kind == '{') {
            if (!sub.name.empty()) {
              // A name that is already a valid JSON string is copied as it stands; quoting it
              // again would add a second pair of quotes.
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
        // Get finishes before res is overwritten, so the text it reads through the view exists for
        // as long as it is needed.
        if (!rest.empty()) res = Get(res.raw, rest.substr(1));
        res.index = 0;
        return res;
      }
    }
  }
  Context c;
  c.json = json;
  bool hit = false;
  // Treats the whole text as the elements of an array without brackets, which suits one document
  // per line. On {"a":1} followed by {"a":2}, "..1.a" gives 2.
  if (path.size() >= 2 && path[0] == '.' && path[1] == '.') {
    ParseArray(&c, 0, path.substr(2), &hit);
  } else {
    // The first opening bracket decides which scanner runs, and whatever stands before it is
    // skipped. Without one, the value stays empty.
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
  // The recorded pipe is a path of its own, evaluated on the finished value. Its result no longer
  // has a position in json.
  if (c.piped) {
    Value res = c.value.Get(c.pipe);
    res.index = 0;
    return res;
  }
  if (c.calcd) c.value.index = 0;
  // A member of a local is not moved implicitly on return, so without std::move its strings would
  // be copied.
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
  // Reached only by a value outside the enumerators.
  return "";
}

// Modifiers with a remaining path, multipath selectors and their rests come back through here, so
// they count towards the depth limit. Beyond it the result is an empty value, like that of a path
// without a match.
Value Get(std::string_view json, std::string_view path) {
  DepthGuard guard;
  if (guard.Exceeded()) return Value{};
  return GetImpl(json, path);
}

// Each path is evaluated by a scan of its own. Misses are kept as empty values, so out[i] belongs
// to the path at position i.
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

// An existing entry of the same name is replaced, built-in ones included, since Modifiers() adds
// those first. Calls already running keep their own copy. Registering a name also changes parsing:
// ".@name" becomes a pipe where it was a key before.
void AddModifier(std::string name, Modifier fn) {
  ModifierTable& t = Modifiers();
  std::unique_lock lock(t.mu);
  t.fns[std::move(name)] = std::move(fn);
}

bool ModifierExists(std::string_view name) { return FindModifier(name, nullptr); }

}  // namespace tq::jsonpath
