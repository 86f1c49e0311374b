// The platform deployment against a fake API server on a test clock: the
// chart dump, the deployment's retries, the dependency check and removal.
#include "cli/pkg/cmd/tq/install/tessary/manager.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/tq/install/tessary/deployment_test.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/request.h"
#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "pkg/charts/quillon/quillon.h"
#include "pkg/charts/tessary/tessary.h"
#include "pkg/client/client.h"
#include "pkg/client/config/config.h"
#include "pkg/utils/charts/charts.h"
#include "testing/command_harness.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/platform/platform_server.h"

namespace tq::cmd::install::tessary {
namespace {

using namespace std::chrono_literals;
using json::Value;

using deploytest::PrepareCluster;

// Writes the objects that VerifyDependencies reads straight into the fake server, already in the
// state a controller would bring them to.
class PlatformDeploymentTest : public deploytest::DeploymentTest {
 protected:
  // The status is part of the written object, so the deployment reads as available at the first
  // check and no clock time is spent on it.
  void Ready(const std::string& ns, const std::string& deployment) {
    ASSERT_TRUE(
        api_->Put({{"apiVersion", "apps/v1"},
                   {"kind", "Deployment"},
                   {"metadata", {{"name", deployment}, {"namespace", ns}}},
                   {"status",
                    {{"readyReplicas", 1},
                     {"availableReplicas", 1},
                     {"conditions", Value::array({{{"type", "Available"},
                                                   {"status", "True"},
                                                   {"reason", "MinimumReplicasAvailable"}}})}}}}));
  }
  // One address is just enough, since VerifyDependencies asks for at least 1 endpoint per service.
  void Endpoints(const std::string& ns, const std::string& svc) {
    ASSERT_TRUE(api_->Put(
        {{"apiVersion", "v1"},
         {"kind", "Endpoints"},
         {"metadata", {{"name", svc}, {"namespace", ns}}},
         {"subsets", Value::array({{{"addresses", Value::array({{{"ip", "10.0.0.1"}}})}}})}}));
  }
  // Without the address the service exists and has the right type but an empty status, like a
  // cloud that has not assigned a load balancer yet.
  void Exposed(bool with_ip) {
    Value svc = {{"apiVersion", "v1"},
                 {"kind", "Service"},
                 {"metadata", {{"name", "ingress-controller"}, {"namespace", "tessary-ingress"}}},
                 {"spec", {{"type", "LoadBalancer"}}}};
    if (with_ip)
      svc["status"]["loadBalancer"]["ingress"] = Value::array({{{"ip", "203.0.113.10"}}});
    ASSERT_TRUE(api_->Put(svc));
  }
  // These names repeat the tessary-ingress entries in VerifyDependencies. A service added there
  // must be added here too, or the tests that expect success run into the 600 s limit.
  void IngressReady() {
    Ready("tessary-ingress", "ingress-controller");
    for (const char* s :
         {"ingress-controller", "ingress-controller-admission", "ingress-controller-metrics"})
      Endpoints("tessary-ingress", s);
  }
};

TEST_F(PlatformDeploymentTest, DumpPrintsEveryFileWithoutACluster) {
  Manager m = Make(nullptr);
  std::ostringstream dump;
  ASSERT_TRUE(m.DumpEmbeddedHelm(dump));
  auto chart = charts::tessary::GetTessaryChart("tessary", Value::object());
  ASSERT_TRUE(chart);
  // Pins the number of embedded files, so adding or dropping a chart file means changing this
  // number. It also keeps the comparison below from passing on an empty chart.
  ASSERT_EQ(chart->Data.size(), 28u);
  std::string want;
  for (const auto& f : chart->Data) want += f.Data + "\n";
  EXPECT_EQ(dump.str(), want);
  // The server is running but must stay untouched, as the Manager was given no cluster settings.
  EXPECT_TRUE(api_->Http().Requests().empty());
}

TEST_F(PlatformDeploymentTest, DeployRetriesThenWrapsTheLastError) {
  // Works on a copy so that rest_ keeps pointing to the fake server. Nothing is expected to listen
  // on port 1, so each attempt fails when it connects.
  kube::RestConfig closed = rest_;
  closed.host = "https://127.0.0.1:1";
  Manager m = Make(&closed);
  deployOpts o;
  o.retryMaxAttempts = 10;
  o.retryInterval = 30s;
  o.targetNamespace = "tessary";
  auto r = m.deploy(ctx_, Value::object(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("unable to deploy Tessary: ")) << r.error().Text();
  std::string text = out_.str();
  size_t lines = 0;
  // Stepping on by one character after a match makes the next search find the following message
  // instead of the same one.
  for (size_t at = 0;
       (at = text.find("Tessary install failed. Will retry: ", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 10u) << text;
  auto sleeps = clock_.Sleeps();
  // Ten attempts go with ten sleeps, so a pause also follows the last failure. On the test clock
  // that adds up to between 300 s and 600 s.
  ASSERT_EQ(sleeps.size(), 10u);
  for (auto s : sleeps) {
    // Jitter lengthens the pause and never shortens it: an interval of 30 s gives 30 s to 60 s.
    EXPECT_GE(s, 30s);
    EXPECT_LE(s, 60s);
  }
}

TEST_F(PlatformDeploymentTest, VerifyDependencies) {
  struct Case {
    const char* name;
    bool supplied_certs;
    bool cert_manager_ready;
    bool exposed;
    std::string want;  // "" for success
  };
  // In the third case the ingress controller is ready, so the check gets as far as cert-manager
  // and fails there, before it looks at the load balancer. The fourth supplies certificates to get
  // past cert-manager and reach the load balancer check.
  const Case cases[] = {
      {"all running", false, true, true, ""},
      {"supplied certificates skip cert-manager", true, false, true, ""},
      {"cert-manager missing", false, false, true,
       "cert-manager deployment failed to move to ready state"},
      {"no load balancer address", true, false, false,
       "ingress controller not exposed with a load balancer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh server
    // The output is not cleared by SetUp, and the success text of an earlier case would otherwise
    // satisfy a later one.
    out_.str("");
    IngressReady();
    Exposed(c.exposed);
    if (c.cert_manager_ready) {
      for (const char* d : {"cert-manager", "cert-manager-cainjector", "cert-manager-webhook"})
        Ready("cert-manager", d);
      for (const char* s : {"cert-manager", "cert-manager-webhook"}) Endpoints("cert-manager", s);
    }
    // Set in both directions because opts_ keeps its value from the case before. One of the four
    // certificate fields is enough to switch cert-manager off.
    opts_.APICertChainData = c.supplied_certs ? "chain" : "";
    Manager m = Make(&rest_);
    // The clock runs on from case to case, so the wait is measured from here and not from zero.
    auto start = clock_.Now();
    auto r = m.VerifyDependencies(ctx_);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
      EXPECT_NE(out_.str().find("Verified Tessary cluster dependencies are running and ready"),
                std::string::npos);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      // The wait ends at its limit, not earlier.
      EXPECT_GE(clock_.Now() - start, c.exposed ? 600s : 1200s);
    }
  }
}

TEST_F(PlatformDeploymentTest, EndpointsMissingGiveTheAdmissionText) {
  Ready("tessary-ingress", "ingress-controller");
  // The services are checked in order, so with the first one present the wait stops at
  // ingress-controller-admission, the second.
  Endpoints("tessary-ingress", "ingress-controller");
  // Leaves cert-manager out, whose missing deployment would otherwise fail first with a different
  // text.
  opts_.APICertChainData = "chain";
  Manager m = Make(&rest_);
  auto r = m.VerifyDependencies(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "ingress controller admission service not ready");
}

TEST_F(PlatformDeploymentTest, DeployWaitsForTheReleaseAndUpgradesIt) {
  PrepareCluster(*api_);
  // deployOnce waits for the release, and nothing in the test runs the workloads. The hook makes
  // them ready, so the wait can end.
  api_->SetReadinessHook(testing::kube::InstantReadiness());
  Manager m = Make(&rest_);
  deployOpts o;
  o.targetNamespace = "team";
  o.releaseName = "tessary-blue";
  // nameOverride sets the prefix of the objects' names, which is why the secret looked up below is
  // "tqblue-api".
  Value values = {{"nameOverride", "tqblue"}, {"ca", {{"secretName", "tqblue-ca"}}}};
  // The first run installs and the second meets the existing release and upgrades it. The options
  // keep the default of one attempt, so a failure is not hidden by a retry.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto r = m.deploy(ctx_, values, o);
    ASSERT_TRUE(r) << r.error().Text();
    auto token = api_->Object("", "secrets", "team", "tqblue-api");
    ASSERT_TRUE(token);
    // The fake keeps stringData as written; a cluster moves it to data.
    EXPECT_TRUE((*token)["stringData"].contains("TQ_ADMIN_TOKEN") ||
                (*token)["data"].contains("TQ_ADMIN_TOKEN"));
  }
  EXPECT_EQ(out_.str().find("Will retry"), std::string::npos) << out_.str();
  // Release name and namespace are set to those of the deployment above, so that Exists finds its
  // record.
  auto chart = charts::tessary::GetTessaryChart("team", Value::object());
  chart->ReleaseName = "tessary-blue";
  auto ex = charts::NewFromConfig(*chart, std::make_shared<kube::RestConfig>(rest_)).Exists(ctx_);
  ASSERT_TRUE(ex && ex->exists);
  // One revision per run: 1 for the install, 2 for the upgrade.
  EXPECT_EQ(ex->release->version, 2);
}

TEST_F(PlatformDeploymentTest, RemoveUninstallsTheNamedReleaseOnly) {
  PrepareCluster(*api_);
  auto cfg = std::make_shared<kube::RestConfig>(rest_);
  // Two instances share one namespace, so removing by namespace alone would take both. Skipping
  // the 8 characters of "tessary-" leaves "blue" and "green", and the object names become "tqblue"
  // and "tqgreen".
  for (const char* release : {"tessary-blue", "tessary-green"}) {
    auto chart = charts::tessary::GetTessaryChart("team", Value::object());
    ASSERT_TRUE(chart);
    chart->ReleaseName = release;
    // As the installer names an in-cluster instance's objects.
    const std::string name = std::string("tq") + (release + 8);
    chart->Values["nameOverride"] = name;
    chart->Values["ca"]["secretName"] = name + "-ca";
    auto d = charts::NewFromConfig(*chart, cfg);
    auto r = d.InstallOrUpgrade(ctx_);
    ASSERT_TRUE(r) << r.error().Text();
  }
  // Shows that the deployment was there, without which its absence after Remove would prove
  // nothing.
  ASSERT_TRUE(api_->Object("apps", "deployments", "team", "tqblue-api"));
  charts::quillon::Options q{"team", "token", "tqblue-quillon-worker-rules"};
  auto quillon = charts::quillon::GetQuillonChart("0.3.2", q);
  ASSERT_TRUE(quillon);
  // Remove does not get this name as an argument. It takes it from opts_ through quillonNames, so
  // it has to fit the instance "blue" set below.
  quillon->ReleaseName = "tqblue-quillon";
  ASSERT_TRUE(charts::NewFromConfig(*quillon, cfg).InstallOrUpgrade(ctx_));
  ASSERT_TRUE(api_->Object("apps", "deployments", "team", "tqblue-quillon-collector"));
  opts_.EnableQuillon = true;
  opts_.InClusterMode = true;
  opts_.InClusterInstance = "blue";
  Manager m = Make(&rest_);
  auto r = m.Remove(ctx_, "team", "tessary-blue");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(api_->Object("apps", "deployments", "team", "tqblue-api"));
  // The other instance's objects must survive, even though they are in the same namespace and come
  // from the same chart.
  EXPECT_TRUE(api_->Object("apps", "deployments", "team", "tqgreen-api"));
  EXPECT_FALSE(api_->Object("apps", "deployments", "team", "tqblue-quillon-collector"));
  auto blue = charts::tessary::GetTessaryChart("team", Value::object());
  blue->ReleaseName = "tessary-blue";
  // The release record has to go as well as the objects, or a later install would be treated as an
  // upgrade.
  auto ex = charts::NewFromConfig(*blue, cfg).Exists(ctx_);
  ASSERT_TRUE(ex);
  EXPECT_FALSE(ex->exists);
}

TEST_F(PlatformDeploymentTest, CertificatesBySource) {
  struct Case {
    const char* name;
    std::string existing;
    bool data;
    bool expose_kube;
    conf::TLSSecretNames want;
    std::vector<std::string> secrets;  // written in the namespace
    Value dns_names;                   // of the one Certificate, null: none
  };
  // The sources in order of precedence: the first case also carries certificate data, which must
  // be ignored. With supplied data no secret is named for the kube API, although it is exposed,
  // while the issued certificate covers the three hosts with one secret.
  const Case cases[] = {
      {"an existing secret wins over data",
       "mine",
       true,
       true,
       {"mine", "mine", "mine"},
       {},
       nullptr},
      {"supplied data",
       "",
       true,
       true,
       {"api-tls-cert", "portal-tls-cert", ""},
       {"api-tls-cert", "portal-tls-cert"},
       nullptr},
      {"from the issuer, kube API exposed",
       "",
       false,
       true,
       {"mgmt-ingress-tls-cert", "mgmt-ingress-tls-cert", "mgmt-ingress-tls-cert"},
       {},
       Value::array({"api.example", "portal.example", "kube.example"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    api_->AddKind(testing::kube::kCertificateKind);
    // Makes the requested certificate ready at once; without it the issuer case would use up its
    // three tries and fail.
    api_->SetReadinessHook(testing::kube::InstantReadiness());
    ASSERT_TRUE(
        api_->Put({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "team"}}}}));
    // Counted after the setup above, so any growth comes from EnsureCerts.
    const size_t written = api_->Writes().size();
    // SetUp leaves the options alone, and the secret name or data of one case would decide the
    // source in the next.
    opts_ = {};
    opts_.InClusterMode = true;
    opts_.APIHostname = "api.example";
    opts_.PortalHostname = "portal.example";
    opts_.InClusterKubeHostname = "kube.example";
    opts_.InClusterExposeKube = c.expose_kube;
    opts_.CertIssuer = "prod-le-http01";
    opts_.ExistingTLSSecret = c.existing;
    if (c.data) {
      opts_.APICertChainData = opts_.PortalCertChainData = "CHAIN";
      opts_.APIPrivateKeyData = opts_.PortalPrivateKeyData = "s3cret-key";
    }
    Manager m = Make(&rest_);
    // The prefix in "mgmt-ingress-tls-cert" is the cluster name from the fixture, used here
    // because InClusterMode is on.
    auto r = m.EnsureCerts(ctx_, "team");
    ASSERT_TRUE(r) << r.error().Text();
    auto names = m.getCertSecrets();
    EXPECT_EQ(names.api, c.want.api);
    EXPECT_EQ(names.portal, c.want.portal);
    EXPECT_EQ(names.kube, c.want.kube);
    for (const auto& s : c.secrets) {
      auto secret = api_->Object("", "secrets", "team", s);
      ASSERT_TRUE(secret) << s;
      EXPECT_EQ((*secret)["type"], "kubernetes.io/tls");
      EXPECT_EQ((*secret)["metadata"]["annotations"]["corvane.io/description"],
                "TLS secret provided by tq install and NOT cert-manager" + s);
    }
    auto certs = api_->Objects("cert-manager.io", "certificates");
    // A null list stands for no Certificate at all, not for one without host names.
    if (c.dns_names.is_null()) {
      EXPECT_TRUE(certs.empty());
    } else {
      ASSERT_EQ(certs.size(), 1u);
      EXPECT_EQ(certs[0]["metadata"]["name"], "mgmt-ingress-tls-cert");
      EXPECT_EQ(certs[0]["spec"]["dnsNames"], c.dns_names);
      EXPECT_EQ(certs[0]["spec"]["issuerRef"]["name"], "prod-le-http01");
    }
    // With an existing secret EnsureCerts must not write to the cluster, since the secret belongs
    // to someone else.
    if (!c.existing.empty()) {
      EXPECT_EQ(api_->Writes().size(), written);
    }
    // The private key may go into the secret but not into the progress output.
    EXPECT_EQ(out_.str().find("s3cret-key"), std::string::npos);
  }
}

TEST_F(PlatformDeploymentTest, UnissuedCertificateIsRecreatedTwiceThenFails) {
  // The kind is known, but no readiness hook is set, so the certificate is accepted and never
  // becomes ready.
  api_->AddKind(testing::kube::kCertificateKind);
  ASSERT_TRUE(api_->Put(
      {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "tessary"}}}}));
  opts_.APIHostname = "api.example";
  opts_.PortalHostname = "portal.example";
  opts_.CertIssuer = "prod-le-http01";
  Manager m = Make(&rest_);
  auto start = clock_.Now();
  auto r = m.EnsureCerts(ctx_, "tessary");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "failed to create a valid HTTPS certificate for Tessary after 3 attempts, please try "
            "again later");
  // Three tries that each wait five minutes make 3 x 300 s = 900 s.
  EXPECT_GE(clock_.Now() - start, 900s);
  size_t creates = 0, deletes = 0;
  for (const auto& w : api_->Writes()) {
    // Other writes, such as the namespace, are left out of the count.
    if (w.path.find("certificates") == std::string::npos) continue;
    creates += w.method == "POST";
    deletes += w.method == "DELETE";
  }
  EXPECT_EQ(creates, 3u);
  // A failed try deletes its certificate only if another try follows, so three creates go with two
  // deletes.
  EXPECT_EQ(deletes, 2u);
  // The last request stays for the next run.
  EXPECT_TRUE(api_->Object("cert-manager.io", "certificates", "tessary", "ingress-tls-cert"));
}

