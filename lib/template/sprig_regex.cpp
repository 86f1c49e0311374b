// Sprig's functions on regular expressions (RE2, Go's syntax).
#include <re2/re2.h>

#include <algorithm>

#include "lib/template/gofmt.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

// Go's regexp: RE2 syntax. `pattern` fails like regexp.Compile.
Result<std::unique_ptr<RE2>> Compile(const std::string& pattern) {
  RE2::Options opts;
  // A bad pattern is reported through the returned error, so RE2 need not log it as well.
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  // The RE2 constructor does not throw on a bad pattern, so ok() has to be checked before the
  // object is used.
  if (!re->ok()) return Errorf("error parsing regexp: {}: `{}`", re->error(), pattern);
  return re;
}

// Collects non-overlapping matches from left to right as byte offsets [begin, end) into s. A
// negative n means no limit, and zero finds nothing. For `a*` on "baac" the result is (0,0),
// (1,3), (4,4); the empty match at 3 is dropped because it touches the end of "aa".
std::vector<std::pair<size_t, size_t>> FindAll(const RE2& re, const std::string& s,
                                               std::int64_t n) {
  std::vector<std::pair<size_t, size_t>> out;
  re2::StringPiece input(s);
  size_t pos = 0;
  // npos equals no real offset, so an empty match at the very start is kept.
  size_t prev_end = std::string::npos;
  // pos may equal the size, since a pattern can still match the empty string at the end.
  while (pos <= s.size() && (n < 0 || static_cast<std::int64_t>(out.size()) < n)) {
    re2::StringPiece m;
    if (!re.Match(input, pos, s.size(), RE2::UNANCHORED, &m, 1)) break;
    // The match is a view into s, so subtracting the pointers gives its offset.
    size_t b = m.data() - s.data();
    size_t e = b + m.size();
    if (e == b && b == prev_end) {
      // An empty match right after the previous match is skipped.
      if (pos >= s.size()) break;
      size_t len;
      DecodeRune(s, pos, &len);
      pos += len;
      continue;
    }
    out.push_back({b, e});
    prev_end = e;
    if (e == b) {
      if (e >= s.size()) break;
      size_t len;
      // After an empty match the search must move on or it would find the same one for ever. It
      // moves by a whole rune so as not to start inside a multi-byte character.
      DecodeRune(s, e, &len);
      pos = e + len;
    } else {
      pos = e;
    }
  }
  return out;
}

// regexp's Expand template: $1, ${1}, $name, ${name}, $$.
std::string Expand(const RE2& re, const std::string& tmpl, const std::string& s,
                   const std::vector<re2::StringPiece>& groups) {
  std::string out;
  const auto& names = re.NamedCapturingGroups();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // A '$' that ends the template has nothing to refer to and is copied as it is.
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      out.push_back(tmpl[i]);
      continue;
    }
    if (tmpl[i + 1] == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    std::string name;
    size_t j = i + 1;
    bool brace = tmpl[j] == '{';
    if (brace) ++j;
    size_t st = j;
    // The name is the longest run of letters, digits and underscores, so $1x asks for a group
    // called "1x"; ${1}x is group 1 followed by x.
    while (j < tmpl.size() && (std::isalnum(static_cast<unsigned char>(tmpl[j])) || tmpl[j] == '_'))
      ++j;
    name = tmpl.substr(st, j - st);
    if (brace) {
      // A malformed reference prints its '$' alone. i has not moved, so the following rounds copy
      // the brace and the rest as plain text.
      if (j >= tmpl.size() || tmpl[j] != '}' || name.empty()) {
        out.push_back('$');
        continue;
      }
      ++j;
    }
    if (name.empty()) {
      out.push_back('$');
      continue;
    }
    // Leaves i on the last character of the reference; the loop's ++i then steps past it.
    i = j - 1;
    int idx = -1;
    bool numeric =
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      // More than eight digits cannot be a usable group number, and refusing them keeps atoi from
      // overflowing.
      idx = name.size() > 8 ? -1 : std::atoi(name.c_str());
    } else {
      auto it = names.find(name);
      if (it != names.end()) idx = it->second;
    }
    // Unknown names, numbers out of range and groups that took no part in the match (null data)
    // expand to nothing.
    if (idx >= 0 && idx < static_cast<int>(groups.size()) && groups[idx].data() != nullptr) {
      out.append(groups[idx].data(), groups[idx].size());
    }
  }
  (void)s;
  return out;
}

