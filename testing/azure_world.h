// An AzureFakeEnv with what most Azure tests also need: a test clock, a
// context on it and a bearer authorizer.
#pragma once

#include "lib/azure/token.h"
#include "lib/base/clock.h"
#include "testing/azure_env.h"

namespace tq::testing {

struct AzureWorld : AzureFakeEnv {
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  ::tq::azure::AuthorizerPtr auth = ::tq::azure::NewBearerAuthorizer("tok");
};

}  // namespace tq::testing
