/*
 * Builds the shared HTTP options, with zero standing for no timeout.
 */
#include "loamstack-controller/pkg/cmd/search/client.h"

namespace tq::loamstack::search {

http::ClientOptions ClientOptions() {
  http::ClientOptions o;
  o.timeout = std::chrono::milliseconds(0);
  return o;
}

}  // namespace tq::loamstack::search
