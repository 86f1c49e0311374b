// Timestamps in the textual forms the platform's Go services read and write:
// RFC 3339 (with and without fractional seconds) and the RFC 822 / RFC 1123
// forms of the Go time package. All values are UTC points on the system
// clock; offsets in the input are applied on parse.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq {

// Nanosecond time point (libstdc++'s system_clock resolution).
using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2006-01-02T15:04:05Z" (always UTC).
std::string FormatRFC3339(std::chrono::sys_seconds t);
// "2006-01-02T15:04:05.999999999Z": fraction with trailing zeros trimmed,
// no dot when the fraction is zero.
std::string FormatRFC3339Nano(SysNanos t);

// Parses "2006-01-02T15:04:05Z07:00" as Go's time.Parse(time.RFC3339, ...)
// does: "Z" or "+hh:mm"/"-hh:mm", optional fraction ('.' or ',') after the
// seconds. The fraction is truncated. Errors are worded as Go words them.
Result<std::chrono::sys_seconds> ParseRFC3339(std::string_view s);
// Same, keeping the fraction (nanoseconds). Fails outside the years the
// nanosecond clock can hold (about 1678..2262).
Result<SysNanos> ParseRFC3339Nano(std::string_view s);

// Go's layouts printed for a UTC time.
// RFC1123:  "Mon, 02 Jan 2006 15:04:05 UTC"
std::string FormatRFC1123(std::chrono::sys_seconds t);
// RFC1123Z: "Mon, 02 Jan 2006 15:04:05 +0000"
std::string FormatRFC1123Z(std::chrono::sys_seconds t);
// RFC822:   "02 Jan 06 15:04 UTC"
std::string FormatRFC822(std::chrono::sys_seconds t);
// RFC822Z:  "02 Jan 06 15:04 +0000"
std::string FormatRFC822Z(std::chrono::sys_seconds t);
// HTTP date (net/http TimeFormat): "Mon, 02 Jan 2006 15:04:05 GMT"
std::string FormatHTTPDate(std::chrono::sys_seconds t);

// The zone in force at one instant: seconds east of UTC and the zone's
// abbreviation ("CET", "EDT", "+03").
struct ZoneAt {
  int offset_seconds = 0;
  std::string abbreviation;
};
// The system's local zone at `t`: TZ and the zone database on POSIX, the
// system's time-zone setting on Windows.
ZoneAt LocalZoneAt(std::chrono::sys_seconds t);
// RFC822 ("02 Jan 06 15:04 MST") for `t` shown in `zone`.
std::string FormatRFC822In(std::chrono::sys_seconds t, const ZoneAt& zone);
// RFC822 in the local zone, as users read expiry times.
std::string FormatRFC822Local(std::chrono::sys_seconds t);
// The abbreviation of a Windows zone (its registry key name, such as
// "Pacific Standard Time"): the usual one for well-known zones, else the
// capitals of the name ("Daylight" in place of "Standard" for summer time).
std::string WindowsZoneAbbreviation(std::string_view key_name, bool daylight);

// Parses "Mon, 02 Jan 2006 15:04:05 ZONE" where ZONE is an abbreviation
// (UTC, GMT or any other, taken as offset zero as Go does for unknown
// abbreviations) or a numeric "-0700" offset. Covers RFC1123, RFC1123Z and
// HTTP dates.
Result<std::chrono::sys_seconds> ParseRFC1123(std::string_view s);

}  // namespace tq
