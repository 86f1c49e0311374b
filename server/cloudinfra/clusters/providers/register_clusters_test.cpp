/*
 * Checks the real registrations by the error each provider gives when Initialise lacks something
 * it needs. Since the real and the fake provider of a kind fail with different texts, the text
 * tells which one the factory built, and no cloud account is needed. The tests share the registry
 * and the global fake switch, so they register once and turn the switch off again straight after
 * the call that needs it.
 */
#include "server/cloudinfra/clusters/providers/register_clusters.h"

#include <gtest/gtest.h>

#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/common/errors.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/dummy/provider.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::server::cloudinfra::clusters::providers {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;

namespace {

void RegisterOnce() {
  // The comma expression turns a void call into an initialiser, so registration happens on the
  // first call only; a second run would hit the duplicate-name stop.
  static bool done = (RegisterClusterProviders(), true);
  (void)done;
}

TEST(ClusterRegistrations, UnmanagedByExactName) {
  RegisterOnce();
  compute::Cluster cluster;
  cluster.SetNamespace("team");
  cluster.SetName("adopted");
  // An empty object is enough, because Initialise only checks that a Secret was given and does not
  // read its contents.
  auto secret = std::make_shared<const kube::Unstructured>(nlohmann::json::object());
  auto p = GetClusterProvider("Unmanaged", cluster, {WithClusterSecret(secret)});
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_TRUE(GetClusterValidator("Unmanaged"));
  EXPECT_TRUE(Is(GetClusterProvider("unmanaged", cluster).error(), common::ErrNotFound));
  // No fake of an adopted cluster: the switch changes nothing here.
  clusternetwork::SetUseDummyProvidersForTesting(true);
  auto q = GetClusterProvider("Unmanaged", cluster);
  // Switched back before the assertion: a failing ASSERT leaves the test at once and would
  // otherwise leave the fakes on for later tests.
  clusternetwork::SetUseDummyProvidersForTesting(false);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().Text(), "cluster secret required for unmanaged cluster");
}

// What the program registers, by exact name; the switch swaps in the fakes
// of the managed kinds only.
TEST(ClusterRegistrations, ManagedKindsAndTheirFakes) {
  RegisterOnce();
  for (const char* name : {"Unmanaged", "AKS", "GKE", "EKS"}) {
    EXPECT_TRUE(GetClusterValidator(name)) << name;
  }
  compute::Cluster cluster;
  cluster.SetNamespace("team");
  cluster.SetName("c");
  networking::ClusterNetwork network;
  struct Case {
    std::string name, real, fake;
  };
  // Each row holds the error expected from the real provider and the one from its fake, for the
  // same input.
  const std::vector<Case> cases = {
      {"AKS", "cloud session required for AKS cluster", "must provide valid Azure details"},
      {"GKE", "cloud session required for GKE cluster", "must provide valid GCP network details"},
      {"EKS", "cloud session required for EKS cluster", "must provide valid AWS VPC details"},
  };
  for (const auto& c : cases) {
    // The network has no cloud block and no session is passed. The real provider complains about
    // the session, the fake about the network details.
    auto real = GetClusterProvider(c.name, cluster, {WithNetwork(&network)});
    ASSERT_FALSE(real) << c.name;
    EXPECT_EQ(real.error().Text(), c.real);
    clusternetwork::SetUseDummyProvidersForTesting(true);
    auto fake = GetClusterProvider(c.name, cluster, {WithNetwork(&network)});
    clusternetwork::SetUseDummyProvidersForTesting(false);
    ASSERT_FALSE(fake) << c.name;
    EXPECT_EQ(fake.error().Text(), c.fake);
  }
  EXPECT_TRUE(Is(GetClusterProvider("gke", cluster).error(), common::ErrNotFound));
}

TEST(ClusterRegistrations, SwitchPicksTheFakeEachTimeTheFactoryRuns) {
  int real = 0;
  // The counter rises only when the real factory runs, so it must stay at 1 after the second call,
  // which is made with the switch on.
  ProviderFactory f = clusternetwork::WithDummy<ProviderFactory>(
      [&real] {
        ++real;
        return dummy::NewDummyProvider();
      },
      dummy::NewGKEDummyProvider);
  (void)f();
  clusternetwork::SetUseDummyProvidersForTesting(true);
  auto fake = f();
  clusternetwork::SetUseDummyProvidersForTesting(false);
  EXPECT_EQ(real, 1);
  // The GKE fake refuses a network without its cloud block; the generic one would not.
  compute::Cluster cluster;
  networking::ClusterNetwork network;
  ProviderOpts opts;
  opts.Network = &network;
  // The switch is already off here, yet the object is still the fake: the choice was fixed when
  // the factory ran.
  auto r = fake->Initialise(cluster, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "must provide valid GCP network details");
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers
