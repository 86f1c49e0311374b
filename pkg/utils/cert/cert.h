// PEM certificates and RSA private keys: reading the next certificate of a
// PEM text, checking a chain offered for a host name, and loading a key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::utils::cert {

// One block of a PEM text.
struct PemBlock {
  std::string type;   // the word(s) after "BEGIN "
  std::string bytes;  // the decoded body
};

// The first well-formed PEM block of `text` and the text after it, as Go's
// pem.Decode finds it; nullopt when there is none.
std::optional<std::pair<PemBlock, std::string_view>> DecodePem(std::string_view text);

// A parsed X.509 certificate (shared, immutable).
class Certificate {
 public:
  bool IsCA() const;
  std::vector<std::string> DNSNames() const;
  std::string SubjectCommonName() const;
  // Go's VerifyHostname: subject alternative names only, wildcards allowed.
  Result<void> VerifyHostname(std::string_view host) const;
  // The OpenSSL X509* behind it, for callers that need more.
  void* Native() const { return x509_.get(); }

  static Result<Certificate> ParseDer(std::string_view der);

 private:
  std::shared_ptr<void> x509_;
};

// An RSA private key (shared, immutable).
class PrivateKey {
 public:
  int Bits() const;
  // The OpenSSL EVP_PKEY* behind it.
  void* Native() const { return pkey_.get(); }

 private:
  friend Result<PrivateKey> LoadPrivateKeyData(std::string_view pem);
  std::shared_ptr<void> pkey_;
};

struct NextCertificate {
  std::optional<Certificate> cert;  // none when the text holds no PEM block
  std::string_view rest;            // the text after the block
};

// The certificate of the first PEM block (whatever its type) and the rest
// of the text; no block gives no certificate and the whole text as rest.
Result<NextCertificate> LoadNextCertificateData(std::string_view pem);

// Checks a PEM chain offered for `host`: at least two certificates (at most
// ten are read), the first valid for the host, the last a CA. Signatures
// along the chain are not verified.
Result<void> VerifyCertChainForDomain(std::string_view pem, std::string_view host);

// The RSA private key of the first PEM block: "RSA PRIVATE KEY" (PKCS #1)
// or "PRIVATE KEY" (PKCS #8).
Result<PrivateKey> LoadPrivateKeyData(std::string_view pem);

}  // namespace tq::utils::cert
