// The client's own version, fixed when the program is built.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tq::apiserver::types {

// The release ("v2.3.2"), source revision and build time (decimal seconds
// since the Unix epoch) the program was built with.
std::string_view TQRelease();
std::string_view TQGitSHA();
std::string_view TQBuildTime();

// "release (git+sha: sha, built: dd-mm-yyyy)" of the built-in values,
// computed once; "unable to parse compiled time" (not kept) when the build
// time is not a number.
std::string GetTQVersion();
// The same text for given values, the date in the local time zone.
std::string FormatTQVersion(std::string_view release, std::string_view sha,
                            std::string_view build_time);

// The release's "major.minor" ("2.3"), through a replaceable accessor.
std::string TQMajorMinorVersion();
void SetTQMajorMinorVersionAccessor(std::function<std::string()> accessor);

}  // namespace tq::apiserver::types