TEST_F(PlatformDeploymentTest, AdminTokenSecret) {
  // Secret data is base64 in the API, so the values are encoded here and must come back decoded.
  auto secret = [&](const std::string& name, Value data) {
    ASSERT_TRUE(api_->Put({{"apiVersion", "v1"},
                           {"kind", "Secret"},
                           {"metadata", {{"name", name}, {"namespace", "team"}}},
                           {"data", data}}));
  };
  secret("tessary-api", {{"TQ_ADMIN_TOKEN", encoding::Base64Encode("plain")}});
  secret("tqblue-api", {{"OTHER", encoding::Base64Encode("x")}});
  secret("tqgreen-api", {{"TQ_ADMIN_TOKEN", encoding::Base64Encode("green")}});
  // An empty instance reads the secret "tessary-api", and the instance "green" reads
  // "tqgreen-api".
  EXPECT_EQ(*GetAdminToken(ctx_, rest_, "team", ""), "plain");
  EXPECT_EQ(*GetAdminToken(ctx_, rest_, "team", "green"), "green");
  // A secret without the token key and a missing secret, as for "red", give different errors, so
  // an operator can tell a wrong instance from an incomplete one.
  EXPECT_EQ(GetAdminToken(ctx_, rest_, "team", "blue").error().Text(),
            "no admin token available in API secret");
  EXPECT_TRUE(GetAdminToken(ctx_, rest_, "team", "red")
                  .error()
                  .Text()
                  .starts_with("can't retrieve admin token secret: "));
}

