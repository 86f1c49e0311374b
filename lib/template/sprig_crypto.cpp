// Sprig's key and certificate functions on OpenSSL: genPrivateKey, genCA,
// genSelfSignedCert, genSignedCert (and the *WithKey forms), and
// buildCustomCert. Certificates are X.509 v3 with a random 128-bit serial,
// SHA-256 with RSA signatures and the key usages Go's templates in Sprig
// set; keys are written in the PEM forms Go writes.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "lib/base/encoding.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

std::string BioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<std::string> KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
  int id = EVP_PKEY_get_base_id(key);
  if (id == EVP_PKEY_ED25519) {
    // Go writes ed25519 keys as PKCS #8.
    if (PEM_write_bio_PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      return Error("error encoding the private key");
    return BioText(b.get());
  }
  // PKCS #1 for RSA, SEC 1 for EC, the DSA structure for DSA.
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific",
                                    nullptr),
      OSSL_ENCODER_CTX_free);
  if (!ctx || OSSL_ENCODER_to_bio(ctx.get(), b.get()) != 1)
    return Error("error encoding the private key");
  return BioText(b.get());
}

Result<Pkey> GenerateKey(const std::string& type) {
  EVP_PKEY* k = nullptr;
  if (type == "rsa") {
    k = EVP_RSA_gen(4096);
  } else if (type == "ecdsa") {
    k = EVP_EC_gen("P-256");
  } else if (type == "ed25519") {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  } else if (type == "dsa") {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* params = nullptr;
    if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 160) != 1 ||
        EVP_PKEY_paramgen(pctx.get(), &params) != 1) {
      return Error("error generating DSA parameters");
    }
    Pkey p(params, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(
        EVP_PKEY_CTX_new(p.get(), nullptr), EVP_PKEY_CTX_free);
    if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &k) != 1)
      return Error("error generating DSA key");
  } else {
    return Error("Unknown type " + type);
  }
  if (k == nullptr) return Errorf("error generating {} key", type);
  return Pkey(k, EVP_PKEY_free);
}

Result<Pkey> ParseKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> b(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr);
  if (k == nullptr) return Error("error decoding PEM: no private key block");
  return Pkey(k, EVP_PKEY_free);
}

Result<Cert> ParseCert(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> b(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  X509* c = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
  if (c == nullptr) return Error("unable to decode certificate");
  return Cert(c, X509_free);
}

bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Result<std::vector<std::string>> Names(const Value& list, const char* what, bool ips) {
  std::vector<std::string> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return Errorf("{}: not a list", what);
  for (const auto& v : list) {
    if (!v.is_string()) return Errorf("{}: {} is not a string", what, StrVal(v));
    std::string s = v.get<std::string>();
    if (ips) {
      ASN1_OCTET_STRING* ip = a2i_IPADDRESS(s.c_str());
      if (ip == nullptr) return Errorf("error parsing ip: {}", s);
      ASN1_OCTET_STRING_free(ip);
    }
    out.push_back(s);
  }
  return out;
}

struct CertSpec {
  std::string cn;
  std::vector<std::string> ips, dns;
  int64_t days = 0;
  bool is_ca = false;
};

// A certificate for `key`, signed by `signer` (issuer `issuer`, or itself).
Result<Value> MakeCert(const CertSpec& spec, EVP_PKEY* key, EVP_PKEY* signer, X509* issuer) {
  Cert cert(X509_new(), X509_free);
  X509* c = cert.get();
  X509_set_version(c, 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Error("error generating serial number");
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr),
                                                 BN_free);
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(c));
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_time_adj_ex(X509_getm_notAfter(c), static_cast<int>(spec.days), 0, nullptr);
  X509_set_pubkey(c, key);
  X509* iss = issuer ? issuer : c;
  bool ok =
      AddExt(c, iss, NID_key_usage,
             spec.is_ca ? "critical,digitalSignature,keyEncipherment,keyCertSign"
                        : "critical,digitalSignature,keyEncipherment") &&
      AddExt(c, iss, NID_ext_key_usage, "serverAuth,clientAuth") &&
      AddExt(c, iss, NID_basic_constraints, spec.is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (spec.is_ca) ok = ok && AddExt(c, iss, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) ok = ok && AddExt(c, iss, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const auto& d : spec.dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& i : spec.ips) san += (san.empty() ? "IP:" : ",IP:") + i;
  if (!san.empty()) ok = ok && AddExt(c, iss, NID_subject_alt_name, san);
  if (!ok) return Error("error creating certificate: bad extension");
  if (X509_sign(c, signer, EVP_sha256()) == 0) return Error("error creating certificate");
  std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(b.get(), c);
  TQ_ASSIGN_OR_RETURN(std::string key_pem, KeyPem(key));
  return Value{{"Cert", BioText(b.get())}, {"Key", key_pem}};
}

