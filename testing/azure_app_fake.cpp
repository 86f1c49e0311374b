// The secrets of AD application passwords: the directory never returns a
// password's value, but its token endpoint accepts it while the password
// is there.
#include <nlohmann/json.hpp>

#include "testing/azure_fakes.h"

namespace tq::testing {

void AzureFake::KeepPasswordValues(const std::string& app_object_id, const nlohmann::json& creds) {
  if (!creds.is_array()) return;
  std::map<std::string, std::string> kept;
  for (const auto& c : creds) {
    if (!c.is_object()) continue;
    const std::string key = app_object_id + "/" + c.value("keyId", "");
    auto value = c.find("value");
    if (value != c.end() && value->is_string()) {
      kept[key] = value->get<std::string>();
    } else if (auto old = app_secrets_.find(key); old != app_secrets_.end()) {
      kept[key] = old->second;
    }
  }
  // The list replaces the application's passwords: the ones left out go.
  const std::string prefix = app_object_id + "/";
  for (auto it = app_secrets_.lower_bound(prefix);
       it != app_secrets_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = app_secrets_.erase(it);
  }
  app_secrets_.merge(kept);
}

bool AzureFake::SecretMatches(const std::string& app_id, const std::string& secret) const {
  if (secret.empty()) return false;
  for (const auto& app : apps_) {
    if (app.value("appId", "") != app_id) continue;
    const std::string object_id = app.value("objectId", "");
    auto pw = passwords_.find(object_id);
    if (pw == passwords_.end()) return false;
    for (const auto& c : pw->second) {
      auto s = app_secrets_.find(object_id + "/" + c.value("keyId", ""));
      if (s != app_secrets_.end() && s->second == secret) return true;
    }
  }
  return false;
}

bool AzureFake::AppSecretWorks(const std::string& app_id, const std::string& secret) const {
  std::lock_guard l(mu_);
  return SecretMatches(app_id, secret);
}

}  // namespace tq::testing
