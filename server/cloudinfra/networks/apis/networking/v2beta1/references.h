// References to records of the cloud access group, as they appear inside
// the kinds of this group (namespace and name, both always written).
#pragma once

#include <string>

#include "lib/json/record.h"

namespace tq::apis::networking::v2beta1 {

struct CloudAccessConfigReference {
  std::string namespace_;
  std::string name;
  static constexpr auto kJsonFields =
      std::tuple{json::Req("namespace", &CloudAccessConfigReference::namespace_),
                 json::Req("name", &CloudAccessConfigReference::name)};
  bool operator==(const CloudAccessConfigReference&) const = default;
};

}  // namespace tq::apis::networking::v2beta1
