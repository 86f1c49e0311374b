#include "pkg/charts/certmanager/certmanager.h"

#include <array>

namespace tq::charts::certmanager {
namespace {

using json::Value;

// As the versions were first catalogued: the oldest keeps its "v".
constexpr std::array<std::string_view, 10> kVersions = {
    "v1.7.2", "1.8.0", "1.8.1", "1.8.2", "1.9.0", "1.9.1", "1.10.1", "1.10.2", "1.11.1", "1.12.0"};

Value Rolling() { return {{"type", "RollingUpdate"}, {"rollingUpdate", {{"maxUnavailable", 1}}}}; }

}  // namespace

const thirdparty::Source& ChartSource() {
  static const thirdparty::Source s{"cert-manager", "https://charts.jetstack.io", kVersions};
  return s;
}

Result<ChartData> GetCertManagerChart(const Context& ctx, const std::string& version,
                                      const thirdparty::Fetch& fetch) {
  ChartData data;
  data.ReleaseName = "cert-manager";
  data.Namespace = "cert-manager";
  TQ_ASSIGN_OR_RETURN(data.Data, thirdparty::GetFiles(ctx, ChartSource(), version, fetch));
  return data;
}

Value GetCertManagerValues() {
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
