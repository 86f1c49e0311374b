/*
 * Checks the errors of the chart getter and the exact shape of the service account values.
 */
#include "pkg/charts/aws-ebs-csi-driver/ebscsi.h"

#include <gtest/gtest.h>

namespace tq::charts::ebscsi {
namespace {

TEST(EbsCsiChart, VersionsAndRoleAnnotation) {
  // A missing directory makes the lookup fail whatever the version.
  const thirdparty::Fetch nowhere{.chart_dir = "/nonexistent"};
  auto old = GetChart(Background(), "2.17.0", nowhere);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().Text(), "no data found");
  // The empty version has its own error, which tells it apart from a version without data.
  EXPECT_EQ(GetChart(Background(), "", nowhere).error().Text(), "version is empty");
  json::Value v = ServiceAccountValues("arn:aws:iam::123456789012:role/tq-mgmt-ebs-csi-driver-x");
  // Comparing the whole tree also catches extra keys.
  EXPECT_EQ(v,
            json::Value({{"controller",
                          {{"serviceAccount",
                            {{"name", "ebs-csi-controller-sa"},
                             {"annotations",
                              {{"eks.amazonaws.com/role-arn",
                                "arn:aws:iam::123456789012:role/tq-mgmt-ebs-csi-driver-x"}}}}}}}}));
}

}  // namespace
}  // namespace tq::charts::ebscsi
