// An Azure fake that every Azure client of the process reaches: the shared
// transport trusts its CA and AZURE_ENVIRONMENT names it, until the end of
// the object's life.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "lib/azure/client.h"
#include "lib/http/client.h"
#include "lib/os/env.h"
#include "testing/azure_fakes.h"
#include "testing/temp_dir.h"

namespace tq::testing {

class AzureFakeEnv {
 public:
  AzureFakeEnv() {
    fake = std::move(*AzureFake::Start());
    http::ClientOptions o;
    o.extra_ca_pem = fake->CaPem();
    ::tq::azure::SetDefaultTransport(std::make_shared<const http::Client>(o));
    auto file = dir_.Write("env.json", nlohmann::json{{"name", "fake"},
                                                      {"resourceManagerEndpoint", fake->ArmUrl()},
                                                      {"activeDirectoryEndpoint", fake->ArmUrl()},
                                                      {"graphEndpoint", fake->GraphUrl()}}
                                           .dump());
    (void)os::Setenv("AZURE_ENVIRONMENT", "AZURESTACKCLOUD");
    (void)os::Setenv("AZURE_ENVIRONMENT_FILEPATH", *file);
  }
  ~AzureFakeEnv() {
    (void)os::Unsetenv("AZURE_ENVIRONMENT");
    (void)os::Unsetenv("AZURE_ENVIRONMENT_FILEPATH");
    ::tq::azure::SetDefaultTransport(nullptr);
  }
  AzureFakeEnv(const AzureFakeEnv&) = delete;
  AzureFakeEnv& operator=(const AzureFakeEnv&) = delete;

  std::unique_ptr<AzureFake> fake;

 private:
  TempDir dir_ = std::move(*TempDir::Create());
};

}  // namespace tq::testing
