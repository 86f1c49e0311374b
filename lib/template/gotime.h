// Go's time layouts ("2006-01-02 15:04:05"), Duration text and the local
// zone, over tmpl::Time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/template/value.h"

namespace tq::tmpl {

std::string FormatTime(const Time& t, std::string_view layout);
// Parses `text` by `layout`; a text without a zone takes `default_offset`
// and `default_zone`.
Result<Time> ParseTime(std::string_view layout, std::string_view text, std::int32_t default_offset,
                       const std::string& default_zone);
// The instant in the process's local zone (TZ), or in UTC.
Time InLocal(std::int64_t unix_seconds, std::int32_t nanos);
Time InUTC(std::int64_t unix_seconds, std::int32_t nanos);
Time Now();
// time.Duration(nanos).String(): "1h2m3s", "1.5s", "0s".
std::string DurationString(std::int64_t nanos);

}  // namespace tq::tmpl
