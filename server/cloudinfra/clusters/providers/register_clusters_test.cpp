#include "server/cloudinfra/clusters/providers/register_clusters.h"

#include <gtest/gtest.h>

#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/common/errors.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/dummy/provider.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::clusterproviders {
namespace {

void RegisterOnce() {
  static bool done = (RegisterClusterProviders(), true);
  (void)done;
}

TEST(ClusterRegistrations, UnmanagedByExactName) {
  RegisterOnce();
  compute::Cluster cluster;
  cluster.SetNamespace("team");
  cluster.SetName("adopted");
  auto secret = std::make_shared<const kube::Unstructured>(nlohmann::json::object());
  auto p = GetClusterProvider("Unmanaged", cluster, {WithClusterSecret(secret)});
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_TRUE(GetClusterValidator("Unmanaged"));
  EXPECT_TRUE(Is(GetClusterProvider("unmanaged", cluster).error(), common::ErrNotFound));
  // No fake of an adopted cluster: the switch changes nothing here.
  clusternetwork::SetUseDummyProvidersForTesting(true);
  auto q = GetClusterProvider("Unmanaged", cluster);
  clusternetwork::SetUseDummyProvidersForTesting(false);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().Text(), "cluster secret required for unmanaged cluster");
}

TEST(ClusterRegistrations, SwitchPicksTheFakeEachTimeTheFactoryRuns) {
  int real = 0;
  ProviderFactory f = WithDummy(
      [&real] {
        ++real;
        return dummycluster::NewDummyProvider();
      },
      dummycluster::NewGKEDummyProvider);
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
  auto r = fake->Initialise(cluster, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "must provide valid GCP network details");
}

}  // namespace
}  // namespace tq::clusterproviders
