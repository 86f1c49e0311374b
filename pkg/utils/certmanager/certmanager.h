// The certificate manager's cluster issuers and the network policies its
// namespace needs, as the objects to write.
#pragma once

#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::utils::certmanager {

inline constexpr std::string_view kNamespace = "cert-manager";
inline constexpr std::string_view kProductionDirectory =
    "https://acme-v02.api.letsencrypt.org/directory";
inline constexpr std::string_view kStagingDirectory =
    "https://acme-staging-v02.api.letsencrypt.org/directory";

struct DNSSolverOptions {
  std::string Provider{};  // "aws", "azure" or "gcp"
  std::string HostedZoneID{};
  std::string HostedZoneFQDN{};
  std::string AWSRegion{};
  std::string AzureSubscriptionID{};
  std::string AzureResourceGroupName{};
  std::string GCPProject{};
};

struct Issuer {
  json::Value object;     // the ClusterIssuer
  std::string directory;  // the ACME directory it uses
};

// An ACME ClusterIssuer; an empty name is "tessary-managed", or
// "tessary-managed-staging" outside production. Built as a tree, so no
// given text can add a field.
Result<Issuer> GetIssuer(bool production, const std::string& name, const std::string& email,
                         const std::vector<DNSSolverOptions>& dns, bool http,
                         const std::string& ingressClass);

// Egress to the world on 80, 443 and 53 for every pod of the namespace.
json::Value CertManagerEgressPolicy();
// Ingress from anywhere to the webhook.
json::Value CertManagerWebhookIngressPolicy();
// The namespace's labels.
json::Value NamespaceLabels();

}  // namespace tq::utils::certmanager
