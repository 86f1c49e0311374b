// Certificates made at test time: a throw-away CA and a server certificate
// it signed, so TLS fakes are verified for real.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace tq::testing {

struct TestCertificates {
  std::string ca_pem;      // the CA certificate
  std::string cert_pem;    // the server certificate, signed by the CA
  std::string key_pem;     // the server's private key (PKCS#8)
  std::string ca_key_pem;  // the CA's private key

  // A new CA and a server certificate for `hosts` (names or IP addresses;
  // by default "localhost" and "127.0.0.1").
  static Result<TestCertificates> Generate(const std::vector<std::string>& hosts = {"localhost",
                                                                                    "127.0.0.1"});
  // A client certificate (clientAuth) for `cn`, signed by this CA: the
  // certificate and its key, PEM.
  Result<std::pair<std::string, std::string>> IssueClient(const std::string& cn) const;
  // A self-signed server certificate (no CA): ca_pem equals cert_pem.
  static Result<TestCertificates> SelfSigned(const std::vector<std::string>& hosts);
};

}  // namespace tq::testing
