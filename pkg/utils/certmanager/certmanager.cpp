/*
 * Builds cert-manager's cluster objects as JSON trees and sends nothing itself. GetIssuer settles
 * the name and the ACME directory, turns the DNS options into solvers through Solver, and wraps
 * the result as a ClusterIssuer. The two network policies share Policy for their outer fields and
 * World for the peer list. No state is kept between calls, so they may run in any order.
 */
#include "pkg/utils/certmanager/certmanager.h"

namespace tq::utils::certmanager {
namespace {

using json::Value;

Value Policy(const char* name, Value spec) {
  return {{"apiVersion", "networking.k8s.io/v1"},
          {"kind", "NetworkPolicy"},
          {"metadata", {{"name", name}, {"namespace", std::string(kNamespace)}}},
          {"spec", std::move(spec)}};
}

// A list with one peer, the whole IPv4 range, in the shape that both an egress rule's `to` and an
// ingress rule's `from` take.
Value World() { return Value::array({{{"ipBlock", {{"cidr", "0.0.0.0/0"}}}}}); }

// An unknown provider is no error: `dns01` stays an empty object and the zone selector is still
// written. `hostedZoneName` takes the FQDN for "azure" but HostedZoneID for "gcp".
Value Solver(const DNSSolverOptions& s) {
  Value dns01 = Value::object();
  if (s.Provider == "aws") {
    dns01["route53"] = {{"region", s.AWSRegion}, {"hostedZoneID", s.HostedZoneID}};
  } else if (s.Provider == "azure") {
    dns01["azureDNS"] = {{"subscriptionID", s.AzureSubscriptionID},
                         {"resourceGroupName", s.AzureResourceGroupName},
                         {"hostedZoneName", s.HostedZoneFQDN}};
  } else if (s.Provider == "gcp") {
    dns01["cloudDNS"] = {{"project", s.GCPProject}, {"hostedZoneName", s.HostedZoneID}};
  }
  // The selector ties the solver to names within its zone, which lets several zones sit side by
  // side in one issuer.
  return {{"dns01", dns01}, {"selector", {{"dnsZones", Value::array({s.HostedZoneFQDN})}}}};
}

}  // namespace

// The chosen name also names the secret of the ACME account key, so the two default names keep the
// staging and production keys apart.
Result<Issuer> GetIssuer(bool production, const std::string& name, const std::string& email,
                         const std::vector<DNSSolverOptions>& dns, bool http,
                         const std::string& ingressClass) {
  Issuer out;
  const std::string issuer = !name.empty() ? name
                             : production  ? "tessary-managed"
                                           : "tessary-managed-staging";
  out.directory = std::string(production ? kProductionDirectory : kStagingDirectory);
  Value solvers = Value::array();
  // Solvers keep the order of `dns`, and the HTTP one comes last. With no DNS options and `http`
  // false the list is empty.
  for (const auto& s : dns) solvers.push_back(Solver(s));
  if (http) {
    solvers.push_back(
        {{"http01", {{"ingress", {{"class", ingressClass}, {"serviceType", "ClusterIP"}}}}}});
  }
  // An empty email is written as null, not as an empty string.
  Value acme = {{"email", email.empty() ? Value(nullptr) : Value(email)},
                {"server", out.directory},
                {"privateKeySecretRef", {{"name", issuer}}},
                {"solvers", solvers}};
  out.object = {{"apiVersion", "cert-manager.io/v1"},
                {"kind", "ClusterIssuer"},
                {"metadata", {{"name", issuer}, {"labels", {{"corvane.io/owned", "true"}}}}},
                {"spec", {{"acme", acme}}}};
  return out;
}

Value CertManagerEgressPolicy() {
  Value ports = Value::array();
  // The first entry spells out std::pair so that the element type of the list can be deduced; the
  // others convert to it.
  for (auto [proto, port] : {std::pair{"TCP", 80}, {"TCP", 443}, {"TCP", 53}, {"UDP", 53}})
    ports.push_back({{"protocol", proto}, {"port", port}});
  return Policy("cert-manager-allow-egress",
                {{"podSelector", Value::object()},
                 {"egress", Value::array({{{"ports", ports}, {"to", World()}}})},
                 {"policyTypes", Value::array({"Egress"})}});
}

// Both labels must match for a pod to be selected. The rule names no ports, which in a
// NetworkPolicy admits traffic on any port.
Value CertManagerWebhookIngressPolicy() {
  return Policy(
      "cert-manager-webhook-allow-ingress",
      {{"podSelector",
        {{"matchLabels",
          {{"app.kubernetes.io/name", "webhook"}, {"app.kubernetes.io/component", "webhook"}}}}},
       {"ingress", Value::array({{{"from", World()}}})},
       {"policyTypes", Value::array({"Ingress"})}});
}

// The two pod-security labels make the API server's admission reject pods in this namespace that
// break the "baseline" level.
Value NamespaceLabels() {
  return {{"name", std::string(kNamespace)},
          {"app.kubernetes.io/name", std::string(kNamespace)},
          {"pod-security.kubernetes.io/enforce", "baseline"},
          {"pod-security.kubernetes.io/enforce-version", "latest"}};
}

}  // namespace tq::utils::certmanager
