// Shared set-up of the lib/gcp tests: the fake, a transport trusting its CA
// and an environment of the test's own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/gcp/service.h"
#include "lib/http/client.h"
#include "testing/gcp_fakes.h"
#include "testing/status_matchers.h"

namespace tq::gcp::testutil {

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

inline std::shared_ptr<const http::Client> TrustingClient(const testing::GcpFake& fake) {
  http::ClientOptions o;
  o.extra_ca_pem = fake.CaPem();
  return std::make_shared<const http::Client>(o);
}

// Options that send an API to the fake with `token`: Resource Manager, IAM,
// IAM Credentials and GKE at its root, Compute at "compute/v1/".
inline ClientOptions FakeOptions(const testing::GcpFake& fake, const std::string& token,
                                 const std::string& base = "") {
  return {WithTokenSource(StaticTokenSource({token, "Bearer", std::nullopt})),
          WithEndpoint(fake.Url() + "/" + base), WithHTTPClient(TrustingClient(fake))};
}

}  // namespace tq::gcp::testutil
