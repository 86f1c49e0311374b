// The real tq prepares a cluster's dependencies from the current kubectl
// context, with stand-in charts from the chart folder.
#include <gtest/gtest.h>

#include "testing/chart_archive.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/run_tq.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

TEST(InstallDepsE2E, IngressAndCertManagerFromTheCurrentContext) {
  auto api = kube::FakeApiServer::Start();
  ASSERT_TRUE(api);
  (*api)->AddToken("t", "admin");
  (*api)->AddKind({"networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies"});
  (*api)->AddKind(kube::kClusterIssuerKind);
  (*api)->SetReadinessHook(kube::InstantReadiness());
  auto dir = TempDir::Create("tq-deps");
  ASSERT_TRUE(dir);
  auto kc = dir->Write("kubeconfig", (*api)->KubeConfigYaml({{"token", "t"}}));
  ASSERT_TRUE(kc);
  for (auto [name, file] : {std::pair{"ingress-nginx", "charts/ingress-nginx-4.6.1.tgz"},
                            std::pair{"cert-manager", "charts/cert-manager-v1.12.0.tgz"}}) {
    ASSERT_TRUE(dir->Write(file, PackChartFolder(StandInChart(name))));
  }
  RunOptions o;
  o.args = {"install",
            "deps",
            "--enable-ingress",
            "--enable-cert-manager",
            "--cloud",
            "azure",
            "--azure-resource-group",
            "a: b\nc: d",
            "--azure-ingress-ip",
            "203.0.113.8"};
  o.env = {{"KUBECONFIG", *kc}, {"TQ_CHART_FOLDER", dir->Path() + "/charts"}};
  auto r = RunTq(o);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_NE(r->out.find("Tessary cluster dependencies prepared"), std::string::npos) << r->out;

  auto svc = (*api)->Object("", "services", "tessary-ingress", "ingress-controller");
  ASSERT_TRUE(svc);
  EXPECT_EQ((*svc)["metadata"]["annotations"]
                  ["service.beta.kubernetes.io/azure-load-balancer-resource-group"],
            "a: b\nc: d");
  for (const char* ns : {"tessary-ingress", "cert-manager"}) {
    EXPECT_TRUE((*api)->Object("", "namespaces", "", ns)) << ns;
  }
  EXPECT_TRUE(
      (*api)->Object("", "secrets", "tessary-ingress", "sh.helm.release.v1.ingress-nginx.v1"));
  EXPECT_TRUE((*api)->Object("", "secrets", "cert-manager", "sh.helm.release.v1.cert-manager.v1"));
  EXPECT_TRUE((*api)->Object("networking.k8s.io", "networkpolicies", "cert-manager",
                             "cert-manager-allow-egress"));
  EXPECT_TRUE((*api)->Object("cert-manager.io", "clusterissuers", "", "prod-le-http01"));
}

}  // namespace
}  // namespace tq::testing
