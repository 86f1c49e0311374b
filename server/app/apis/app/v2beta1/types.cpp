/*
 * Implements the lookups and readiness checks over the application API records, plus the
 * conversion between raw JSON and a variables map. Readiness is built bottom-up: the deployment
 * checks ask each component entry, which works only from its own stored flags and counts. Nothing
 * here contacts a cluster, so the answers are as fresh as the status record.
 */
#include "server/app/apis/app/v2beta1/types.h"

#include "lib/json/json.h"

namespace tq::apis::app::v2beta1 {

Result<std::map<std::string, json::Value>> DecodeVariables(const json::RawJson& raw) {
  std::map<std::string, json::Value> out;
  if (raw.empty()) return out;
  TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(raw.bytes));
  if (v.is_null()) return out;
  if (!v.is_object()) {
    // The wording follows Go's JSON decoder, and the doubled braces print as one pair: `[1]` ends
    // in "cannot unmarshal array into Go value of type map[string]interface {}".
    return Errorf("json: cannot unmarshal {} into Go value of type map[string]interface {{}}",
                  v.is_array()     ? "array"
                  : v.is_string()  ? "string"
                  : v.is_boolean() ? "bool"
                                   : "number");
  }
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), it.value());
  return out;
}

Result<void> EncodeVariables(json::RawJson& raw, const json::Value& v) {
  if (v.is_null()) {
    raw.bytes.clear();
    return Ok();
  }
  // Marshalled into a local first, so a failure returns before `raw` is touched.
  TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(v));
  raw.bytes = std::move(text);
  return Ok();
}

std::vector<ApplicationComponent> ApplicationSpec::GetComponentsByType(
    std::string_view type) const {
  std::vector<ApplicationComponent> out;
  for (const auto& c : components) {
    if (c.type == type) out.push_back(c);
  }
  return out;
}

bool AppEnvDeployedComponentStatus::IsReady() const {
  // The counts matter only when pods are recorded; without pods, the remaining checks decide.
  if (!pods.empty() && pods_ready != pods_total) return false;
  if (tls && !cert_ready) return false;
  if (exposed && endpoint.empty()) return false;
  if (cloud_resource && !cloud_resource->ready) return false;
  return true;
}

bool AppEnvDeploymentStatus::IsReady() const {
  if (!deployed) return false;
  // A deployed environment with no components passes, since nothing fails the loop.
  for (const auto& c : components) {
    if (!c.IsReady()) return false;
  }
  return true;
}

bool AppEnvDeploymentStatus::ComponentsReady(const std::vector<std::string>& names) const {
  if (!deployed) return false;
  for (const auto& name : names) {
    if (components.empty()) return false;
    bool found = false;
    // No break after a match: with two "api" entries, one ready and one not, the result is false.
    for (const auto& c : components) {
      if (c.component != name) continue;
      found = true;
      if (!c.IsReady()) return false;
    }
    if (!found) return false;
  }
  return true;
}

bool IsReady(const AppEnvPodStatus* pod) {
  if (pod == nullptr) return false;
  for (const auto& c : pod->container_statuses) {
    if (!c.ready) return false;
  }
  for (const auto& c : pod->init_container_statuses) {
    if (!c.ready) return false;
  }
  return true;
}

Result<std::optional<PodCondition>> GetPodErrorCondition(const AppEnvPodStatus* pod) {
  if (pod == nullptr) return Error("pod status is nil");
  const std::string& p = pod->phase;
  if (p != "Pending" && p != "Running" && p != "Succeeded" && p != "Failed") {
    return Errorf("unknown pod phase {}", p);
  }
  for (const auto& c : pod->conditions) {
    // Returned whatever its status says, so the caller must still read `status`; an empty optional
    // means no such condition was recorded.
    if (c.type == "Ready") return std::optional<PodCondition>(c);
  }
  return std::optional<PodCondition>();
}

AppEnvDeployedComponentStatus* GetComponentStatus(AppEnv* env, std::string_view name) {
  if (env == nullptr) return nullptr;
  for (auto& c : env->status.deployment.components) {
    // The pointer goes stale if the components vector reallocates.
    if (c.component == name) return &c;
  }
  return nullptr;
}

TQ_INSTANTIATE_KIND(Application);
TQ_INSTANTIATE_KIND(AppComponent);
TQ_INSTANTIATE_KIND(AppEnv);

}  // namespace tq::apis::app::v2beta1
