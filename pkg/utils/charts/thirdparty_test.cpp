/*
 * Tests the chart lookup against a TLS server on the local machine, temporary chart folders and
 * built-in archives made up for the test. The fixture starts with no folder and no built-in
 * archives, so each test switches on just the sources it needs. Expected failures are told apart
 * by their message text, and an empty request list on the server proves that an earlier source, or
 * an early refusal, settled the call. The last test stands outside the fixture and examines the
 * archives the program really carries.
 */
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
    // TLS is needed because the code under test refuses addresses that are not https.
    o.tls = true;
    server_ = std::move(*::tq::testing::FakeServer::Start(o));
    http::ClientOptions co;
    // The server's certificate comes from its own authority, which the client has to be told about
    // or the handshake would fail. Ignoring the environment's proxy settings keeps the requests on
    // the local machine.
    co.extra_ca_pem = server_->Certificates().ca_pem;
    co.proxy_from_environment = false;
    options_.client = std::make_shared<const http::Client>(co);
    // Set to "" and not left absent, so that a TQ_CHART_FOLDER in the developer's environment
    // cannot change the results.
    options_.folder = "";
    // What the build carried is tested on its own below.
    options_.embedded = std::span<const EmbeddedArchive>();
    chart_ = kChart;
    // Replaces the published index address, which an empty field would select, so that the tests
    // do not reach the public repository.
    chart_.index_url = server_->Url() + "/charts/index.yaml";
  }
  // Lists two versions, the wrong one first with a digest and address that lead nowhere, so a
  // lookup that ignored the version would fail. The digest goes into the YAML unquoted, which lets
  // a test pass one that reads as a number.
  void ServeIndex(const std::string& digest,
                  const std::string& url = "aad-pod-identity-4.1.17.tgz") {
    // The handler runs after this function has returned, so it captures copies of `digest` and
    // `url`; references would dangle.
    server_->Handle("GET", "/charts/index.yaml", [=](const auto&) {
      ::tq::testing::Answer a;
      a.content_type = "text/yaml";
      a.body = fmt::format(
          "apiVersion: v1\nentries:\n  aad-pod-identity:\n  - version: 4.1.16\n    digest: x\n"
          "    urls: [old.tgz]\n  - version: 4.1.17\n    digest: {}\n    urls: [{}]\n",
          digest, url);
      return a;
    });
    // Captures `this`, so the archive is read from the fixture at the time of the request.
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
  // ServeIndex is not called here, so a lookup that went past the folder would find no index and
  // fail.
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
  // The variable belongs to the whole process, so it is removed again before other tests run.
  ASSERT_TRUE(os::Unsetenv("TQ_CHART_FOLDER"));
}

TEST_F(ChartRepository, RepositoryArchiveCheckedAgainstTheIndexDigest) {
  ServeIndex(Sha256Hex(archive_));
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_TRUE(HasFile(*files, "values.yaml"));
}

TEST_F(ChartRepository, AbsoluteArchiveAddress) {
  // An address containing "://" is used as it stands, where the default argument of ServeIndex
  // exercises the relative form.
  ServeIndex(Sha256Hex(archive_), server_->Url() + "/charts/aad-pod-identity-4.1.17.tgz");
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_TRUE(files) << files.error().Text();
}

// Each case fails at the repository, the last source, so the message must also explain why the two
// earlier ones did not serve the chart.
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
    // An empty digest marks the case whose index has no entries. It relies on a later Handle for
    // the same path replacing the one from the case before.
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
    EXPECT_NE(text.find("not built into tq"), std::string::npos) << text;
    EXPECT_NE(text.find("chart folder (none set) (TQ_CHART_FOLDER is not set"), std::string::npos)
        << text;
    EXPECT_NE(text.find(chart_.index_url), std::string::npos) << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
  }
}

TEST_F(ChartRepository, OnlyHttpsRepositories) {
  // The scheme is tested before a request is made, so nothing has to listen at this address.
  chart_.index_url = "http://127.0.0.1:1/index.yaml";
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().Text().find("is not an https address"), std::string::npos);
}

TEST_F(ChartRepository, WrongChartInTheFolder) {
  auto dir = std::move(*::tq::testing::TempDir::Create());
  // The file name says 4.1.16 but the archive inside is 4.1.17, so only the check of the archive's
  // own metadata can catch it.
  ASSERT_TRUE(dir.Write("aad-pod-identity-4.1.16.tgz", archive_));
  options_.folder = dir.Path();
  chart_.version = "4.1.16";
  // If the refused file were skipped, the lookup would stop at this http address with a different
  // message.
  chart_.index_url = "http://x/index.yaml";
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().Text().find("the archive holds aad-pod-identity 4.1.17"),
            std::string::npos)
      << files.error().Text();
}

