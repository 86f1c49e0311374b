// Values seen by templates. Template data is a JSON document; numbers keep
// their JSON kind: an integer is a Go int, a float is a Go float64. Go's
// encoding/json decodes every number as float64, so data that came from
// JSON text in the Go program should pass through GoDecoded() first.
// Times (from "now", "toDate", ...) are binary values of subtype kTimeSubtype.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json/value.h"

namespace tq::tmpl {

using Value = json::Value;

inline constexpr std::uint8_t kTimeSubtype = 0x71;

struct Time {
  std::int64_t unix_seconds = 0;
  std::int32_t nanos = 0;    // 0..999999999
  std::int32_t offset = 0;   // seconds east of UTC
  std::string zone = "UTC";  // zone abbreviation as Go prints it
};

Value MakeTime(const Time& t);
std::optional<Time> AsTime(const Value& v);

// The value as Go's encoding/json would decode its JSON text: every number
// becomes a float64.
Value GoDecoded(const Value& v);

// Go's type name of a value ("string", "float64", "int", "bool",
// "map[string]interface {}", "[]interface {}", "time.Time"; "<nil>" for null).
std::string GoTypeName(const Value& v);

}  // namespace tq::tmpl
