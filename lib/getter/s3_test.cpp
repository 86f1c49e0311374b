// The S3 getter against moto_server's S3: an archive object, a folder of
// objects, the bucket-host forms; and a signed request that is redirected
// to another host is not followed there.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/aws/signer.h"
#include "lib/base/clock.h"
#include "lib/getter/getter.h"
#include "lib/getter/getter_test.h"
#include "lib/getter/internal.h"
#include "lib/os/env.h"
#include "lib/os/process.h"
#include "testing/aws_fakes.h"
#include "testing/fake_server.h"

namespace tq::getter {
namespace {

namespace fs = std::filesystem;

using gettertest::GetterTest;
using gettertest::Slurp;
using gettertest::Write;

// Fixture for tests that talk to the shared moto S3 server. The server outlives each test, so
// SetUp wipes it and puts the bucket back before a test body runs. Put fills the bucket with
// signed requests, and Keys gives the getter matching credentials.
class S3GetterTest : public GetterTest {
 protected:
  // Started before the fixture points TMPDIR at its scratch directory.
  static void SetUpTestSuite() { moto_ = testing::MotoServer::Shared(&why_); }
  void SetUp() override {
    GetterTest::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below it sees
    // a null moto_.
    if (!moto_) GTEST_SKIP() << "moto_server unavailable: " << why_;
    // Objects left by an earlier test would show up in listings. The reset takes the bucket away
    // too, so it has to be made again before any object is put.
    ASSERT_TRUE(moto_->Reset().ok());
    ASSERT_TRUE(Put("/modules", "").ok());  // the bucket
  }
  // A signed PUT to moto.
  Result<http::Response> Put(const std::string& path, const std::string& body) {
    http::Request r;
    r.method = "PUT";
    r.url = moto_->Url() + path;
    r.body = body;
    // The hash header goes in before signing, because S3 wants x-amz-* headers covered by the
    // signature; the hash must be of the very body sent.
    r.headers.Set("x-amz-content-sha256", aws::Sha256Hex(body));
    aws::SignV4(r, {"AKIAFAKE", "secret", "", {}, ""}, "s3", "us-east-1", RealClock().Now());
    auto resp = http::Client().Do(r);
    // A failed transfer is returned as it came, and any status but 200 becomes an error, so
    // callers need only check ok().
    if (resp && resp->status != 200) return Errorf("PUT {}: {}", path, resp->status);
    return resp;
  }
  // Has no leading "?" or "&"; the caller adds the one that fits. With both keys in the address,
  // GetS3 does not turn to the credential chain.
  std::string Keys() { return "aws_access_key_id=AKIAFAKE&aws_access_key_secret=secret"; }
  // Stays null when no server could be had; why_ then carries the reason into the skip message.
  static inline testing::MotoServer* moto_ = nullptr;
  static inline std::string why_;
};

TEST_F(S3GetterTest, ArchivesAndFolders) {
  Write(Root() / "mod/main.tf", "# from s3\n");
  Write(Root() / "mod/sub/child.tf", "# child\n");
  os::Command tar;
  // With -C and ".", the entries are relative to mod, so main.tf unpacks to a/main.tf and not
  // a/mod/main.tf.
  tar.argv = {"tar", "czf", (Root() / "mod.tgz").string(), "-C", (Root() / "mod").string(), "."};
  ASSERT_TRUE(os::Run(tar).ok());
  ASSERT_TRUE(Put("/modules/v1/mod.tgz", Slurp(Root() / "mod.tgz")).ok());
  ASSERT_TRUE(Put("/modules/plain/main.tf", "# plain\n").ok());
  ASSERT_TRUE(Put("/modules/plain/nested/x.tf", "# x\n").ok());

  auto archive =
      Get({.src = "s3::" + moto_->Url() + "/modules/v1/mod.tgz?" + Keys(), .dst = Dst("a")});
  ASSERT_TRUE(archive.ok()) << archive.error().Text();
  EXPECT_EQ(Slurp(Root() / "a/main.tf"), "# from s3\n");
  EXPECT_EQ(Slurp(Root() / "a/sub/child.tf"), "# child\n");

  // The part after "//" picks a folder inside the archive, and its contents land directly in the
  // destination: sub/child.tf becomes s/child.tf.
  auto sub =
      Get({.src = "s3::" + moto_->Url() + "/modules/v1/mod.tgz//sub?" + Keys(), .dst = Dst("s")});
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  EXPECT_EQ(Slurp(Root() / "s/child.tf"), "# child\n");

  // "plain" names no archive, so the getter lists "plain/" and fetches each object, keeping the
  // nested path. The region here replaces the us-east-1 that ParseS3 gives to hosts outside
  // amazonaws.com.
  auto folder = Get({.src = "s3::" + moto_->Url() + "/modules/plain?region=eu-west-1&" + Keys(),
                     .dst = Dst("f")});
  ASSERT_TRUE(folder.ok()) << folder.error().Text();
  EXPECT_EQ(Slurp(Root() / "f/main.tf"), "# plain\n");
  EXPECT_EQ(Slurp(Root() / "f/nested/x.tf"), "# x\n");

  // Keys from the credential chain when the address has none.
  (void)os::Setenv("AWS_ACCESS_KEY_ID", "AKIAENV");
  (void)os::Setenv("AWS_SECRET_ACCESS_KEY", "secret");
  auto chain = Get({.src = "s3::" + moto_->Url() + "/modules/plain", .dst = Dst("c")});
  (void)os::Unsetenv("AWS_ACCESS_KEY_ID");
  (void)os::Unsetenv("AWS_SECRET_ACCESS_KEY");
  // Checked only after the variables are unset, since a failing ASSERT leaves the test at once and
  // would leak them into later tests.
  ASSERT_TRUE(chain.ok()) << chain.error().Text();
  EXPECT_EQ(Slurp(Root() / "c/main.tf"), "# plain\n");

  // The .zip key is fetched as one object, so the server's 404 comes back with the code from its
  // XML error body.
  auto missing =
      Get({.src = "s3::" + moto_->Url() + "/modules/none.zip?" + Keys(), .dst = Dst("m")});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("status 404: NoSuchKey"), std::string::npos)
      << missing.error().Text();
  // Without an archive suffix this is a listing, which succeeds with no keys; the error comes from
  // GetS3 itself, not from an HTTP status.
  auto empty = Get({.src = "s3::" + moto_->Url() + "/modules/nothing?" + Keys(), .dst = Dst("e")});
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().Text().find("no objects under s3://modules/nothing"), std::string::npos);
}