// Walks the matches as FindAll does, but also fetches the groups that Expand needs. `last` marks
// the end of the text already dealt with and `pos` where the next search begins. `a*` replaced by
// "X" in "baac" gives "XbXcX".
Result<std::string> ReplaceRegex(const std::string& pattern, const std::string& s,
                                 const std::string& repl, bool literal) {
  TQ_ASSIGN_OR_RETURN(auto re, Compile(pattern));
  // One extra slot, because group 0 is the whole match.
  int ngroups = re->NumberOfCapturingGroups() + 1;
  std::string out;
  size_t last = 0;
  size_t pos = 0;
  size_t prev_end = std::string::npos;
  re2::StringPiece input(s);
  while (pos <= s.size()) {
    std::vector<re2::StringPiece> groups(ngroups);
    if (!re->Match(input, pos, s.size(), RE2::UNANCHORED, groups.data(), ngroups)) break;
    size_t b = groups[0].data() - s.data();
    size_t e = b + groups[0].size();
    // An empty match touching the previous one is not replaced. `last` stays put, so the text from
    // there is still copied later.
    if (!(e == b && b == prev_end)) {
      out += s.substr(last, b - last);
      out += literal ? repl : Expand(*re, repl, s, groups);
      last = e;
      prev_end = e;
    }
    if (e == b) {
      if (b >= s.size()) break;
      size_t len;
      DecodeRune(s, b, &len);
      // The rune stepped over is not lost: it lies after `last` and goes out with the next gap or
      // the tail.
      pos = b + len;
    } else {
      pos = e;
    }
  }
  // Adds the text after the last match; with no match at all this is the whole input.
  out += s.substr(std::min(last, s.size()));
  return out;
}

}  // namespace

void AddRegexFuncs(const Registry& add) {
  // Regular expressions (RE2, which is Go's syntax).
  auto regex_match = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    // PartialMatch accepts a match anywhere in the text; a pattern must carry its own anchors to
    // cover all of it.
    return RE2::PartialMatch(Str(a[1]), *re);
  };
  add("regexMatch", "ss", [regex_match](Args& a) -> Result<Value> {
    auto r = regex_match(a);
    // The plain names turn a bad pattern into a neutral result, here false and below an empty list
    // or string. The "must" names return the error.
    return r ? *r : Value(false);
  });
  add("mustRegexMatch", "ss", regex_match);
  auto find_all = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    const std::string& s = Str(a[1]);
    Value out = Value::array();
    for (auto [b, e] : FindAll(*re, s, Int(a[2]))) out.push_back(s.substr(b, e - b));
    return out;
  };
  add("regexFindAll", "ssi", [find_all](Args& a) -> Result<Value> {
    auto r = find_all(a);
    return r ? *r : Value::array();
  });
  add("mustRegexFindAll", "ssi", find_all);
  auto find = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    const std::string& s = Str(a[1]);
    auto all = FindAll(*re, s, 1);
    // No match and an empty match both give "", so the result cannot tell them apart.
    if (all.empty()) return std::string();
    return s.substr(all[0].first, all[0].second - all[0].first);
  };
  add("regexFind", "ss", [find](Args& a) -> Result<Value> {
    auto r = find(a);
    return r ? *r : Value("");
  });
  add("mustRegexFind", "ss", find);
  // `literal` decides whether $ references in the replacement are expanded or inserted as written.
  auto replace_all = [](bool literal) {
    return [literal](Args& a) -> Result<Value> {
      TQ_ASSIGN_OR_RETURN(std::string r, ReplaceRegex(Str(a[0]), Str(a[1]), Str(a[2]), literal));
      return r;
    };
  };
  add("regexReplaceAll", "sss", [f = replace_all(false)](Args& a) -> Result<Value> {
    auto r = f(a);
    return r ? *r : Value("");
  });
  add("mustRegexReplaceAll", "sss", replace_all(false));
  add("regexReplaceAllLiteral", "sss", [f = replace_all(true)](Args& a) -> Result<Value> {
    auto r = f(a);
    return r ? *r : Value("");
  });
  add("mustRegexReplaceAllLiteral", "sss", replace_all(true));
  auto regex_split = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    const std::string& s = Str(a[1]);
    std::int64_t n = Int(a[2]);
    Value out = Value::array();
    // Comes after Compile, so a bad pattern is an error even when no pieces are wanted.
    if (n == 0) return nullptr;
    if (Str(a[0]).empty() && s.empty()) {
      out.push_back("");
      return out;
    }
    auto matches = FindAll(*re, s, -1);
    size_t beg = 0;
    for (auto [b, e] : matches) {
      // A positive n caps the number of pieces, and the last one keeps the unsplit rest: "a,b,c"
      // split on "," with n = 2 gives "a" and "b,c".
      if (n > 0 && static_cast<std::int64_t>(out.size()) == n - 1) break;
      // An empty match at the start would only produce an empty first piece.
      if (e == 0) continue;
      out.push_back(s.substr(beg, b - beg));
      beg = e;
    }
    if (beg != s.size() || true) out.push_back(s.substr(beg));
    return out;
  };
  add("regexSplit", "ssi", [regex_split](Args& a) -> Result<Value> {
    auto r = regex_split(a);
    return r ? *r : Value::array();
  });
  add("mustRegexSplit", "ssi", regex_split);
  add("regexQuoteMeta", "s", [](Args& a) -> Result<Value> {
    std::string out;
    for (char c : Str(a[0])) {
      // Works byte by byte, which suits UTF-8 because the special characters are ASCII and never
      // occur inside a multi-byte character. "1.5$" becomes "1\.5\$".
      if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos)
        out.push_back('\\');
      out.push_back(c);
    }
    return out;
  });
}

}  // namespace tq::tmpl::sprig
