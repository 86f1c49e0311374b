// The cluster dependencies against a fake API server whose workloads come
// up at once, with stand-in charts served from a chart folder.
#include "cli/pkg/cmd/tq/install/deps/deps.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/base/clock.h"
#include "pkg/common/log.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "testing/aws_moto_fixture.h"
#include "testing/chart_archive.h"
#ifndef _WIN32
#include "testing/connect_proxy.h"
#endif
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tq::cmd::install::deps {
namespace {

using namespace std::chrono_literals;
using charts::EmbeddedArchive;
using json::Value;
namespace tk = ::tq::testing::kube;

// Runs the dependency manager against a fake cluster and checks what was stored there, what was
// printed and which pauses were taken. The fixture holds the server, a folder of three charts and
// a context on a fake clock, which records pauses for the tests to read. Run builds a Manager over
// these and installs; tests then read the cluster through Stored, the text from out_ and the
// pauses from clock_. Tests with several cases call SetUp again to get an empty cluster. The IAM
// role test uses none of this and builds its own server, charts and reporter around a moto
// session.
const tk::KindInfo kNetworkPolicy{"networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies"};

// SetUp replaces api_ and charts_ but leaves out_, clock_ and iam_attempts_ as they are. A test
// that calls it again therefore sees the text and pauses of its earlier cases added to the new
// ones.
class DependenciesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = tk::FakeApiServer::Start();
    ASSERT_TRUE(api);
    api_ = std::move(*api);
    api_->AddToken("t0ken", "admin");
    // The server has to be told of these kinds before a test stores such objects; the issuer test
    // depends on the refusal it gets when the certificate kinds are not added.
    api_->AddKind(kNetworkPolicy);
    api_->AddKind(tk::kCertificateKind);
    api_->AddKind(tk::kClusterIssuerKind);
    api_->SetReadinessHook(tk::InstantReadiness());
    rest_.host = api_->Url();
    rest_.ca_data = api_->Certificates().ca_pem;
    rest_.bearer_token = "t0ken";
    ctx_ = WithClock(Background(), clock_);
    auto dir = tq::testing::TempDir::Create();
    ASSERT_TRUE(dir);
    charts_.emplace(std::move(*dir));
    // The file name for cert-manager carries a "v" although the version is reported as 1.12.0. The
    // chart check below passes with this folder, so a change to the name also changes which
    // spelling of the version is tested.
    for (auto [name, file] : {std::pair{"ingress-nginx", "ingress-nginx-4.6.1.tgz"},
                              std::pair{"cert-manager", "cert-manager-v1.12.0.tgz"},
                              std::pair{"aws-ebs-csi-driver", "aws-ebs-csi-driver-2.19.0.tgz"}}) {
      ASSERT_TRUE(
          charts_->Write(file, tq::testing::PackChartFolder(tq::testing::StandInChart(name))));
    }
  }
  Result<void> Run(const conf::DepsOptions& o, const std::string& cloud, IamFactory iam = {},
                   compute::Cluster* cluster = nullptr) {
    // An empty factory would make the Manager open a session from the standard credential chain,
    // so the outcome would depend on the login of the machine running the test.
    if (!iam) iam = FailingIam();
    Manager m(reporter_, o, {.chart_dir = charts_->Path()}, std::move(iam));
    return m.InstallKubeDependencies(ctx_, rest_, cloud, "123456789012", cluster);
  }
  // No AWS login: every attempt fails.
  IamFactory FailingIam() {
    // The lambda counts into the fixture through this, so the factory must not be called once the
    // fixture is gone. The count shows how often the driver's role was attempted.
    return [this]() -> Result<::tq::utils::cloud::aws::IamClient> {
      ++iam_attempts_;
      return Error("no credentials in the chain");
    };
  }
  Value Stored(const std::string& group, const std::string& resource, const std::string& ns,
               const std::string& name) {
    // A missing object comes back as a null value, so a test fails on its own expectation instead
    // of dereferencing an empty result.
    auto o = api_->Object(group, resource, ns, name);
    return o ? *o : Value();
  }

  std::unique_ptr<tk::FakeApiServer> api_;
  kube::RestConfig rest_;
  // The reporter keeps a pointer to this stream, so it is declared first and destroyed after the
  // reporter.
  std::ostringstream out_;
  utils::CliProgressReporter reporter_{&out_};
  // Tests read Sleeps from this very object after a run, so the context must work on it and not on
  // another clock; it is declared before ctx_ to outlive it.
  FakeClock clock_;
  Context ctx_;
  std::optional<tq::testing::TempDir> charts_;
  int iam_attempts_ = 0;
};

