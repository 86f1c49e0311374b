/*
 * Tests the registry's contents and its duplicate check, the choice of in-cluster settings, and
 * the factory's clients against a fake API server. The settings tests pass their own environment
 * and token directory, while the factory tests change the real KUBECONFIG and put it back
 * afterwards.
 */
#include "loamstack-controller/pkg/utils/kubernetes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/os/env.h"
#include "loamstack-controller/pkg/cmd/factory.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

namespace tq::loamstack::utils {
namespace {

TEST(ToolScheme, BuiltinsThenTerraformThenOptionKinds) {
  const schema::Scheme& s = Scheme();
  EXPECT_TRUE(s.Recognizes({"", "v1", "Pod"}));
  EXPECT_TRUE(s.Recognizes({"apps", "v1", "Deployment"}));
  EXPECT_TRUE(s.Recognizes({"terraform.corvane.io", "v1alpha1", "Configuration"}));
  EXPECT_TRUE(s.Recognizes({"terraform.corvane.io", "v1alpha1", "ProviderList"}));
  for (const char* k : {"CreateOptions", "DeleteOptions", "GetOptions", "ListOptions",
                        "PatchOptions", "UpdateOptions"}) {
    EXPECT_TRUE(s.Recognizes({"meta.k8s.io", "v1", k})) << k;
  }
  // Only what the tool registers: not the platform's groups.
  EXPECT_FALSE(s.Recognizes({"org.corvane.io", "v2beta1", "Workspace"}));
  // Equal addresses show that a second call returns the same registry and does not build another.
  EXPECT_EQ(&Scheme(), &s);
}

TEST(ToolScheme, AKindRegisteredTwiceIsAnError) {
  // A local registry keeps the planted duplicate out of the shared one. Policy is a terraform
  // kind, so BuildScheme passes the built-in kinds and stops in its duplicate check.
  schema::Scheme s;
  s.Add({{"terraform.corvane.io", "v1alpha1", "Policy"}});
  auto r = BuildScheme(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "kind Policy of terraform.corvane.io/v1alpha1 is registered twice");
}

// The lookup owns a copy of the map, so it outlives the caller's temporary. A missing key gives
// nullopt, which ClientConfig tells apart from an empty value for KUBECONFIG.
os::EnvLookup Env(std::map<std::string, std::string> m) {
  return [m](std::string_view k) -> std::optional<std::string> {
    auto it = m.find(std::string(k));
    return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(ToolClients, InClusterWhenThereIsNoKubeconfigVariable) {
  auto dir = testing::TempDir::Create().value();
  // The token file must exist for the in-cluster branch to be taken. No ca.crt is written, because
  // ClientConfig only passes its path on.
  std::ofstream(dir.Path() + "/token") << "sa-token";
  auto c = ClientConfig(
      Env({{"KUBERNETES_SERVICE_HOST", "10.0.0.1"}, {"KUBERNETES_SERVICE_PORT", "443"}}),
      dir.Path());
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->host, "https://10.0.0.1:443");
  EXPECT_EQ(c->bearer_token_file, dir.Path() + "/token");
  EXPECT_EQ(c->ca_file, dir.Path() + "/ca.crt");
  auto v6 = ClientConfig(
      Env({{"KUBERNETES_SERVICE_HOST", "fd00::1"}, {"KUBERNETES_SERVICE_PORT", "6443"}}),
      dir.Path());
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->host, "https://[fd00::1]:6443");
}

// Runs a fake API server and writes a kubeconfig with a token that server knows. KUBECONFIG is
// process-wide, so its earlier state is saved before a test changes it.
class ToolFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = testing::kube::FakeApiServer::Start().value();
    api_->AddToken("t0k3n", "admin");
    std::ofstream(dir_.Path() + "/config") << api_->KubeConfigYaml({{"token", "t0k3n"}});
    saved_ = os::LookupEnv("KUBECONFIG");
  }
  // A variable that was unset before is unset again; setting it to an empty text would still count
  // as present in ClientConfig.
  void TearDown() override {
    if (saved_) {
      (void)os::Setenv("KUBECONFIG", *saved_);
    } else {
      (void)os::Unsetenv("KUBECONFIG");
    }
  }
  std::unique_ptr<testing::kube::FakeApiServer> api_;
  testing::TempDir dir_ = testing::TempDir::Create().value();
  std::optional<std::string> saved_;
};

TEST_F(ToolFactory, ClientsFromTheKubeconfig) {
  auto f = cmd::NewFactory({});
  // A path to no file makes loading fail, and because the variable is set, the in-cluster branch
  // is ruled out even inside a cluster.
  ASSERT_TRUE(os::Setenv("KUBECONFIG", dir_.Path() + "/missing"));
  auto none = f->GetClient();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Text().starts_with("failed to find kubeconfig: "))
      << none.error().Text();
  auto kube_none = f->GetKubeClient();
  ASSERT_FALSE(kube_none.ok());
  EXPECT_TRUE(kube_none.error().Text().starts_with("failed to find kubeconfig: "));

  ASSERT_TRUE(os::Setenv("KUBECONFIG", dir_.Path() + "/config"));
  // The same factory now succeeds, so the earlier failure was not kept; only a client that was
  // made is.
  auto first = f->GetClient();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  auto second = f->GetClient();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);  // made once and kept
  auto kube = f->GetKubeClient();
  ASSERT_TRUE(kube.ok()) << kube.error().Text();
  // Discovery has to reach the fake server, which shows that the address and token from the file
  // work.
  EXPECT_TRUE((*kube)->Discover().ok());
}

}  // namespace
}  // namespace tq::loamstack::utils
