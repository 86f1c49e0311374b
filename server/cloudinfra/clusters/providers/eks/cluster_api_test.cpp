// What the provider does inside the new cluster, against an API server on
// loopback reached with the provider's own bearer token and the cluster's
// CA: load-balancer clean-up, administrators and pod-security objects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws-iam-authenticator/pkg/token/token.h"
#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/base/encoding.h"
#include "lib/base/time.h"
#include "lib/kube/rest_config.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/kube/api_server.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

using JsonDoc = nlohmann::json;

// Gives each test its own API server and a provider initialised against it. The provider keeps
// working from the fixture's cluster, so tests change cluster after SetUp to alter what the next
// call sees.
class EksClusterApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api = testing::kube::FakeApiServer::Start().value();
    awslib::Config c;
    c.region = "eu-west-2";
    c.credentials = std::make_shared<awslib::StaticProvider>(awslib::Credentials{"AK", "SK"});
    // Answers every lookup with nothing, so the environment of the machine running the tests
    // cannot influence the session.
    c.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    c.clock = &clock;
    utils::cloud::aws::Session s;
    s.session = std::make_shared<awslib::Session>(awslib::Session::New(c));
    cluster.spec.cloud_resource_name = "prod";
    cluster.spec.shared.region = "eu-west-2";
    cluster.spec.shared.provider_details.emplace();
    cluster.spec.shared.provider_details->eks.emplace();
    // The status as UpdateStatus leaves it: no scheme on the endpoint.
    cluster.status.kube_api_endpoint = api->Url().substr(std::string("https://").size());
    // The status holds the CA as base64 of the PEM text; GetClientConfig is expected to return the
    // decoded PEM.
    cluster.status.ca_certificate = encoding::Base64Encode(api->Certificates().ca_pem);
    network.status.aws.emplace();
    ProviderOpts o;
    o.Network = &network;
    o.CloudSession = s;
    // A fatal failure here keeps the test body from running, so the tests can rely on an
    // initialised provider.
    ASSERT_TRUE(p.Initialise(cluster, o).ok());
    // The clock stands still, so the provider's token is this one.
    authenticator::token::GetTokenOptions t;
    // Has to equal cloud_resource_name above. The cluster name is part of what the token signs, so
    // another name would give a token the server does not know.
    t.ClusterID = "prod";
    t.Session = s.session;
    api->AddToken(authenticator::token::NewGenerator(false, false)
                      ->GetWithOptions(Background(), t)
                      .value()
                      .Token,
                  "admin");
  }

  // Stores a service directly on the server. The finalizer decides what a later delete does:
  // without one the object disappears, with one it is merely marked and stays. The assertion
  // leaves this helper only, not the calling test.
  void Service(const std::string& name, const std::string& type, bool finalizer) {
    JsonDoc svc = {{"apiVersion", "v1"},
                   {"kind", "Service"},
                   {"metadata", {{"name", name}, {"namespace", "apps"}}},
                   {"spec", {{"type", type}, {"ports", {{{"port", 80}}}}}}};
    if (finalizer) svc["metadata"]["finalizers"] = {"service.kubernetes.io/load-balancer-cleanup"};
    ASSERT_TRUE(api->Put(svc).ok());
  }

  // Counts over all writes recorded so far, so an unchanged number after a second pass means that
  // pass deleted nothing.
  int Deletes() {
    int n = 0;
    for (const auto& r : api->Writes()) n += r.method == "DELETE";
    return n;
  }

  // Reads the object anew on each call, which lets a test compare the state before and after a
  // pass. It is empty when the config map does not exist.
  std::optional<JsonDoc> AwsAuth() {
    return api->Object("", "configmaps", "kube-system", "aws-auth");
  }

  // The order of these members matters: the session holds a pointer to the clock, and the provider
  // was handed the cluster and the network. Being declared last, the provider is destroyed before
  // them.
  FakeClock clock{TimePoint(ParseRFC3339("2026-05-06T07:08:09Z").value())};
  std::unique_ptr<testing::kube::FakeApiServer> api;
  compute::Cluster cluster;
  networking::ClusterNetwork network;
  eksProvider p;
};

TEST_F(EksClusterApiTest, ClientConfigVerifiesTheClustersCertificate) {
  auto cfg = p.GetClientConfig(Background());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->host, api->Url());
  EXPECT_EQ(cfg->ca_data, api->Certificates().ca_pem);
  EXPECT_FALSE(cfg->insecure);
  EXPECT_TRUE(cfg->bearer_token.starts_with("k8s-aws-v1."));

  cluster.status.ca_certificate = "not base64!";
  EXPECT_EQ(p.GetClientConfig(Background()).error().Text(),
            "unable to decode cluster cert from base64");
  // The certificate is still broken at this point, yet the error is about the endpoint: that check
  // comes first.
  cluster.status.kube_api_endpoint.clear();
  EXPECT_EQ(p.GetClientConfig(Background()).error().Text(), "missing cluster endpoint");
  // No client: nothing can be cleaned.
  EXPECT_TRUE(p.PreDeleteCleanup(Background()).value());
}

