/*
 * Finds the local zone's UTC offset and abbreviation with localtime_r, after tzset because
 * localtime_r need not read TZ itself.
 */
#include <time.h>

#include "lib/base/time.h"

namespace tq {

ZoneAt LocalZoneAt(std::chrono::sys_seconds t) {
  ::time_t tt = static_cast<::time_t>(t.time_since_epoch().count());
  ::tzset();
  struct ::tm local {};
  if (::localtime_r(&tt, &local) == nullptr) return {0, "UTC"};
  return {static_cast<int>(local.tm_gmtoff), local.tm_zone != nullptr ? local.tm_zone : ""};
}

}  // namespace tq
