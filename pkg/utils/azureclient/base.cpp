/*
 * Builds the Resource Manager and AD Graph clients that the service wrappers send through, and
 * prepares or reads the small pieces of text they need: quoted filter values, checked scopes and
 * string members of JSON answers. The endpoint is looked up each time a client is built, so
 * changed settings affect new clients but not existing ones.
 */
#include "pkg/utils/azureclient/base.h"

namespace tq::utils::azureclient {

::tq::azure::BaseClient NewArmClient(std::string_view subscription_id, AuthorizerPtr authorizer,
                                     std::string_view service, std::string api_version) {
  // Settings that fail to load are not reported; the public cloud's endpoint is used.
  auto cloud = ::tq::azure::EnvironmentFromSettings();
  std::string base = cloud ? cloud->resource_manager_endpoint
                           : ::tq::azure::PublicCloud().resource_manager_endpoint;
  auto c = ::tq::azure::NewBaseClient(base, std::move(authorizer), service, std::move(api_version));
  c.subscription_id = std::string(subscription_id);
  return c;
}

::tq::azure::BaseClient NewGraphClient(AuthorizerPtr authorizer, std::string_view service) {
  auto cloud = ::tq::azure::EnvironmentFromSettings();
  // A cloud may load and yet name no graph endpoint, so emptiness is checked separately.
  std::string base = cloud && !cloud->graph_endpoint.empty()
                         ? cloud->graph_endpoint
                         : ::tq::azure::PublicCloud().graph_endpoint;
  auto c = ::tq::azure::NewBaseClient(base, std::move(authorizer), service, "1.6");
  // Provider registration is a Resource Manager concept and does not apply to Graph.
  c.register_providers = false;
  return c;
}

std::string ODataQuote(std::string_view value) {
  std::string out;
  // "O'Brien" becomes "O''Brien".
  for (char ch : value) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out;
}

Result<std::string> ScopePath(std::string_view scope) {
  if (scope.find_first_of("?#") != std::string_view::npos) {
    return Errorf("invalid scope {:?}", scope);
  }
  std::string s(scope);
  while (!s.empty() && s.front() == '/') s.erase(0, 1);
  std::string seg;
  // Runs one step past the end so that the last segment is checked too: in "a/.." the ".." is only
  // seen at i == size.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      if (seg == "..") return Errorf("invalid scope {:?}", scope);
      seg.clear();
    } else {
      seg += s[i];
    }
  }
  // Catches "" and also "///", which is empty once its leading slashes are gone.
  if (s.empty()) return Errorf("invalid scope {:?}", scope);
  // Exactly one leading slash, however many came in: "//subscriptions/s" gives "/subscriptions/s".
  return "/" + s;
}

std::string Str(const Json& doc, std::string_view key) {
  if (!doc.is_object()) return "";
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing first key and a first value that is not an object both end as an empty string.
std::string Str(const Json& doc, std::string_view a, std::string_view b) {
  if (!doc.is_object()) return "";
  auto it = doc.find(a);
  return it == doc.end() ? std::string() : Str(*it, b);
}

}  // namespace tq::utils::azureclient