TEST_F(S3GetterTest, SignedRequestsDoNotFollowRedirectsElsewhere) {
  auto other = testing::FakeServer::Start().value();
  auto s3 = testing::FakeServer::Start().value();
  std::string to = other->Url() + "/modules/m.zip";
  // The handler holds its own copy of the target, because the local string is destroyed before the
  // server is.
  s3->Handle("GET", "*", [to](const testing::RecordedRequest&) {
    testing::Answer a;
    a.status = 307;
    a.headers.push_back({"Location", to});
    return a;
  });
  auto got = Get({.src = "s3::" + s3->Url() + "/modules/m.zip?" + Keys(), .dst = Dst("r")});
  EXPECT_FALSE(got.ok());
  // The failed Get alone could have other causes; an empty request log shows that the signed
  // request never reached the second server.
  EXPECT_TRUE(other->Requests().empty());
}

// Checks address parsing alone, with no server. The number of dot-separated labels picks the form:
// b.s3.ap-south-1.amazonaws.com has five, so the bucket is label 0, the region label 2, and the
// whole path is the key.
TEST(S3GetterAddresses, BucketHostForms) {
  struct Case {
    std::string url, endpoint, bucket, key, region;
    bool vhost;
  } cases[] = {
      {"https://s3.amazonaws.com/b/k/m.zip", "https://s3.amazonaws.com", "b", "k/m.zip",
       "us-east-1", false},
      {"https://s3-eu-west-1.amazonaws.com/b/m.zip", "https://s3-eu-west-1.amazonaws.com", "b",
       "m.zip", "eu-west-1", false},
      {"https://s3.eu-central-1.amazonaws.com/b/m", "https://s3.eu-central-1.amazonaws.com", "b",
       "m", "eu-central-1", false},
      {"https://b.s3.ap-south-1.amazonaws.com/k/m.zip", "https://b.s3.ap-south-1.amazonaws.com",
       "b", "k/m.zip", "ap-south-1", true},
      {"http://127.0.0.1:5000/b/k", "http://127.0.0.1:5000", "b", "k", "us-east-1", false},
  };
  for (const auto& c : cases) {
    auto s = internal::ParseS3(c.url, {});
    ASSERT_TRUE(s.ok()) << c.url;
    EXPECT_EQ(s->endpoint, c.endpoint) << c.url;
    EXPECT_EQ(s->bucket, c.bucket) << c.url;
    EXPECT_EQ(s->key, c.key) << c.url;
    EXPECT_EQ(s->region, c.region) << c.url;
    EXPECT_EQ(s->virtual_host, c.vhost) << c.url;
  }
  EXPECT_EQ(internal::ParseS3("https://s3.amazonaws.com/b/k", {{"region", {"us-west-2"}}})->region,
            "us-west-2");
  // Eight labels fit none of the amazonaws.com forms.
  EXPECT_FALSE(internal::ParseS3("https://a.b.c.d.e.f.amazonaws.com/k", {}).ok());
  // The path is empty after the host, so there is no bucket to name.
  EXPECT_FALSE(internal::ParseS3("https://s3.amazonaws.com/", {}).ok());
}

}  // namespace
}  // namespace tq::getter