TEST(InstallCharts, ByCloudAndDependencies) {
  conf::DepsOptions all;
  all.EnableIngress = all.EnableCertManager = all.EnableEBSCSIDriver = true;
  conf::DepsOptions none;
  struct Case {
    const conf::DepsOptions* deps;
    const char* cloud;
    // Each row compares order and version too, so moving to a newer chart means editing the
    // strings here. The last two rows differ just by cloud: pod identity does not depend on the
    // options.
    std::vector<std::string> want;
  } cases[] = {
      {&all, "aws", {"ingress-nginx 4.6.1", "cert-manager 1.12.0", "aws-ebs-csi-driver 2.19.0"}},
      {&all, "gcp", {"ingress-nginx 4.6.1", "cert-manager 1.12.0"}},
      {&all, "azure", {"ingress-nginx 4.6.1", "cert-manager 1.12.0", "aad-pod-identity 4.1.17"}},
      {&none, "azure", {"aad-pod-identity 4.1.17"}},
      {&none, "aws", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloud);
    std::vector<std::string> got;
    for (const auto& chart : InstallCharts(*c.deps, c.cloud))
      got.push_back(chart.name + " " + chart.version);
    EXPECT_EQ(got, c.want);
  }
}

TEST(PostInstall, HealthzWaitCountsChecksAndAStallEndsWithinTheWait) {
  auto server = testing::platform::PlatformServer::Start();
  ASSERT_TRUE(server);
  testing::platform::Fault unavailable;
  unavailable.method = "GET";
  unavailable.path = "/healthz";
  unavailable.status = 503;
  // The first two checks get a 503 and the third passes.
  unavailable.count = 2;
  (*server)->AddFault(unavailable);
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  std::ostringstream out;
  utils::CliProgressReporter r(&out);
  ASSERT_TRUE(waitForUrlWithProgress(ctx, r, (*server)->Url() + "/healthz", 600s));
  // One dot per check, the successful one included: 2 failures + 1 success = 3 dots, then the line
  // end.
  EXPECT_EQ(out.str(), "...\n");

  // A server that takes the request and never answers.
  testing::platform::Fault stall;
  stall.method = "GET";
  stall.path = "/healthz";
  stall.status = 200;
  stall.count = 100;
  // A real delay of the server, which the fake clock cannot shorten; it is far longer than the 2 s
  // the wait is given below.
  stall.delay = 60s;
  (*server)->AddFault(stall);
  // The stall happens in real time, so it is measured with the system's steady clock and not with
  // the fake one.
  auto start = std::chrono::steady_clock::now();
  auto w = waitForUrlWithProgress(ctx, r, (*server)->Url() + "/healthz", 2s);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Text().starts_with("error getting endpoint - ")) << w.error().Text();
  // Well below the 60 s delay, which shows that the check was cut off and did not wait for the
  // answer. The room above 2 s is for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(PostInstall, IdentityProviderIsPostedOnlyWhenNoneIsSet) {
  struct Case {
    const char* name;
    Value stored;
    bool posted;
  };
  // What decides is whether a provider is really configured: parameters without a client still
  // lead to a post, and a client ID alone prevents it.
  const Case cases[] = {
      {"provider parameters alone count as empty",
       {{"provider", "auth0"}, {"providerParameters", {{"tenant", "t1"}}}},
       true},
      {"a client already set", {{"clientID", "theirs"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::platform::Options so;
    so.tokens = {"admin-t0ken"};
    client::config::AuthInfo auth;
    auth.token = "admin-t0ken";
    testing::CommandPlatform h;
    ASSERT_NO_FATAL_FAILURE(h.StartHarness({.server = so, .auth = auth}));
    auto& cl = h.client_;
    if (!c.stored.empty()) {
      ASSERT_TRUE(utils::ClientWithEndpoint(*cl, "/idpconfig").Payload(c.stored).Post().Error());
    }
    // Drops the request that stored the starting configuration, so the POSTs counted below come
    // from configureIDP.
    h.server_->ClearRequests();
    std::ostringstream out;
    utils::CliProgressReporter r(&out);
    conf::TessaryOptions opts;
    conf::InfrastructureOptions infra;
    opts.OpenIdURL = "https://idp.example";
    opts.ClientID = "tq";
    opts.ClientSecret = "s3cret-client";
    // Neither cluster settings nor a factory are given, because configureIDP works on the client
    // it is passed.
    Manager m(DeploymentInputs{&r, &opts, &infra, nullptr, nullptr});
    ASSERT_TRUE(m.configureIDP(*cl));
    size_t posts = 0;
    for (const auto& q : h.server_->Requests()) posts += q.method == "POST";
    EXPECT_EQ(posts, c.posted ? 1u : 0u);
    Value now;
    ASSERT_TRUE(utils::ClientWithEndpoint(*cl, "/idpconfig").Result(&now).Get().Error());
    if (c.posted) {
      EXPECT_EQ(now["provider"], "generic");
      // The stored parameters must survive the post; sending just the new settings would lose the
      // tenant.
      EXPECT_EQ(now["providerParameters"]["tenant"], "t1");
      EXPECT_EQ(now["clientID"], "tq");
      EXPECT_EQ(now["serverURL"], "https://idp.example");
    } else {
      // A configuration that someone else has set must come back unchanged.
      EXPECT_EQ(now, c.stored);
      EXPECT_NE(out.str().find("IDP already configured"), std::string::npos);
    }
    EXPECT_EQ(out.str().find("s3cret-client"), std::string::npos);
  }
}

// The in-cluster install past the chart: certificate, chart, Quillon,
// token, then an API that never answers fails the install with the wait's
// error, and the password the release already holds comes back with it
// (any later step, the portal wait included, fails after the same point).
TEST_F(PlatformDeploymentTest, InClusterInstallKeepsThePasswordWhenAWaitFails) {
  PrepareCluster(*api_);
  api_->AddKind(testing::kube::kCertificateKind);
  // Serves two waits, the one for the certificate and the one for the chart. Without it Install
  // would fail before it had a password to return.
  api_->SetReadinessHook(testing::kube::InstantReadiness());
  opts_.EnableQuillon = true;
  // In this mode Install skips VerifyDependencies, so the test needs no ingress controller or
  // cert-manager deployments.
  opts_.InClusterMode = true;
  opts_.InClusterInstance = "blue";
  opts_.InClusterNamespace = "team";
  // Nothing is expected to listen there, so the install gets through the cluster steps and fails
  // at the first wait for the API.
  opts_.APIHostname = "127.0.0.1:1";
  opts_.PortalHostname = "127.0.0.1:1";
  opts_.InClusterKubeHostname = "kube.example";
  opts_.CertIssuer = "prod-le-http01";
  opts_.InstanceIdentifier = "inst-1";
  infra_.ClusterName = "blue";
  // The factory's streams and the reporter share one text, as before.
  testing::CommandPlatform h;
  ASSERT_NO_FATAL_FAILURE(
      h.StartHarness({.auth = client::config::AuthInfo{}, .errors_to_out = true}));
  auto& config = h.config_;
  utils::CliProgressReporter reporter(&h.out_);
  // Install returns early without cluster settings or a factory, so this test passes both instead
  // of using Make.
  Manager m(DeploymentInputs{&reporter, &opts_, &infra_, &rest_, h.factory_.get()});
  Deployment::InstallOptions io;
  io.ns = "team";
  io.release = "tessary-blue";
  std::string password;
  auto r = m.Install(ctx_, io, password);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().Text().starts_with("unable to connect to 127.0.0.1:1 - error getting "
                                   "endpoint - "))
      << r.error().Text();
  // The prefix is the cluster name "blue" set above.
  auto cert = api_->Object("cert-manager.io", "certificates", "team", "blue-ingress-tls-cert");
  ASSERT_TRUE(cert);
  auto chart = charts::tessary::GetTessaryChart("team", Value::object());
  chart->ReleaseName = "tessary-blue";
  auto ex = charts::NewFromConfig(*chart, std::make_shared<kube::RestConfig>(rest_)).Exists(ctx_);
  // The release stays in the cluster although Install returned an error, which is why its password
  // matters to the operator.
  ASSERT_TRUE(ex && ex->exists);
  // No identity provider is set in opts_, so the local password is handed back; with one it would
  // be empty unless ResetLocalAdmin was on.
  ASSERT_EQ(password.size(), 32u);
  EXPECT_EQ(ex->release->config.value("localAdminPassword", ""), password);
  // The password leaves Install through its out parameter, never through the error or the progress
  // text.
  EXPECT_EQ(r.error().Text().find(password), std::string::npos);
  const std::string text = h.out_.str();
  EXPECT_EQ(text.find(password), std::string::npos);
  // Confirms that the dependency check was skipped, not merely passed.
  EXPECT_EQ(text.find("Verifying dependencies"), std::string::npos);
  // Quillon comes after the platform chart that made its token.
  const size_t platform = text.find("Tessary installed to cluster");
  const size_t quillon = text.find("Quillon server installed");
  ASSERT_NE(platform, std::string::npos) << text;
  ASSERT_NE(quillon, std::string::npos) << text;
  EXPECT_LT(platform, quillon);
  EXPECT_LT(quillon, text.find("Verifying Tessary running and available..."));
  // The chart is built just to look up its release, so the token and the config map name can be
  // placeholders.
  chart = charts::quillon::GetQuillonChart("0.3.2", {"team", "x", "x"});
  ASSERT_TRUE(chart);
  // Follows from the instance "blue", the same name that Remove looks for.
  chart->ReleaseName = "tqblue-quillon";
  ex = charts::NewFromConfig(*chart, std::make_shared<kube::RestConfig>(rest_)).Exists(ctx_);
  EXPECT_TRUE(ex && ex->exists);
  EXPECT_NE(text.find("Waiting for Tessary API at https://127.0.0.1:1..."), std::string::npos);
  // The profile is made only once the API answers.
  EXPECT_EQ(config->current_profile, "p");
}

}  // namespace
}  // namespace tq::cmd::install::tessary
