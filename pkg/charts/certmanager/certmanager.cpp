/*
 * Fetches the certificate manager's chart files and builds its fixed values. The two are separate:
 * the getter leaves the values unset, so the caller has to add them.
 */
#include "pkg/charts/certmanager/certmanager.h"

namespace tq::charts::certmanager {
namespace {

using json::Value;

// Used for the controller and the webhook. Each has one replica, so a limit of 1 lets the only pod
// stop before its replacement is ready.
Value Rolling() { return {{"type", "RollingUpdate"}, {"rollingUpdate", {{"maxUnavailable", 1}}}}; }

}  // namespace

Result<ChartData> GetCertManagerChart(const Context& ctx, const std::string& version,
                                      const thirdparty::Fetch& fetch) {
  ChartData data;
  data.ReleaseName = "cert-manager";
  data.Namespace = "cert-manager";
  TQ_ASSIGN_OR_RETURN(data.Data, thirdparty::GetFiles(ctx, "cert-manager", version, fetch));
  return data;
}

Value GetCertManagerValues() {
  // The chart installs its own custom resource definitions, without which certificate and issuer
  // objects are not accepted by the cluster.
  return {{"installCRDs", true},
          {"replicaCount", 1},
          {"fullnameOverride", "cert-manager"},
          {"extraArgs", Value::array({"--dns01-recursive-nameservers-only=true"})},
          {"ingressShim", {{"defaultIssuerKind", "ClusterIssuer"}}},
          {"cainjector", {{"enabled", true}, {"replicaCount", 1}}},
          {"resources",
           {{"limits", {{"cpu", "30m"}, {"memory", "512Mi"}}},
            {"requests", {{"cpu", "10m"}, {"memory", "32Mi"}}}}},
          {"securityContext", {{"fsGroup", 1000}, {"runAsNonRoot", true}, {"runAsUser", 1000}}},
          {"strategy", Rolling()},
          {"webhook", {{"replicaCount", 1}, {"strategy", Rolling()}}},
          {"global", {{"podSecurityPolicy", {{"enabled", false}, {"useAppArmor", false}}}}}};
}

}  // namespace tq::charts::certmanager
