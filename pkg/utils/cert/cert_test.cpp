#include "pkg/utils/cert/cert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/os/file.h"
#include "lib/os/process.h"

namespace tq::utils::cert {
namespace {

// Certificates and keys made once with the openssl tool: a root CA, an
// intermediate CA, a leaf for "app.example.com" and "*.apps.example.com"
// signed by the intermediate, a non-CA leaf, and keys in several formats.
class CertTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = os::MakeTempDir("", "tq-cert-*").value();
    const std::string script = R"(set -e
exec >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=root \
  -addext basicConstraints=critical,CA:TRUE
openssl req -newkey rsa:2048 -nodes -keyout int.key -out int.csr -subj /CN=int
printf 'basicConstraints=critical,CA:TRUE\n' > int.ext
openssl x509 -req -in int.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out int.pem -days 2 -extfile int.ext
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=other.example.com
printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:app.example.com,DNS:*.apps.example.com,IP:10.1.2.3\n' > leaf.ext
openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -CAcreateserial -out leaf.pem -days 2 -extfile leaf.ext
openssl rsa -in leaf.key -traditional -out leaf.rsa.key
openssl pkey -in leaf.key -out leaf.p8.key
openssl ecparam -name prime256v1 -genkey -noout -out ec.key
openssl pkcs8 -topk8 -nocrypt -in ec.key -out ec.p8.key
)";
    os::Command cmd;
    cmd.argv = {"sh", "-c", script};
    cmd.dir = dir_;
    auto r = os::Run(cmd);
    ASSERT_TRUE(r && r->Success()) << "openssl failed";
  }
  static void TearDownTestSuite() { (void)os::RemoveAll(dir_); }
  static std::string Read(const std::string& name) {
    std::ifstream f(dir_ + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static inline std::string dir_;
};

TEST_F(CertTest, LoadNextCertificateData) {
  std::string text = "junk before\n" + Read("leaf.pem") + Read("int.pem");
  auto first = LoadNextCertificateData(text);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(first->cert);
  EXPECT_EQ(first->cert->SubjectCommonName(), "other.example.com");
  EXPECT_FALSE(first->cert->IsCA());
  EXPECT_THAT(first->cert->DNSNames(),
              ::testing::ElementsAre("app.example.com", "*.apps.example.com"));
  auto second = LoadNextCertificateData(first->rest);
  ASSERT_TRUE(second && second->cert);
  EXPECT_TRUE(second->cert->IsCA());
  auto none = LoadNextCertificateData(second->rest);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->cert);

  auto empty = LoadNextCertificateData("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->cert);
  // A block that is not a certificate is a parse error.
  EXPECT_FALSE(LoadNextCertificateData(Read("leaf.p8.key")));
}

TEST_F(CertTest, VerifyCertChainForDomain) {
  const std::string leaf = Read("leaf.pem"), inter = Read("int.pem"), root = Read("ca.pem");
  struct Case {
    std::string chain, host, error;  // empty error: passes
  } cases[] = {
      {leaf + inter, "app.example.com", ""},
      {leaf + inter + root, "x.apps.example.com", ""},
      {leaf + inter, "10.1.2.3", ""},
      {leaf + inter, "other.example.com",
       "x509: certificate is valid for app.example.com, *.apps.example.com, not other.example.com"},
      {leaf + inter, "a.b.apps.example.com",
       "x509: certificate is valid for app.example.com, *.apps.example.com, not "
       "a.b.apps.example.com"},
      {leaf + inter, "10.1.2.4", "x509: certificate is valid for 10.1.2.3, not 10.1.2.4"},
      {root, "root", "expecting at least two certs including a CA"},
      {"", "app.example.com", "expecting at least two certs including a CA"},
      {leaf + leaf, "app.example.com", "no CA cert in chain"},
  };
  for (const auto& c : cases) {
    auto r = VerifyCertChainForDomain(c.chain, c.host);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.host << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << c.host;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST_F(CertTest, OnlyTenCertificatesAreRead) {
  std::string leaf = Read("leaf.pem"), root = Read("ca.pem");
  std::string ten_leaves;
  for (int i = 0; i < 10; ++i) ten_leaves += leaf;
  // The CA in eleventh and twelfth place is never read.
  auto r = VerifyCertChainForDomain(ten_leaves + root + root, "app.example.com");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no CA cert in chain");
  EXPECT_TRUE(VerifyCertChainForDomain(leaf + std::string() + root, "app.example.com"));
}

TEST_F(CertTest, LoadPrivateKeyData) {
  for (const char* name : {"leaf.rsa.key", "leaf.p8.key"}) {
    auto k = LoadPrivateKeyData(Read(name));
    ASSERT_TRUE(k) << name << ": " << k.error().Text();
    EXPECT_EQ(k->Bits(), 2048);
  }
  struct Case {
    std::string pem, error;
  } cases[] = {
      {"", "attempting to decode the certificate"},
      {Read("ec.key"), "unknown key format in PEM header -EC PRIVATE KEY"},
      {Read("ec.p8.key"), "unexpected type for PRIVATE KEY"},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "unexpected key format for PRIVATE KEY"},
  };
  for (const auto& c : cases) {
    auto k = LoadPrivateKeyData(c.pem);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().Text(), c.error);
  }
  auto bad_pkcs1 =
      LoadPrivateKeyData("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
  EXPECT_FALSE(bad_pkcs1);
}

TEST(DecodePemTest, BlocksHeadersAndJunk) {
  auto b = DecodePem("x\n-----BEGIN FOO-----\nProc-Type: 4\n\naGk=\n-----END FOO-----\ntail");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first.type, "FOO");
  EXPECT_EQ(b->first.bytes, "hi");
  EXPECT_EQ(b->second, "tail");
  // A malformed block is skipped; the next good one is found.
  auto c = DecodePem(
      "-----BEGIN A-----\n!!!\n-----END A-----\n-----BEGIN B-----\naGk=\n-----END B-----\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first.type, "B");
  EXPECT_FALSE(DecodePem("-----BEGIN A-----\naGk=\n"));
  EXPECT_FALSE(DecodePem("-----BEGIN A-----\naGk=\n-----END B-----\n"));
}

}  // namespace
}  // namespace tq::utils::cert
