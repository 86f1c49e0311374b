// The real tq installs a platform instance into a namespace of the current
// kubectl context and removes it again: the chart goes to a fake API server
// whose workloads come up at once, and the new platform's API and portal
// are the local platform server, trusted through SSL_CERT_FILE as an
// operator trusts a private CA. The health and portal checks take the
// proxy of the environment (a CONNECT proxy here); the platform client
// takes none, so the host names are *.localhost names, which libcurl keeps
// on loopback, with the server's port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/base/encoding.h"
#include "lib/json/value.h"
#include "testing/certs.h"
#include "testing/connect_proxy.h"
#include "testing/helm_oracle.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using json::Value;

// One identifier serves the whole scenario: the platform server is started with it, the install
// passes it as --instance-identifier, and the removal repeats it in
// --confirm-instance-id-for-remove.
constexpr char kInstance[] = "inst-e2e-9";
// Both names go into the generated certificate and into the proxy's table, so a further host has
// to be added in both places in SetUp.
constexpr char kApiHost[] = "api.tessary.localhost";
constexpr char kPortalHost[] = "portal.tessary.localhost";

// Returns the permission bits alone, so a regular file with st_mode 0100600 gives 0600. When stat
// fails the result is -1, which the removal checks read as "the file is gone".
int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

class InstallInClusterE2E : public ::testing::Test {
 protected:
  // The order matters: the platform picks its port when it starts, so the proxy table and the host
  // strings come after it, and the kubeconfig can be written only once the API server has a URL.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-incluster-e2e"));
    dir_.emplace(std::move(d));
    TQ_ASSERT_OK_AND_ASSIGN(api_, kube::FakeApiServer::Start());
    // Must equal the token written into the kubeconfig below, since that is how tq signs in to the
    // cluster.
    api_->AddToken("cluster-token", "admin");
    ASSERT_TRUE(
        api_->Put({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "apps"}}}}));
    kube::AddChartKinds(*api_);

    TQ_ASSERT_OK_AND_ASSIGN(auto certs, TestCertificates::Generate({kApiHost, kPortalHost}));
    platform::Options so;
    so.tls = true;
    so.certificates = certs;
    so.instance_identifier = kInstance;
    TQ_ASSERT_OK_AND_ASSIGN(platform_, platform::PlatformServer::Start(so));
    // The platform accepts the administrator token its chart generated.
    auto* p = platform_.get();
    // The chart's token is unknown until it is installed, so the hook passes the value of
    // TQ_ADMIN_TOKEN to the platform server when it turns up. The lambda holds a bare pointer: do
    // not replace platform_ after this line.
    api_->SetReadinessHook(kube::InstantReadinessWatching(
        "TQ_ADMIN_TOKEN", [p](const std::string& token) { p->AddToken(token, "admin"); }));
    TQ_ASSERT_OK_AND_ASSIGN(proxy_, ConnectProxy::Start({{kApiHost, platform_->Port()},
                                                         {kPortalHost, platform_->Port()}}));
    TQ_ASSERT_OK_AND_ASSIGN(ca_file_, dir_->Write("ca.pem", certs.ca_pem));
    TQ_ASSERT_OK_AND_ASSIGN(
        kubeconfig_, dir_->Write("kubeconfig", api_->KubeConfigYaml({{"token", "cluster-token"}})));
    // An empty path means there is no oracle; the test then leaves out the chart checks and ends
    // as skipped.
    helm_ = HelmOraclePath();
    // With the port appended, a server on 40123 gives "api.tessary.localhost:40123". The proxy
    // table above is keyed by the bare name instead.
    const std::string port = ":" + std::to_string(platform_->Port());
    api_host_ = kApiHost + port;
    portal_host_ = kPortalHost + port;
    domain_ = "tessary.localhost" + port;
  }

  // Runs tq with the flags common to install, upgrade and removal, followed by those of the
  // caller. The cluster name "one" is the source of the names checked later: tq-install-one.yaml,
  // tqone and tessary-one.
  Result<RunResult> Run(std::vector<std::string> args) {
    RunOptions o;
    o.args = {"install",        "--in-cluster", "--in-cluster-namespace", "apps",
              "--cluster-name", "one",          "--non-interactive"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    // Working directory and home are both the temporary folder, so a relative --json-file and the
    // generated YAML files land where the test looks for them.
    o.cwd = dir_->Path();
    o.home = dir_->Path();
    o.env = {{"KUBECONFIG", kubeconfig_},
             {"HTTPS_PROXY", proxy_->Url()},
             {"NO_PROXY", "127.0.0.1"},
             {"SSL_CERT_FILE", ca_file_}};
    o.timeout = std::chrono::seconds(120);
    return RunTq(o);
  }

  // The namespace goes after the subcommand the caller gives. A failed oracle call marks the test
  // as failed but does not stop it; the caller goes on with a default Value.
  Value HelmJson(std::vector<std::string> args) {
    args.insert(args.end(), {"--namespace", "apps"});
    auto v = HelmOracleJson(helm_, kubeconfig_, dir_->Path(), std::move(args));
    EXPECT_TRUE(v) << v.error().Text();
    return v ? *v : Value();
  }

  // Counts exact matches over the server's whole life, so a count taken after the second run
  // includes the first.
  int Requests(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : platform_->Requests()) n += r.method == method && r.path == path;
    return n;
  }

  Result<Value> PutSecret(const std::string& name, const std::string& instance_label) {
    Value s = {{"apiVersion", "v1"},
               {"kind", "Secret"},
               {"metadata", {{"name", name}, {"namespace", "apps"}}},
               {"data", {{"k", "dg=="}}}};
    // An empty label leaves the labels out altogether, which is how the test makes a secret that
    // belongs to no instance.
    if (!instance_label.empty())
      s["metadata"]["labels"]["corvane.io/tessary-instance"] = instance_label;
    return api_->Put(s);
  }

  // Declared first and so destroyed last, after the servers and the proxy.
  std::optional<TempDir> dir_;
  std::unique_ptr<kube::FakeApiServer> api_;
  std::unique_ptr<platform::PlatformServer> platform_;
  std::unique_ptr<ConnectProxy> proxy_;
  std::string ca_file_;
  std::string kubeconfig_;
  std::string helm_;
  std::string api_host_, portal_host_, domain_;
};

