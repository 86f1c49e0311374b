// The registry of network providers by cloud name.
#include <atomic>
#include <string>
#include <utility>

#include "lib/base/gofmt.h"
#include "lib/base/registry.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::server::cloudinfra::networks::clusternetwork {
namespace {

struct Entry {
  ProviderFactory provider;
  ValidatorFactory validator;
  SpecManagerFactory spec_manager;
};

Registry<Entry>& NetworkProviders() {
  static auto* r = new Registry<Entry>(
      {.duplicate =
           [](std::string_view name) {
             return fmt::format("clusternetwork provider {} was already registered", Quote(name));
           },
       .unknown =
           [](std::string_view name) {
             return Errorf("clusternetwork provider {} has not been registered", Quote(name));
           }});
  return *r;  // never destroyed: used until exit
}

std::atomic<bool> use_dummy_providers{false};

}  // namespace

bool UseDummyProviders() { return use_dummy_providers.load(); }
void SetUseDummyProvidersForTesting(bool on) { use_dummy_providers.store(on); }

void RegisterNetworkFabricProvider(std::string name, ProviderFactory provider,
                                   ValidatorFactory validator, SpecManagerFactory spec_manager) {
  NetworkProviders().Register(
      std::move(name), Entry{std::move(provider), std::move(validator), std::move(spec_manager)});
}

Result<std::unique_ptr<Provider>> GetNetworkFabricProvider(
    std::string_view name, networking::ClusterNetwork& network,
    const std::vector<ProviderOption>& opts) {
  ProviderOpts options;
  for (const ProviderOption& opt : opts) opt(options);
  TQ_ASSIGN_OR_RETURN(const Entry* entry, NetworkProviders().Get(name));
  std::unique_ptr<Provider> provider = entry->provider();
  if (auto res = provider->Initialise(network, options); !res) {
    return res.error().Wrap("failed to initialise clusternetwork provider");
  }
  return provider;
}

Result<std::unique_ptr<Validator>> GetNetworkFabricValidator(std::string_view name) {
  TQ_ASSIGN_OR_RETURN(const Entry* entry, NetworkProviders().Get(name));
  return entry->validator();
}

Result<std::unique_ptr<ClusterNetworkSpecManager>> GetNetworkFabricSpecManager(
    std::string_view name) {
  TQ_ASSIGN_OR_RETURN(const Entry* entry, NetworkProviders().Get(name));
  return entry->spec_manager();
}

namespace internal {

void ResetNetworkProvidersForTesting() { NetworkProviders().ResetForTesting(); }

}  // namespace internal

}  // namespace tq::server::cloudinfra::networks::clusternetwork
