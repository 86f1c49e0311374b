/*
 * Reads values out of Azure resource ids and looks up availability zones for a machine size. Ids
 * are cut at slashes, and a value is the segment that follows its key, so NewResID builds its
 * result from two getFromID lookups plus the last segment. The zone lookup is independent of the
 * id parsing: it queries the SKU list for one location and filters the JSON entries locally.
 */
#include "pkg/utils/cloud/azure/naming.h"

#include <fmt/format.h>

#include <cctype>
#include <vector>

#include "pkg/utils/azureclient/services.h"

namespace tq::utils::cloud::azure {
namespace {

// Empty segments are kept, so "/a/b/" gives "", "a", "b", "". The loop runs one step past the end
// to emit the final segment, and an empty id yields one empty segment.
std::vector<std::string> Split(std::string_view id) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '/') {
      out.emplace_back(id.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> getFromID(std::string_view id, std::string_view key) {
  auto parts = Split(id);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (EqualFold(parts[i], key)) {
      // A key in last position has no value, so it ends in the same error as a missing key.
      if (i + 1 >= parts.size()) break;
      return parts[i + 1];
    }
  }
  return Errorf("unable to find resource type {} in the id path", key);
}

// The resource group is looked up first, so an id lacking both keys reports "resourcegroups".
// `partial` is written only on failure.
Result<ResID> NewResID(std::string_view id, ResID* partial) {
  ResID r;
  r.ID = std::string(id);
  auto group = getFromID(id, "resourcegroups");
  if (!group) {
    if (partial) *partial = r;
    return group.error();
  }
  r.Resourcegroup = *group;
  auto sub = getFromID(id, "subscriptions");
  if (!sub) {
    if (partial) *partial = r;
    return sub.error();
  }
  r.Subscription = *sub;
  // Without this trim, an id ending in "/n/" would get an empty name instead of "n".
  std::string_view trimmed = id;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto slash = trimmed.rfind('/');
  r.Name = std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  return r;
}

namespace {

// The returned pointer refers into `sku` and is valid only while that value lives. Null covers a
// missing key, a non-array and an empty array.
const nlohmann::json* FirstOf(const nlohmann::json& sku, const char* key) {
  auto it = sku.find(key);
  if (it == sku.end() || !it->is_array() || it->empty()) return nullptr;
  return &(*it)[0];
}

}  // namespace

Result<std::vector<std::string>> GetAvailabilityZonesForMachine(const Context& ctx,
                                                                ::tq::azure::AuthorizerPtr auth,
                                                                std::string_view subscription_id,
                                                                std::string_view location,
                                                                std::string_view machine_size) {
  auto skus = ::tq::utils::azureclient::NewResourceSkusClient(subscription_id, std::move(auth));
  TQ_ASSIGN_OR_RETURN(
      auto list,
      skus->ListWithFilter(
          ctx, fmt::format("location eq '{}'", ::tq::utils::azureclient::ODataQuote(location))));
  std::vector<std::string> zones;
  for (const nlohmann::json& sku : list) {
    if (!sku.is_object()) continue;
    const nlohmann::json* first_location = FirstOf(sku, "locations");
    // Locations are compared ignoring case, whereas the size name below must match exactly.
    if (!first_location || !first_location->is_string() ||
        !EqualFold(first_location->get<std::string>(), location)) {
      continue;
    }
    if (::tq::utils::azureclient::Str(sku, "name") != machine_size) continue;
    const nlohmann::json* info = FirstOf(sku, "locationInfo");
    if (!info || !info->is_object()) continue;
    auto z = info->find("zones");
    if (z == info->end() || !z->is_array() || z->empty()) continue;
    std::vector<std::string> found;
    for (const auto& v : *z) {
      if (v.is_string()) found.push_back(v.get<std::string>());
    }
    // A later matching entry replaces the zones of an earlier one, but an entry without string
    // zones leaves them alone. No match at all gives an empty list, not an error.
    if (!found.empty()) zones = std::move(found);
  }
  return zones;
}

}  // namespace tq::utils::cloud::azure
