// JSON codec glue shared by the groups of this area.
#pragma once

#include "lib/json/record.h"

namespace tq::apis::networking::v2beta1 {

// A record without fields: always written as {}.
struct EmptyRecord {
  void WriteJson(json::Encoder& e) const { e.out += "{}"; }
  Result<void> ReadJson(json::Decoder& d);
  bool operator==(const EmptyRecord&) const = default;
};

}  // namespace tq::apis::networking::v2beta1