// PreDeleteCleanup returns true when nothing is left to wait for and false when it has to be
// called again. The three services cover a load balancer that lingers, one that goes at once, and
// a type that must not be touched.
TEST_F(EksClusterApiTest, LoadBalancersAreDeletedOnceAndWaitedFor) {
  Service("web", "LoadBalancer", true);
  Service("api", "LoadBalancer", false);
  Service("db", "ClusterIP", false);
  auto first = p.PreDeleteCleanup(Background());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // Not finished even though both deletes were accepted: web is still there, held by its
  // finalizer.
  EXPECT_FALSE(*first);
  EXPECT_EQ(Deletes(), 2);
  EXPECT_FALSE(api->Object("", "services", "apps", "api"));
  EXPECT_TRUE(api->Object("", "services", "apps", "db"));
  auto web = api->Object("", "services", "apps", "web");
  ASSERT_TRUE(web);
  // With a finalizer, a delete only sets this timestamp. It is the visible difference between a
  // service already being deleted and one that still needs a delete.
  EXPECT_TRUE((*web)["metadata"].contains("deletionTimestamp"));
  // Still there while its finalizer runs: not done, and not deleted again.
  EXPECT_FALSE(p.PreDeleteCleanup(Background()).value());
  EXPECT_EQ(Deletes(), 2);
}

// Wanted are A and C, present are N, B and A. N lacks the administrator group and stays as it is;
// B has the group but is not wanted and goes; A is replaced where it stands, losing its old
// username and the ops group; C is added at the end. The result is N, A, C.
TEST_F(EksClusterApiTest, AdministratorsReplacedAppendedAndPruned) {
  cluster.spec.shared.provider_details->eks->admin_arns = {"arn:A", "arn:C"};
  std::string roles =
      "- rolearn: arn:N\n  username: system:node:{{EC2PrivateDNSName}}\n  groups:\n"
      "  - system:bootstrappers\n  - system:nodes\n"
      "- rolearn: arn:B\n  username: arn:B\n  groups:\n  - tessary:cluster:admin\n"
      "- rolearn: arn:A\n  username: someone\n  groups:\n  - ops\n";
  ASSERT_TRUE(api->Put({{"apiVersion", "v1"},
                        {"kind", "ConfigMap"},
                        {"metadata", {{"name", "aws-auth"}, {"namespace", "kube-system"}}},
                        {"data", {{"mapRoles", roles}, {"mapUsers", "- kept\n"}}}})
                  .ok());
  // One call covers both passes: the role mappings with their binding, and the pod-security
  // objects checked further down.
  auto r = p.PostNodePoolEnsure(Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto cm = AwsAuth().value();
  EXPECT_EQ(cm["data"]["mapRoles"].get<std::string>(),
            "- rolearn: arn:N\n  username: system:node:{{EC2PrivateDNSName}}\n  groups:\n"
            "  - system:bootstrappers\n  - system:nodes\n"
            "- rolearn: arn:A\n  username: arn:A\n  groups:\n  - tessary:cluster:admin\n"
            "- rolearn: arn:C\n  username: arn:C\n  groups:\n  - tessary:cluster:admin\n");
  // Just mapRoles may change. The user mappings must survive word for word, since the config map
  // is written back as a whole.
  EXPECT_EQ(cm["data"]["mapUsers"], "- kept\n");
  auto binding =
      api->Object("rbac.authorization.k8s.io", "clusterrolebindings", "", "tessary:cluster:admin");
  ASSERT_TRUE(binding);
  // The mappings only put a role into the group tessary:cluster:admin; it is this binding that
  // gives the group its rights.
  EXPECT_EQ((*binding)["roleRef"]["name"], "cluster-admin");
  EXPECT_TRUE(api->Object("rbac.authorization.k8s.io", "clusterroles", "",
                          "eks:podsecuritypolicy:privileged"));
  EXPECT_TRUE(api->Object("rbac.authorization.k8s.io", "clusterrolebindings", "",
                          "eks:podsecuritypolicy:authenticated"));

  // An empty list removes every administrator mapping; the node stays.
  cluster.spec.shared.provider_details->eks->admin_arns.clear();
  // Entries to remove are recognised by the administrator group, which A and C received in the
  // first pass. N never had it.
  ASSERT_TRUE(p.updateClusterAdmins(Background()).ok());
  EXPECT_EQ(AwsAuth().value()["data"]["mapRoles"].get<std::string>(),
            "- rolearn: arn:N\n  username: system:node:{{EC2PrivateDNSName}}\n  groups:\n"
            "  - system:bootstrappers\n  - system:nodes\n");
  // The pod-security objects exist: a second pass creates nothing.
  auto writes = api->Writes().size();
  ASSERT_TRUE(p.ensurePSPsDisabled(Background()).ok());
  EXPECT_EQ(api->Writes().size(), writes);
}

// Errors must not cost the cluster its node mappings, so a config map that is absent or unreadable
// ends the pass before anything is saved to it.
TEST_F(EksClusterApiTest, AwsAuthThatCannotBeUsedIsLeftAlone) {
  auto missing = p.updateClusterAdmins(Background());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "aws-auth not found");
  // The binding is written before aws-auth is read, so it exists even though the pass failed.
  EXPECT_TRUE(
      api->Object("rbac.authorization.k8s.io", "clusterrolebindings", "", "tessary:cluster:admin"));

  // Three ways to be unusable: an empty value counts as a missing key, the unclosed bracket is not
  // valid YAML, and {a: b} is valid YAML but a map where a list is needed.
  for (const char* bad : {"", "rolearn: [unclosed", "{a: b}"}) {
    ASSERT_TRUE(api->Put({{"apiVersion", "v1"},
                          {"kind", "ConfigMap"},
                          {"metadata", {{"name", "aws-auth"}, {"namespace", "kube-system"}}},
                          {"data", {{"mapRoles", bad}}}})
                    .ok());
    auto before = AwsAuth().value();
    auto r = p.updateClusterAdmins(Background());
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), *bad ? "unable to parse aws-auth roles data"
                                     : "mapRoles key data in cluster is missing");
    // Compares the entire object, not just mapRoles.
    EXPECT_EQ(AwsAuth().value(), before) << bad;
  }

  // Without EKS details nothing is touched.
  cluster.spec.shared.provider_details->eks.reset();
  // Taken as a baseline because the passes above have already written the binding.
  auto writes = api->Writes().size();
  EXPECT_TRUE(p.updateClusterAdmins(Background()).ok());
  EXPECT_EQ(api->Writes().size(), writes);
}

