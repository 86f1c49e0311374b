#include "pkg/utils/cert/cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstring>

#include "lib/base/encoding.h"
#include "lib/net/ip.h"

namespace tq::utils::cert {
namespace {

std::string OpenSslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "malformed data";
  const char* r = ERR_reason_error_string(code);
  return r ? r : "malformed data";
}

// Standard base64 with padding; white space is ignored.
std::optional<std::string> DecodeBase64(std::string_view s) {
  std::string text;
  text.reserve(s.size());
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
  }
  auto out = encoding::Base64Decode(text);
  if (!out) return std::nullopt;
  return *std::move(out);
}

// Go's getLine: the line without its end and trailing blanks, and the rest.
std::pair<std::string_view, std::string_view> GetLine(std::string_view s) {
  size_t nl = s.find('\n');
  std::string_view line = nl == std::string_view::npos ? s : s.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return {line, rest};
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

X509* X(const std::shared_ptr<void>& p) { return static_cast<X509*>(p.get()); }

}  // namespace

std::optional<std::pair<PemBlock, std::string_view>> DecodePem(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kEnd = "-----END ";
  static constexpr std::string_view kDashes = "-----";
  std::string_view rest = text;
  for (;;) {
    size_t at;
    if (rest.substr(0, kBegin.size()) == kBegin) {
      at = 0;
    } else {
      at = rest.find("\n-----BEGIN ");
      if (at == std::string_view::npos) return std::nullopt;
      at += 1;
    }
    rest = rest.substr(at + kBegin.size());
    auto [type_line, after_type] = GetLine(rest);
    if (type_line.size() < kDashes.size() ||
        type_line.substr(type_line.size() - kDashes.size()) != kDashes) {
      continue;  // not a block: look further
    }
    std::string type(type_line.substr(0, type_line.size() - kDashes.size()));
    std::string end_marker = "\n";
    end_marker.append(kEnd).append(type).append(kDashes);
    std::string_view body_and_more = after_type;
    size_t end;
    if (body_and_more.substr(0, end_marker.size() - 1) == std::string_view(end_marker).substr(1)) {
      end = 0;
    } else {
      end = body_and_more.find(end_marker);
      if (end == std::string_view::npos) continue;
      end += 1;
    }
    std::string_view body = body_and_more.substr(0, end);
    std::string_view after_end = body_and_more.substr(end + end_marker.size() - 1);
    // The end line must end there.
    auto [end_tail, after_block] = GetLine(after_end);
    if (!end_tail.empty()) {
      rest = after_type;
      continue;
    }
    // Leading "Key: value" header lines are skipped (base64 has no ':').
    for (;;) {
      auto [line, next] = GetLine(body);
      if (line.find(':') == std::string_view::npos) break;
      body = next;
    }
    auto bytes = DecodeBase64(body);
    if (!bytes) {
      rest = after_type;
      continue;
    }
    return std::pair{PemBlock{std::move(type), std::move(*bytes)}, after_block};
  }
}

Result<Certificate> Certificate::ParseDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    if (x) X509_free(x);
    return Errorf("x509: malformed certificate: {}", OpenSslReason());
  }
  Certificate c;
  c.x509_ = std::shared_ptr<void>(x, [](void* v) { X509_free(static_cast<X509*>(v)); });
  return c;
}

bool Certificate::IsCA() const { return (X509_get_extension_flags(X(x509_)) & EXFLAG_CA) != 0; }

std::vector<std::string> Certificate::DNSNames() const {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(X(x509_), NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS) {
      const ASN1_IA5STRING* s = n->d.dNSName;
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<size_t>(ASN1_STRING_length(s)));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::string Certificate::SubjectCommonName() const {
  X509_NAME* name = X509_get_subject_name(X(x509_));
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return "";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

Result<void> Certificate::VerifyHostname(std::string_view host_in) const {
  std::string host(host_in);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (auto ip = net::ParseIP(host)) {
    if (X509_check_ip_asc(X(x509_), host.c_str(), 0) == 1) return Ok();
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(X(x509_), NID_subject_alt_name, nullptr, nullptr));
    std::vector<std::string> ips;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
      if (n->type != GEN_IPADD) continue;
      const ASN1_OCTET_STRING* o = n->d.iPAddress;
      std::array<uint8_t, 16> b{};
      if (ASN1_STRING_length(o) == 4) {
        const unsigned char* d = ASN1_STRING_get0_data(o);
        ips.push_back(net::IP::V4(d[0], d[1], d[2], d[3]).String());
      } else if (ASN1_STRING_length(o) == 16) {
        std::memcpy(b.data(), ASN1_STRING_get0_data(o), 16);
        ips.push_back(net::IP(b).String());
      }
    }
    if (names) GENERAL_NAMES_free(names);
    if (ips.empty()) {
      return Errorf(
          "x509: cannot validate certificate for {} because it doesn't contain any IP SANs", host);
    }
    return Errorf("x509: certificate is valid for {}, not {}", JoinNames(ips), host);
  }
  // Subject alternative names only: the common name is never a host name.
  if (X509_check_host(X(x509_), host.data(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                      nullptr) == 1) {
    return Ok();
  }
  auto dns = DNSNames();
  if (dns.empty()) {
    return Errorf("x509: certificate is not valid for any names, but wanted to match {}", host);
  }
  return Errorf("x509: certificate is valid for {}, not {}", JoinNames(dns), host);
}

int PrivateKey::Bits() const { return EVP_PKEY_get_bits(static_cast<EVP_PKEY*>(pkey_.get())); }

Result<NextCertificate> LoadNextCertificateData(std::string_view pem) {
  auto block = DecodePem(pem);
  if (!block) return NextCertificate{std::nullopt, pem};
  TQ_ASSIGN_OR_RETURN(Certificate c, Certificate::ParseDer(block->first.bytes));
  return NextCertificate{std::move(c), block->second};
}

Result<void> VerifyCertChainForDomain(std::string_view pem, std::string_view host) {
  std::vector<Certificate> chain;
  std::string_view rest = pem;
  while (chain.size() < 10) {
    TQ_ASSIGN_OR_RETURN(NextCertificate next, LoadNextCertificateData(rest));
    if (!next.cert) break;
    chain.push_back(*next.cert);
    rest = next.rest;
  }
  if (chain.size() < 2) return Errorf("expecting at least two certs including a CA");
  TQ_TRY(chain.front().VerifyHostname(host));
  if (!chain.back().IsCA()) return Errorf("no CA cert in chain");
  return Ok();
}

Result<PrivateKey> LoadPrivateKeyData(std::string_view pem) {
  auto block = DecodePem(pem);
  if (!block) return Errorf("attempting to decode the certificate");
  const std::string& der = block->first.bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* key = nullptr;
  if (block->first.type == "RSA PRIVATE KEY") {
    key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr) {
      return Errorf("x509: failed to parse private key: {}", OpenSslReason());
    }
  } else if (block->first.type == "PRIVATE KEY") {
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (info != nullptr) {
      key = EVP_PKCS82PKEY(info);
      PKCS8_PRIV_KEY_INFO_free(info);
    }
    ERR_clear_error();
    if (key == nullptr) return Errorf("unexpected key format for PRIVATE KEY");
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
      EVP_PKEY_free(key);
      return Errorf("unexpected type for PRIVATE KEY");
    }
  } else {
    return Errorf("unknown key format in PEM header -{}", block->first.type);
  }
  PrivateKey k;
  k.pkey_ = std::shared_ptr<void>(key, [](void* v) { EVP_PKEY_free(static_cast<EVP_PKEY*>(v)); });
  return k;
}

}  // namespace tq::utils::cert
