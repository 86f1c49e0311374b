#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "lib/template/sprig.h"
#include "lib/template/template.h"

namespace tq::tmpl {
namespace {

Result<std::string> Render(const std::string& text) {
  Template t("t");
  t.Funcs(SprigFuncs());
  TQ_TRY(t.Parse(text));
  return t.Execute(Value::object());
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr Parse(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return X509Ptr(c, X509_free);
}

std::string Field(X509* c, bool issuer) {
  char buf[256];
  X509_NAME_oneline(issuer ? X509_get_issuer_name(c) : X509_get_subject_name(c), buf, sizeof buf);
  return buf;
}

std::string Ext(X509* c, int nid) {
  int i = X509_get_ext_by_NID(c, nid, -1);
  if (i < 0) return "";
  BIO* b = BIO_new(BIO_s_mem());
  X509V3_EXT_print(b, X509_get_ext(c, i), 0, 0);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

TEST(SprigCrypto, CertificatesChainAndCarryTheirNames) {
  auto out = Render(
      "{{ $ca := genCA \"my-ca\" 30 }}{{ $c := genSignedCert \"svc\" (list \"10.0.0.1\") "
      "(list \"svc.ns\" \"svc\") 7 $ca }}{{ $ca.Cert }}|{{ $c.Cert }}|{{ $c.Key }}");
  ASSERT_TRUE(out) << out.error().Text();
  size_t a = out->find("|");
  size_t b = out->find("|", a + 1);
  auto ca = Parse(out->substr(0, a));
  auto leaf = Parse(out->substr(a + 1, b - a - 1));
  ASSERT_TRUE(ca && leaf);
  EXPECT_NE(out->substr(b + 1).find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(Field(ca.get(), false), "/CN=my-ca");
  EXPECT_EQ(Field(leaf.get(), false), "/CN=svc");
  EXPECT_EQ(Field(leaf.get(), true), "/CN=my-ca");
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(leaf.get()), 0);
  EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1);
  EXPECT_EQ(Ext(leaf.get(), NID_subject_alt_name), "DNS:svc.ns, DNS:svc, IP Address:10.0.0.1");
  EXPECT_EQ(Ext(leaf.get(), NID_ext_key_usage),
            "TLS Web Server Authentication, TLS Web Client Authentication");
  EXPECT_EQ(Ext(ca.get(), NID_key_usage), "Digital Signature, Key Encipherment, Certificate Sign");
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(leaf.get()), X509_get0_notAfter(leaf.get()));
  EXPECT_EQ(days, 7);

  auto self = Render("{{ (genSelfSignedCert \"me\" nil (list \"me.example\") 1).Cert }}");
  ASSERT_TRUE(self) << self.error().Text();
  auto s = Parse(*self);
  ASSERT_TRUE(s);
  EXPECT_EQ(Field(s.get(), true), "/CN=me");
  EXPECT_EQ(X509_verify(s.get(), X509_get0_pubkey(s.get())), 1);
}

TEST(SprigCrypto, KeysAndErrors) {
  struct Case {
    const char* text;
    const char* want;  // contained in the output, or in the error when err
    bool err;
  } cases[] = {
      {"{{ genPrivateKey \"ecdsa\" }}", "-----BEGIN EC PRIVATE KEY-----", false},
      {"{{ genPrivateKey \"ed25519\" }}", "-----BEGIN PRIVATE KEY-----", false},
      {"{{ genPrivateKey \"rsa\" }}", "-----BEGIN RSA PRIVATE KEY-----", false},
      {"{{ genPrivateKey \"nope\" }}", "Unknown type nope", false},
      {"{{ (genCAWithKey \"k\" 1 (genPrivateKey \"ecdsa\")).Key }}", "EC PRIVATE KEY", false},
      {"{{ genSelfSignedCert \"x\" (list \"not-an-ip\") nil 1 }}", "error parsing ip: not-an-ip",
       true},
      {"{{ genSignedCert \"x\" nil nil 1 (dict \"Cert\" \"junk\" \"Key\" \"junk\") }}",
       "error parsing ca cert", true},
      {"{{ buildCustomCert \"!!\" \"\" }}", "unable to decode base64 certificate", true},
  };
  for (const auto& c : cases) {
    auto r = Render(c.text);
    if (c.err) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().Text();
      EXPECT_NE(r->find(c.want), std::string::npos) << *r;
    }
  }
  auto ca = Render(
      "{{ $ca := genCA \"c\" 1 }}{{ $b := buildCustomCert ($ca.Cert | b64enc) ($ca.Key | "
      "b64enc) }}{{ eq $b.Cert $ca.Cert }}");
  ASSERT_TRUE(ca) << ca.error().Text();
  EXPECT_EQ(*ca, "true");
}

TEST(SprigSecrets, HashesAndCiphers) {
  auto h =
      Render("{{ bcrypt \"s3cret\" }}|{{ htpasswd \"bob\" \"pw\" }}|{{ htpasswd \"a:b\" \"pw\" }}");
  ASSERT_TRUE(h) << h.error().Text();
  size_t a = h->find('|');
  size_t b = h->find('|', a + 1);
  std::string hash = h->substr(0, a);
  EXPECT_EQ(hash.rfind("$2a$10$", 0), 0u) << hash;
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(h->substr(a + 1, 11), "bob:$2a$10$");
  EXPECT_EQ(h->substr(b + 1), "invalid username: a:b");

  auto round = Render("{{ encryptAES \"key\" \"plain text\" | decryptAES \"key\" }}");
  ASSERT_TRUE(round) << round.error().Text();
  EXPECT_EQ(*round, "plain text");
  auto wrong = Render("{{ decryptAES \"key\" \"AAAA\" }}");
  ASSERT_FALSE(wrong);
}

// Answers of the chart tool's Sprig for the same arguments: every
// template family, an unknown one, and empty inputs.
TEST(SprigSecrets, DerivePasswordMatchesSprig) {
  auto out = Render(
      "{{ range $t := list \"maximum\" \"long\" \"medium\" \"short\" \"basic\" \"pin\" "
      "\"nope\" }}{{ derivePassword 1 $t \"master pw\" \"user@x\" \"site.example\" }}|{{ end "
      "}}{{ derivePassword 3 \"long\" \"\" \"\" \"\" }}");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out,
            "K4%9w2EH@3Cnuuj^PlOD|Vuzv2[NubuPoxo|Vuz5@Qoq|Vuz5|Khp5hIP9|1465|"
            "cannot find password template nope|NopdQudaFeda1=");
}

}  // namespace
}  // namespace tq::tmpl
