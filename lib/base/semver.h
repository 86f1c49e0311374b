// Semantic versions and range constraints as Masterminds/semver (v3) reads
// them: a leading "v", missing minor and patch parts, pre-release and build
// parts as in semantic versioning 2.0, and the constraint operators
// (=, !=, >, <, >=, <=, ~, ~>, ^, wildcards, hyphen ranges, "," and "||").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::semver {

inline constexpr Sentinel kErrInvalidSemVer{"Invalid Semantic Version"};

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string prerelease;  // without the "-"
  std::string metadata;    // without the "+"
  std::string original;    // the text parsed
};

// Errors: kErrInvalidSemVer, or "Error parsing version segment: N" for a
// number above 64 bits.
Result<Version> Parse(std::string_view text);
// Semantic-versioning precedence: <0, 0 or >0 (build metadata ignored).
int Compare(const Version& a, const Version& b);

// A parsed constraint text such as ">= 1.2, < 2 || ~3.1".
class Constraints {
 public:
  // "improper constraint: TERM" for a term that does not read.
  static Result<Constraints> Parse(std::string_view text);
  bool Check(const Version& v) const;

  struct Term {
    std::string op;    // "" for "="
    Version version;   // wildcards read as 0
    int dirty = -1;    // index of the first wildcard part, -1 for none
    size_t given = 0;  // parts written
  };

 private:
  std::vector<std::vector<Term>> any_of_;  // alternatives of conjunctions
};

}  // namespace tq::semver
