// The local zone from TZ, as the C library reads it.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/base/time.h"

namespace tq {
namespace {

// Sets TZ for the test's life and restores the old value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalTime, RFC822InTheLocalZoneWithItsAbbreviation) {
  using namespace std::chrono;
  const sys_seconds winter = sys_days(year(2024) / 1 / 15) + hours(12) + minutes(30);
  const sys_seconds summer = sys_days(year(2024) / 7 / 15) + hours(12) + minutes(30);
  struct Case {
    const char* tz;
    sys_seconds t;
    int offset;
    const char* want;
  };
  // POSIX rule strings, so no zone database is needed.
  const Case cases[] = {
      {"UTC0", winter, 0, "15 Jan 24 12:30 UTC"},
      {"EST5EDT,M3.2.0,M11.1.0", winter, -5 * 3600, "15 Jan 24 07:30 EST"},
      {"EST5EDT,M3.2.0,M11.1.0", summer, -4 * 3600, "15 Jul 24 08:30 EDT"},
      {"IST-5:30", winter, 5 * 3600 + 1800, "15 Jan 24 18:00 IST"},
      // Across midnight and the year: the local date is the one shown.
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", sys_days(year(2024) / 12 / 31) + hours(20), 13 * 3600,
       "01 Jan 25 09:00 NZDT"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    ZoneAt z = LocalZoneAt(c.t);
    EXPECT_EQ(z.offset_seconds, c.offset) << c.tz;
    EXPECT_EQ(FormatRFC822Local(c.t), c.want) << c.tz;
  }
}

}  // namespace
}  // namespace tq
