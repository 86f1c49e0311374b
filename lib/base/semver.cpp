/*
 * Reads version texts into numbers and identifiers, orders them, and tests a version against a
 * range expression. A constraint text is split into alternatives and those into terms; each term
 * is reduced to an operator, a full version with gaps filled by zeros, and a note of how much was
 * really written. Checking uses that note beside the plain comparison, because "1.2" and "1.2.0"
 * fill to the same version but match different ranges. A parsed constraint is not changed by a
 * check.
 */
#include "lib/base/semver.h"

#include <re2/re2.h>

#include <charconv>

#include "lib/base/strings.h"

namespace tq::semver {
namespace {

// Empty text is refused, which is how "1..2" and a bare "v" fail in Parse.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!strings::IsAsciiDigit(c)) return false;
  }
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool ValidIdentifiers(std::string_view s) {
  for (const auto& id : strings::Split(s, ".")) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!strings::IsAsciiAlnum(c) && c != '-') return false;
    }
  }
  return true;
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release is newer than its pre-releases
  if (b.empty()) return -1;
  auto pa = strings::Split(a, "."), pb = strings::Split(b, ".");
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const auto &x = pa[i], &y = pb[i];
    if (x == y) continue;
    bool nx = IsDigits(x), ny = IsDigits(y);
    if (nx && ny) {
      // By value, of any length: without leading zeros, longer is larger.
      std::string_view a = x, b = y;
      while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
      while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
      // Here "11" is above "2" because it is longer, though as text it would sort first. No number
      // is built, so the length cannot overflow.
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (a != b) return a < b ? -1 : 1;
      // Reached by pairs such as "01" and "1", which differ as text but not in value; the next
      // identifiers decide.
      continue;
    }
    if (nx != ny) return nx ? -1 : 1;  // numeric identifiers sort first
    return x < y ? -1 : 1;
  }
  // All shared identifiers are equal, so the longer list is newer: "alpha.1" is above "alpha".
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

bool IsWild(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

Result<Constraints::Term> ParseTerm(std::string_view text) {
  auto improper = [&] { return Errorf("improper constraint: {}", text); };
  std::string_view s = strings::TrimSpace(text);
  Constraints::Term t;
  // The first match wins, so the two-character operators must come before the one-character ones;
  // otherwise ">=1.2" would be read as ">" followed by "=1.2".
  static constexpr std::string_view kOps[] = {
      ">=", "=>", "<=", "=<", "!=", "==", "~>", ">", "<", "=", "~", "^"};
  for (std::string_view o : kOps) {
    if (s.starts_with(o)) {
      t.op = std::string(o);
      break;
    }
  }
  std::string_view ver = strings::TrimSpace(s.substr(t.op.size()));
  std::string_view core = ver;
  if (core.starts_with('v')) core.remove_prefix(1);
  // Drops the pre-release and build parts so that their dots do not count as version parts:
  // "1.2.3-rc.1" has three. The full text in `ver` is what gets parsed later.
  core = core.substr(0, core.find_first_of("-+"));
  auto parts = strings::Split(core, ".");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (IsWild(parts[i])) {
      t.dirty = static_cast<int>(i);
      break;
    }
  }
  std::string concrete(ver);
  // What follows the first wildcard is dropped and filled with zeros: "1.2.x" gives `dirty` 2 and
  // is parsed as "1.2.0".
  if (t.dirty >= 0) {
    std::vector<std::string> p(parts.begin(), parts.begin() + t.dirty);
    while (p.size() < 3) p.push_back("0");
    concrete = strings::Join(p, ".");
  }
  // An operator with nothing after it, such as ">=", is read like a wildcard major.
  if (concrete.empty() || IsWild(concrete)) {
    concrete = "0.0.0";
    t.dirty = 0;
  }
  auto v = semver::Parse(concrete);
  if (!v) return improper();
  t.version = std::move(*v);
  // Wildcards count as written, so "1.x" has `given` 2 and `dirty` 1.
  t.given = parts.size();
  return t;
}

