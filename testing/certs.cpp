/*
 * Makes short-lived X.509 certificates in memory with OpenSSL and returns them with their keys as
 * PEM text. The three public methods differ in who signs and for what use, but share one builder,
 * which fills in the fields and extensions and signs last. IssueClient works from the PEM fields
 * of an existing value, so ca_pem and ca_key_pem must belong together. Keys, certificates and BIOs
 * are held in unique_ptrs, so they are released on the early error returns too.
 */
#include "testing/certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tq::testing {
namespace {

// One deleter serves all three handle types; the overload is chosen by the pointer's type.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO, so the bytes are copied out before the caller
  // frees it.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<std::string> CertPem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return Error("cannot encode certificate");
  return BioText(bio.get());
}

Result<std::string> KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Error("cannot encode private key");
  }
  return BioText(bio.get());
}

bool IsIp(const std::string& host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the key identifier extensions their sources: "hash" reads the subject's
  // public key, "keyid" the issuer's identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so ext is freed whether or not it succeeds. Position -1 appends.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok == 1;
}

// A null issuer means self-signed, and issuer_key must then be the private half of key itself.
// Otherwise issuer_key must belong to issuer.
Result<Cert> MakeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                      bool is_ca, const std::vector<std::string>& hosts,
                      const char* usage = "serverAuth") {
  Cert cert(X509_new());
  if (!cert) return Error("cannot allocate certificate");
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within 63 bits, so its DER form needs no leading zero
  // byte; a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past lets a verifier whose clock runs slightly behind accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must already be set when it
  // is copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (is_ca) {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, usage);
  }
  // The identifier is a hash of the public key, so the key must have been set before this. CAs get
  // one too, and the authority identifier below is copied from it.
  ok = ok && AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Test CAs share their name: the issuer's key id tells a verifier which
  // one signed, so several can be trusted at once.
  if (issuer != nullptr) {
    ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!hosts.empty()) {
    std::string san;
    for (const auto& h : hosts) {
      if (!san.empty()) san += ',';
      san += (IsIp(h) ? "IP:" : "DNS:") + h;
    }
    ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name, san);
  }
  if (!ok) return Error("cannot add certificate extensions");
  // The signature covers all the fields above, so nothing may be changed after this.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return Error("cannot sign certificate");
  return cert;
}

Result<Key> NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return Error("cannot generate a key");
  return key;
}

}  // namespace

// Each call makes a new CA, so certificates from one call do not verify against the CA of another.
Result<TestCertificates> TestCertificates::Generate(const std::vector<std::string>& hosts) {
  TQ_ASSIGN_OR_RETURN(Key ca_key, NewKey());
  TQ_ASSIGN_OR_RETURN(Cert ca,
                      MakeCert("tq test CA", ca_key.get(), nullptr, ca_key.get(), true, {}));
  TQ_ASSIGN_OR_RETURN(Key key, NewKey());
  TQ_ASSIGN_OR_RETURN(Cert cert, MakeCert(hosts.empty() ? "localhost" : hosts.front(), key.get(),
                                          ca.get(), ca_key.get(), false, hosts));
  TestCertificates out;
  TQ_ASSIGN_OR_RETURN(out.ca_pem, CertPem(ca.get()));
  TQ_ASSIGN_OR_RETURN(out.cert_pem, CertPem(cert.get()));
  TQ_ASSIGN_OR_RETURN(out.key_pem, KeyPem(key.get()));
  TQ_ASSIGN_OR_RETURN(out.ca_key_pem, KeyPem(ca_key.get()));
  return out;
}

Result<std::pair<std::string, std::string>> TestCertificates::IssueClient(
    const std::string& cn) const {
  // These BIOs read straight from the strings without copying, so the strings must stay unchanged
  // while they are in use.
  std::unique_ptr<BIO, Free> cb(BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())));
  Cert ca(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<BIO, Free> kb(
      BIO_new_mem_buf(ca_key_pem.data(), static_cast<int>(ca_key_pem.size())));
  Key ca_key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!ca || !ca_key) return Error("cannot read the test CA");
  TQ_ASSIGN_OR_RETURN(Key key, NewKey());
  // No hosts are passed, so the certificate has no alternative names and cn is its only identity.
  TQ_ASSIGN_OR_RETURN(Cert cert,
                      MakeCert(cn, key.get(), ca.get(), ca_key.get(), false, {}, "clientAuth"));
  std::pair<std::string, std::string> out;
  TQ_ASSIGN_OR_RETURN(out.first, CertPem(cert.get()));
  TQ_ASSIGN_OR_RETURN(out.second, KeyPem(key.get()));
  return out;
}

// The same key is certified and signs. The certificate is not marked as a CA; a client has to
// trust it directly.
Result<TestCertificates> TestCertificates::SelfSigned(const std::vector<std::string>& hosts) {
  TQ_ASSIGN_OR_RETURN(Key key, NewKey());
  TQ_ASSIGN_OR_RETURN(Cert cert, MakeCert(hosts.empty() ? "localhost" : hosts.front(), key.get(),
                                          nullptr, key.get(), false, hosts));
  TestCertificates out;
  TQ_ASSIGN_OR_RETURN(out.cert_pem, CertPem(cert.get()));
  out.ca_pem = out.cert_pem;
  TQ_ASSIGN_OR_RETURN(out.key_pem, KeyPem(key.get()));
  out.ca_key_pem = out.key_pem;
  return out;
}

}  // namespace tq::testing
