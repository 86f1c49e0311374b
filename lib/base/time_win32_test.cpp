// The local zone is the system's, whatever TZ says (the C runtime would
// read it): offsets agree with Windows' own conversion.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "lib/base/time.h"

namespace tq {
namespace {

using namespace std::chrono;

// Seconds east of UTC at `t` by the system's conversion.
int SystemOffset(sys_seconds t) {
  SYSTEMTIME utc{};
  const year_month_day ymd(floor<days>(t));
  const hh_mm_ss hms(t - floor<days>(t));
  utc.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  utc.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  utc.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  utc.wHour = static_cast<WORD>(hms.hours().count());
  utc.wMinute = static_cast<WORD>(hms.minutes().count());
  SYSTEMTIME local{};
  EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  auto as_seconds = [](const SYSTEMTIME& s) {
    return sys_days(year(s.wYear) / s.wMonth / s.wDay).time_since_epoch() / seconds(1) +
           s.wHour * 3600LL + s.wMinute * 60LL;
  };
  return static_cast<int>(as_seconds(local) - as_seconds(utc));
}

TEST(LocalTimeWin32, TheSystemsZoneNotTz) {
  _putenv_s("TZ", "XYZ7ABC");
  for (sys_seconds t : {sys_seconds(sys_days(year(2024) / 1 / 15) + hours(12)),
                        sys_seconds(sys_days(year(2024) / 7 / 15) + hours(12))}) {
    ZoneAt z = LocalZoneAt(t);
    EXPECT_EQ(z.offset_seconds, SystemOffset(t));
    EXPECT_FALSE(z.abbreviation.empty());
    EXPECT_NE(z.abbreviation, "XYZ");
  }
  _putenv_s("TZ", "");
}

}  // namespace
}  // namespace tq