// Each failing request of the administrators' pass names its step, with
// the cause after " - ".
TEST_F(EksClusterApiTest, AdministratorFailuresNameTheirStep) {
  // An empty YAML list parses, so the pass gets beyond reading the roles and can reach the save
  // step.
  ASSERT_TRUE(api->Put({{"apiVersion", "v1"},
                        {"kind", "ConfigMap"},
                        {"metadata", {{"name", "aws-auth"}, {"namespace", "kube-system"}}},
                        {"data", {{"mapRoles", "[]"}}}})
                  .ok());
  // Listed in the order the pass takes its steps: binding, read, save. A case works only if the
  // steps before it succeed, so the save case needs a binding and a readable config map.
  struct Case {
    std::string method, path, want;
  } cases[] = {
      {"POST", "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings",
       "unable to ensure tessary:cluster:admin - "},
      {"GET", "/api/v1/namespaces/kube-system/configmaps/aws-auth",
       "unable to access aws-auth configmap - "},
      {"PUT", "/api/v1/namespaces/kube-system/configmaps/aws-auth",
       "unable to save aws-auth config map - "},
  };
  for (const auto& c : cases) {
    // The binding exists after the first pass, so its write is an update.
    std::string method = c.method;
    if (c.path.find("clusterrolebindings") != std::string::npos &&
        api->Object("rbac.authorization.k8s.io", "clusterrolebindings", "",
                    "tessary:cluster:admin")) {
      api->Http().Enqueue("PUT", c.path + "/tessary:cluster:admin",
                          testing::Answer::Json(500, R"({"kind":"Status","message":"boom"})"));
    }
    // Used up by a single request: the read that fails in the second case has to succeed again in
    // the third.
    api->Http().Enqueue(method, c.path,
                        testing::Answer::Json(500, R"({"kind":"Status","message":"boom"})"));
    auto r = p.updateClusterAdmins(Background());
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
    // The prefix names the step; the server's own message must still be found behind it.
    EXPECT_NE(r.error().Text().find("boom"), std::string::npos) << r.error().Text();
    api->Http().ClearRequests();
  }
  // No reachable cluster: both passes say so.
  cluster.status.kube_api_endpoint.clear();
  // Both calls finish before the loop body first runs. The pod-security pass reports the same text
  // as the administrators' pass, including the words about admin access.
  for (auto r : {p.updateClusterAdmins(Background()), p.ensurePSPsDisabled(Background())}) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Text().starts_with(
        "unable to obtain cluster client for updating admin access - "))
        << r.error().Text();
  }
}

// Here no earlier pass has run, so the server's write log can be required to be empty, and the
// absent binding shows that the check for the eks block comes before the first write.
TEST_F(EksClusterApiTest, AClusterWithoutAnEksBlockIsLeftUntouched) {
  cluster.spec.shared.provider_details->eks.reset();
  ASSERT_TRUE(p.updateClusterAdmins(Background()).ok());
  EXPECT_TRUE(api->Writes().empty());
  EXPECT_FALSE(
      api->Object("rbac.authorization.k8s.io", "clusterrolebindings", "", "tessary:cluster:admin"));
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::eks