bool CheckTerm(const Constraints::Term& t, const Version& v) {
  const Version& w = t.version;
  const int dirty = t.dirty;
  const size_t given = t.given;
  const std::string& op = t.op;
  // A pre-release only satisfies constraints that name one.
  if (!v.prerelease.empty() && w.prerelease.empty()) return false;
  int cmp = Compare(v, w);
  bool partial = dirty >= 0 || given < 3;
  if (op.empty() || op == "=" || op == "==" || op == "!=") {
    bool equal = cmp == 0;
    // A part is compared only if it was written and comes before the first wildcard. "1.2.x" and
    // "1.2" both match 1.2.7, since major and minor are compared and patch is not.
    if (partial) {
      // A wildcard major ("*", "x") matches every version.
      equal = dirty == 0 || (v.major == w.major &&
                             !((dirty < 0 || dirty > 1) && given > 1 && v.minor != w.minor) &&
                             !((dirty < 0 || dirty > 2) && given > 2 && v.patch != w.patch));
    }
    return op == "!=" ? !equal : equal;
  }
  if (op == ">") {
    // A partial version stands for its whole range, and greater means beyond all of it: ">1.2"
    // refuses 1.2.9, although 1.2.9 is above the filled-in 1.2.0, and admits 1.3.0.
    if (partial) {
      if (v.major != w.major) return v.major > w.major;
      if (dirty == 1 || given < 2) return false;
      if (v.minor != w.minor) return v.minor > w.minor;
      if (dirty == 2 || given < 3) return false;
    }
    return cmp > 0;
  }
  if (op == "<") return cmp < 0;
  if (op == ">=" || op == "=>") return cmp >= 0;
  if (op == "<=" || op == "=<") {
    // The upper bound takes in the whole range it names: "<=1.4" admits 1.4.9, which a comparison
    // with 1.4.0 would refuse.
    if (partial) {
      if (v.major != w.major) return v.major < w.major;
      if (dirty == 1 || given < 2) return true;
      return v.minor <= w.minor;
    }
    return cmp <= 0;
  }
  if (op == "~" || op == "~>") {
    if (cmp < 0) return false;
    // "~0.0.0" written out, or a wildcard major, admits every release.
    bool zero = w.major == 0 && w.minor == 0 && w.patch == 0;
    // "~0" has one part and no wildcard, so it does not get in here and still refuses 1.0.0.
    if (zero && (dirty == 0 || (dirty < 0 && given == 3))) return true;
    if (v.major != w.major) return false;
    if (given > 1 && dirty != 1 && v.minor != w.minor) return false;
    return true;
  }
  // "^"
  if (cmp < 0) return false;
  // The first part that is not zero must stay the same: "^1.2.0" admits 1.9.9, "^0.2.3" stays
  // within 0.2, and "^0.0.3" admits patch 3 alone. With zeros only, the parts written decide, so
  // "^0" admits 0.9.0.
  if (w.major > 0 || given == 1) return v.major == w.major;
  if (w.minor > 0 || given == 2) return v.major == 0 && v.minor == w.minor;
  return v.major == 0 && v.minor == 0 && v.patch == w.patch;
}

}  // namespace

Result<Version> Parse(std::string_view text) {
  std::string_view s = text;
  if (s.starts_with('v')) s.remove_prefix(1);
  Version v;
  v.original = std::string(text);
  // The build part is cut off before looking for a dash, since it may hold dashes itself:
  // "1.0.0+a-b" has no pre-release.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    v.metadata = std::string(s.substr(plus + 1));
    if (!ValidIdentifiers(v.metadata)) return kErrInvalidSemVer;
    s = s.substr(0, plus);
  }
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    v.prerelease = std::string(s.substr(dash + 1));
    if (!ValidIdentifiers(v.prerelease)) return kErrInvalidSemVer;
    s = s.substr(0, dash);
  }
  auto parts = strings::Split(s, ".");
  if (parts.size() > 3) return kErrInvalidSemVer;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (!IsDigits(part)) return kErrInvalidSemVer;
    // The part is known to be all digits, so what can still fail is a number too large for 64
    // bits.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    if (ec != std::errc() || end != part.data() + part.size()) {
      return Errorf("Error parsing version segment: {}{}", i == 0 ? "" : ".", part);
    }
  }
  return v;
}

int Compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return ComparePrerelease(a.prerelease, b.prerelease);
}

Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints out;
  for (const auto& alt : strings::Split(text, "||")) {
    std::string_view a = strings::TrimSpace(alt);
    std::vector<std::string> terms;
    // Hyphen ranges "1.2 - 1.4".
    static const RE2* hyphen = new RE2(R"(^\s*(\S+)\s+-\s+(\S+)\s*$)");
    std::string lo, hi;
    // The dash needs blanks on both sides, so the one in "1.0.0-rc.1" is not taken for a range.
    if (RE2::FullMatch(std::string(a), *hyphen, &lo, &hi)) {
      terms = {">= " + lo, "<= " + hi};
    } else {
      // "," and blanks separate terms; an operator written apart from its
      // version (">= 1.2") is one term.
      std::vector<std::string> toks = strings::Fields(strings::ReplaceAll(a, ",", " "));
      for (size_t i = 0; i < toks.size(); ++i) {
        std::string t = toks[i];
        // A token with no digit or wildcard is taken for a lone operator and joined to the next:
        // ">= 1.0 < 2" becomes ">=1.0" and "<2".
        if (t.find_first_of("0123456789xX*") == std::string::npos && i + 1 < toks.size()) {
          t += toks[++i];
        }
        terms.push_back(std::move(t));
      }
    }
    if (terms.empty()) return Errorf("improper constraint: {}", text);
    std::vector<Term> all;
    for (const auto& t : terms) {
      TQ_ASSIGN_OR_RETURN(Term term, ParseTerm(t));
      all.push_back(std::move(term));
    }
    out.any_of_.push_back(std::move(all));
  }
  return out;
}

// One alternative whose terms all hold is enough. With no alternatives, as in a
// default-constructed value, nothing matches.
bool Constraints::Check(const Version& v) const {
  for (const auto& all : any_of_) {
    bool ok = true;
    for (const auto& t : all) {
      if (!CheckTerm(t, v)) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace tq::semver
