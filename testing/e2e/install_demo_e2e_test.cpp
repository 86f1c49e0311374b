// scripts/run --install as CI runs it: tq-install-demo installs on AWS
// against the stand-ins, lists what the emulator holds, removes it all.
#include <gtest/gtest.h>

#include "testing/run_tq.h"

namespace tq::testing {
namespace {

TEST(InstallDemoE2E, InstallsListsAndRemovesEverythingItMade) {
  RunOptions o;
  o.binary = TQ_BINARY_DIR "/tq-install-demo";
  o.timeout = std::chrono::minutes(5);
  auto r = RunProcess(std::move(o));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  if (r->exit_code == 2 && r->err.find("cannot run here") != std::string::npos) {
    GTEST_SKIP() << r->err;
  }
  ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  for (const char* want :
       {"Cluster built and K8S API access available", "Tessary is installed", "EKS cluster tessary",
        "Elastic IP", "Helm release kube-system/aws-ebs-csi-driver",
        "IAM role tq-mgmt-ebs-csi-driver-", "Tessary has been uninstalled", ", 0 left"}) {
    EXPECT_NE(r->out.find(want), std::string::npos) << want << " in:\n" << r->out;
  }
  // The listing after the removal is empty.
  auto after = r->out.find("after the removal");
  ASSERT_NE(after, std::string::npos);
  EXPECT_NE(r->out.find("(nothing)", after), std::string::npos) << r->out.substr(after);
}

}  // namespace
}  // namespace tq::testing
