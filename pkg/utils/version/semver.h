// Semantic versions as the platform writes them: a leading "v" and missing
// minor or patch parts allowed, pre-release and build parts as in
// semantic versioning 2.0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/base/semver.h"

namespace tq::utils::version {

// The generic semantic versions of lib/base, under the names this package
// has always had.
inline constexpr const Sentinel& kErrInvalidSemVer = semver::kErrInvalidSemVer;
using Version = semver::Version;

inline Result<Version> ParseVersion(std::string_view text) { return semver::Parse(text); }
// Semantic-versioning precedence: <0, 0 or >0 (build metadata ignored).
using semver::Compare;

// The newest version among `versions` that lies in the range "~prefix"
// (the prefix defaults to "0.0.0"), as written in the list; empty when none.
Result<std::string> FindLatestWithPrefix(const std::vector<std::string>& versions,
                                         std::string_view prefix);

}  // namespace tq::utils::version
