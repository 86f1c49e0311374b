/*
 * Sets or deletes one value inside a JSON text and returns the new text, without reformatting the
 * members around it. The public functions turn their value into raw JSON and hand it to Change,
 * which parses the path, validates the texts and starts Apply. Apply goes down one path component
 * per call, finds the member's offsets and splices the result of the deeper call into its copy.
 * Whatever part of the path doesn't exist yet is created by Build. The scanning here does no
 * syntax checks, so validation has to come first.
 */
#include "lib/jsonpath/set.h"

#include <cmath>
#include <vector>

#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

namespace {

using internal::IsWs;
using internal::ScanLiteral;
using internal::ScanNumber;
using internal::ScanSquash;
using internal::ScanString;
using internal::Unescape;

struct Component {
  // The name with escapes resolved. It is kept for an index too, because "0" names a member when
  // the value turns out to be an object.
  std::string key;
  bool index = false;  // all digits, or "-1"
  int64_t n = 0;       // the index; -1 appends
};

// Splits at unescaped dots: a.b\.c.0 gives "a", "b.c" and the index 0.
Result<std::vector<Component>> ParsePath(std::string_view path) {
  if (path.empty()) return Error("path cannot be empty");
  std::vector<Component> out;
  Component cur;
  auto finish = [&]() -> Result<void> {
    // Rejects "a..b" as well as a dot at the start or end.
    if (cur.key.empty()) return Errorf("invalid path {:?}: empty key", std::string(path));
    // Digits make an index only up to nine of them, which keeps the number small; a longer run
    // stays a plain key.
    uint64_t n = 0;
    if (cur.key == "-1") {
      cur.index = true;
      cur.n = -1;
    } else if (internal::ParseUint(cur.key, &n) && cur.key.size() <= 9) {
      cur.index = true;
      cur.n = static_cast<int64_t>(n);
    }
    out.push_back(std::move(cur));
    cur = Component{};
    return Ok();
  };
  bool escaped_any = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '\\') {
      if (i + 1 >= path.size())
        return Errorf("invalid path {:?}: trailing escape", std::string(path));
      // The escaped byte is taken literally, so \* and \? get past the wildcard check.
      cur.key.push_back(path[++i]);
      escaped_any = true;
      continue;
    }
    if (c == '*' || c == '?') {
      return Errorf("invalid path {:?}: wildcards are not allowed", std::string(path));
    }
    if (c == '.') {
      TQ_TRY(finish());
      continue;
    }
    cur.key.push_back(c);
  }
  (void)escaped_any;
  // The last component has no dot behind it to finish it.
  TQ_TRY(finish());
  // Apply and Build recurse once per component, so this bounds their stack use.
  if (out.size() > 1000) return Error("invalid path: too many components");
  return out;
}

std::size_t SkipWs(std::string_view s, std::size_t i) {
  while (i < s.size() && IsWs(s[i])) ++i;
  return i;
}

// The end of the (valid) value at s[i].
std::size_t ValueEnd(std::string_view s, std::size_t i) {
  std::string_view raw;
  // The first byte decides which scanner runs; i must be inside s.
  char c = s[i];
  if (c == '{' || c == '[') return ScanSquash(s, i, &raw);
  if (c == '"') {
    bool esc = false, ok = false;
    return ScanString(s, i + 1, &raw, &esc, &ok);
  }
  if (c == 't' || c == 'f' || c == 'n') return ScanLiteral(s, i, &raw);
  return ScanNumber(s, i, &raw);
}

// Offsets into the scanned text. Blanks after the value lie outside val_end.
struct Member {
  std::size_t start;  // key start (objects) or value start (arrays)
  std::size_t val_start;
  std::size_t val_end;
  std::string key;
};

