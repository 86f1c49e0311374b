// The registry of cluster providers by provider name.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "lib/base/gofmt.h"
#include "lib/base/log.h"
#include "pkg/common/errors.h"
#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::clusterproviders {
namespace {

struct Entry {
  ProviderFactory provider;
  ValidatorFactory validator;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: used until exit
  return *registry;
}

}  // namespace

void RegisterClusterProvider(std::string name, ProviderFactory provider,
                             ValidatorFactory validator) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  if (r.entries.contains(name)) {
    BaseLogger().Fatalf("cluster provider {} was already registered", Quote(name));
  }
  r.entries.emplace(std::move(name), Entry{std::move(provider), std::move(validator)});
}

Result<std::unique_ptr<Provider>> GetClusterProvider(std::string_view name,
                                                     compute::Cluster& cluster,
                                                     const std::vector<ProviderOption>& opts) {
  Registry& r = TheRegistry();
  // Held across Initialise too: an Initialise must not use the registry.
  std::lock_guard lock(r.mu);
  ProviderOpts options;
  for (const ProviderOption& opt : opts) opt(options);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return Error(common::ErrNotFound);
  std::unique_ptr<Provider> provider = it->second.provider();
  if (auto res = provider->Initialise(cluster, options); !res) return res.error();
  return provider;
}

Result<std::unique_ptr<Validator>> GetClusterValidator(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return Error(common::ErrNotFound);
  return it->second.validator();
}

}  // namespace tq::clusterproviders
