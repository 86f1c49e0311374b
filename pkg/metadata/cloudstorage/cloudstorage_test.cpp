/*
 * Tests the version feed at two levels: parsing a literal document, and fetching it from a local
 * TLS server that serves queued answers. The fixture points each fetch at that server and passes
 * its CA certificate, so the process-wide base location is never touched. The failure cases cover
 * a bad status, an oversized body and a server that stalls.
 */
#include "pkg/metadata/cloudstorage/cloudstorage.h"

#include <gtest/gtest.h>

#include "testing/fake_server.h"

namespace tq::metadata::cloudstorage {
namespace {

using testing::Answer;
using testing::FakeServer;

// Three spellings of the version key exercise case-insensitive matching. The entries differ on
// purpose: the first is only supported, the second is supported and default for 2.3, the third is
// default without being supported.
constexpr std::string_view kFeed = R"({
  "eu-west-2": [
    {"Version": "1.26.5", "ReleaseNotesURL": "https://example.org/1.26", "Supported": ["2.3"]},
    {"version": "1.27.3", "supported": ["2.2", "2.3"], "default": ["2.3"]},
    {"VERSION": "1.28.1", "Default": ["2.3"]}
  ],
  "*": []
})";

TEST(VersionFeedTest, ParsesWithoutCaseAndMarksTheReleaseLine) {
  auto feed = ParseKubernetesVersionsFile(kFeed);
  ASSERT_TRUE(feed.ok()) << feed.error().Text();
  ASSERT_EQ(feed->size(), 2u);
  const Versions& v = feed->at("eu-west-2");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].release_notes_url, "https://example.org/1.26");
  auto list = ToVersionList(v, "2.3");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].version, "1.26.5");
  EXPECT_TRUE(list[0].supported);
  EXPECT_FALSE(list[0].default_);
  EXPECT_TRUE(list[1].default_);
  EXPECT_TRUE(list[2].default_);
  EXPECT_FALSE(list[2].supported);
  EXPECT_FALSE(ToVersionList(v, "2.2")[1].default_);
  EXPECT_TRUE(feed->at("*").empty());

  // A number where a string belongs must fail the whole parse, not leave the version empty.
  auto bad = ParseKubernetesVersionsFile(R"({"r": [{"Version": 3}]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Text().starts_with("unable to unmarshal version data: "));
}

class FeedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TLS is switched on so that the fetch also exercises the extra CA setting.
    FakeServer::Options o;
    o.tls = true;
    auto s = FakeServer::Start(o);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
  }
  FetchOptions Options(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    // The body limit is not set here, so the default of 1 MiB applies to these fetches.
    return {.base_location = server_->Url() + "/feed",
            .timeout = timeout,
            .extra_ca_pem = server_->Certificates().ca_pem};
  }
  std::unique_ptr<FakeServer> server_;
};

TEST_F(FeedServerTest, FetchesTheCloudsDocument) {
  server_->Enqueue("GET", "/feed/aws-kubeversions.json", Answer::Json(200, std::string(kFeed)));
  auto feed = GetKubernetesDetails(Context(), "aws", Options());
  ASSERT_TRUE(feed.ok()) << feed.error().Text();
  EXPECT_EQ(feed->at("eu-west-2").size(), 3u);
}

TEST_F(FeedServerTest, StatusAndTransportFailures) {
  server_->Enqueue("GET", "/feed/gcp-kubeversions.json", Answer::Json(404, "{}"));
  auto missing = GetKubernetesDetails(Context(), "gcp", Options());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(),
            "failed to retrieve kubernetes version metadata feed from " + server_->Url() +
                "/feed/gcp-kubeversions.json - status: 404 Not Found (404)");

  // The body is 2 MiB of spaces in brackets, twice the default limit. It is valid JSON, and the
  // expected prefix belongs to transport errors, so the test shows that the read was cut off
  // before parsing.
  Answer huge = Answer::Json(200, "[" + std::string(2u << 20, ' ') + "]");
  server_->Enqueue("GET", "/feed/azure-kubeversions.json", huge);
  auto big = GetKubernetesDetails(Context(), "azure", Options());
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(big.error().Text().starts_with("error getting JSON from URL '"))
      << big.error().Text();
}

TEST_F(FeedServerTest, AStalledServerFailsWithinTheLimit) {
  Answer slow = Answer::Json(200, std::string(kFeed));
  // The answer comes after 5 s while the request allows 300 ms. The 3 s bound leaves room for a
  // slow machine yet stays below the delay.
  slow.delay = std::chrono::seconds(5);
  server_->Enqueue("GET", "/feed/aws-kubeversions.json", slow);
  auto start = std::chrono::steady_clock::now();
  auto feed = GetKubernetesDetails(Context(), "aws", Options(std::chrono::milliseconds(300)));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(feed.ok());
  EXPECT_LT(took, std::chrono::seconds(3));

  // The run's context ends the request too.
  server_->Enqueue("GET", "/feed/aws-kubeversions.json", slow);
  // The request limit is back at 5 s here, so only the 200 ms context can end the call within the
  // 3 s bound.
  Context ctx = WithTimeout(Context(), std::chrono::milliseconds(200));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GetKubernetesDetails(ctx, "aws", Options()).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tq::metadata::cloudstorage
