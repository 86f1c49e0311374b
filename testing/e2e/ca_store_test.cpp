// Which certificate authorities the built tq trusts for HTTPS: the system's
// store (Debian's bundle), a profile's CA certificate besides it, and
// SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL reads them, in either build.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "fmt/format.h"
#include "testing/certs.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// kServer is the CA that issued the test server's certificate, so it is the one value that can
// make a connection succeed. kOther is a valid CA that did not sign it, and kNone leaves the
// source out of the run.
enum class Ca { kNone, kServer, kOther };

struct Case {
  const char* name;
  Ca profile;    // the profile's caCertificate
  Ca system;     // kServer: the server's CA stands in for Debian's bundle
  Ca cert_file;  // SSL_CERT_FILE
  Ca cert_dir;   // SSL_CERT_DIR, a hashed directory
  bool trusted;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Puts by spaces before each line and ends each with a newline, even when the input's last line
// has none: "a\nb" with 2 gives "  a\n  b\n". Empty input gives an empty string.
std::string Indent(const std::string& pem, int by) {
  std::string out, pad(by, ' ');
  size_t start = 0;
  while (start < pem.size()) {
    size_t end = pem.find('\n', start);
    // A last line without a newline ends at the string's end; start then becomes size + 1 and the
    // loop stops.
    if (end == std::string::npos) end = pem.size();
    out += pad + pem.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

// The name OpenSSL looks a CA up by in a hashed directory.
std::string SubjectHashName(const std::string& pem) {
  // The BIO reads straight from pem's buffer without copying it, so pem has to outlive the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // An empty result means that no certificate could be parsed; the test asserts on it before using
  // it as a file name.
  if (!cert) return "";
  // OpenSSL wants eight hex digits with leading zeros, then a counter for certificates with the
  // same hash. A hash of 0x1a2b3c gives "001a2b3c.0".
  return fmt::format("{:08x}.0", X509_subject_name_hash(cert.get()));
}

// Tries the mount for real, binding the bundle onto itself inside a new mount namespace, so the
// host's view stays as it was. A missing bundle, an unshare that can't run and a refused mount all
// give false.
bool CanBindMount() {
  if (!fs::exists(kSystemBundle)) return false;
  RunOptions o;
  o.binary = "/usr/bin/unshare";
  o.args = {"-m", "sh", "-c", fmt::format("mount --bind {0} {0}", kSystemBundle)};
  auto r = RunProcess(o);
  return r.ok() && r->exit_code == 0;
}

class CaStoreE2E : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-ca-store"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    opts.tls = true;
    // The config's token is just the word "any", so authentication is off and the outcome turns on
    // the certificate.
    opts.require_auth = false;
    TQ_ASSERT_OK_AND_ASSIGN(server_, platform::PlatformServer::Start(opts));
    server_ca_ = server_->Fake().Certificates().ca_pem;
    // Another name than the test CA's: a store holding two certificates of
    // one subject fails with a signature error rather than "unknown".
    TQ_ASSERT_OK_AND_ASSIGN(auto other, TestCertificates::SelfSigned({"other-ca.example"}));
    other_ca_ = other.ca_pem;
  }

  // Anything but kServer gives the other CA, kNone included, so callers check for kNone first.
  const std::string& Pem(Ca ca) const { return ca == Ca::kServer ? server_ca_ : other_ca_; }

  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = dir_->Path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string WriteConfig(Ca profile) {
    std::string text = fmt::format(
        "users:\n  local:\n    token: any\ncurrent-profile: local\nprofiles:\n  local:\n"
        "    user: local\n    server: local\n    workspace: dev\n"
        "servers:\n  local:\n    server: {}\n",
        server_->Url());
    // The PEM is a YAML block scalar: its lines need a deeper indent than the key's four spaces,
    // hence six.
    if (profile != Ca::kNone) text += "    caCertificate: |\n" + Indent(Pem(profile), 6);
    return WriteFile("config", text);
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<platform::PlatformServer> server_;
  std::string server_ca_, other_ca_;
};

TEST_P(CaStoreE2E, TrustsWhatTheSystemAndProfileSay) {
  const Case& c = GetParam();
  ASSERT_EQ(server_->Url().rfind("https://", 0), 0u) << server_->Url();
  RunOptions o;
  o.home = dir_->Path();
  o.config = WriteConfig(c.profile);
  // A variable inherited from the test's own environment would change what tq trusts, so a case
  // that doesn't set one removes it.
  if (c.cert_file == Ca::kNone) o.unset_env.push_back("SSL_CERT_FILE");
  if (c.cert_dir == Ca::kNone) o.unset_env.push_back("SSL_CERT_DIR");
  if (c.cert_file != Ca::kNone) {
    o.env.emplace_back("SSL_CERT_FILE", WriteFile("bundle.pem", Pem(c.cert_file)));
  }
  if (c.cert_dir != Ca::kNone) {
    fs::create_directories(dir_->Path() + "/certs");
    const std::string& pem = Pem(c.cert_dir);
    std::string hash = SubjectHashName(pem);
    ASSERT_FALSE(hash.empty());
    WriteFile("certs/" + hash, pem);
    // Empty directories first: OpenSSL reads a colon-separated list.
    fs::create_directories(dir_->Path() + "/empty");
    o.env.emplace_back("SSL_CERT_DIR", dir_->Path() + "/empty:" + dir_->Path() + "/certs");
  }
  if (c.system == Ca::kServer) {
    if (!CanBindMount()) GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
    // Only in a private mount namespace: the system bundle is the
    // server's CA for this one run.
    std::string bundle = WriteFile("system.pem", server_ca_);
    o.binary = "/usr/bin/unshare";
    // The word after the script becomes $0, so bundle is $1, the system path $2 and tq $3. Passing
    // them as arguments spares any quoting, and exec makes the exit code tq's own.
    o.args = {"-m", "sh",   "-c",          "mount --bind \"$1\" \"$2\" && exec \"$3\" serverinfo",
              "sh", bundle, kSystemBundle, TqBinaryPath()};
    TQ_ASSERT_OK_AND_ASSIGN(auto r, RunProcess(o));
    EXPECT_EQ(r.exit_code, c.trusted ? 0 : 1) << r.out << r.err;
    return;
  }
  o.args = {"serverinfo"};
  TQ_ASSERT_OK_AND_ASSIGN(auto r, RunTq(o));
  if (c.trusted) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A request seen by the server shows that the handshake was completed; on refusal, the word
    // "certificate" tells a trust error from another failure.
    EXPECT_FALSE(server_->Requests().empty());
  } else {
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
  }
}

// The "Besides" cases give the profile the wrong CA and another source the right one: they pass
// only if the profile's CA adds to the other trust and doesn't replace it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaStoreE2E,
    ::testing::Values(
        Case{"UnknownCaRefused", Ca::kNone, Ca::kNone, Ca::kNone, Ca::kNone, false},
        Case{"ProfileCa", Ca::kServer, Ca::kNone, Ca::kNone, Ca::kNone, true},
        Case{"OtherProfileCaRefused", Ca::kOther, Ca::kNone, Ca::kNone, Ca::kNone, false},
        Case{"SystemBundle", Ca::kNone, Ca::kServer, Ca::kNone, Ca::kNone, true},
        Case{"ProfileCaBesidesSystemBundle", Ca::kOther, Ca::kServer, Ca::kNone, Ca::kNone, true},
        Case{"SslCertFile", Ca::kNone, Ca::kNone, Ca::kServer, Ca::kNone, true},
        Case{"SslCertFileOfOtherCaRefused", Ca::kNone, Ca::kNone, Ca::kOther, Ca::kNone, false},
        Case{"SslCertDir", Ca::kNone, Ca::kNone, Ca::kNone, Ca::kServer, true},
        Case{"ProfileCaBesidesSslCertFile", Ca::kOther, Ca::kNone, Ca::kServer, Ca::kNone, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::testing
