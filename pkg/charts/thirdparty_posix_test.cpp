// Published charts from the operator's chart folder or from the chart's
// public repository (a loopback HTTPS server behind a CONNECT proxy),
// checked against the repository index's digest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>

#include "lib/http/client.h"
#include "pkg/charts/ingress/ingress.h"
#include "pkg/charts/thirdparty.h"
#include "pkg/utils/charts/thirdparty.h"
#include "testing/certs.h"
#include "testing/chart_archive.h"
#include "testing/connect_proxy.h"
#include "testing/fake_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tq::charts::thirdparty {
namespace {

// The stand-in chart packed as "<name>-<version>.tgz" in `dir`.
std::string Pack(const std::string& dir) {
  // The bytes go to the chart folder and back to the caller, so the repository can serve, and the
  // digest cover, exactly what the folder holds.
  std::string data = testing::PackChartFolder(TQ_SOURCE_DIR "/testing/charts/ingress-nginx");
  std::ofstream(dir + "/ingress-nginx-4.6.1.tgz", std::ios::binary) << data;
  return data;
}

class ThirdPartyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test may call SetUp again. The variables set by the earlier run are put back first, so the
    // list holds four entries rather than eight.
    Restore();
    auto d = testing::TempDir::Create("tq-charts");
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
    archive_ = Pack(dir_->Path());
    // A folder that exists but lacks the archive, for tests that must go on to the repository.
    std::filesystem::create_directories(dir_->Path() + "/empty");
    // Issued for the public host name, because the client checks the certificate against the name
    // it asked for, not the loopback address it reaches.
    auto certs = testing::TestCertificates::Generate({"kubernetes.github.io"});
    ASSERT_TRUE(certs);
    testing::FakeServer::Options o;
    o.tls = true;
    o.certificates = *certs;
    auto s = testing::FakeServer::Start(o);
    ASSERT_TRUE(s);
    server_ = std::move(*s);
    // Maps the host to the fake server's port, so requests for the public address end up there.
    auto p = testing::ConnectProxy::Start({{"kubernetes.github.io", server_->Port()}});
    ASSERT_TRUE(p);
    proxy_ = std::move(*p);
    env_.emplace_back("HTTPS_PROXY", proxy_->Url());
    env_.emplace_back("https_proxy", proxy_->Url());
    // An inherited exclusion list could send requests past the proxy to the real site.
    env_.emplace_back("NO_PROXY", std::nullopt);
    env_.emplace_back("no_proxy", std::nullopt);
    http::ClientOptions co;
    // The test authority is not among the system's roots; without it the TLS handshake would fail.
    co.extra_ca_pem = certs->ca_pem;
    client_.emplace(co);
  }
  void TearDown() override { Restore(); }
  // Newest first, so each variable gets back what it had.
  void Restore() {
    while (!env_.empty()) env_.pop_back();
  }
  // Publishes an index and the 4.6.1 archive. The index lists 4.6.0 first, with another digest and
  // a relative URL, so taking the first entry instead of the matching one would fail. `digest` is
  // the caller's, which lets a test make it disagree with `archive`.
  void Serve(const std::string& digest, const std::string& archive) {
    std::string index = fmt::format(
        "apiVersion: v1\nentries:\n  ingress-nginx:\n  - name: ingress-nginx\n    version: 4.6.0\n"
        "    digest: 00\n    urls: [ingress-nginx-4.6.0.tgz]\n  - name: ingress-nginx\n"
        "    version: 4.6.1\n    digest: {}\n    urls:\n    - https://kubernetes.github.io/"
        "ingress-nginx/ingress-nginx-4.6.1.tgz\n",
        digest);
    server_->Handle("GET", "/ingress-nginx/index.yaml", [index](const testing::RecordedRequest&) {
      testing::Answer a;
      a.body = index;
      a.content_type = "application/x-yaml";
      return a;
    });
    server_->Handle("GET", "/ingress-nginx/ingress-nginx-4.6.1.tgz",
                    [archive](const testing::RecordedRequest&) {
                      testing::Answer a;
                      a.body = archive;
                      a.content_type = "application/gzip";
                      return a;
                    });
  }
  // The empty span says that no archive is built in. Left absent, the program's own would be used
  // and neither the folder nor the repository would be tried.
  Result<ChartData> Get(const std::string& dir) {
    return ingress::GetIngressChart(
        Background(), "4.6.1", ingress::Settings{},
        {.chart_dir = dir, .client = &*client_, .embedded = std::span<const EmbeddedArchive>()});
  }

  std::optional<testing::TempDir> dir_;
  std::string archive_;
  std::unique_ptr<testing::FakeServer> server_;
  std::unique_ptr<testing::ConnectProxy> proxy_;
  std::list<testing::ScopedEnv> env_;
  std::optional<http::Client> client_;
};

TEST_F(ThirdPartyTest, ChartFolderFirst) {
  auto chart = Get(dir_->Path());
  ASSERT_TRUE(chart) << chart.error().Text();
  EXPECT_EQ(chart->ReleaseName, "ingress-nginx");
  EXPECT_EQ(chart->Namespace, "tessary-ingress");
  bool meta = false;
  for (const auto& f : chart->Data) meta |= f.Name == "Chart.yaml";
  EXPECT_TRUE(meta);
  EXPECT_EQ(chart->Values["fullnameOverride"], "ingress");
  // Nothing may reach the server when the folder has the archive.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ThirdPartyTest, RepositoryWhenTheFolderLacksIt) {
  Serve(Sha256Hex(archive_), archive_);
  auto chart = Get(dir_->Path() + "/empty");
  ASSERT_TRUE(chart) << chart.error().Text();
  EXPECT_FALSE(chart->Data.empty());
  // One request for the index and one for the archive it names.
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(ThirdPartyTest, FailuresNameChartVersionAndBothPlaces) {
  struct Case {
    const char* name;
    bool serve;
    std::string digest;
    std::string want;  // in the error
  };
  // The first digest has the length of a SHA-256 in hex but is not the archive's. The second row
  // serves nothing, so the fetch already fails at the index.
  const Case cases[] = {
      {"digest differs", true, std::string(64, 'a'), "the index says"},
      {"repository unreachable", false, "", "index.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has run SetUp once already; running it for each row gives a new server without
    // the handlers of the row before. Otherwise the second row would still find the first one's
    // index.
    SetUp();
    if (c.serve) Serve(c.digest, archive_);
    auto chart = Get(dir_->Path() + "/empty");
    ASSERT_FALSE(chart);
    const std::string text = chart.error().Text();
    // The message must name the chart, its version, the folder and the repository, so an operator
    // can tell where it was looked for, plus the cause given in the row.
    for (const std::string& part :
         {std::string("ingress-nginx"), std::string("4.6.1"), dir_->Path() + "/empty",
          std::string("https://kubernetes.github.io/ingress-nginx"), c.want})
      EXPECT_NE(text.find(part), std::string::npos) << text << "\nlacks " << part;
  }
}

}  // namespace
}  // namespace tq::charts::thirdparty