conf::IngressControllerSettings In(std::string rg, std::vector<std::string> allocations,
                                   std::string azure_ip, std::string gcp_ip) {
  // The four arguments follow the order resource group, allocations, Azure address, GCP address.
  // The last two are both plain strings, so swapping them would compile and quietly test the wrong
  // cloud.
  conf::IngressControllerSettings s;
  s.AzureResourceGroup = std::move(rg);
  s.AWSIngressIPAllocations = std::move(allocations);
  s.AzureIngressIP = std::move(azure_ip);
  s.GCPIngressIP = std::move(gcp_ip);
  return s;
}

TEST_F(DependenciesTest, IngressServiceFollowsTheCloud) {
  struct Case {
    const char* cloud;
    conf::IngressControllerSettings in;
    Value annotations;  // null: none
    Value ip;           // null: no loadBalancerIP
  };
  const Value aws = {{"service.beta.kubernetes.io/aws-load-balancer-backend-protocol", "tcp"},
                     {"service.beta.kubernetes.io/aws-load-balancer-cross-zone-load-balancing-"
                      "enabled",
                      "true"},
                     {"service.beta.kubernetes.io/aws-load-balancer-type", "nlb"}};
  // Only the allocations differ from the common AWS set: the two ids are joined by a comma into
  // one annotation, and no loadBalancerIP is expected beside them.
  Value two = aws;
  two["service.beta.kubernetes.io/aws-load-balancer-eip-allocations"] = "eipalloc-1,eipalloc-2";
  const Case cases[] = {
      {"aws", In("", {"eipalloc-1", "eipalloc-2"}, "", ""), two, nullptr},
      {"gcp", In("", {}, "", "203.0.113.7"), nullptr, "203.0.113.7"},
      // A flag text that reads as YAML stays one text.
      {"azure",
       In("a: b\nc: d", {}, "203.0.113.8", ""),
       {{"service.beta.kubernetes.io/azure-load-balancer-resource-group", "a: b\nc: d"}},
       "203.0.113.8"},
      {"", In("", {}, "", "203.0.113.9"), nullptr, nullptr},
      // Clouds are matched exactly.
      {"AWS", In("", {"eipalloc-1"}, "", ""), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cloud);
    // The test framework has already run this once; running it per case gives each cloud a new
    // server, so a service left by the case before cannot satisfy or disturb the checks.
    SetUp();
    conf::DepsOptions o;
    o.EnableIngress = true;
    o.IngressSettings = c.in;
    auto r = Run(o, c.cloud);
    ASSERT_TRUE(r) << r.error().Text();
    Value svc = Stored("", "services", "tessary-ingress", "ingress-controller");
    ASSERT_TRUE(svc.is_object());
    // Helm adds its two release annotations to what it installs. They are dropped here so that
    // only the annotations chosen for the cloud are compared.
    Value got = svc["metadata"].value("annotations", Value());
    if (got.is_object())
      got.erase("meta.helm.sh/release-name"), got.erase("meta.helm.sh/release-namespace");
    // A service left with no annotations may hold an empty object or none at all; both become
    // null, the value the cases use for "none".
    if (got.is_object() && got.empty()) got = nullptr;
    EXPECT_EQ(got, c.annotations);
    EXPECT_EQ(svc["spec"].value("loadBalancerIP", Value()), c.ip);
  }
  // Reads the cluster of the last case only, since each SetUp replaced the server before it.
  Value ns = Stored("", "namespaces", "", "tessary-ingress");
  EXPECT_EQ(ns["metadata"]["labels"]["pod-security.kubernetes.io/enforce"], "baseline");
  EXPECT_EQ(ns["metadata"]["labels"]["app.kubernetes.io/name"], "tessary-ingress");
}

