// Splitting Azure resource ids.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/azure/token.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::utils::cloud::azure {

struct ResID {
  std::string ID;
  std::string Subscription;
  std::string Resourcegroup;
  std::string Name;
};

// The segment after the first segment equal to `key` ignoring case.
Result<std::string> getFromID(std::string_view id, std::string_view key);
// The id's subscription, resource group and last segment; on failure the
// fields found so far are in `partial`.
Result<ResID> NewResID(std::string_view id, ResID* partial = nullptr);

// The zones in which `size` is offered in `location`, in the service's
// order; none when the size is not zonal there.
Result<std::vector<std::string>> GetAvailabilityZonesForMachine(const Context& ctx,
                                                                ::tq::azure::AuthorizerPtr auth,
                                                                std::string_view subscription_id,
                                                                std::string_view location,
                                                                std::string_view machine_size);

}  // namespace tq::utils::cloud::azure
