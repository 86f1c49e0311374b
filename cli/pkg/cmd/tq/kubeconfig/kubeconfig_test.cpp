/*
 * Checks the parts of the kubeconfig command that need no server: the cluster entry built from an
 * endpoint and a PEM text, the survival of an exec command path through serializing and parsing,
 * and the option rules. The first and last tests run tables of cases through one loop.
 */
#include "cli/pkg/cmd/tq/kubeconfig/kubeconfig.h"

#include <gtest/gtest.h>

#include "lib/base/encoding.h"
#include "lib/kube/kubeconfig.h"
#include "testing/certs.h"
#include "testing/status_matchers.h"

namespace tq::cmd::kubeconfig {
namespace {

// Covers host names and an IP address, with and without a port, against generated certificates.
// The failing inputs are a certificate for another host, text without a PEM block, a block that
// does not hold a certificate, and nothing at all.
TEST(ClusterEntry, CertificateOnlyWhenItNamesTheHost) {
  TQ_ASSERT_OK_AND_ASSIGN(auto local,
                          testing::TestCertificates::Generate({"proxy.example", "10.0.0.7"}));
  TQ_ASSERT_OK_AND_ASSIGN(auto other, testing::TestCertificates::Generate({"other.example"}));
  struct Case {
    std::string endpoint;
    std::string pem;
    bool with_ca;
  };
  const Case cases[] = {
      {"proxy.example:443", local.cert_pem + local.ca_pem, true},
      {"proxy.example", local.cert_pem, true},
      {"10.0.0.7:8443", local.cert_pem, true},
      {"proxy.example:443", other.cert_pem, false},
      {"proxy.example:443", "garbage without a block", false},
      {"proxy.example:443", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       false},
      {"proxy.example:443", "", false},
  };
  for (const auto& c : cases) {
    json::Value e = ClusterEntry(c.endpoint, c.pem);
    EXPECT_EQ(e["server"], "https://" + c.endpoint);
    EXPECT_EQ(e.contains("certificate-authority-data"), c.with_ca) << c.endpoint << " " << c.pem;
    if (c.with_ca) {
      EXPECT_EQ(e["certificate-authority-data"], encoding::Base64Encode(c.pem));
    }
    // The size check catches a stray key, such as one that turns verification off, which the
    // lookups above would not notice.
    EXPECT_EQ(e.size(), c.with_ca ? 2u : 1u) << "no other keys";
  }
}

// Backslashes, a colon and a space all matter to YAML quoting, so the path is compared after a
// full round trip.
TEST(ClusterEntry, WindowsExecutablePathSurvivesYaml) {
  kube::KubeConfig c;
  const std::string path = R"(C:\Program Files\Tessary\tq.exe)";
  c.SetEntry(kube::KubeConfig::kUsers, "p", json::Value{{"exec", {{"command", path}}}});
  TQ_ASSERT_OK_AND_ASSIGN(auto back, kube::KubeConfig::Parse(c.Serialize()));
  const json::Value* u = back.Entry(kube::KubeConfig::kUsers, "p");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ((*u)["exec"]["command"], path);
}

TEST(KubeConfigOptions, Validate) {
  struct Case {
    std::string ws, cluster, ns, err;
  };
  const Case cases[] = {{"", "", "", "no workspace defined"},
                        {"w", "", "n", "namespace cannot be set when cluster is unset"},
                        {"w", "c", "n", ""},
                        {"w", "", "", ""}};
  for (const auto& c : cases) {
    KubeConfigOptions o;
    o.Workspace = c.ws;
    o.ClusterUniqueName = c.cluster;
    o.Namespace = c.ns;
    auto r = o.Validate();
    // An empty expected error stands for success, which lets one comparison cover both outcomes.
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace tq::cmd::kubeconfig