TEST_F(DependenciesTest, IngressAndCertManagerConvergeOnASecondPass) {
  conf::DepsOptions o;
  o.EnableIngress = true;
  o.EnableCertManager = true;
  o.EnableEBSCSIDriver = true;  // not "aws": no driver
  o.PreCreateNamespaces = {{{"apiVersion", "v1"},
                            {"kind", "Namespace"},
                            {"metadata", {{"name", "team"}, {"labels", {{"a", "b"}}}}}}};
  // Run passes an IAM factory that always fails, so success here also shows that the driver step
  // was skipped on a cloud other than "aws", even with its option on.
  ASSERT_TRUE(Run(o, "azure"));
  EXPECT_EQ(Stored("", "namespaces", "", "team")["metadata"]["labels"]["a"], "b");
  EXPECT_EQ(Stored("", "namespaces", "", "cert-manager")["metadata"]["labels"]["name"],
            "cert-manager");
  // Helm keeps each release revision in a secret whose name ends in the release name and revision,
  // so ".v1" stands for a first install.
  for (auto [ns, release] :
       {std::pair{"tessary-ingress", "ingress-nginx"}, std::pair{"cert-manager", "cert-manager"}}) {
    EXPECT_TRUE(
        Stored("", "secrets", ns, std::string("sh.helm.release.v1.") + release + ".v1").is_object())
        << release;
  }
  EXPECT_TRUE(Stored("apps", "deployments", "cert-manager", "cert-manager-webhook").is_object());
  // Guards the loop below, which would pass without checking anything if no secret were stored. A
  // driver release would have left its secret in kube-system.
  EXPECT_TRUE(api_->Objects("", "secrets").size() > 0);
  for (const auto& s : api_->Objects("", "secrets")) {
    EXPECT_NE(s["metadata"]["namespace"], "kube-system") << s["metadata"]["name"];
  }

  Value egress =
      Stored("networking.k8s.io", "networkpolicies", "cert-manager", "cert-manager-allow-egress");
  ASSERT_TRUE(egress.is_object());
  EXPECT_EQ(egress["spec"]["policyTypes"], Value::array({"Egress"}));
  Value webhook = Stored("networking.k8s.io", "networkpolicies", "cert-manager",
                         "cert-manager-webhook-allow-ingress");
  EXPECT_EQ(webhook["spec"]["podSelector"]["matchLabels"]["app.kubernetes.io/component"],
            "webhook");
  Value issuer = Stored("cert-manager.io", "clusterissuers", "", "prod-le-http01");
  ASSERT_TRUE(issuer.is_object());
  EXPECT_EQ(issuer["spec"]["acme"]["server"], "https://acme-v02.api.letsencrypt.org/directory");
  EXPECT_EQ(issuer["spec"]["acme"]["solvers"][0]["http01"]["ingress"]["class"], "external");

  const std::string text = out_.str();
  size_t at = 0;
  for (const char* line :
       {"Waiting for Kubernetes API server readiness", "Configuring ingress controller in cluster",
        "Ingress installed", "Configuring certificate manager",
        "Successfully configured certificate manager in cluster"}) {
    // Each search starts where the last line was found, so a line printed too early is missed.
    // After one miss the position is npos and the later lines fail as well.
    at = text.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << " in order in:\n" << text;
  }

  // The second pass upgrades the releases and leaves the policies and the
  // issuer alone.
  const size_t before = api_->Writes().size();
  ASSERT_TRUE(Run(o, "azure"));
  const auto writes = api_->Writes();
  for (size_t i = before; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].path.find("networkpolicies"), std::string::npos) << writes[i].path;
    EXPECT_EQ(writes[i].path.find("clusterissuers"), std::string::npos) << writes[i].path;
  }
  // Revision 2 proves that the second pass really upgraded the release; without it, the absence of
  // policy and issuer writes could simply mean that nothing ran.
  EXPECT_TRUE(
      Stored("", "secrets", "cert-manager", "sh.helm.release.v1.cert-manager.v2").is_object());
}

