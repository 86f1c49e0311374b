// A test fixture over the program's moto server with the scripted proxy in
// front: every test starts from an empty AWS and an empty proxy log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/os/env.h"
#include "pkg/utils/cloud/aws/session.h"
#include "testing/aws_fakes.h"

namespace tq::utils::cloud::aws {

class MotoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    moto_ = testing::MotoServer::Shared(&why_);
    if (moto_ && !proxy_) {
      auto p = testing::AwsProxy::Start(moto_->Url());
      if (p) proxy_ = std::move(*p).release();
    }
  }
  void SetUp() override {
    if (!moto_ || !proxy_) GTEST_SKIP() << "AWS emulator unavailable: " << why_;
    ASSERT_TRUE(moto_->Reset().ok());
    proxy_->Clear();
    (void)::tq::os::Setenv("AWS_ENDPOINT_URL", proxy_->Url().c_str());
    session_ = GetSession({"fake", "AKIAFAKE", ""}, "eu-west-2", false);
  }
  void TearDown() override { (void)::tq::os::Unsetenv("AWS_ENDPOINT_URL"); }

  testing::AwsProxy& Proxy() { return *proxy_; }
  // Actions seen since the last Clear.
  std::vector<std::string> Actions() { return proxy_->Actions(); }

  static inline testing::MotoServer* moto_ = nullptr;
  static inline testing::AwsProxy* proxy_ = nullptr;
  static inline std::string why_;
  AwsSession session_;
};

}  // namespace tq::utils::cloud::aws
