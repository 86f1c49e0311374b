// What the Azure fake does for public IP addresses beyond the generic
// store: a static address is allocated on creation and kept across updates,
// and a Standard address must be static, as Azure requires. Also the
// built-in roles a test names, and the API address of a managed cluster.
#include <fmt/format.h>

#include "lib/base/strings.h"
#include "testing/azure_fakes.h"

namespace tq::testing {

void AzureFake::AddBuiltInRole(const std::string& role_name, const std::string& guid) {
  std::lock_guard l(mu_);
  const std::string id = "/providers/Microsoft.Authorization/roleDefinitions/" + guid;
  definitions_[strings::ToLower(id)] = {
      {"id", id},
      {"name", guid},
      {"type", "Microsoft.Authorization/roleDefinitions"},
      {"properties", {{"roleName", role_name}, {"type", "BuiltInRole"}}}};
}

void AzureFake::SetManagedClusterFqdn(const std::string& cluster_id, std::string fqdn) {
  std::lock_guard l(mu_);
  cluster_fqdns_[strings::ToLower(cluster_id)] = std::move(fqdn);
}

void AzureFake::AddPublicIPHooks() {
  hooks_[strings::ToLower("Microsoft.Network/publicIPAddresses")] = ArmHooks{
      [](ArmCall& call, ArmStore&) -> std::optional<Answer> {
        if (call.request.method != "PUT") return std::nullopt;
        const nlohmann::json& b = call.body;
        std::string sku =
            b.contains("sku") && b["sku"].is_object() ? b["sku"].value("name", "") : "";
        std::string method = b.contains("properties") && b["properties"].is_object()
                                 ? b["properties"].value("publicIPAllocationMethod", "")
                                 : "";
        if (!b.is_object() || b.value("location", "").empty()) {
          return Answer::Json(
              400,
              nlohmann::json{{"error", {{"code", "LocationRequired"}, {"message", "location"}}}}
                  .dump());
        }
        if (strings::ToLower(sku) == "standard" && strings::ToLower(method) != "static") {
          return Answer::Json(
              400,
              nlohmann::json{{"error",
                              {{"code", "StandardSkuPublicIPAddressesMustBeStatic"},
                               {"message", "Standard sku publicIp addresses must be Static."}}}}
                  .dump());
        }
        return std::nullopt;
      },
      [this](const ArmCall&, nlohmann::json& stored, ArmStore&) {
        nlohmann::json& props = stored["properties"];
        if (!props.contains("ipAddress")) {
          // The address stays with the resource; an update keeps it.
          props["ipAddress"] = fmt::format("198.51.100.{}", 10 + next_ip_++);
        }
      }};
}

}  // namespace tq::testing
