#include "pkg/utils/version/semver.h"

#include <vector>

#include "lib/base/gofmt.h"

namespace tq::utils::version {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool ValidIdentifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<uint64_t> ToNumber(std::string_view s) {
  if (!IsDigits(s) || s.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Splits "core-pre+meta" into its three parts; false on empty parts.
bool SplitParts(std::string_view s, std::string_view& core, std::string& pre, std::string& meta) {
  size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    meta = std::string(s.substr(plus + 1));
    if (!ValidIdentifiers(meta)) return false;
    s = s.substr(0, plus);
  }
  size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    pre = std::string(s.substr(dash + 1));
    if (!ValidIdentifiers(pre)) return false;
    s = s.substr(0, dash);
  }
  core = s;
  return true;
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release is newer than its pre-releases
  if (b.empty()) return -1;
  auto pa = SplitDots(a), pb = SplitDots(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = IsDigits(pa[i]), nb = IsDigits(pb[i]);
    if (na && nb) {
      auto x = ToNumber(pa[i]).value_or(UINT64_MAX), y = ToNumber(pb[i]).value_or(UINT64_MAX);
      if (x != y) return x < y ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;  // numeric identifiers sort first
    } else if (pa[i] != pb[i]) {
      return pa[i] < pb[i] ? -1 : 1;
    }
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

// The prefix of a "~" range: parts may be missing or wildcards.
struct Prefix {
  Version v;
  bool has_minor = false;  // given and not a wildcard
  bool zero = false;       // exactly 0.0.0 (or all wildcards)
};

std::optional<Prefix> ParsePrefix(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  std::string_view core;
  Prefix p;
  if (!SplitParts(s, core, p.v.prerelease, p.v.metadata)) return std::nullopt;
  auto parts = SplitDots(core);
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  uint64_t* fields[] = {&p.v.major, &p.v.minor, &p.v.patch};
  bool wild_seen = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part == "x" || part == "X" || part == "*") {
      wild_seen = true;
      continue;
    }
    if (wild_seen) return std::nullopt;
    auto n = ToNumber(part);
    if (!n) return std::nullopt;
    *fields[i] = *n;
    if (i == 1) p.has_minor = true;
  }
  // "0.0.0" written out in full (or a wildcard major) admits every release.
  bool first_wild = parts[0] == "x" || parts[0] == "X" || parts[0] == "*";
  p.zero = first_wild || (parts.size() == 3 && !wild_seen && p.v.major == 0 && p.v.minor == 0 &&
                          p.v.patch == 0 && p.v.prerelease.empty());
  return p;
}

bool InTildeRange(const Version& v, const Prefix& p) {
  if (!v.prerelease.empty() && p.v.prerelease.empty()) return false;
  if (Compare(v, p.v) < 0) return false;
  if (p.zero) return true;
  if (v.major != p.v.major) return false;
  if (p.has_minor && v.minor != p.v.minor) return false;
  return true;
}

}  // namespace

Result<Version> ParseVersion(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  Version v;
  std::string_view core;
  if (!SplitParts(s, core, v.prerelease, v.metadata)) return kErrInvalidSemVer;
  auto parts = SplitDots(core);
  if (parts.size() > 3) return kErrInvalidSemVer;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = ToNumber(parts[i]);
    if (!n) return kErrInvalidSemVer;
    *fields[i] = *n;
  }
  return v;
}

int Compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return ComparePrerelease(a.prerelease, b.prerelease);
}

Result<std::string> FindLatestWithPrefix(const std::vector<std::string>& versions,
                                         std::string_view prefix) {
  if (versions.empty()) return std::string();
  std::string p = prefix.empty() ? "0.0.0" : std::string(prefix);
  auto range = ParsePrefix(p);
  if (!range) {
    return Error(kErrInvalidSemVer)
        .Within(fmt::format("failed to parse prefix {}: improper constraint: ~{}", Quote(p), p));
  }
  Version newest;
  std::optional<size_t> taken;
  for (size_t i = 0; i < versions.size(); ++i) {
    auto v = ParseVersion(versions[i]);
    if (!v)
      return v.error().Within(
          fmt::format("failed to parse version {}: {}", Quote(versions[i]), v.error().Text()));
    if (InTildeRange(*v, *range) && Compare(*v, newest) > 0) {
      newest = *v;
      taken = i;
    }
  }
  if (!taken) return std::string();
  return versions[*taken];
}

}  // namespace tq::utils::version