// The members of the object or array whose opening bracket is at s[open];
// *close receives the index of the closing bracket.
std::vector<Member> Members(std::string_view s, std::size_t open, std::size_t* close) {
  std::vector<Member> out;
  bool obj = s[open] == '{';
  std::size_t i = SkipWs(s, open + 1);
  while (i < s.size() && s[i] != '}' && s[i] != ']') {
    Member m;
    m.start = i;
    if (obj) {
      std::string_view raw;
      bool esc = false, ok = false;
      i = ScanString(s, i + 1, &raw, &esc, &ok);
      std::string_view inner = raw.substr(1, raw.size() - 2);
      m.key = esc ? Unescape(inner) : std::string(inner);
      i = SkipWs(s, i);
      // The colon is skipped without a look, relying on the text being valid.
      ++i;  // ':'
      i = SkipWs(s, i);
    }
    m.val_start = i;
    i = ValueEnd(s, i);
    m.val_end = i;
    out.push_back(std::move(m));
    i = SkipWs(s, i);
    if (i < s.size() && s[i] == ',') i = SkipWs(s, i + 1);
  }
  *close = i;
  return out;
}

// A new value holding `raw` at the components from k on.
std::string Build(const std::vector<Component>& comps, std::size_t k, std::string_view raw) {
  // Works from the innermost value outward. Components b and 2 with raw 1 give
  // {"b":[null,null,1]}; an index of -1 adds no padding and gives a one-element array.
  if (k == comps.size()) return std::string(raw);
  std::string inner = Build(comps, k + 1, raw);
  const Component& c = comps[k];
  if (c.index) {
    std::string out = "[";
    for (int64_t j = 0; j < c.n; ++j) out += "null,";
    return out + inner + "]";
  }
  return "{" + QuoteJsonString(c.key) + ":" + inner + "}";
}

// Joins components 0 to k, inclusive, for error messages.
std::string PathPrefix(const std::vector<Component>& comps, std::size_t k) {
  std::string out;
  for (std::size_t j = 0; j <= k && j < comps.size(); ++j) {
    if (j > 0) out.push_back('.');
    out += comps[j].key;
  }
  return out;
}

constexpr int64_t kMaxPad = 100000;

// Applies the change to the value text v (valid JSON) at components from k.
// `del` removes instead of setting `raw`.
Result<std::string> Apply(std::string_view v, const std::vector<Component>& comps, std::size_t k,
                          std::string_view raw, bool del) {
  std::size_t start = SkipWs(v, 0);
  const Component& c = comps[k];
  bool last = k + 1 == comps.size();
  // Empty text and null count as not there: a deletion has nothing to do, and a set replaces them
  // with a newly built value.
  if (start >= v.size() || v.substr(start, 4) == "null") {
    if (del) return std::string(v);
    return Build(comps, k, raw);
  }
  char open = v[start];
  if (open != '{' && open != '[') {
    return Errorf("cannot set {:?}: the value at {:?} is not an object or array",
                  PathPrefix(comps, comps.size() - 1),
                  k == 0 ? std::string("the top") : PathPrefix(comps, k - 1));
  }
  std::size_t close = 0;
  std::vector<Member> members = Members(v, start, &close);
  std::string s(v);
  const Member* found = nullptr;
  std::size_t found_idx = 0;
  if (open == '{') {
    for (std::size_t j = 0; j < members.size(); ++j) {
      // The loop doesn't stop at a match, so of duplicate keys the last one is changed.
      if (members[j].key == c.key) {
        found = &members[j];
        found_idx = j;
      }
    }
  } else {
    if (!c.index) {
      return Errorf("cannot set {:?}: {:?} is not an array index",
                    PathPrefix(comps, comps.size() - 1), c.key);
    }
    int64_t n = c.n;
    // For a deletion -1 means the last element. When setting it stays -1, finds nothing, and the
    // value is appended below.
    if (n == -1 && del && !members.empty()) n = static_cast<int64_t>(members.size()) - 1;
    if (n >= 0 && n < static_cast<int64_t>(members.size())) {
      found = &members[n];
      found_idx = static_cast<std::size_t>(n);
    }
  }
  if (found != nullptr) {
    if (last && del) {
      // Remove the member with one neighbouring comma.
      std::size_t from, to;
      // Removing b from {"a":1,"b":2,"c":3} cuts from the start of "b" to the start of "c", taking
      // the comma after it. The last member instead takes the comma before it.
      if (found_idx + 1 < members.size()) {
        from = found->start;
        to = members[found_idx + 1].start;
      } else if (found_idx > 0) {
        from = members[found_idx - 1].val_end;
        to = found->val_end;
      } else {
        from = found->start;
        to = found->val_end;
      }
      s.erase(from, to - from);
      return s;
    }
    std::string repl;
    if (last) {
      repl = std::string(raw);
    } else {
      // Only the member's own value text goes down. s is still unchanged at this point, so the
      // offsets found in v also hold for the replacement below.
      TQ_ASSIGN_OR_RETURN(repl, Apply(v.substr(found->val_start, found->val_end - found->val_start),
                                      comps, k + 1, raw, del));
    }
    s.replace(found->val_start, found->val_end - found->val_start, repl);
    return s;
  }
  // Deleting something that isn't there returns the text as it was.
  if (del) return s;
  // Not there: add it at the end.
  std::string add;
  if (open == '{') {
    add = QuoteJsonString(c.key) + ":" + Build(comps, k + 1, raw);
  } else {
    // Setting index 4 in an array of two elements pads with two nulls; an index equal to the size
    // needs none.
    int64_t pad = c.n == -1 ? 0 : c.n - static_cast<int64_t>(members.size());
    if (pad > kMaxPad) return Errorf("array index {} is too large", c.n);
    for (int64_t j = 0; j < pad; ++j) add += "null,";
    add += Build(comps, k + 1, raw);
  }
  if (members.empty()) {
    s.insert(start + 1, add);
  } else {
    // Goes right after the last value, ahead of any blanks before the closing bracket.
    s.insert(members.back().val_end, "," + add);
  }
  (void)close;
  return s;
}

