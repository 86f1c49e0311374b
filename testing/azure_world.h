// Points every Azure client of the process at a new AzureFake for the life
// of the value: the default transport trusts its CA, and the environment
// names a cloud whose endpoints are the fake's. One at a time per process.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "lib/azure/environment.h"
#include "lib/azure/token.h"
#include "lib/base/clock.h"
#include "lib/os/env.h"
#include "testing/azure_fakes.h"
#include "testing/temp_dir.h"

namespace tq::testing {

struct AzureWorld {
  std::unique_ptr<AzureFake> fake;
  TempDir dir = std::move(*TempDir::Create());
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  ::tq::azure::AuthorizerPtr auth = ::tq::azure::NewBearerAuthorizer("tok");

  AzureWorld() {
    fake = std::move(*AzureFake::Start());
    http::ClientOptions o;
    o.extra_ca_pem = fake->CaPem();
    ::tq::azure::SetDefaultTransport(std::make_shared<const http::Client>(o));
    auto file = dir.Write("env.json", nlohmann::json{{"name", "fake"},
                                                     {"resourceManagerEndpoint", fake->ArmUrl()},
                                                     {"activeDirectoryEndpoint", fake->ArmUrl()},
                                                     {"graphEndpoint", fake->GraphUrl()}}
                                          .dump());
    (void)os::Setenv("AZURE_ENVIRONMENT", "AZURESTACKCLOUD");
    (void)os::Setenv("AZURE_ENVIRONMENT_FILEPATH", *file);
  }
  ~AzureWorld() {
    (void)os::Unsetenv("AZURE_ENVIRONMENT");
    (void)os::Unsetenv("AZURE_ENVIRONMENT_FILEPATH");
    ::tq::azure::SetDefaultTransport(nullptr);
  }
  AzureWorld(const AzureWorld&) = delete;
  AzureWorld& operator=(const AzureWorld&) = delete;
};

}  // namespace tq::testing