// A refused archive in the operator's folder is the answer: the repository,
// which would serve a good one, is not asked.
TEST_F(ChartRepository, RefusedFolderArchiveIsTheErrorWithoutADownload) {
  // The repository is given a good index and archive, so a lookup that wrongly moved on would
  // succeed and fail the test.
  ServeIndex(Sha256Hex(archive_));
  struct Case {
    const char* what;
    std::string data;
    std::string want;
  } cases[] = {
      {"not an archive", "not gzip at all", "aad-pod-identity-4.1.17.tgz"},
      {"another chart", ::tq::testing::PackChartFolder(::tq::testing::StandInChart("cert-manager")),
       "the archive holds cert-manager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dir = std::move(*::tq::testing::TempDir::Create());
    ASSERT_TRUE(dir.Write("aad-pod-identity-4.1.17.tgz", c.data));
    options_.folder = dir.Path();
    auto files = FetchThirdPartyChart(Background(), chart_, options_);
    ASSERT_FALSE(files);
    const std::string text = files.error().Text();
    // The message is built in layers: the chart and "in the chart folder is refused" outside, then
    // the file's path, then the cause.
    EXPECT_TRUE(text.starts_with(
        "chart aad-pod-identity version 4.1.17 in the chart folder is refused: " + dir.Path()))
        << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_TRUE(server_->Requests().empty());
  }
}

// The archive built in comes before the folder and the repository.
TEST_F(ChartRepository, BuiltInArchiveFirst) {
  const std::string digest = Sha256Hex(archive_);
  const EmbeddedArchive built[] = {{"aad-pod-identity", "4.1.17", digest, archive_}};
  options_.embedded = built;
  auto dir = std::move(*::tq::testing::TempDir::Create());
  // The folder holds a broken file under the right name. Reading it would end the fetch with an
  // error, so success shows that the folder was not consulted.
  ASSERT_TRUE(dir.Write("aad-pod-identity-4.1.17.tgz", "refused if read"));
  options_.folder = dir.Path();
  auto files = FetchThirdPartyChart(Background(), chart_, options_);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_TRUE(HasFile(*files, "crds/azureidentities.yaml"));
  EXPECT_TRUE(server_->Requests().empty());
  // Another version is not it.
  chart_.version = "4.1.16";
  // 4.1.16 is neither built in nor in the folder, and the server has no index to offer, so all
  // three sources fail.
  EXPECT_FALSE(FetchThirdPartyChart(Background(), chart_, options_));
}

// These requests are turned down before a source is asked. The texts are compared whole because
// FetchThirdPartyChart passes such errors on without a prefix.
TEST_F(ChartRepository, VersionsTheProgramKnows) {
  struct Case {
    const char* name;
    const char* version;
    const char* want;
  } cases[] = {
      {"aad-pod-identity", "", "version is empty"},
      {"aad-pod-identity", "4.1.7", "no data found"},
      // A version that is only the start of a known one.
      {"aad-pod-identity", "4.1.1", "no data found"},
      {"cert-manager", "1.7.2", "no data found"},  // known as "v1.7.2"
      {"no-such-chart", "1.0.0", "no data found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.version);
    auto files = FetchThirdPartyChart(Background(), {c.name, c.version, ""}, options_);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().Text(), c.want);
  }
  EXPECT_TRUE(server_->Requests().empty());
}

// One error for the run: every chart that cannot be had, each with the
// three places looked in; the charts that can be had are not in it.
TEST_F(ChartRepository, CheckNamesEveryMissingChart) {
  // A well-formed digest that does not match makes the first chart fail at the repository.
  ServeIndex(std::string(64, 'b'));
  auto dir = std::move(*::tq::testing::TempDir::Create());
  ASSERT_TRUE(
      dir.Write("cert-manager-v1.12.0.tgz",
                ::tq::testing::PackChartFolder(::tq::testing::StandInChart("cert-manager"))));
  options_.folder = dir.Path();
  const ThirdPartyChart charts[] = {
      chart_,
      {"cert-manager", "1.12.0", chart_.index_url},
      {"ingress-nginx", "4.6.1", server_->Url() + "/charts/none.yaml"},
  };
  auto r = CheckThirdPartyCharts(Background(), charts, options_);
  ASSERT_FALSE(r);
  const std::string text = r.error().Text();
  EXPECT_TRUE(
      text.starts_with("2 charts this run needs are not available:\n- chart "
                       "aad-pod-identity version 4.1.17 is not available: not built into "
                       "tq"))
      << text;
  EXPECT_NE(text.find("\n- chart ingress-nginx version 4.6.1 is not available: not built into tq"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("cert-manager"), std::string::npos) << text;
  // Both failed charts must show their own folder reason and their own index address, not just
  // those of the first.
  for (const std::string& place :
       {dir.Path() + " (it holds no aad-pod-identity-4.1.17.tgz", chart_.index_url,
        dir.Path() + " (it holds no ingress-nginx-4.6.1.tgz",
        server_->Url() + "/charts/none.yaml (GET"}) {
    EXPECT_NE(text.find(place), std::string::npos) << text << "\nlacks " << place;
  }
  // The subspan holds just cert-manager, the one chart that can be had, so the same options now
  // give success.
  EXPECT_TRUE(CheckThirdPartyCharts(Background(), std::span(charts).subspan(1, 1), options_));
}

// What the build carried (the stand-ins in CI, nothing in a build without
// TQ_CHART_FOLDER) is what the table knows, with the digest it was checked
// against.
TEST(BuiltInCharts, EachIsKnownAndMatchesItsDigest) {
  // With nothing built in, the loop has no rounds and the test passes.
  for (const auto& a : EmbeddedArchives()) {
    SCOPED_TRACE(std::string(a.name) + " " + std::string(a.version));
    // The digest is compared here because FetchThirdPartyChart looks only at the archive's name,
    // version and data.
    EXPECT_EQ(Sha256Hex(a.data), a.sha256);
    FetchOptions none;
    none.folder = "";
    auto files = FetchThirdPartyChart(
        Background(), {std::string(a.name), std::string(a.version), "https://127.0.0.1:1/x"}, none);
    ASSERT_TRUE(files) << files.error().Text();
    EXPECT_TRUE(HasFile(*files, "Chart.yaml"));
  }
}

}  // namespace
}  // namespace tq::charts
