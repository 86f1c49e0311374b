#include "cli/pkg/cmd/tq/install/infra/provider.h"

#include <mutex>

#include "lib/base/log.h"

namespace tq::cmd::install::infra {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ProviderFactory, std::less<>> factories;
};
Registry& TheRegistry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

void RegisterProvider(std::string cloud, ProviderFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  if (r.factories.contains(cloud)) {
    BaseLogger().Fatalf("infrastructure provider \"{}\" was already registered", cloud);
  }
  r.factories.emplace(std::move(cloud), std::move(factory));
}

Result<std::unique_ptr<Provider>> GetProvider(std::string_view cloud, utils::ProgressReporter& r) {
  ProviderFactory factory;
  {
    Registry& reg = TheRegistry();
    std::lock_guard lock(reg.mu);
    auto it = reg.factories.find(cloud);
    if (it == reg.factories.end()) return Error("unsupported cloud provider");
    factory = it->second;
  }
  return factory(r);
}

}  // namespace tq::cmd::install::infra
