// A cloud `tq install` over scripted clouds with the shipped platform
// deployment: the dependencies' stand-in charts and the platform chart go
// to a fake API server whose workloads come up at once, and the new
// platform is the local platform server. The platform client takes no
// proxy, so the server listens on 443 of loopback under *.localhost names
// (libcurl keeps them on loopback); the health checks take the CONNECT
// proxy of the environment.
#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/install/gcpprovider/provider.h"
#include "lib/base/encoding.h"
#include "lib/json/value.h"
#include "testing/certs.h"
#include "testing/chart_archive.h"
#include "testing/connect_proxy.h"
#include "testing/fake_server.h"
#include "testing/gcp_fakes.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing::install_platform {
namespace {

// The platform server reports this identifier; a run that asks for another one must be refused.
constexpr char kInstance[] = "inst-platform-1";
constexpr char kApiHost[] = "api.tessary.localhost";
constexpr char kPortalHost[] = "portal.tessary.localhost";

// SetUp builds the servers and a default script, tests adjust script_, and Run writes it out and
// starts the binary. ScriptedClouds is called from SetUp and not from a constructor, so the
// override of a derived fixture takes effect.
class InstallPlatformE2E : public ::testing::Test {
 protected:
  // Scripted clouds, whose identity the platform's controllers make; the
  // shipped GCP provider makes its own.
  virtual bool ScriptedClouds() const { return true; }

  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-install-platform"));
    dir_.emplace(std::move(d));
    TQ_ASSERT_OK_AND_ASSIGN(certs_,
                            TestCertificates::Generate({kApiHost, kPortalHost, "127.0.0.1"}));
    const TestCertificates& certs = certs_;
    platform::Options so;
    so.tls = true;
    so.port = 443;
    so.certificates = certs;
    so.instance_identifier = kInstance;
    auto p = platform::PlatformServer::Start(so);
    // A failed start ends the test as skipped, with the reason in its text. The return leaves
    // api_, proxy_ and the rest unset, which a derived SetUp has to check for.
    if (!p) GTEST_SKIP() << "port 443 of loopback is not ours: " << p.error().Text();
    platform_ = std::move(*p);
    kube::FakeApiServer::Options ao;
    // A GKE cluster is reached with the operator's GCP token.
    ao.require_auth = ScriptedClouds();
    TQ_ASSERT_OK_AND_ASSIGN(api_, kube::FakeApiServer::Start(ao));
    // The same token goes into the script's "api" entry below, from which the scripted cluster
    // takes its access.
    api_->AddToken("cluster-token", "admin");
    api_->AddKind({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig", "cloudaccessconfigs"});
    api_->AddKind({"networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies"});
    api_->AddKind(kube::kClusterIssuerKind);
    kube::AddChartKinds(*api_);
    auto* server = platform_.get();
    // The chart generates the administrator token during the run. The hook hands it to the
    // platform server, which has no other way here of learning it, and the sign-in of the new
    // profile depends on that.
    api_->SetReadinessHook(kube::InstantReadinessWatching(
        "TQ_ADMIN_TOKEN",
        [server](const std::string& token) { server->AddToken(token, "admin"); }));
    TQ_ASSERT_OK_AND_ASSIGN(proxy_, ConnectProxy::Start({{kApiHost, 443}, {kPortalHost, 443}}));
    TQ_ASSERT_OK_AND_ASSIGN(ca_file_, dir_->Write("ca.pem", certs.ca_pem));
    for (auto [name, file] : {std::pair{"ingress-nginx", "charts/ingress-nginx-4.6.1.tgz"},
                              std::pair{"cert-manager", "charts/cert-manager-v1.12.0.tgz"}}) {
      ASSERT_TRUE(dir_->Write(file, PackChartFolder(StandInChart(name))));
    }
    // The platform's own controllers make its cloud identity.
    if (ScriptedClouds()) {
      // Stored with status Success before tq starts, so the wait for the cloud identity finds it
      // finished.
      ASSERT_TRUE(platform_->Put("cloudidentities", "admin",
                                 R"({"apiVersion":"cloudaccess.corvane.io/v2beta1",)"
                                 R"("kind":"CloudIdentity","metadata":{"name":"cloudidentity-gcp",)"
                                 R"("namespace":"ws-admin"},"status":{"status":"Success"}})"));
    }
    script_ = {
        {"api",
         {{"host", api_->Url()}, {"ca", api_->Certificates().ca_pem}, {"token", "cluster-token"}}},
        {"real_deployment", true},
        {"release_line", "2.3"},
        {"feed", {{"europe-west2", {{{"Version", "1.29.4"}, {"Default", {"2.3"}}}}}}},
        {"addresses", {{"203.0.113.10", "ip-1"}}},
        {"dns", {{kApiHost, {"203.0.113.10"}}, {kPortalHost, {"203.0.113.10"}}}},
        {"calls_file", dir_->Path() + "/calls.txt"}};
  }

  // Runs one install. The cloud flags are a parameter of their own, so a test can replace the GCP
  // defaults, while "more" only adds to the command line.
  RunResult Run(const std::string& instance, std::vector<std::string> more = {},
                std::vector<std::string> cloud = {"--cloud", "gcp", "--region", "europe-west2"}) {
    // Written anew for each run, so a change to script_ between two runs reaches the second one.
    EXPECT_TRUE(dir_->Write("fakeclouds.json", script_.dump()));
    RunOptions o;
    // The build of tq with scripted clouds, not the plain binary; TQ_FAKECLOUDS tells it where its
    // script is.
    o.binary = TQ_BINARY_DIR "/tq-fakeclouds";
    o.args = {"install", "--non-interactive"};
    o.args.insert(o.args.end(), cloud.begin(), cloud.end());
    o.args.insert(o.args.end(),
                  {"--cluster-name", "tessary", "--domain", "tessary.localhost", "--api-host",
                   kApiHost, "--ui-host", kPortalHost, "--instance-identifier", instance});
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.cwd = dir_->Path();
    o.home = dir_->Path();
    o.env = {{"TQ_FAKECLOUDS", dir_->Path() + "/fakeclouds.json"},
             {"TQ_CHART_FOLDER", dir_->Path() + "/charts"},
             {"HTTPS_PROXY", proxy_->Url()},
             {"NO_PROXY", "127.0.0.1"},
             {"SSL_CERT_FILE", ca_file_}};
    // The extra variables come from the derived fixture; for the scripted tests env_ is empty.
    o.env.insert(o.env.end(), env_.begin(), env_.end());
    o.timeout = std::chrono::seconds(180);
    auto r = RunProcess(o);
    EXPECT_TRUE(r) << r.error().Text();
    // A process that could not be run is recorded as a failure above, and the caller goes on with
    // a default RunResult.
    return r ? *r : RunResult{};
  }

  TestCertificates certs_;
  std::optional<TempDir> dir_;
  std::unique_ptr<platform::PlatformServer> platform_;
  std::unique_ptr<kube::FakeApiServer> api_;
  std::unique_ptr<ConnectProxy> proxy_;
  std::string ca_file_;
  // Tests change single keys of this before calling Run; the rest stays as SetUp left it.
  json::Value script_;
  std::vector<std::pair<std::string, std::string>> env_;  // more for the run
};

TEST_F(InstallPlatformE2E, TheRealDeploymentFinishesTheCloudInstall) {
  RunResult r = Run(kInstance, {"--leave-admin-token"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* line :
       {"Tessary installed to cluster", "Authenticated successfully to the Tessary API",
        "Waiting for Tessary's cloud identity to become available...",
        "Tessary cloud identity has been created by the server",
        "Created/updated Tessary CLI profile [install-tessary]",
        "SUCCESS - Tessary is installed."}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // Helm keeps each revision of a release in a secret of this form, so this one is revision 1 of
  // the release "tessary".
  EXPECT_TRUE(api_->Object("", "secrets", "tessary", "sh.helm.release.v1.tessary.v1"));
  EXPECT_TRUE(api_->Object("", "namespaces", "", "tessary"));
  // --leave-admin-token: the profile of the new platform is kept.
  const std::string config = ReadFile(dir_->Path() + "/.tessary/config");
  EXPECT_NE(config.find("install-tessary"), std::string::npos) << config;
  EXPECT_NE(config.find("https://api.tessary.localhost"), std::string::npos) << config;

  // The same cluster answering for another instance is not taken over.
  RunResult other = Run("inst-platform-2");
  EXPECT_EQ(other.exit_code, 1) << other.out << other.err;
  EXPECT_NE(other.err.find("unexpected instance of Tessary - expected inst-platform-2 got " +
                           std::string(kInstance)),
            std::string::npos)
      << other.err;
}

TEST_F(InstallPlatformE2E, AnExistingClusterIsUsedAsItIs) {
  // The feed is keyed by region, so moving to uksouth needs a feed of its own; version and release
  // line stay the same.
  script_["feed"] = {{"uksouth", {{{"Version", "1.29.4"}, {"Default", {"2.3"}}}}}};
  script_["cluster_exists"] = true;
  const std::vector<std::string> azure = {"--cloud",
                                          "azure",
                                          "--region",
                                          "uksouth",
                                          "--use-existing-cluster",
                                          "--azure-resourcegroup",
                                          "rg-1",
                                          "--azure-ingress-ip-name",
                                          "ip-1",
                                          "--azure-node-resourcegroup",
                                          "rg-nodes"};
  RunResult r = Run(kInstance, {}, azure);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The message names --no-mgmt-crds although this run does not pass it: an existing cluster comes
  // to the same skip.
  EXPECT_NE(r.out.find("Skipping configuration of Tessary's access to cloud as --no-mgmt-crds "
                       "specified"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(api_->Object("", "secrets", "tessary", "sh.helm.release.v1.tessary.v1"));
  const std::string calls = ReadFile(dir_->Path() + "/calls.txt");
  // An existing cluster has its address looked up, not made. The newline in the pattern ends the
  // operation name, so a longer name with the same beginning would not match.
  EXPECT_NE(calls.find("infra.GetIngressAddresses\n"), std::string::npos) << calls;
  for (const char* op :
       {"infra.EnsureIngressAddresses\n", "network.EnsureNetwork\n", "cluster.Create\n"}) {
    EXPECT_EQ(calls.find(op), std::string::npos) << op << calls;
  }

  // A cluster that is not there: refused after the DNS check, nothing made.
  script_["cluster_exists"] = false;
  RunResult missing = Run(kInstance, {}, azure);
  EXPECT_EQ(missing.exit_code, 1) << missing.out << missing.err;
  // The pattern starts at the closing quote of the quoted name, so it does not depend on what that
  // name is.
  EXPECT_NE(missing.err.find("\" not found"), std::string::npos) << missing.err;
  // Shows how far the run got: the DNS check passed before the missing cluster stopped it.
  EXPECT_NE(missing.out.find("Successfully resolved all the DNS names"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_->Path() + "/calls.txt").find("cluster.Create"), std::string::npos);
}

TEST_F(InstallPlatformE2E, TheIdentityProviderIsCheckedThenConfigured) {
  FakeServer::Options io;
  io.tls = true;
  // Signed by the CA in ca.pem, so tq accepts this provider through the same SSL_CERT_FILE as the
  // platform.
  io.certificates = certs_;
  TQ_ASSERT_OK_AND_ASSIGN(auto idp, FakeServer::Start(io));
  const std::string url = idp->Url();
  // Makes a handler for a discovery document that names the given issuer. The inner lambda copies
  // the string, since it is called long after this function has returned.
  auto discovery = [](std::string issuer) {
    return [issuer](const RecordedRequest&) {
      return Answer::Json(200, json::Value{{"issuer", issuer}}.dump());
    };
  };
  // Distinctive enough that finding it in the output can only mean it was leaked.
  const std::string secret = "PLANTED-idp-secret-9w";
  const std::vector<std::string> flags = {"--idp-url",           url,   "--idp-client-id", "tq",
                                          "--idp-client-secret", secret};

  // An issuer whose own document names another: refused before any cloud
  // work.
  idp->Handle("GET", "/.well-known/openid-configuration", discovery(url + "/next"));
  idp->Handle("GET", "/next/.well-known/openid-configuration",
              discovery("https://elsewhere.example"));
  RunResult bad = Run(kInstance, flags);
  EXPECT_EQ(bad.exit_code, 1) << bad.out << bad.err;
  EXPECT_NE(bad.err.find("oidc: issuer did not match the issuer returned by provider, expected \"" +
                         url + "/next\" got \"https://elsewhere.example\""),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(ReadFile(dir_->Path() + "/calls.txt").find("network.EnsureNetwork"), std::string::npos);

  // The same path now names the very URL it is served from, so the check passes without a further
  // step.
  idp->Handle("GET", "/.well-known/openid-configuration", discovery(url));
  RunResult r = Run(kInstance, flags);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Issuer URL " + url + " validated with provider"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Your identity provider has been pre-configured as requested"),
            std::string::npos);
  // The server has seen both runs, so a total of 1 also shows that the refused run posted nothing.
  int posted = 0;
  for (const auto& q : platform_->Requests()) {
    posted += q.method == "POST" && q.path == "/api/v1alpha1/idpconfig";
  }
  EXPECT_EQ(posted, 1);
  // The refused run is searched as well, because its error text is another place where the secret
  // could appear.
  for (const auto& run : {bad, r}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos);
    EXPECT_EQ(run.err.find(secret), std::string::npos);
  }
}

// The shipped GCP provider against GcpFake, its GKE cluster's API the
// fake API server; the platform's controllers mark what the installer
// stores as taken.
class InstallPlatformGcpE2E : public InstallPlatformE2E {
 protected:
  // Also the value of --account, and part of the service account address written out in SetUp, so
  // the three change together.
  static constexpr char kProject[] = "proj-7";
  static constexpr char kRegion[] = "europe-west2";

  // In the base SetUp this turns off the API server's demand for a token and the ready-made
  // CloudIdentity. The identity the test finds at the end is thus the one the installer stored.
  bool ScriptedClouds() const override { return false; }

  void SetUp() override {
    InstallPlatformE2E::SetUp();
    // A skip or failed assertion in the base only returns from the base. Without this check the
    // lines below would use an api_ that was never started.
    if (IsSkipped() || HasFatalFailure()) return;
    TQ_ASSERT_OK_AND_ASSIGN(gcp_, GcpFake::Start());
    // GcpFake hands out this URL and CA as those of its GKE cluster, which leads the shipped
    // provider to the fake API server.
    gcp_->SetGkeEndpoint(api_->Url(), api_->Certificates().ca_pem);
    gcp_->AddProject(kProject);
    const std::string regions = std::string("projects/") + kProject + "/regions";
    gcp_->AddComputeResource(regions, {{"name", kRegion}});
    gcp_->AddGkeLocation(kProject, kRegion, {"europe-west2-a", "europe-west2-b"});
    // Reserved by an earlier run, so that the host names resolve to it.
    gcp_->AddComputeResource(
        regions + "/" + kRegion + "/addresses",
        {{"name", "tessary-ingress"},
         {"address", "203.0.113.10"},
         {"description", cmd::install::gcpprovider::kIngressAddressDescription}});
    platform::StatusProgression taken;
    taken.resource = "cloudidentities";
    taken.workspace = "admin";
    taken.values = {"Success"};
    platform_->AddProgression(taken);
    // Only GCP switches to the shipped provider; the feed and the DNS answers still come from the
    // script.
    script_["real_clouds"] = {"gcp"};
    TQ_ASSERT_OK_AND_ASSIGN(
        std::string adc,
        dir_->Write("adc.json", gcp_->NewServiceAccountKeyFile(
                                    "installer@proj-7.iam.gserviceaccount.com", kProject)));
    // SSL_CERT_FILE names a single file, so the CAs of the platform and of GcpFake are joined in
    // one. The newline between them keeps the two PEM blocks from running together.
    TQ_ASSERT_OK_AND_ASSIGN(ca_file_, dir_->Write("ca.pem", certs_.ca_pem + "\n" + gcp_->CaPem()));
    // The credentials come from the key file, and CLOUDSDK_CONFIG points into the temporary folder
    // so that the gcloud settings of the machine play no part. The lower-case http_proxy is the
    // spelling libcurl reads for plain HTTP.
    env_ = {{"GOOGLE_APPLICATION_CREDENTIALS", adc},
            {"CLOUDSDK_CONFIG", dir_->Path() + "/gcloud"},
            // A metadata probe meets a closed loopback port, never the network.
            {"http_proxy", "http://127.0.0.1:1"},
            {"CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE", gcp_->Url() + "/compute/v1/"}};
    // These three take the bare server root, unlike the compute override above, which carries its
    // API path.
    for (const char* api : {"CLOUDRESOURCEMANAGER", "IAM", "CONTAINER"}) {
      env_.emplace_back(std::string("CLOUDSDK_API_ENDPOINT_OVERRIDES_") + api, gcp_->Url() + "/");
    }
  }

  std::unique_ptr<GcpFake> gcp_;
};

// Without an implicit identity the installer makes the platform's GCP
// credential itself: a key of its own service account, stored as the
// platform's cloud identity and never printed, traces included.
TEST_F(InstallPlatformGcpE2E, TheInstallStoresItsOwnKeyAsThePlatformsIdentity) {
  // Tracing is switched on so that the searches for the key at the end cover the trace as well.
  RunResult r =
      Run(kInstance, {"--debug"}, {"--cloud", "gcp", "--region", kRegion, "--account", kProject});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* line :
       {"Configuring Tessary's access to cloud", "Tessary cluster configuration complete",
        "SUCCESS - Tessary is installed."}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // The installer stores the identity itself here, so there is no wait for one made by the server
  // as in the scripted install.
  EXPECT_EQ(r.out.find("Waiting for Tessary's cloud identity"), std::string::npos) << r.out;

  auto accounts = gcp_->ServiceAccounts(kProject);
  // Exactly one account and, below, exactly one key: a leftover or duplicate credential would fail
  // here, before the first entry is read.
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["displayName"], "tq-tessary-sa-for-management-cluster");
  const std::string email = accounts[0]["email"];
  auto keys = gcp_->Keys(email);
  ASSERT_EQ(keys.size(), 1u);
  const std::string key_name = keys[0]["name"];

  auto text = platform_->Get("cloudidentities", "admin", "cloudidentity-gcp");
  ASSERT_TRUE(text);
  const json::Value stored = json::Value::parse(*text);
  EXPECT_EQ(stored["spec"]["cloud"], "gcp");
  // Marks the identity as one that works with a stored key and not with the cluster's own.
  EXPECT_EQ(stored["spec"]["implicitIdentity"], false);
  EXPECT_EQ(stored["metadata"]["annotations"]["corvane.io/cloudIdentity"],
            "tq-tessary-sa-for-management-cluster");
  const std::string key_file = stored["spec"]["credentialsInputData"]["service_account_key"];
  // The field holds a complete key file as a string, so it needs a second parse.
  const json::Value key = json::Value::parse(key_file);
  EXPECT_EQ(key["client_email"], email);
  const std::string key_id = key["private_key_id"];
  // IAM names a key by a path that ends in its ID. The match proves that the stored key is the one
  // listed for this account and not just some key with the same email.
  EXPECT_TRUE(key_name.ends_with("/keys/" + key_id)) << key_name;
  // The secret is the private key, as sent by IAM (base64) and as stored.
  const std::string private_key = key["private_key"];
  const std::string body = "MIIfake" + key_id;
  // Makes sure the text searched for below really is part of the key; otherwise the search would
  // find nothing and prove nothing.
  ASSERT_NE(private_key.find(body), std::string::npos);
  // The key could leak in two forms: its bare body, or the whole key file in base64, where the
  // body is no longer readable as such.
  for (const std::string& secret : {body, encoding::Base64Encode(key_file)}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  // Catches a printed PEM header even when the key body after it is cut or masked.
  EXPECT_EQ((r.out + r.err).find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace tq::testing::install_platform
