// The stateful Google fake with options that send the cloud layer's
// clients to it, for the tests of this directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/log.h"
#include "lib/gcp/service.h"
#include "lib/http/client.h"
#include "testing/gcp_fakes.h"
#include "testing/status_matchers.h"

namespace tq::utils::cloud::gcp::testutil {

class GcpFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = ::tq::testing::GcpFake::Start();
    ASSERT_TRUE(f.ok()) << f.error().Text();
    fake = std::move(f).value();
    fake->AcceptToken("tok");
    BaseLogOutput()->SetClock(nullptr);
    BaseLogOutput()->SetWriter([this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu);
      logs.emplace_back(l);
    });
  }
  void TearDown() override { BaseLogOutput()->SetWriter(nullptr); }

  std::shared_ptr<const http::Client> Http() const {
    http::ClientOptions o;
    o.extra_ca_pem = fake->CaPem();
    return std::make_shared<const http::Client>(o);
  }
  // Resource Manager, IAM, IAM Credentials and GKE at the fake's root;
  // Compute with base "compute/v1/".
  ::tq::gcp::ClientOptions Options(const std::string& base = "") const {
    return {::tq::gcp::WithTokenSource(::tq::gcp::StaticTokenSource({"tok", "Bearer", {}})),
            ::tq::gcp::WithEndpoint(fake->Url() + "/" + base), ::tq::gcp::WithHTTPClient(Http())};
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> lock(mu);
    return logs;
  }
  int CountRequests(const std::string& method, const std::string& path_part) const {
    int n = 0;
    for (const auto& r : fake->Requests()) {
      if (r.method == method && r.path.find(path_part) != std::string::npos) ++n;
    }
    return n;
  }

  std::unique_ptr<::tq::testing::GcpFake> fake;
  std::mutex mu;
  std::vector<std::string> logs;
};

}  // namespace tq::utils::cloud::gcp::testutil