Result<Pkey> KeyOrNew(const std::string* pem) {
  if (pem != nullptr) return ParseKey(*pem);
  EVP_PKEY* k = EVP_RSA_gen(2048);
  if (k == nullptr) return Error("error generating rsa key");
  return Pkey(k, EVP_PKEY_free);
}

Result<Value> GenCA(const std::string& cn, int64_t days, const std::string* key_pem) {
  TQ_ASSIGN_OR_RETURN(Pkey key, KeyOrNew(key_pem));
  return MakeCert(CertSpec{cn, {}, {}, days, true}, key.get(), key.get(), nullptr);
}

Result<Value> GenSelfSigned(Args& a, const std::string* key_pem) {
  CertSpec spec;
  spec.cn = Str(a[0]);
  TQ_ASSIGN_OR_RETURN(spec.ips, Names(a[1], "error parsing ip", true));
  TQ_ASSIGN_OR_RETURN(spec.dns, Names(a[2], "error processing alternate dns name", false));
  spec.days = Int(a[3]);
  TQ_ASSIGN_OR_RETURN(Pkey key, KeyOrNew(key_pem));
  return MakeCert(spec, key.get(), key.get(), nullptr);
}

Result<Value> GenSigned(Args& a, const std::string* key_pem) {
  CertSpec spec;
  spec.cn = Str(a[0]);
  TQ_ASSIGN_OR_RETURN(spec.ips, Names(a[1], "error parsing ip", true));
  TQ_ASSIGN_OR_RETURN(spec.dns, Names(a[2], "error processing alternate dns name", false));
  spec.days = Int(a[3]);
  const Value& ca = a[4];
  if (!ca.is_object() || !ca.contains("Cert") || !ca.contains("Key") || !ca["Cert"].is_string() ||
      !ca["Key"].is_string()) {
    return Error("error parsing CA: a certificate with Cert and Key is required");
  }
  auto ca_cert = ParseCert(ca["Cert"].get<std::string>());
  if (!ca_cert) return Wrap(ca_cert.error(), "error parsing ca cert");
  auto ca_key = ParseKey(ca["Key"].get<std::string>());
  if (!ca_key) return Wrap(ca_key.error(), "error parsing ca key");
  TQ_ASSIGN_OR_RETURN(Pkey key, KeyOrNew(key_pem));
  return MakeCert(spec, key.get(), ca_key->get(), ca_cert->get());
}

}  // namespace

void AddCryptoFuncs(const Registry& add) {
  add("genPrivateKey", "s", [](Args& a) -> Result<Value> {
    auto k = GenerateKey(Str(a[0]));
    if (!k) return Value(k.error().Text());  // Sprig returns the message as the text
    TQ_ASSIGN_OR_RETURN(std::string pem, KeyPem(k->get()));
    return Value(pem);
  });
  add("genCA", "si", [](Args& a) { return GenCA(Str(a[0]), Int(a[1]), nullptr); });
  add("genCAWithKey", "sis", [](Args& a) {
    std::string pem = Str(a[2]);
    return GenCA(Str(a[0]), Int(a[1]), &pem);
  });
  add("genSelfSignedCert", "saai", [](Args& a) { return GenSelfSigned(a, nullptr); });
  add("genSelfSignedCertWithKey", "saais", [](Args& a) {
    std::string pem = Str(a[4]);
    return GenSelfSigned(a, &pem);
  });
  add("genSignedCert", "saaia", [](Args& a) { return GenSigned(a, nullptr); });
  add("genSignedCertWithKey", "saaias", [](Args& a) {
    std::string pem = Str(a[5]);
    return GenSigned(a, &pem);
  });
  add("buildCustomCert", "ss", [](Args& a) -> Result<Value> {
    auto cert = encoding::Base64Decode(Str(a[0]));
    if (!cert) return Error("unable to decode base64 certificate");
    auto key = encoding::Base64Decode(Str(a[1]));
    if (!key) return Error("unable to decode base64 private key");
    if (!ParseCert(*cert)) return Error("unable to decode certificate");
    if (!ParseKey(*key)) return Error("unable to decode private key");
    return Value{{"Cert", *cert}, {"Key", *key}};
  });
}

}  // namespace tq::tmpl::sprig
