#include "pkg/utils/charts/thirdparty.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/os/env.h"
#include "testing/chart_archive.h"
#include "testing/fake_server.h"
#include "testing/temp_dir.h"

namespace tq::charts {
namespace {

const ThirdPartyChart kChart{"aad-pod-identity", "4.1.17", ""};

bool HasFile(const std::vector<BufferedFile>& files, const std::string& name) {
  for (const auto& f : files) {
    if (f.Name == name) return true;
  }
  return false;
}

// A loopback chart repository serving the stand-in chart.
class ChartRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = ::tq::testing::PackChartFolder(::tq::testing::StandInChart("aad-pod-identity"));
    ::tq::testing::FakeServer::Options o;
    o.tls = true;
    server_ = std::move(*::tq::testing::FakeServer::Start(o));
    http::ClientOptions co;
    co.extra_ca_pem = server_->Certificates().ca_pem;
    co.proxy_from_environment = false;
    options_.client = std::make_shared<const http::Client>(co);
    options_.folder = "";
    chart_ = kChart;
    chart_.index_url = server_->Url() + "/charts/index.yaml";
  }
  void ServeIndex(const std::string& digest,
                  const std::string& url = "aad-pod-identity-4.1.17.tgz") {
    server_->Handle("GET", "/charts/index.yaml", [=](const auto&) {
      ::tq::testing::Answer a;
      a.content_type = "text/yaml";
      a.body = fmt::format(
          "apiVersion: v1\nentries:\n  aad-pod-identity:\n  - version: 4.1.16\n    digest: x\n"
          "    urls: [old.tgz]\n  - version: 4.1.17\n    digest: {}\n    urls: [{}]\n",
          digest, url);
      return a;
    });
    server_->Handle("GET", "/charts/aad-pod-identity-4.1.17.tgz", [this](const auto&) {
      ::tq::testing::Answer a;
      a.content_type = "application/gzip";
      a.body = archive_;
      return a;
    });
  }

  std::string archive_;
  std::unique_ptr<::tq::testing::FakeServer> server_;
  FetchOptions options_;
  ThirdPartyChart chart_;
};

TEST_F(ChartRepository, FolderArchiveIsTakenFirst) {
  auto dir = std::move(*::tq::testing::TempDir::Create());
  ASSERT_TRUE(dir.Write("aad-pod-identity-4.1.17.tgz", archive_));
  options_.folder = dir.Path();
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_TRUE(HasFile(*files, "Chart.yaml"));
  EXPECT_TRUE(HasFile(*files, "templates/config.yaml"));
  EXPECT_TRUE(HasFile(*files, "crds/azureidentities.yaml"));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ChartRepository, EnvironmentNamesTheFolder) {
  auto dir = std::move(*::tq::testing::TempDir::Create());
  ASSERT_TRUE(os::Setenv("TQ_CHART_FOLDER", dir.Path()));
  EXPECT_EQ(ThirdPartyChartFolder(), dir.Path());
  ASSERT_TRUE(os::Unsetenv("TQ_CHART_FOLDER"));
}

TEST_F(ChartRepository, RepositoryArchiveCheckedAgainstTheIndexDigest) {
  ServeIndex(Sha256Hex(archive_));
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_TRUE(HasFile(*files, "values.yaml"));
}

TEST_F(ChartRepository, AbsoluteArchiveAddress) {
  ServeIndex(Sha256Hex(archive_), server_->Url() + "/charts/aad-pod-identity-4.1.17.tgz");
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_TRUE(files) << files.error().Text();
}

TEST_F(ChartRepository, NeitherPlaceServesIt) {
  struct Case {
    const char* what;
    std::string digest;
    std::string want;
  } cases[] = {
      {"wrong digest", std::string(64, 'a'), "the index says aaaa"},
      {"no such version", "", "the index does not list version 4.1.17"},
      // Unquoted, digits only: YAML reads a number whose digits are lost.
      {"digits only", std::string(64, '7'), "the index gives its digest as a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.digest.empty()) {
      server_->Handle("GET", "/charts/index.yaml", [](const auto&) {
        ::tq::testing::Answer a;
        a.body = "entries: {}\n";
        return a;
      });
    } else {
      ServeIndex(c.digest);
    }
    auto files = FetchThirdPartyChart(Background(), chart_, options_);
    ASSERT_FALSE(files);
    const std::string text = files.error().Text();
    EXPECT_NE(text.find("chart aad-pod-identity version 4.1.17 is not available"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("chart folder (none set) (no chart folder is set"), std::string::npos)
        << text;
    EXPECT_NE(text.find(chart_.index_url), std::string::npos) << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
  }
}

TEST_F(ChartRepository, OnlyHttpsRepositories) {
  chart_.index_url = "http://127.0.0.1:1/index.yaml";
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().Text().find("is not an https address"), std::string::npos);
}

TEST_F(ChartRepository, WrongChartInTheFolder) {
  auto dir = std::move(*::tq::testing::TempDir::Create());
  ASSERT_TRUE(dir.Write("aad-pod-identity-4.1.18.tgz", archive_));
  options_.folder = dir.Path();
  chart_.version = "4.1.18";
  chart_.index_url = "http://x/index.yaml";
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().Text().find("the archive holds aad-pod-identity 4.1.17"),
            std::string::npos)
      << files.error().Text();
}

}  // namespace
}  // namespace tq::charts
