// The real tq prepares a cluster's dependencies from the current kubectl
// context, with stand-in charts from the chart folder.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>

#include "pkg/utils/charts/published.h"
#include "testing/chart_archive.h"
#include "testing/connect_proxy.h"
#include "testing/helm_oracle.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/run_tq.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

bool BuiltIn(std::string_view name, std::string_view version) {
  for (const auto& a : charts::EmbeddedArchives()) {
    if (a.name == name && a.version == version) return true;
  }
  return false;
}

// A cluster to prepare, the kubeconfig naming it, and a proxy that refuses
// every chart repository and records that it was asked.
struct DepsWorld {
  std::unique_ptr<kube::FakeApiServer> api;
  std::optional<TempDir> dir;
  std::string kubeconfig;
  std::unique_ptr<ConnectProxy> proxy;

  static DepsWorld Make() {
    DepsWorld w;
    auto api = kube::FakeApiServer::Start();
    EXPECT_TRUE(api);
    w.api = std::move(*api);
    w.api->AddToken("t", "admin");
    w.api->AddKind({"networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies"});
    w.api->AddKind(kube::kClusterIssuerKind);
    w.api->SetReadinessHook(kube::InstantReadiness());
    auto dir = TempDir::Create("tq-deps");
    EXPECT_TRUE(dir);
    w.dir.emplace(std::move(*dir));
    w.kubeconfig = *w.dir->Write("kubeconfig", w.api->KubeConfigYaml({{"token", "t"}}));
    auto proxy = ConnectProxy::Start({});
    EXPECT_TRUE(proxy);
    w.proxy = std::move(*proxy);
    return w;
  }
  // tq as a build without published charts, with `folder` as the
  // operator's chart folder ("": none); through the proxy unless the run
  // is to reach the cluster (the API server's client takes the proxy too).
  Result<RunResult> Run(const std::string& folder, std::vector<std::string> args,
                        bool via_proxy = true) {
    RunOptions o;
    o.binary = TQ_BINARY_DIR "/tq-without-charts";
    o.args = {"install", "deps"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"KUBECONFIG", kubeconfig}};
    if (via_proxy) o.env.emplace_back("HTTPS_PROXY", proxy->Url());
    if (folder.empty()) {
      o.unset_env = {"TQ_CHART_FOLDER"};
    } else {
      o.env.emplace_back("TQ_CHART_FOLDER", folder);
    }
    return RunTq(o);
  }
};

// Without the charts built in, in a folder or reachable, the run stops
// before it touches the cluster, with one error naming each chart and the
// three places looked in.
TEST(InstallDepsE2E, MissingChartsStopTheRunBeforeTheCluster) {
  auto w = DepsWorld::Make();
  auto r = w.Run("", {"--enable-ingress", "--enable-cert-manager"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
  for (const char* part :
       {"Error: 2 charts this run needs are not available:",
        "- chart ingress-nginx version 4.6.1 is not available: not built into tq",
        "- chart cert-manager version 1.12.0 is not available: not built into tq",
        "not in the chart folder (none set) (TQ_CHART_FOLDER is not set",
        "not from https://kubernetes.github.io/ingress-nginx/index.yaml",
        "not from https://charts.jetstack.io/index.yaml"}) {
    EXPECT_NE(r->err.find(part), std::string::npos) << r->err << "\nlacks " << part;
  }
  EXPECT_EQ(r->out.find("Waiting for Kubernetes API server readiness"), std::string::npos);
  EXPECT_TRUE(w.api->Writes().empty());
  EXPECT_EQ(w.proxy->Targets(),
            (std::vector<std::string>{"kubernetes.github.io:443", "charts.jetstack.io:443"}));
}

// A refused archive in the operator's folder is the error for its chart,
// and its repository is never asked; a chart the folder lacks is.
TEST(InstallDepsE2E, RefusedFolderArchiveIsNotFetchedAgain) {
  auto w = DepsWorld::Make();
  ASSERT_TRUE(w.dir->Write("charts/ingress-nginx-4.6.1.tgz", "not an archive"));
  auto r = w.Run(w.dir->Path() + "/charts", {"--enable-ingress", "--enable-cert-manager"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
  EXPECT_NE(r->err.find("- chart ingress-nginx version 4.6.1 in the chart folder is refused: " +
                        w.dir->Path() + "/charts/ingress-nginx-4.6.1.tgz"),
            std::string::npos)
      << r->err;
  EXPECT_NE(r->err.find("- chart cert-manager version 1.12.0 is not available"), std::string::npos)
      << r->err;
  EXPECT_EQ(w.proxy->Targets(), (std::vector<std::string>{"charts.jetstack.io:443"}));
  EXPECT_TRUE(w.api->Writes().empty());
}

// A chart whose render fails the same way every time fails at once, with
// an excerpt of its error, and no retry in silence.
TEST(InstallDepsE2E, ChartThatCannotRenderIsNotRetried) {
  auto w = DepsWorld::Make();
  ASSERT_TRUE(w.dir->Write("src/ingress-nginx/Chart.yaml",
                           "apiVersion: v2\nname: ingress-nginx\nversion: 4.6.1\n"));
  ASSERT_TRUE(
      w.dir->Write("src/ingress-nginx/templates/one.yaml", "{{ fail (repeat 30000 \"x\") }}\n"));
  ASSERT_TRUE(w.dir->Write("charts/ingress-nginx-4.6.1.tgz",
                           PackChartFolder(w.dir->Path() + "/src/ingress-nginx")));
  const auto start = std::chrono::steady_clock::now();
  auto r = w.Run(w.dir->Path() + "/charts", {"--enable-ingress"}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_NE(r->err.find("Error: unable to install ingress - "), std::string::npos)
      << r->err.substr(0, 3000);
  EXPECT_NE(r->err.find("xxxx"), std::string::npos);
  EXPECT_NE(r->err.find(" more bytes)"), std::string::npos);
  EXPECT_LT(r->err.size(), 6000u) << r->err.size();
  EXPECT_EQ(r->out.find("retrying"), std::string::npos) << r->out;
}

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
  // A build that carries the stand-ins (CI's) needs no chart folder.
  const bool built_in = BuiltIn("ingress-nginx", "4.6.1") && BuiltIn("cert-manager", "1.12.0");
  for (auto [name, file] : {std::pair{"ingress-nginx", "charts/ingress-nginx-4.6.1.tgz"},
                            std::pair{"cert-manager", "charts/cert-manager-v1.12.0.tgz"}}) {
    if (!built_in) {
      ASSERT_TRUE(dir->Write(file, PackChartFolder(StandInChart(name))));
    }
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
  o.env = {{"KUBECONFIG", *kc}};
  if (built_in) {
    o.unset_env = {"TQ_CHART_FOLDER"};
  } else {
    o.env.emplace_back("TQ_CHART_FOLDER", dir->Path() + "/charts");
  }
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
