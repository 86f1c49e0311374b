// Semantic versions as the platform writes them: a leading "v" and missing
// minor or patch parts allowed, pre-release and build parts as in
// semantic versioning 2.0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::utils::version {

inline constexpr Sentinel kErrInvalidSemVer{"Invalid Semantic Version"};

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string prerelease;  // without the "-"
  std::string metadata;    // without the "+"
};

Result<Version> ParseVersion(std::string_view text);
// Semantic-versioning precedence: <0, 0 or >0 (build metadata ignored).
int Compare(const Version& a, const Version& b);

// The newest version among `versions` that lies in the range "~prefix"
// (the prefix defaults to "0.0.0"), as written in the list; empty when none.
Result<std::string> FindLatestWithPrefix(const std::vector<std::string>& versions,
                                         std::string_view prefix);

}  // namespace tq::utils::version
