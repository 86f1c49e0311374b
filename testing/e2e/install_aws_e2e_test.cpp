// `tq install` on AWS end to end: tq-fakeclouds with the shipped AWS
// infrastructure, network and EKS providers against moto, the cluster's
// API on a fake API server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "testing/aws_install_world.h"
#include "testing/status_matchers.h"

namespace tq::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class InstallAwsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto w = AwsInstallWorld::Start(TQ_BINARY_DIR "/tq-fakeclouds", &why_);
    if (!w) {
      why_ = w.error().Text();
      return;
    }
    world_ = std::move(*w).release();
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    if (world_ == nullptr) GTEST_SKIP() << "AWS emulator unavailable: " << why_;
    ASSERT_TRUE(world_->Reset().ok());
  }

  AwsInstallWorld& W() { return *world_; }

  static inline AwsInstallWorld* world_ = nullptr;
  static inline std::string why_;
};

TEST_F(InstallAwsE2E, InfraBuildsTheClusterAndASecondRunOnlyReads) {
  TQ_ASSERT_OK_AND_ASSIGN(auto first, W().Run(W().InfraArgs()));
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("Cluster built and K8S API access available\n"));

  W().ClearLog();
  auto started = std::chrono::steady_clock::now();
  TQ_ASSERT_OK_AND_ASSIGN(auto second, W().Run(W().InfraArgs()));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  RecordProperty("converged_ms", static_cast<int>(ms));
  RecordProperty("converged_requests", static_cast<int>(W().Actions().size()));
  EXPECT_THAT(W().Writes(), IsEmpty());
}

}  // namespace
}  // namespace tq::testing
