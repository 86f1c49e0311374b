// Helpers shared by the files of lib/helm.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/value.h"

namespace tq::helm::internal {

// Go's %q.
std::string Quote(std::string_view s);
// A JSON number as its text.
std::string NumberText(const json::Value& v);
// Numbers as Go's JSON decoder leaves them in untyped maps (float64).
json::Value GoNumbers(json::Value v);
// Go's path.Match ("*", "?", "[...]", "\\" escapes; "*" stops at "/").
bool MatchPath(std::string_view pattern, std::string_view name);
// The glob of the chart's Files.Glob: "*" within a path segment, "**"
// across segments, "?", "[...]", "{a,b}".
bool MatchGlob(std::string_view pattern, std::string_view name);

}  // namespace tq::helm::internal
