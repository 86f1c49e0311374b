#include "server/cloudaccess/cloudaccess.h"

#include <fmt/format.h>

#include <mutex>

#include "lib/base/log.h"
#include "pkg/utils/goformation/goformation.h"

namespace tq::server::cloudaccess {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<CloudAccessProvider>, std::less<>> providers;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();
  return *r;
}

std::mutex& TemplateParseMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace

void RegisterCloudAccessProvider(std::shared_ptr<CloudAccessProvider> provider) {
  Registry& r = TheRegistry();
  std::string name = provider->Name();
  {
    std::lock_guard lock(r.mu);
    if (!r.providers.contains(name)) {
      r.providers.emplace(name, std::move(provider));
      return;
    }
  }
  BaseLogger().Fatalf("{}", internal::DuplicateProviderMessage(name));
}

CloudAccessProvider* LookupCloudAccessProvider(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.providers.find(name);
  return it == r.providers.end() ? nullptr : it->second.get();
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
  std::lock_guard lock(TemplateParseMutex());
  return utils::goformation::Template::ParseYAML(text);
}

namespace internal {

std::string DuplicateProviderMessage(std::string_view name) {
  return fmt::format("cloud access provider \"{}\" was already registered", name);
}

void ResetRegistry() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.providers.clear();
}

}  // namespace internal

}  // namespace tq::server::cloudaccess
