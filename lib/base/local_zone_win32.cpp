#include <windows.h>

#include <string>

#include "lib/base/time.h"

namespace tq {
namespace {

std::string Narrow(const wchar_t* w) {
  std::string out;
  for (; *w != 0; ++w) out += *w < 0x80 ? static_cast<char>(*w) : '?';
  return out;
}

FILETIME ToFileTime(std::chrono::sys_seconds t) {
  // 100-nanosecond steps since 1601-01-01.
  constexpr long long kEpochDiff = 11644473600LL;
  unsigned long long ticks =
      static_cast<unsigned long long>(t.time_since_epoch().count() + kEpochDiff) * 10000000ULL;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

long long Seconds(const SYSTEMTIME& st) {
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  unsigned long long ticks =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000ULL);
}

}  // namespace

// The system's zone, as Windows programs see it (the C runtime's TZ
// variable plays no part, as it plays none in Go on Windows).
ZoneAt LocalZoneAt(std::chrono::sys_seconds t) {
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return {0, "UTC"};
  FILETIME ft = ToFileTime(t);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return {0, "UTC"};
  // The zone's rules of that year (summer time moved over the years).
  TIME_ZONE_INFORMATION year{};
  if (!GetTimeZoneInformationForYear(utc.wYear, &info, &year) &&
      GetTimeZoneInformation(&year) == TIME_ZONE_ID_INVALID) {
    return {0, "UTC"};
  }
  if (!SystemTimeToTzSpecificLocalTime(&year, &utc, &local)) return {0, "UTC"};
  int offset = static_cast<int>(Seconds(local) - Seconds(utc));
  bool daylight = offset != -(year.Bias + year.StandardBias) * 60;
  // The key name is the zone's English name whatever the display language.
  return {offset, WindowsZoneAbbreviation(Narrow(info.TimeZoneKeyName), daylight)};
}

}  // namespace tq
