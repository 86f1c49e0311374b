// Google Cloud test helpers over GcpFake: an environment of the test's own,
// a transport trusting the fake's CA, client options that send the APIs to
// the fake, and a fixture that captures log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/log.h"
#include "lib/gcp/service.h"
#include "lib/http/client.h"
#include "testing/gcp_fakes.h"
#include "testing/status_matchers.h"

namespace tq::testing::gcp {

struct FakeEnv {
  std::map<std::string, std::string> vars;
  os::EnvLookup Lookup() const {
    auto copy = vars;
    return [copy](std::string_view name) -> std::optional<std::string> {
      auto it = copy.find(std::string(name));
      if (it == copy.end()) return std::nullopt;
      return it->second;
    };
  }
};

inline std::shared_ptr<const http::Client> TrustingClient(const GcpFake& fake) {
  http::ClientOptions o;
  o.extra_ca_pem = fake.CaPem();
  return std::make_shared<const http::Client>(o);
}

// Options that send an API to the fake with `token`: Resource Manager, IAM,
// IAM Credentials and GKE at its root, Compute at "compute/v1/".
inline ::tq::gcp::ClientOptions FakeOptions(const GcpFake& fake, const std::string& token,
                                            const std::string& base = "") {
  return {::tq::gcp::WithTokenSource(::tq::gcp::StaticTokenSource({token, "Bearer", std::nullopt})),
          ::tq::gcp::WithEndpoint(fake.Url() + "/" + base),
          ::tq::gcp::WithHTTPClient(TrustingClient(fake))};
}

// One fake for the whole test process, for tests that reach GCP through the
// program's own login (GOOGLE_APPLICATION_CREDENTIALS, SSL_CERT_FILE): the
// login's transport reads the roots once per process, so a second fake's CA
// would not be trusted. Tests keep apart by project and clear the request
// log first.
inline GcpFake& ProcessGcpFake() {
  static GcpFake* fake = [] {
    auto f = GcpFake::Start();
    if (!f.ok()) std::abort();
    return f->release();
  }();
  return *fake;
}

class GcpFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = GcpFake::Start();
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

  std::unique_ptr<GcpFake> fake;
  std::mutex mu;
  std::vector<std::string> logs;
};

}  // namespace tq::testing::gcp
