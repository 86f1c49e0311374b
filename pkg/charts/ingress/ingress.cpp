/*
 * Builds the ingress controller's chart: the files come from the third-party store, the values
 * from the caller's settings. Most values are fixed; the ingress class, the service annotations
 * and the load balancer address depend on the settings. GetIngressChart fetches first, so a failed
 * fetch returns before any value is set.
 */
#include "pkg/charts/ingress/ingress.h"

namespace tq::charts::ingress {
namespace {

using json::Value;

// The settings are built into the tree, never pasted into YAML text, so a
// flag's text can add no key; an empty one is null as before.
Value Text(const std::string& s) { return s.empty() ? Value(nullptr) : Value(s); }

// Steers pods away from places that already run one. With weights 100 and 95, a node holding a pod
// counts 195 against itself, another node in the same zone 100, and a node in a free zone 0.
Value AntiAffinityTerm(int weight, const char* topology) {
  return {{"weight", weight},
          {"podAffinityTerm",
           {{"labelSelector",
             {{"matchExpressions", Value::array({{{"key", "app.kubernetes.io/name"},
                                                  {"operator", "In"},
                                                  {"values", Value::array({"ingress"})}}})}}},
            {"topologyKey", topology}}}};
}

}  // namespace

// Writes into v in place: keys not named here stay, and those named are overwritten.
Result<void> GetValues(Value& v, const Settings& s) {
  // The fallback means the class is never empty, so it is never written as null below.
  const std::string cls = s.ingress_class.empty() ? "external" : s.ingress_class;
  v["fullnameOverride"] = "ingress";
  v["defaultBackend"]["enabled"] = false;
  v["defaultBackend"]["image"] = {{"repository", "registry.k8s.io/defaultbackend-amd64"},
                                  {"tag", "1.5"}};
  v["priorityClassName"] = "system-cluster-critical";
  v["podSecurityPolicy"]["enabled"] = true;
  Value& c = v["controller"];
  // A preference, not a requirement, so both replicas still start on a single-node cluster.
  c["affinity"]["podAntiAffinity"]["preferredDuringSchedulingIgnoredDuringExecution"] =
      Value::array({AntiAffinityTerm(100, "failure-domain.beta.kubernetes.io/zone"),
                    AntiAffinityTerm(95, "kubernetes.io/hostname")});
  c["allowSnippetAnnotations"] = false;
  c["metrics"]["enabled"] = true;
  c["autoscaling"] = {{"enabled", false},
                      {"minReplicas", 2},
                      {"maxReplicas", 6},
                      {"targetCPUUtilizationPercentage", 75},
                      {"targetMemoryUtilizationPercentage", 70}};
  c["ingressClassResource"] = {{"name", Text(cls)},
                               {"enabled", true},
                               {"default", true},
                               {"controllerValue", "k8s.io/ingress-nginx"}};
  // Has to be the same name as the class resource above, so that the controller serves the class
  // it registers.
  c["extraArgs"]["ingress-class"] = Text(cls);
  c["resources"] = {{"requests", {{"cpu", "10m"}, {"memory", "32Mi"}}},
                    {"limits", {{"cpu", "1000m"}, {"memory", "1024Mi"}}}};
  // Autoscaling is off, so this count applies; with at most 1 unavailable, one of the two pods
  // keeps serving during an update.
  c["replicaCount"] = 2;
  c["updateStrategy"] = {{"type", "RollingUpdate"}, {"rollingUpdate", {{"maxUnavailable", 1}}}};
  Value& svc = c["service"];
  // Keeps the client's source address, at the price that only nodes running a controller pod take
  // traffic.
  svc["externalTrafficPolicy"] = "Local";
  // Stays null for providers other than EKS and AKS; AKS without a fixed address gets an empty
  // object instead.
  Value ann = nullptr;
  if (s.provider == "EKS") {
    ann = Value::object();
    if (s.fixed_ip)
      ann["service.beta.kubernetes.io/aws-load-balancer-eip-allocations"] = Text(s.allocations);
    ann["service.beta.kubernetes.io/aws-load-balancer-backend-protocol"] = "tcp";
    // Kubernetes annotation values must be strings, hence "true" in quotes.
    ann["service.beta.kubernetes.io/aws-load-balancer-cross-zone-load-balancing-enabled"] = "true";
    ann["service.beta.kubernetes.io/aws-load-balancer-type"] = "nlb";
  } else if (s.provider == "AKS") {
    ann = Value::object();
    if (s.fixed_ip)
      ann["service.beta.kubernetes.io/azure-load-balancer-resource-group"] =
          Text(s.azure_resource_group);
  }
  svc["annotations"] = ann;
  // EKS gets its fixed address through the allocations annotation above; these two take it on the
  // service itself.
  if (s.fixed_ip && (s.provider == "AKS" || s.provider == "GKE"))
    svc["loadBalancerIP"] = Text(s.load_balancer_ip);
  return Ok();
}

Result<ChartData> GetIngressChart(const Context& ctx, const std::string& version, const Settings& s,
                                  const thirdparty::Fetch& fetch) {
  ChartData data;
  data.ReleaseName = "ingress-nginx";
  data.Namespace = "tessary-ingress";
  TQ_ASSIGN_OR_RETURN(data.Data, thirdparty::GetFiles(ctx, "ingress-nginx", version, fetch));
  TQ_TRY(GetValues(data.Values, s));
  return data;
}

}  // namespace tq::charts::ingress
