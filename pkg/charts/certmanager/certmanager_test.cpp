// The certificate manager's chart getter and fixed values.
#include "pkg/charts/certmanager/certmanager.h"

#include <gtest/gtest.h>

namespace tq::charts::certmanager {
namespace {

// Both lookups fail, but with different texts: an empty version is reported as such, any other as
// missing data.
TEST(CertManagerChart, VersionsAsCatalogued) {
  const thirdparty::Fetch nowhere{.chart_dir = "/nonexistent"};
  auto empty = GetCertManagerChart(Background(), "", nowhere);
  // Stops the test here on success, since there would be no error to read below.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "version is empty");
  // The oldest version is kept as "v1.7.2".
  auto bare = GetCertManagerChart(Background(), "1.7.2", nowhere);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().Text(), "no data found");
}

// Samples values at several depths rather than the whole tree, so a new key does not break it.
TEST(CertManagerChart, Values) {
  json::Value v = GetCertManagerValues();
  EXPECT_EQ(v["installCRDs"], true);
  EXPECT_EQ(v["fullnameOverride"], "cert-manager");
  EXPECT_EQ(v["extraArgs"], json::Value::array({"--dns01-recursive-nameservers-only=true"}));
  EXPECT_EQ(v["ingressShim"]["defaultIssuerKind"], "ClusterIssuer");
  // This value comes from the rolling update helper shared with the controller.
  EXPECT_EQ(v["webhook"]["strategy"]["rollingUpdate"]["maxUnavailable"], 1);
  EXPECT_EQ(v["resources"]["limits"]["memory"], "512Mi");
  EXPECT_EQ(v["global"]["podSecurityPolicy"]["useAppArmor"], false);
}

}  // namespace
}  // namespace tq::charts::certmanager
