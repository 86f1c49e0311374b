/*
 * Picks the newest listed version inside a tilde range made from a prefix, in one pass over the
 * list. It remembers the index of the best match, so the answer keeps the caller's spelling, such
 * as a leading "v".
 */
#include "pkg/utils/version/semver.h"

#include "lib/base/gofmt.h"

namespace tq::utils::version {

Result<std::string> FindLatestWithPrefix(const std::vector<std::string>& versions,
                                         std::string_view prefix) {
  // Comes before the prefix is parsed, so an empty list gives an empty result even with a
  // malformed prefix.
  if (versions.empty()) return std::string();
  std::string p = prefix.empty() ? "0.0.0" : std::string(prefix);
  // The platform writes "V1.26" too; constraints read only a lower-case "v".
  std::string_view bare = p;
  if (bare.starts_with('V')) bare.remove_prefix(1);
  // One version prefix, not a constraint expression of its own.
  bool plain = bare.find_first_of(" \t,|<>=~^!") == std::string_view::npos;
  auto range = semver::Constraints::Parse(fmt::format("~{}", bare));
  if (!plain || !range) {
    return Error(kErrInvalidSemVer)
        .Within(fmt::format("failed to parse prefix {}: improper constraint: ~{}", Quote(p), p));
  }
  Version newest;
  std::optional<size_t> taken;
  for (size_t i = 0; i < versions.size(); ++i) {
    auto v = ParseVersion(versions[i]);
    // Versions outside the range are parsed too: one malformed entry fails the whole search.
    if (!v)
      return v.error().Within(
          fmt::format("failed to parse version {}: {}", Quote(versions[i]), v.error().Text()));
    if (range->Check(*v) && Compare(*v, newest) > 0) {
      newest = *v;
      taken = i;
    }
  }
  if (!taken) return std::string();
  return versions[*taken];
}

}  // namespace tq::utils::version
