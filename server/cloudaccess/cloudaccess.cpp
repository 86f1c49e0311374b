/*
 * Keeps the process-wide provider registry and the lock that serialises template parsing, each
 * created on first use inside an accessor function. Registration passes a shared pointer to the
 * registry, and lookup lends out a raw pointer that the registry goes on owning. The remaining
 * helpers build rows and feature lists for the providers' catalogues.
 */
#include "server/cloudaccess/cloudaccess.h"

#include <fmt/format.h>

#include <mutex>

#include "lib/base/registry.h"
#include "pkg/utils/goformation/goformation.h"

namespace tq::server::cloudaccess {
namespace {

// An unknown name answers null, so there is no unknown-name error.
Registry<std::shared_ptr<CloudAccessProvider>>& CloudAccessProviders() {
  static auto* r = new Registry<std::shared_ptr<CloudAccessProvider>>(
      {.duplicate = internal::DuplicateProviderMessage});
  return *r;  // never destroyed: used until exit
}

std::mutex& TemplateParseMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace

void RegisterCloudAccessProvider(std::shared_ptr<CloudAccessProvider> provider) {
  // The name is taken out first because the order in which call arguments are evaluated is not
  // fixed: calling Name() beside the move could reach a pointer already emptied.
  std::string name = provider->Name();
  CloudAccessProviders().Register(std::move(name), std::move(provider));
}

CloudAccessProvider* LookupCloudAccessProvider(std::string_view name) {
  // Find yields a pointer to the stored shared pointer, so null is checked at this level before
  // the provider itself is taken out.
  const auto* provider = CloudAccessProviders().Find(name);
  return provider == nullptr ? nullptr : provider->get();
}

common::CloudAccessRoleInfo RoleRow(std::string name, std::string role, std::string description,
                                    std::vector<std::string_view> features, bool provider_role,
                                    bool non_tessary) {
  common::CloudAccessRoleInfo r;
  r.name = std::move(name);
  r.role = std::move(role);
  r.description = std::move(description);
  r.provider_role_required = provider_role;
  r.non_tessary_role = non_tessary;
  // Each view is copied into its own string, so the row does not depend on the caller's text
  // staying alive.
  for (auto f : features) r.feature.emplace_back(std::string(f));
  return r;
}

std::vector<common::CloudAccessFeature> Features(std::initializer_list<std::string_view> names) {
  std::vector<common::CloudAccessFeature> out;
  out.reserve(names.size());
  for (std::string_view f : names) out.emplace_back(std::string(f));
  return out;
}

Result<utils::goformation::Template> ParseYAMLThreadSafe(std::string_view text) {
  // Held until the result has been built. Only parses that come through this function are
  // serialised; a direct call to Template::ParseYAML does not take the lock.
  std::lock_guard lock(TemplateParseMutex());
  return utils::goformation::Template::ParseYAML(text);
}

namespace internal {

std::string DuplicateProviderMessage(std::string_view name) {
  return fmt::format("cloud access provider \"{}\" was already registered", name);
}

// Pointers obtained earlier from LookupCloudAccessProvider must not be used after this, unless the
// caller also shares ownership of the provider.
void ResetRegistry() { CloudAccessProviders().ResetForTesting(); }

}  // namespace internal

}  // namespace tq::server::cloudaccess
