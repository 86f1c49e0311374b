// The Google Cloud Storage getter against a loopback fake of the JSON API's
// download and listing calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "lib/getter/getter.h"
#include "lib/getter/getter_test.h"
#include "lib/os/env.h"
#include "lib/os/process.h"
#include "testing/fake_server.h"

namespace tq::getter {
namespace {

namespace fs = std::filesystem;

using gettertest::GetterTest;
using gettertest::Slurp;
using gettertest::Write;

// The handler captures `this` and serves both listings and downloads from objects_, so one map
// decides what the bucket holds.
class GcsGetterTest : public GetterTest {
 protected:
  void SetUp() override {
    GetterTest::SetUp();
    Write(Root() / "mod/main.tf", "# from gcs\n");
    os::Command tar;
    // With -C and "." the entries are relative to mod/, so main.tf unpacks at the top of the
    // destination and not under mod/.
    tar.argv = {"tar", "czf", (Root() / "mod.tgz").string(), "-C", (Root() / "mod").string(), "."};
    ASSERT_TRUE(os::Run(tar).ok());
    objects_ = {{"v1/mod.tgz", Slurp(Root() / "mod.tgz")},
                {"plain/main.tf", "# plain\n"},
                {"plain/nested/x.tf", "# x\n"}};
    server_ = testing::FakeServer::Start().value();
    // The pattern takes in both the listing, ".../o", and downloads below ".../o/". The token is
    // checked first, so a wrong one gets 401 from either.
    server_->Handle("GET", "/storage/v1/b/modules/o*", [this](const testing::RecordedRequest& r) {
      if (r.Header("Authorization") != "Bearer gcs-token") {
        return testing::Answer::Json(401,
                                     R"({"error":{"code":401,"message":"Invalid Credentials"}})");
      }
      std::string rest = r.path.substr(std::string_view("/storage/v1/b/modules/o").size());
      if (rest.empty()) {  // a listing, one object a page
        std::string prefix = r.Param("prefix");
        std::vector<std::string> names;
        for (const auto& [name, _] : objects_) {
          if (name.starts_with(prefix)) names.push_back(name);
        }
        // The page token is the index of the next name. Prefix "plain/" matches two: the first
        // page holds plain/main.tf and token "1", the second plain/nested/x.tf and no token, since
        // 2 < 2 is false. A getter that read only one page would miss the nested file.
        size_t at = r.Param("pageToken").empty() ? 0 : std::stoul(r.Param("pageToken"));
        nlohmann::json page = {{"kind", "storage#objects"}};
        if (at < names.size()) page["items"] = {{{"name", names[at]}}};
        if (at + 1 < names.size()) page["nextPageToken"] = std::to_string(at + 1);
        return testing::Answer::Json(200, page.dump());
      }
      auto it = objects_.find(rest.substr(1));
      // A download must ask for alt=media, which in the JSON API selects an object's content over
      // its metadata; without it the fake answers 404.
      if (r.Param("alt") != "media" || it == objects_.end()) {
        return testing::Answer::Json(404, R"({"error":{"code":404,"message":"No such object"}})");
      }
      testing::Answer a;
      a.body = it->second;
      a.content_type = "application/octet-stream";
      return a;
    });
    (void)os::Setenv("GOOGLE_OAUTH_ACCESS_TOKEN", "gcs-token");
  }
  // The environment belongs to the whole process, so the token is removed before another test can
  // see it.
  void TearDown() override {
    (void)os::Unsetenv("GOOGLE_OAUTH_ACCESS_TOKEN");
    GetterTest::TearDown();
  }
  std::map<std::string, std::string> objects_;
  // Declared after objects_ and so destroyed before it, because the handler reads that map.
  std::unique_ptr<testing::FakeServer> server_;
};

// The archive source uses the "storage/v1/" form and the folder source the bare bucket form; both
// have to be read as bucket "modules".
TEST_F(GcsGetterTest, ArchivesAndFolders) {
  auto archive =
      Get({.src = "gcs::" + server_->Url() + "/storage/v1/modules/v1/mod.tgz", .dst = Dst("a")});
  ASSERT_TRUE(archive.ok()) << archive.error().Text();
  EXPECT_EQ(Slurp(Root() / "a/main.tf"), "# from gcs\n");
  auto folder = Get({.src = "gcs::" + server_->Url() + "/modules/plain", .dst = Dst("f")});
  ASSERT_TRUE(folder.ok()) << folder.error().Text();
  EXPECT_EQ(Slurp(Root() / "f/main.tf"), "# plain\n");
  EXPECT_EQ(Slurp(Root() / "f/nested/x.tf"), "# x\n");
  // The object's name travels as one escaped path segment.
  bool escaped = false;
  for (const auto& r : server_->Requests()) escaped |= r.path.ends_with("/o/plain/nested/x.tf");
  EXPECT_TRUE(escaped);
}

TEST_F(GcsGetterTest, FailuresSayWhy) {
  // The .zip ending makes this an archive source, so the 404 comes from the download itself and no
  // listing is tried.
  auto missing =
      Get({.src = "gcs::" + server_->Url() + "/storage/v1/modules/none.zip", .dst = Dst("m")});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("status 404: No such object"), std::string::npos)
      << missing.error().Text();
  (void)os::Setenv("GOOGLE_OAUTH_ACCESS_TOKEN", "wrong");
  auto denied = Get({.src = "gcs::" + server_->Url() + "/modules/plain", .dst = Dst("d")});
  ASSERT_FALSE(denied.ok());
  EXPECT_NE(denied.error().Text().find("status 401: Invalid Credentials"), std::string::npos);
  // Without an object path the source fails in ParseGcs, before a token is read or a request sent.
  EXPECT_FALSE(Get({.src = "gcs::" + server_->Url() + "/modules", .dst = Dst("x")}).ok());
  // A bearer token is not carried to another host by a redirect.
  auto other = testing::FakeServer::Start().value();
  auto redirecting = testing::FakeServer::Start().value();
  std::string to = other->Url() + "/storage/v1/b/modules/o/m.zip?alt=media";
  redirecting->Handle("GET", "*", [to](const testing::RecordedRequest&) {
    testing::Answer a;
    a.status = 302;
    a.headers.push_back({"Location", to});
    return a;
  });
  (void)os::Setenv("GOOGLE_OAUTH_ACCESS_TOKEN", "gcs-token");
  EXPECT_FALSE(Get({.src = "gcs::" + redirecting->Url() + "/modules/m.zip", .dst = Dst("r")}).ok());
  // The second server must see no request at all, not merely one without the token.
  EXPECT_TRUE(other->Requests().empty());
}

}  // namespace
}  // namespace tq::getter