TEST_F(DependenciesTest, IssuerFailuresAreRetriedThenWrapped) {
  // A cluster without the certificate manager's kinds refuses the issuer.
  auto api = tk::FakeApiServer::Start();
  ASSERT_TRUE(api);
  // Takes the place of the server from SetUp, so the host and CA data must be set again; the token
  // in rest_ is the same and stays valid.
  api_ = std::move(*api);
  api_->AddToken("t0ken", "admin");
  api_->AddKind(kNetworkPolicy);
  api_->SetReadinessHook(tk::InstantReadiness());
  rest_.host = api_->Url();
  rest_.ca_data = api_->Certificates().ca_pem;
  conf::DepsOptions o;
  o.EnableCertManager = true;
  auto r = Run(o, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("unable to install cert manager - "))
      << r.error().Text();
  // Ten attempts: nine pauses of 5 to 10 s after the chart is in.
  auto sleeps = clock_.Sleeps();
  // Other steps may have slept earlier, so only the last nine pauses are checked: with 12
  // recorded, those at index 3 to 11.
  ASSERT_GE(sleeps.size(), 9u);
  for (size_t i = sleeps.size() - 9; i < sleeps.size(); ++i) {
    EXPECT_GE(sleeps[i], 5s);
    EXPECT_LE(sleeps[i], 10s);
  }
  // The release stays in the cluster although the step as a whole failed, and its first revision
  // shows the chart went in before the issuer was tried.
  EXPECT_TRUE(api_->Object("", "secrets", "cert-manager", "sh.helm.release.v1.cert-manager.v1"));
  EXPECT_EQ(out_.str().find("Successfully configured certificate manager"), std::string::npos);
}

TEST_F(DependenciesTest, EBSDriverWithoutAnIdentityDeploysNothing) {
  conf::DepsOptions o;
  o.EnableEBSCSIDriver = true;
  compute::Cluster cluster;
  auto r = Run(o, "aws", FailingIam(), &cluster);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "unable to install EBS CSI driver - no credentials in the chain");
  // The factory is asked anew on each attempt, so the count equals the number of attempts.
  EXPECT_EQ(iam_attempts_, 10);
  for (auto s : clock_.Sleeps()) EXPECT_LE(s, 10s);
  // The role must exist before the chart that names it, so a failed identity leaves no release
  // behind.
  EXPECT_FALSE(
      api_->Object("", "secrets", "kube-system", "sh.helm.release.v1.aws-ebs-csi-driver.v1"));
}

// An ingress-nginx 4.6.1 archive of one template.
std::string OneTemplateChart(const std::string& tmpl) {
  // The folder lasts only until this function returns; the chart is packed into the returned
  // string before that.
  auto dir = tq::testing::TempDir::Create();
  EXPECT_TRUE(dir);
  EXPECT_TRUE(dir->Write("ingress-nginx/Chart.yaml",
                         "apiVersion: v2\nname: ingress-nginx\nversion: 4.6.1\n"));
  EXPECT_TRUE(dir->Write("ingress-nginx/templates/one.yaml", tmpl));
  return tq::testing::PackChartFolder(dir->Path() + "/ingress-nginx");
}

