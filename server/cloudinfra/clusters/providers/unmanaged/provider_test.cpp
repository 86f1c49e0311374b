/*
 * Exercises the validator and the provider for clusters that are reached through a Secret rather
 * than through a cloud API. The validator cases vary the cluster's secret reference and compare
 * the complete list of field errors. The provider cases fill ProviderOpts and call Initialise
 * before anything else on the provider. The last case runs against a fake API server over TLS, so
 * endpoint, token and CA travel the full path from Secret to a working client.
 */
#include "server/cloudinfra/clusters/providers/unmanaged/provider.h"

#include <gtest/gtest.h>

#include "lib/base/encoding.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "serverinfra/apihandlers/field_errors_test.h"
#include "testing/certs.h"
#include "testing/kube/api_server.h"

namespace tq::server::cloudinfra::clusters::providers::unmanaged {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

namespace compute = ::tq::apis::compute::v2beta1;
using apihandlers::fieldcheck::FieldErrors;
using apihandlers::fieldcheck::FieldErrorsOf;
using clusterproviders::ProviderOpts;
using JsonDoc = nlohmann::json;
using testing::kube::FakeApiServer;

// The namespace "team" is what the secret reference cases are measured against. The object name
// and the cloud resource name differ on purpose, so a test can tell which of the two a result
// carries.
compute::Cluster NewCluster() {
  compute::Cluster c;
  c.SetNamespace("team");
  c.SetName("adopted");
  c.spec.cloud_resource_name = "cloud-adopted";
  return c;
}

// Values under "data" are base64-encoded because that is how Kubernetes stores them in a Secret.
// The nested braces become JSON objects, since nlohmann reads a list of pairs that start with a
// string as an object.
std::shared_ptr<const kube::Unstructured> Secret(const std::string& endpoint,
                                                 const std::string& token, const std::string& ca) {
  return std::make_shared<const kube::Unstructured>(
      JsonDoc{{"data",
               {{"endpoint", encoding::Base64Encode(endpoint)},
                {"token", encoding::Base64Encode(token)},
                {"ca.crt", encoding::Base64Encode(ca)}}}});
}

TEST(UnmanagedValidator, SecretRefRules) {
  struct Case {
    std::string name;
    std::optional<apis::core::v1alpha1::SecretReference> ref;
    FieldErrors want;
  };
  // SecretReference takes the name first and the namespace second. An empty namespace gives two
  // findings, because "" is both missing and different from "team".
  const std::vector<Case> cases = {
      {"no reference", std::nullopt, {}},
      {"own namespace with a name", apis::core::v1alpha1::SecretReference{"s", "team"}, {}},
      {"empty namespace also differs",
       apis::core::v1alpha1::SecretReference{"s", ""},
       {{"spec.secretRef.namespace", "mustExist", "no namespace"},
        {"spec.secretRef.namespace", "invalidValue", "cluster namespace different"}}},
      {"empty name",
       apis::core::v1alpha1::SecretReference{"", "team"},
       {{"spec.secretRef.name", "mustExist", "no name"}}},
      {"other namespace",
       apis::core::v1alpha1::SecretReference{"s", "other"},
       {{"spec.secretRef.namespace", "invalidValue", "cluster namespace different"}}},
  };
  auto v = NewValidator();
  for (const auto& c : cases) {
    auto cluster = NewCluster();
    cluster.spec.secret_ref = c.ref;
    auto r = v->IsValid(Background(), cluster);
    EXPECT_EQ(FieldErrorsOf(r), c.want) << c.name;
    if (!c.want.empty()) {
      // Ends the test here on an unexpected success, before r.error() is read from a result that
      // holds no error.
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().Text().find("invalid cluster"), std::string::npos) << c.name;
    }
  }
  EXPECT_TRUE(v->IsInstanceTypeValid(Background(), "anything"));
}

TEST(UnmanagedProvider, NeedsTheSecretWhateverElseIsGiven) {
  auto cluster = NewCluster();
  ProviderOpts opts;
  opts.ReadOnly = true;
  // ClusterSecret stays unset: neither read-only mode nor a cloud session can stand in for it.
  opts.CloudSession = 1;
  auto p = NewProvider();
  auto r = p->Initialise(cluster, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "cluster secret required for unmanaged cluster");
}

TEST(UnmanagedProvider, LifecycleSucceedsWithoutCloud) {
  auto cluster = NewCluster();
  ProviderOpts opts;
  // The host is a placeholder and the CA is empty, yet Initialise has to accept them: it requires
  // the Secret itself, not a reachable server.
  opts.ClusterSecret = Secret("https://h:6443", "tk", "");
  auto p = NewProvider();
  ASSERT_TRUE(p->Initialise(cluster, opts));
  const Context ctx = Background();
  auto exists = p->Exists(ctx);
  ASSERT_TRUE(exists);
  EXPECT_TRUE(exists->second);
  // Existence is reported as true with an empty resource, so callers cannot take a name from this
  // result.
  EXPECT_EQ(exists->first.Name, "");
  auto created = p->Create(ctx);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Name, "cloud-adopted");
  EXPECT_EQ(created->Status, "Succeeded");
  // IsChanged names the object, not the cloud resource.
  auto changed = p->IsChanged(ctx);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->first.Name, "adopted");
  EXPECT_FALSE(changed->second);
  auto deleted = p->Delete(ctx, true);
  ASSERT_TRUE(deleted);
  // Success without a value: the deletion leaves no resource to report on.
  EXPECT_FALSE(deleted->has_value());
  auto pool = p->NodePools().Exists(ctx, "any");
  ASSERT_TRUE(pool);
  EXPECT_TRUE(pool->second);
  ASSERT_TRUE(p->UpdateStatus(ctx));
  // The Secret holds an endpoint, but UpdateStatus must not copy it into the cluster's status.
  EXPECT_EQ(cluster.status.kube_api_endpoint, "");
}

// The client trusts only the Secret's CA: the same server behind another
// CA is refused.
TEST(UnmanagedProvider, ClientFromSecretVerifiesTls) {
  auto api = FakeApiServer::Start();
  ASSERT_TRUE(api) << api.error().Text();
  (*api)->AddToken("adopt-token", "admin");
  auto cluster = NewCluster();
  const Context ctx = Background();

  ProviderOpts good;
  good.ClusterSecret = Secret((*api)->Url(), "adopt-token", (*api)->Certificates().ca_pem);
  auto p = NewProvider();
  ASSERT_TRUE(p->Initialise(cluster, good));
  auto config = p->GetClientConfig(ctx);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->host, (*api)->Url());
  EXPECT_EQ(config->bearer_token, "adopt-token");
  EXPECT_FALSE(config->insecure);
  auto client = p->GetClient(ctx);
  ASSERT_TRUE(client) << client.error().Text();
  // Sends a real request, which proves that the client works and was not merely constructed.
  EXPECT_TRUE((*client)->ServerVersion());

  // A well-formed CA that did not sign the server's certificate, so the refusal comes from
  // verification and not from unreadable PEM.
  auto other = testing::TestCertificates::Generate();
  ASSERT_TRUE(other);
  ProviderOpts bad;
  bad.ClusterSecret = Secret((*api)->Url(), "adopt-token", other->ca_pem);
  auto q = NewProvider();
  // Initialise still succeeds with the wrong CA; the mismatch surfaces once GetClient is called.
  ASSERT_TRUE(q->Initialise(cluster, bad));
  EXPECT_FALSE(q->GetClient(ctx));
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::unmanaged
