/*
 * Reports the version the program was built with, in a long form with revision and date and a
 * short major.minor form. The values come from macros, with defaults for a build that does not
 * define them. GetTQVersion formats them and keeps a successful result under a mutex.
 * TQMajorMinorVersion asks the installed accessor first and otherwise cuts the release string.
 */
#include "pkg/apiserver/types/version.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>

#include "lib/base/time.h"

#ifndef TQ_VERSION
#define TQ_VERSION "dev"
#endif
#ifndef TQ_GIT_SHA
#define TQ_GIT_SHA "unknown"
#endif
#ifndef TQ_BUILD_DATE
// This default is not a number, so GetTQVersion then returns the parse failure text.
#define TQ_BUILD_DATE "unknown"
#endif

namespace tq::apiserver::types {
namespace {

constexpr std::string_view kParseFailure = "unable to parse compiled time";

std::mutex& VersionMutex() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string>& CachedVersion() {
  static std::optional<std::string> v;
  return v;
}

std::function<std::string()>& MajorMinorAccessor() {
  static std::function<std::string()> f;
  return f;
}

// "v2.3.2" and "v2.3-rc1" both give "2.3". Without a second separator the search returns npos and
// substr keeps the whole rest; "dev" has no dot and comes back unchanged.
std::string MajorMinorOf(std::string_view release) {
  if (release.starts_with('v')) release.remove_prefix(1);
  size_t first = release.find('.');
  if (first == std::string_view::npos) return std::string(release);
  size_t second = release.find_first_of(".-+", first + 1);
  return std::string(release.substr(0, second));
}

}  // namespace

std::string_view TQRelease() { return TQ_VERSION; }
std::string_view TQGitSHA() { return TQ_GIT_SHA; }
std::string_view TQBuildTime() { return TQ_BUILD_DATE; }

std::string FormatTQVersion(std::string_view release, std::string_view sha,
                            std::string_view build_time) {
  int64_t secs = 0;
  auto [p, ec] = std::from_chars(build_time.data(), build_time.data() + build_time.size(), secs);
  // from_chars stops at the first non-digit without an error, so the end pointer is checked too:
  // "12ab" is refused.
  if (build_time.empty() || ec != std::errc() || p != build_time.data() + build_time.size()) {
    return std::string(kParseFailure);
  }
  // Beyond a million years the calendar's int year would overflow.
  constexpr int64_t kLimit = int64_t{1000000} * 366 * 86400;
  if (secs > kLimit || secs < -kLimit) return std::string(kParseFailure);
  using namespace std::chrono;
  const sys_seconds t{seconds(secs)};
  // The offset is added before flooring to days, which makes the date local: second 0 at offset
  // -3600 is 31-12-1969.
  const std::chrono::year_month_day day{floor<days>(t + seconds(LocalZoneAt(t).offset_seconds))};
  return fmt::format("{} (git+sha: {}, built: {:02d}-{:02d}-{:04d})", release, sha,
                     static_cast<unsigned>(day.day()), static_cast<unsigned>(day.month()),
                     static_cast<int>(day.year()));
}

std::string GetTQVersion() {
  std::lock_guard lock(VersionMutex());
  if (CachedVersion()) return *CachedVersion();
  std::string v = FormatTQVersion(TQRelease(), TQGitSHA(), TQBuildTime());
  if (v != kParseFailure) CachedVersion() = v;
  return v;
}

std::string TQMajorMinorVersion() {
  if (const auto& f = MajorMinorAccessor()) return f();
  return MajorMinorOf(TQRelease());
}

// An empty function brings back the built-in release.
void SetTQMajorMinorVersionAccessor(std::function<std::string()> accessor) {
  MajorMinorAccessor() = std::move(accessor);
}

}  // namespace tq::apiserver::types