// A chart that fails the same way every time is not tried again; a failure
// of the cluster is, and each retry says so; long errors are cut short.
TEST_F(DependenciesTest, OnlyClusterFailuresAreRetriedAndSaySo) {
  struct Case {
    const char* what;
    std::string tmpl;
    int attempts;       // 1: not retried
    std::string cause;  // in the error
  };
  const Case cases[] = {
      {"render fails", "{{ fail (repeat 30000 \"x\") }}\n", 1, "xxxx"},
      {"values fail", "{{ required \"a value is required\" .Values.none }}\n", 1,
       "a value is required"},
      {"not an object", "- a list\n", 1, "error parsing"},
      {"kind the cluster lacks", "apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: w\n",
       10, "resource mapping not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The printed text and recorded pauses are not cleared here, so the counts below include
    // earlier cases. They hold because the cases that print no retry and take no long pause come
    // first; a new case that retries would need its own starting counts.
    SetUp();
    const std::string archive = OneTemplateChart(c.tmpl);
    // The chart folder still holds a working ingress-nginx 4.6.1, so the expected failures also
    // show that a built-in archive is preferred to the folder.
    const EmbeddedArchive built[] = {{"ingress-nginx", "4.6.1", "", archive}};
    conf::DepsOptions o;
    o.EnableIngress = true;
    Manager m(reporter_, o, {.chart_dir = charts_->Path(), .embedded = built}, FailingIam());
    auto r = m.InstallKubeDependencies(ctx_, rest_, "", "", nullptr);
    ASSERT_FALSE(r);
    const std::string text = r.error().Text();
    EXPECT_TRUE(text.starts_with("unable to install ingress - ")) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    // The 30,000-byte message is an excerpt that says how much it left out.
    EXPECT_LT(text.size(), 2200u) << text;
    if (c.cause == "xxxx") {
      EXPECT_NE(text.find(" more bytes)"), std::string::npos);
    }
    const std::string out = out_.str();
    size_t retries = 0;
    for (size_t at = out.find("retrying: "); at != std::string::npos;
         at = out.find("retrying: ", at + 1))
      ++retries;
    // The message announces a further attempt, so ten attempts print it nine times and a single
    // attempt prints it not at all.
    EXPECT_EQ(retries, static_cast<size_t>(c.attempts - 1)) << out;
    // The pauses after failed attempts (from 10 s; the readiness polls are
    // 1 s): the shared retry pauses after the last one too.
    size_t pauses = 0;
    for (auto d : clock_.Sleeps()) pauses += d >= 10s;
    // Not attempts minus one as above: ten failed attempts give ten pauses, while a failure that
    // is not retried gives none.
    EXPECT_EQ(pauses, static_cast<size_t>(c.attempts == 1 ? 0 : c.attempts));
    if (c.attempts > 1) {
      EXPECT_NE(out.find("Installing ingress-nginx failed (attempt 1 of 10), retrying: "),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(c.cause), std::string::npos) << out;
    }
  }
}

#ifndef _WIN32
// Before anything is changed, one error names each chart the options need
// that no place serves; the repository is asked through the proxy only.
TEST_F(DependenciesTest, MissingChartsAreNamedBeforeAnyChange) {
  auto proxy = tq::testing::ConnectProxy::Start({});
  ASSERT_TRUE(proxy);
  // Both spellings of each variable are set or cleared, so a proxy exception in the environment of
  // the test run cannot send the request elsewhere.
  tq::testing::ScopedEnv p1("HTTPS_PROXY", (*proxy)->Url()), p2("https_proxy", (*proxy)->Url()),
      p3("NO_PROXY", std::nullopt), p4("no_proxy", std::nullopt);
  auto empty = tq::testing::TempDir::Create();
  ASSERT_TRUE(empty);
  conf::DepsOptions o;
  o.EnableIngress = true;
  o.EnableCertManager = true;
  o.EnableEBSCSIDriver = true;
  // An explicit empty list means that no chart is built in, which leaves the folder and the
  // repository as the places to look.
  const std::span<const EmbeddedArchive> none;
  Manager m(reporter_, o, {.chart_dir = empty->Path(), .embedded = none}, FailingIam());
  auto r = m.CheckCharts(ctx_, "aws");
  ASSERT_FALSE(r);
  const std::string text = r.error().Text();
  EXPECT_TRUE(text.starts_with("3 charts this run needs are not available:")) << text;
  for (const char* part :
       {"chart ingress-nginx version 4.6.1 is not available: not built into tq",
        "chart cert-manager version 1.12.0", "chart aws-ebs-csi-driver version 2.19.0",
        "https://kubernetes.github.io/ingress-nginx/index.yaml",
        "https://charts.jetstack.io/index.yaml"}) {
    EXPECT_NE(text.find(part), std::string::npos) << text << "\nlacks " << part;
  }
  // The error names the folder searched and the file expected there, so a user can see what to
  // supply.
  EXPECT_NE(text.find(empty->Path() + " (it holds no cert-manager-1.12.0.tgz"), std::string::npos)
      << text;
  // Off AWS the driver is not needed; with the charts in the folder, all is well.
  auto off = m.CheckCharts(ctx_, "gcp");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Text().find("aws-ebs-csi-driver"), std::string::npos);
  Manager folder(reporter_, o, {.chart_dir = charts_->Path(), .embedded = none}, FailingIam());
  EXPECT_TRUE(folder.CheckCharts(ctx_, "aws"));
  EXPECT_TRUE(api_->Writes().empty());
}
#endif

