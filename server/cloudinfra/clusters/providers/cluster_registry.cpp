// The registry of cluster providers by provider name.
#include <string>
#include <utility>

#include "lib/base/gofmt.h"
#include "lib/base/registry.h"
#include "pkg/common/errors.h"
#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::server::cloudinfra::clusters::providers {
namespace {

// Holds factories, not instances: a lookup calls the one it needs to get an object for that
// caller.
struct Entry {
  ProviderFactory provider;
  ValidatorFactory validator;
};

Registry<Entry>& ClusterProviders() {
  // Built on first use, so a registration that runs during static initialisation finds the
  // registry ready whatever order the files are initialised in.
  static auto* r = new Registry<Entry>(
      {.duplicate =
           [](std::string_view name) {
             return fmt::format("cluster provider {} was already registered", Quote(name));
           },
       .unknown = [](std::string_view) { return Error(common::ErrNotFound); }});
  return *r;  // never destroyed: used until exit
}

}  // namespace

void RegisterClusterProvider(std::string name, ProviderFactory provider,
                             ValidatorFactory validator) {
  ClusterProviders().Register(std::move(name), Entry{std::move(provider), std::move(validator)});
}

// Options are applied in order, so a later one can overwrite what an earlier one set. An
// unregistered name gives ErrNotFound. The provider is handed out only after Initialise succeeds;
// on failure it is destroyed here and the error returned.
Result<std::unique_ptr<Provider>> GetClusterProvider(std::string_view name,
                                                     compute::Cluster& cluster,
                                                     const std::vector<ProviderOption>& opts) {
  ProviderOpts options;
  for (const ProviderOption& opt : opts) opt(options);
  TQ_ASSIGN_OR_RETURN(const Entry* entry, ClusterProviders().Get(name));
  std::unique_ptr<Provider> provider = entry->provider();
  if (auto res = provider->Initialise(cluster, options); !res) return res.error();
  return provider;
}

// Needs no cluster and no options, since no Initialise step follows the factory call.
Result<std::unique_ptr<Validator>> GetClusterValidator(std::string_view name) {
  TQ_ASSIGN_OR_RETURN(const Entry* entry, ClusterProviders().Get(name));
  return entry->validator();
}

}  // namespace tq::server::cloudinfra::clusters::providers
