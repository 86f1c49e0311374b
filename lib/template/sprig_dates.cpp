// Sprig's functions on dates and durations.
#include <re2/re2.h>

#include "lib/template/gotime.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

std::string GoDurationFromSeconds(const Value& v) {
  std::int64_t secs = ToInt64(v);
  return DurationString(secs * 1000000000LL);
}

// Sprig's toDate/date accept a time, or unix seconds as an int.
std::optional<Time> TimeOf(const Value& v) {
  if (auto t = AsTime(v)) return t;
  if (v.is_number_integer() || v.is_number_unsigned()) return InUTC(Int(v), 0);
  return std::nullopt;
}

Time InZone(const Time& t, const std::string& zone) {
  if (zone == "UTC" || zone.empty()) return InUTC(t.unix_seconds, t.nanos);
  return InLocal(t.unix_seconds, t.nanos);
}

std::string FormatDate(const std::string& layout, const Value& date, const std::string& zone) {
  Time t = Now();
  if (auto tt = TimeOf(date)) t = *tt;
  return FormatTime(InZone(t, zone), layout);
}

std::string DurationRound(const Value& v) {
  std::int64_t d = 0;
  if (v.is_string()) {
    // Durations as Go text ("2h3m") are read roughly: hours, minutes, seconds.
    static const RE2* re = new RE2(R"(^(-)?(?:(\d+)h)?(?:(\d+)m)?(?:(\d+(?:\.\d+)?)s)?$)");
    std::string neg, h, m, s;
    if (RE2::FullMatch(Str(v), *re, &neg, &h, &m, &s)) {
      double secs = (h.empty() ? 0 : std::atof(h.c_str())) * 3600 +
                    (m.empty() ? 0 : std::atof(m.c_str())) * 60 +
                    (s.empty() ? 0 : std::atof(s.c_str()));
      d = static_cast<std::int64_t>(secs * 1e9) * (neg.empty() ? 1 : -1);
    }
  } else if (auto t = AsTime(v)) {
    Time now = Now();
    d = (now.unix_seconds - t->unix_seconds) * 1000000000LL + (now.nanos - t->nanos);
  }
  std::uint64_t u = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  constexpr std::uint64_t kSec = 1000000000ULL, kMin = 60 * kSec, kHour = 60 * kMin,
                          kDay = 24 * kHour, kMonth = 30 * kDay, kYear = 365 * kDay;
  if (u > kYear) return std::to_string(u / kYear) + "y";
  if (u > kMonth) return std::to_string(u / kMonth) + "mo";
  if (u > kDay) return std::to_string(u / kDay) + "d";
  if (u > kHour) return std::to_string(u / kHour) + "h";
  if (u > kMin) return std::to_string(u / kMin) + "m";
  if (u > kSec) return std::to_string(u / kSec) + "s";
  return "0s";
}

}  // namespace

void AddDateFuncs(const Registry& add) {
  auto alias = [&add](const char* name, const char* of) { add.Alias(name, of); };
  // Dates.
  add("now", "", [](Args&) -> Result<Value> { return MakeTime(Now()); });
  add("date", "sa", [](Args& a) -> Result<Value> { return FormatDate(Str(a[0]), a[1], "Local"); });
  add("dateInZone", "sas",
      [](Args& a) -> Result<Value> { return FormatDate(Str(a[0]), a[1], Str(a[2])); });
  alias("date_in_zone", "dateInZone");
  add("htmlDate", "a",
      [](Args& a) -> Result<Value> { return FormatDate("2006-01-02", a[0], "Local"); });
  add("htmlDateInZone", "as",
      [](Args& a) -> Result<Value> { return FormatDate("2006-01-02", a[0], Str(a[1])); });
  add("unixEpoch", "a", [](Args& a) -> Result<Value> {
    auto t = AsTime(a[0]);
    if (!t) return Errorf("wrong type for value; expected time.Time; got {}", GoTypeName(a[0]));
    return std::to_string(t->unix_seconds);
  });
  add("toDate", "ss", [](Args& a) -> Result<Value> {
    Time now = Now();
    auto t = ParseTime(Str(a[0]), Str(a[1]), now.offset, now.zone);
    if (!t) return MakeTime(Time{-62135596800, 0, 0, "UTC"});
    return MakeTime(*t);
  });
  add("mustToDate", "ss", [](Args& a) -> Result<Value> {
    Time now = Now();
    TQ_ASSIGN_OR_RETURN(Time t, ParseTime(Str(a[0]), Str(a[1]), now.offset, now.zone));
    return MakeTime(t);
  });
  add("duration", "a", [](Args& a) -> Result<Value> { return GoDurationFromSeconds(a[0]); });
  add("durationRound", "a", [](Args& a) -> Result<Value> { return DurationRound(a[0]); });
  add("ago", "a", [](Args& a) -> Result<Value> {
    auto t = TimeOf(a[0]);
    if (!t) t = Now();
    Time now = Now();
    std::int64_t d = (now.unix_seconds - t->unix_seconds) * 1000000000LL + (now.nanos - t->nanos);
    std::int64_t r = (d + (d >= 0 ? 500000000 : -500000000)) / 1000000000 * 1000000000;
    return DurationString(r);
  });
}

}  // namespace tq::tmpl::sprig
