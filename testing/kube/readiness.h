// A cluster whose workloads come up at once, for FakeApiServer: Deployments
// available, Jobs complete, claims Bound, Services with Endpoints (LoadBalancer ones with
// an address), cert-manager Certificates Ready, Secrets' stringData moved
// to data.
//
//   api->AddKind(kCertificateKind);
//   api->SetReadinessHook(InstantReadiness());
#pragma once

#include <functional>
#include <string>

#include "testing/kube/api_server.h"

namespace tq::testing::kube {

inline const KindInfo kCertificateKind{"cert-manager.io", "v1", "Certificate", "certificates", true,
                                       {"cert"},          true};
inline const KindInfo kClusterIssuerKind{
    "cert-manager.io", "v1", "ClusterIssuer", "clusterissuers", false, {}, true};

FakeApiServer::ReadinessHook InstantReadiness(std::string load_balancer_ip = "203.0.113.10");

// The kinds the installer's charts write beyond the fake's own: network
// policies, ingresses, jobs, volume claims and certificates.
void AddChartKinds(FakeApiServer& api);

// InstantReadiness, and the value of every Secret data key `key` handed to
// `seen` as it is stored: so a fake server can accept a token that a chart
// generated in the cluster.
FakeApiServer::ReadinessHook InstantReadinessWatching(
    std::string key, std::function<void(const std::string& value)> seen);

}  // namespace tq::testing::kube
