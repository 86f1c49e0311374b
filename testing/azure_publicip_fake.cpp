// What the Azure fake does for public IP addresses beyond the generic
// store: a static address is allocated on creation and kept across updates,
// and a Standard address must be static, as Azure requires. Also the
// built-in roles a test names, and the API address of a managed cluster.
#include <fmt/format.h>

#include <algorithm>

#include "testing/azure_fakes.h"

namespace tq::testing {
namespace {

using Json = nlohmann::json;

std::string IpLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void AzureFake::AddBuiltInRole(const std::string& role_name, const std::string& guid) {
  std::lock_guard l(mu_);
  const std::string id = "/providers/Microsoft.Authorization/roleDefinitions/" + guid;
  definitions_[IpLower(id)] = {{"id", id},
                               {"name", guid},
                               {"type", "Microsoft.Authorization/roleDefinitions"},
                               {"properties", {{"roleName", role_name}, {"type", "BuiltInRole"}}}};
}

void AzureFake::SetManagedClusterFqdn(const std::string& cluster_id, std::string fqdn) {
  std::lock_guard l(mu_);
  cluster_fqdns_[IpLower(cluster_id)] = std::move(fqdn);
}

void AzureFake::AddPublicIPHooks() {
  hooks_[IpLower("Microsoft.Network/publicIPAddresses")] = ArmHooks{
      [](ArmCall& call, ArmStore&) -> std::optional<Answer> {
        if (call.request.method != "PUT") return std::nullopt;
        const Json& b = call.body;
        std::string sku =
            b.contains("sku") && b["sku"].is_object() ? b["sku"].value("name", "") : "";
        std::string method = b.contains("properties") && b["properties"].is_object()
                                 ? b["properties"].value("publicIPAllocationMethod", "")
                                 : "";
        if (b.value("location", "").empty()) {
          return Answer::Json(
              400, Json{{"error", {{"code", "LocationRequired"}, {"message", "location"}}}}.dump());
        }
        if (IpLower(sku) == "standard" && IpLower(method) != "static") {
          return Answer::Json(
              400, Json{{"error",
                         {{"code", "StandardSkuPublicIPAddressesMustBeStatic"},
                          {"message", "Standard sku publicIp addresses must be Static."}}}}
                       .dump());
        }
        return std::nullopt;
      },
      [this](const ArmCall&, Json& stored, ArmStore&) {
        Json& props = stored["properties"];
        if (!props.contains("ipAddress")) {
          // The address stays with the resource; an update keeps it.
          props["ipAddress"] = fmt::format("198.51.100.{}", 10 + next_ip_++);
        }
      }};
}

}  // namespace tq::testing
