// The real tq prepares a cluster's dependencies from the current kubectl
// context, with stand-in charts from the chart folder.
#include <gtest/gtest.h>

#include <set>

#include "testing/chart_archive.h"
#include "testing/helm_oracle.h"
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

  const std::string helm = HelmOraclePath();
  if (helm.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
  auto list = HelmOracleJson(helm, *kc, dir->Path(), {"list", "--all-namespaces"});
  ASSERT_TRUE(list) << list.error().Text();
  std::set<std::string> releases;
  for (const auto& r : *list) releases.insert(r.value("name", "") + " " + r.value("status", ""));
  EXPECT_EQ(releases, (std::set<std::string>{"cert-manager deployed", "ingress-nginx deployed"}));
  // The flag's text is one value, not YAML read into the values.
  auto values = HelmOracleJson(
      helm, *kc, dir->Path(), {"get", "values", "ingress-nginx", "--namespace", "tessary-ingress"});
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_EQ((*values)["controller"]["service"]["annotations"]
                     ["service.beta.kubernetes.io/azure-load-balancer-resource-group"],
            "a: b\nc: d")
      << values->dump();
  EXPECT_FALSE(values->contains("c"));
}

}  // namespace
}  // namespace tq::testing
