#include <windows.h>

#include <ctime>
#include <string>

#include "lib/base/time.h"

namespace tq {
namespace {

std::string Narrow(const wchar_t* w) {
  std::string out;
  for (; *w != 0; ++w) out += *w < 0x80 ? static_cast<char>(*w) : '?';
  return out;
}

// Seconds since the epoch of a broken-down time read as UTC.
long long AsUtc(const std::tm& tm) {
  using namespace std::chrono;
  sys_days d = year_month_day(year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                              day(static_cast<unsigned>(tm.tm_mday)));
  return d.time_since_epoch() / seconds(1) + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

}  // namespace

ZoneAt LocalZoneAt(std::chrono::sys_seconds t) {
  __time64_t tt = static_cast<__time64_t>(t.time_since_epoch().count());
  std::tm local{};
  if (_localtime64_s(&local, &tt) != 0) return {0, "UTC"};
  int offset = static_cast<int>(AsUtc(local) - static_cast<long long>(tt));
  // The key name is the zone's English name whatever the display language.
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  if (GetDynamicTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return {offset, ""};
  return {offset, WindowsZoneAbbreviation(Narrow(info.TimeZoneKeyName), local.tm_isdst > 0)};
}

}  // namespace tq