Result<std::string> Change(std::string_view json, std::string_view path, std::string_view raw,
                           bool del) {
  TQ_ASSIGN_OR_RETURN(std::vector<Component> comps, ParsePath(path));
  for (const Component& c : comps) {
    // Build pads without a limit of its own, so large indexes are refused before it can run.
    if (c.index && c.n > kMaxPad) return Errorf("array index {} is too large", c.n);
  }
  std::size_t start = SkipWs(json, 0);
  // Text that is empty or only blanks is accepted, and Apply then builds the value from nothing.
  if (start < json.size() && !Valid(json)) return Error("invalid json");
  // raw is inserted as it stands, so it must be valid for the result to be valid. A deletion
  // passes none.
  if (!del && !Valid(raw)) return Errorf("invalid raw json value {:?}", std::string(raw));
  return Apply(json, comps, 0, raw, del);
}

}  // namespace

Result<std::string> SetRaw(std::string_view json, std::string_view path, std::string_view raw) {
  return Change(json, path, raw, false);
}

Result<std::string> SetString(std::string_view json, std::string_view path,
                              std::string_view value) {
  return Change(json, path, QuoteJsonString(value), false);
}

Result<std::string> SetBool(std::string_view json, std::string_view path, bool value) {
  return Change(json, path, value ? "true" : "false", false);
}

Result<std::string> SetInt(std::string_view json, std::string_view path, int64_t value) {
  return Change(json, path, std::to_string(value), false);
}

Result<std::string> SetFloat(std::string_view json, std::string_view path, double value) {
  // JSON has no form for infinities and NaN, so they are refused before being formatted.
  if (!std::isfinite(value))
    return Errorf("cannot set {:?}: number is not finite", std::string(path));
  return Change(json, path, internal::FormatFloat(value), false);
}

// A path ending in -1 removes the last element of an array. A missing member is no error, but a
// path leading through a string, number or boolean is.
Result<std::string> Delete(std::string_view json, std::string_view path) {
  return Change(json, path, {}, true);
}

}  // namespace tq::jsonpath
