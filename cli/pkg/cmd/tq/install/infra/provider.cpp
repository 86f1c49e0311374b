/*
 * Keeps one program-wide table from cloud name to provider factory: registration fills it, and a
 * lookup runs the factory to make a new provider around the caller's reporter.
 */
#include "cli/pkg/cmd/tq/install/infra/provider.h"

#include <fmt/format.h>

#include "lib/base/registry.h"

namespace tq::cmd::install::infra {
namespace {

// Built on first use, so a registration made during static initialization finds it ready.
Registry<ProviderFactory>& Factories() {
  static auto* r = new Registry<ProviderFactory>(
      {.duplicate =
           [](std::string_view cloud) {
             return fmt::format("infrastructure provider \"{}\" was already registered", cloud);
           },
       .unknown = [](std::string_view) { return Error("unsupported cloud provider"); }});
  return *r;  // never destroyed: used until exit
}

}  // namespace

void RegisterProvider(std::string cloud, ProviderFactory factory) {
  Factories().Register(std::move(cloud), std::move(factory));
}

Result<std::unique_ptr<Provider>> GetProvider(std::string_view cloud,
                                              utils::CliProgressReporter& r) {
  // An unregistered cloud returns its error here, before any factory runs.
  TQ_ASSIGN_OR_RETURN(const ProviderFactory* factory, Factories().Get(cloud));
  return (*factory)(r);
}

}  // namespace tq::cmd::install::infra