// The driver's role made in moto, then the chart naming it.
class EBSDriverTest : public ::tq::utils::cloud::aws::MotoTest {};

TEST_F(EBSDriverTest, RoleThenChartWithTheRoleAnnotation) {
  // This fixture supplies the moto session but no cluster. The extra kinds are not added, since
  // only the driver is enabled.
  auto api = tk::FakeApiServer::Start();
  ASSERT_TRUE(api);
  (*api)->AddToken("t0ken", "admin");
  (*api)->SetReadinessHook(tk::InstantReadiness());
  kube::RestConfig rest;
  rest.host = (*api)->Url();
  rest.ca_data = (*api)->Certificates().ca_pem;
  rest.bearer_token = "t0ken";
  auto dir = tq::testing::TempDir::Create();
  ASSERT_TRUE(dir);
  ASSERT_TRUE(
      dir->Write("aws-ebs-csi-driver-2.19.0.tgz",
                 tq::testing::PackChartFolder(tq::testing::StandInChart("aws-ebs-csi-driver"))));
  common::SetInstanceIdentifier("inst");
  compute::Cluster cluster;
  cluster.spec.cloud_resource_name = "mgmt";
  // The EKS status is optional and has to be created before its OIDC address can be set.
  cluster.status.provider_status.eks.emplace();
  cluster.status.provider_status.eks->oidc = "https://oidc.example/id/X";
  std::ostringstream out;
  utils::CliProgressReporter reporter(&out);
  conf::DepsOptions o;
  o.EnableEBSCSIDriver = true;
  // The session comes from the fixture, so the role is created in moto and not in a real account.
  Manager m(reporter, o, {.chart_dir = dir->Path()},
            [this]() -> Result<::tq::utils::cloud::aws::IamClient> {
              return ::tq::utils::cloud::aws::IamClient{
                  session_, std::make_shared<::tq::aws::IAM>(session_), ""};
            });
  auto r = m.InstallKubeDependencies(Background(), rest, "aws", "123456789012", &cluster);
  ASSERT_TRUE(r) << r.error().Text();
  auto sa = (*api)->Object("", "serviceaccounts", "kube-system", "ebs-csi-controller-sa");
  ASSERT_TRUE(sa);
  // The role name joins the cluster's resource name "mgmt" and the instance identifier "inst", and
  // the account number passed to the install completes the ARN.
  EXPECT_EQ((*sa)["metadata"]["annotations"]["eks.amazonaws.com/role-arn"],
            "arn:aws:iam::123456789012:role/tq-mgmt-ebs-csi-driver-inst");
  EXPECT_NE(out.str().find("Successfully configured EBS CSI driver in cluster"), std::string::npos);
}

}  // namespace
}  // namespace tq::cmd::install::deps