// One scenario in three stages, install, upgrade and removal, where each stage builds on the
// cluster state left by the one before.
TEST_F(InstallInClusterE2E, InstallsThenRemovesTheInstance) {
  const std::string secret = "s3cret-client-e2e";
  TQ_ASSERT_OK_AND_ASSIGN(
      auto r, Run({"--init-only", "--domain", domain_, "--api-host", api_host_, "--ui-host",
                   portal_host_, "--instance-identifier", kInstance, "--idp-url",
                   "https://idp.example.org", "--idp-client-id", "tq", "--idp-client-secret",
                   secret, "--reset-local-admin", "--json-file", "out.json", "--debug"}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Installing 'in-cluster' Tessary instance one to namespace apps on cluster"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Authenticated successfully to the Tessary API"), std::string::npos);
  EXPECT_NE(r.out.find("Tessary web portal is available"), std::string::npos);
  EXPECT_NE(r.out.find("SUCCESS - Tessary is installed.\n*********************************\n\n"
                       "The user interface is available at: https://" +
                       portal_host_ + "/\n"),
            std::string::npos)
      << r.out;

  // --init-only writes both files, and in-cluster mode goes on to install.
  const std::string values = dir_->Path() + "/tq-install-one.yaml";
  const std::string secrets = dir_->Path() + "/tq-install-one-secrets.yaml";
  const std::string out_json = dir_->Path() + "/out.json";
  EXPECT_EQ(Mode(values), 0644);
  // These two files are for the owner alone because one holds the client secret and the other the
  // administrator password, as the checks below show.
  EXPECT_EQ(Mode(secrets), 0600);
  EXPECT_EQ(Mode(out_json), 0600);
  EXPECT_NE(ReadFile(values).find(std::string("tessaryInstanceIdentifier: ") + kInstance),
            std::string::npos);
  EXPECT_NE(ReadFile(secrets).find(secret), std::string::npos);
  // Parsing without exceptions turns malformed JSON into a value that is not an object, so it
  // fails the next assertion instead of throwing.
  Value result = Value::parse(ReadFile(out_json), nullptr, false);
  ASSERT_TRUE(result.is_object());
  const std::string password = result["user"].value("password", "");
  ASSERT_EQ(password.size(), 32u);
  EXPECT_EQ(result["urls"]["api"], "https://" + api_host_ + "/");

  // The identity provider was empty: posted once, over the new profile.
  EXPECT_EQ(Requests("POST", "/api/v1alpha1/idpconfig"), 1);
  auto token_secret = api_->Object("", "secrets", "apps", "tqone-api");
  ASSERT_TRUE(token_secret);
  auto token = encoding::Base64Decode((*token_secret)["data"].value("TQ_ADMIN_TOKEN", ""));
  // An empty token has to stop the test here: find("") returns 0, so the search for leaked secrets
  // below would report a leak that never happened.
  ASSERT_TRUE(token && !token->empty());
  for (const auto& q : platform_->Requests()) {
    if (q.method == "POST") {
      // Ties the requests that change the platform to the administrator token in the chart's
      // secret, not to some other credential.
      EXPECT_EQ(q.Header("Authorization"), "Bearer " + *token) << q.path;
    }
  }
  EXPECT_GE(Requests("GET", "/healthz"), 1);
  EXPECT_GE(Requests("GET", "/"), 1);
  const auto targets = proxy_->Targets();
  for (const std::string& host : {api_host_, portal_host_})
    EXPECT_NE(std::find(targets.begin(), targets.end(), host), targets.end()) << host;
  // Secrets stay out of the output and the trace.
  for (const std::string& s : {password, secret, *token}) {
    EXPECT_EQ(r.out.find(s), std::string::npos);
    EXPECT_EQ(r.err.find(s), std::string::npos);
  }

  // A second run upgrades the release and leaves the identity provider the
  // platform now has.
  TQ_ASSERT_OK_AND_ASSIGN(
      auto again,
      Run({"--domain", domain_, "--api-host", api_host_, "--ui-host", portal_host_, "--idp-url",
           "https://idp.example.org", "--idp-client-id", "tq", "--idp-client-secret", secret}));
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("IDP already configured"), std::string::npos) << again.out;
  // Still 1 over both runs, so the upgrade posted nothing.
  EXPECT_EQ(Requests("POST", "/api/v1alpha1/idpconfig"), 1);

  // Another instance's secret and an unlabelled one stay through the removal.
  ASSERT_TRUE(PutSecret("tqtwo-api", "tqtwo"));
  ASSERT_TRUE(PutSecret("unrelated", ""));
  // Both secrets must exist now, or their absence after the removal would prove nothing.
  ASSERT_TRUE(api_->Object("", "secrets", "apps", "tqone-api"));
  ASSERT_TRUE(api_->Object("", "secrets", "apps", "tqone-kube-support"));

  if (!helm_.empty()) {
    Value list = HelmJson({"list"});
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["name"], "tessary-one");
    EXPECT_EQ(list[0]["status"], "deployed");
    EXPECT_EQ(list[0]["revision"], "2");
    Value got = HelmJson({"get", "values", "tessary-one"});
    EXPECT_EQ(got["nameOverride"], "tqone");
    // The password is looked up in revision 1 because only the first run passed
    // --reset-local-admin.
    Value first = HelmJson({"get", "values", "tessary-one", "--revision", "1"});
    EXPECT_EQ(first["localAdminPassword"], password);
    // Read from revision 2, although the second run did not pass --instance-identifier.
    EXPECT_EQ(got["api"]["tessaryInstanceIdentifier"], kInstance);
    EXPECT_EQ(got["ui"]["ingress"]["hostname"], portal_host_) << got.dump();
  }

  TQ_ASSERT_OK_AND_ASSIGN(auto rm,
                          Run({"--remove", "--confirm-instance-id-for-remove", kInstance}));
  ASSERT_EQ(rm.exit_code, 0) << rm.out << rm.err;
  EXPECT_TRUE(rm.out.ends_with("Uninstall completed\n")) << rm.out;
  for (const auto& s : api_->Objects("", "secrets")) {
    // A secret without labels gets an empty object here and so passes, as "unrelated" must.
    const Value labels = s["metadata"].value("labels", Value::object());
    EXPECT_NE(labels.value("corvane.io/tessary-instance", ""), "tqone") << s["metadata"]["name"];
  }
  EXPECT_FALSE(api_->Object("", "secrets", "apps", "tqone-api"));
  EXPECT_FALSE(api_->Object("apps", "deployments", "apps", "tqone-api"));
  EXPECT_TRUE(api_->Object("", "secrets", "apps", "tqtwo-api"));
  EXPECT_TRUE(api_->Object("", "secrets", "apps", "unrelated"));
  EXPECT_EQ(Mode(values), -1);
  EXPECT_EQ(Mode(secrets), -1);
  // Reached only after the checks that need no oracle, so a failure among them still counts as a
  // failure and not as a skip.
  if (helm_.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
  // With --all, a release left behind in a state other than deployed would show up too.
  EXPECT_EQ(HelmJson({"list", "--all"}).size(), 0u);
}

}  // namespace
}  // namespace tq::testing
