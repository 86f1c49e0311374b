// The registry of network providers by cloud name.
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "lib/base/gofmt.h"
#include "lib/base/log.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::clusternetwork {
namespace {

struct Entry {
  ProviderFactory provider;
  ValidatorFactory validator;
  SpecManagerFactory spec_manager;
};

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Entry, std::less<>> entries;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: used until exit
  return *registry;
}

std::atomic<bool> use_dummy_providers{false};

Error NotRegistered(std::string_view name) {
  return Errorf("clusternetwork provider {} has not been registered", Quote(name));
}

}  // namespace

bool UseDummyProviders() { return use_dummy_providers.load(); }
void SetUseDummyProvidersForTesting(bool on) { use_dummy_providers.store(on); }

void RegisterNetworkFabricProvider(std::string name, ProviderFactory provider,
                                   ValidatorFactory validator, SpecManagerFactory spec_manager) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (r.entries.contains(name)) {
    BaseLogger().Fatalf("clusternetwork provider {} was already registered", Quote(name));
  }
  r.entries.emplace(std::move(name),
                    Entry{std::move(provider), std::move(validator), std::move(spec_manager)});
}

Result<std::unique_ptr<Provider>> GetNetworkFabricProvider(
    std::string_view name, networking::ClusterNetwork& network,
    const std::vector<ProviderOption>& opts) {
  Registry& r = TheRegistry();
  // Held across Initialise too: an Initialise must not register.
  std::shared_lock lock(r.mu);
  ProviderOpts options;
  for (const ProviderOption& opt : opts) opt(options);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return NotRegistered(name);
  std::unique_ptr<Provider> provider = it->second.provider();
  if (auto res = provider->Initialise(network, options); !res) {
    return res.error().Wrap("failed to initialise clusternetwork provider");
  }
  return provider;
}

Result<std::unique_ptr<Validator>> GetNetworkFabricValidator(std::string_view name) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return NotRegistered(name);
  return it->second.validator();
}

Result<std::unique_ptr<ClusterNetworkSpecManager>> GetNetworkFabricSpecManager(
    std::string_view name) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return NotRegistered(name);
  return it->second.spec_manager();
}

}  // namespace tq::clusternetwork
