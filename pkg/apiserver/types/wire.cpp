/*
 * Looks a feature up by name; a feature the server does not list counts as disabled.
 */
#include "pkg/apiserver/types/wire.h"

namespace tq::apiserver::types {

bool ServerInfo::IsFeatureEnabled(std::string_view feature) const {
  auto it = features.find(std::string(feature));
  return it != features.end() && it->second == "true";
}

}  // namespace tq::apiserver::types
