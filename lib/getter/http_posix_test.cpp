// The http(s) getter against a loopback server: archives with and without
// "?checksum=", "?archive=", pages naming the real source, subdirectories
// and hostile archives; and `terraform get` of the same sources when the
// tool is installed (it needs no network for them).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "lib/getter/getter.h"
#include "lib/getter/getter_test.h"
#include "lib/os/process.h"
#include "testing/fake_server.h"

namespace tq::getter {
namespace {

namespace fs = std::filesystem;

using gettertest::GetterTest;
using gettertest::Slurp;
using gettertest::Write;

// Lower-case hex, the form in which the getter prints the digest it got; the checksum test
// compares that message literally.
std::string Sha256(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

// tar czf of `dir`'s contents, extra tar arguments first.
std::string TarGz(const fs::path& dir, std::vector<std::string> extra = {}) {
  // The archive is written beside `dir`, not inside it, so tar never packs its own output: "mod"
  // gives "mod.tar.gz" in the parent folder.
  fs::path out = dir.parent_path() / (dir.filename().string() + ".tar.gz");
  os::Command c;
  c.argv = {"tar", "czf", out.string(), "-C", dir.string()};
  c.argv.insert(c.argv.end(), extra.begin(), extra.end());
  c.argv.push_back(".");
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(r && r->Success()) << (r ? r->err : r.error().Text());
  return Slurp(out);
}

// Packs one small module and serves it from a loopback server under two paths, next to pages that
// lead to it by header, by meta tag or by a relative address. Tests add their own handlers to the
// same server.
class HttpGetterTest : public GetterTest {
 protected:
  void SetUp() override {
    GetterTest::SetUp();
    Write(Root() / "mod/main.tf", "# over http\n");
    Write(Root() / "mod/sub/child.tf", "# child\n");
    archive_ = TarGz(Root() / "mod");
    server_ = testing::FakeServer::Start().value();
    auto serve = [this](const testing::RecordedRequest&) {
      testing::Answer a;
      a.body = archive_;
      a.content_type = "application/gzip";
      return a;
    };
    server_->Handle("GET", "/mod.tar.gz", serve);
    // The same bytes under a path without an archive extension: only "?archive=tar.gz" tells the
    // getter to unpack it instead of asking for a source.
    server_->Handle("GET", "/download/v1", serve);
    std::string url = server_->Url();
    server_->Handle("GET", "/page/header", [url](const testing::RecordedRequest& r) {
      testing::Answer a;
      // The 400 shows up as a failed fetch if the getter forgets "terraform-get=1". 204 has no
      // body, so the header alone must be enough, and any status from 200 to 299 must be accepted.
      a.status = r.Param("terraform-get") == "1" ? 204 : 400;
      a.headers.push_back({"X-Terraform-Get", url + "/mod.tar.gz"});
      return a;
    });
    server_->Handle("GET", "/page/meta", [url](const testing::RecordedRequest&) {
      testing::Answer a;
      a.content_type = "text/html";
      // The address named carries "//sub", so a fetch of this page puts child.tf at the top of the
      // destination.
      a.body = "<html><head><meta name=\"terraform-get\" content=\"" + url +
               "/mod.tar.gz//sub\"></head></html>";
      return a;
    });
    server_->Handle("GET", "/page/relative", [](const testing::RecordedRequest&) {
      testing::Answer a;
      a.status = 204;
      a.headers.push_back({"X-Terraform-Get", "../mod.tar.gz"});
      return a;
    });
  }
  // Declared before server_ and so destroyed after it: the handlers read this member through
  // `this` for as long as the server exists.
  std::string archive_;
  std::unique_ptr<testing::FakeServer> server_;
};

TEST_F(HttpGetterTest, ArchivesWithChecksums) {
  std::string sum = Sha256(archive_);
  struct Case {
    std::string src, file, want;
  } cases[] = {
      {"/mod.tar.gz", "main.tf", "# over http\n"},
      {"/mod.tar.gz?checksum=sha256:" + sum, "main.tf", "# over http\n"},
      {"/mod.tar.gz?checksum=" + sum, "sub/child.tf", "# child\n"},
      {"/download/v1?archive=tar.gz", "main.tf", "# over http\n"},
      {"/mod.tar.gz//sub", "child.tf", "# child\n"},
      {"/page/header", "main.tf", "# over http\n"},
      {"/page/meta", "child.tf", "# child\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A fresh destination for each case, out0, out1 and so on, so no file of an earlier case can
    // satisfy a later one.
    std::string dst = Dst("out" + std::to_string(i++));
    auto got = Get({.src = server_->Url() + c.src, .dst = dst});
    ASSERT_TRUE(got.ok()) << c.src << ": " << got.error().Text();
    EXPECT_EQ(Slurp(fs::path(dst) / c.file), c.want) << c.src;
  }
  // The getter's own parameters stay here.
  for (const auto& r : server_->Requests()) {
    // Covers each request recorded so far, including the lookups and the downloads they led to.
    EXPECT_EQ(r.Param("checksum"), "") << r.path;
    EXPECT_EQ(r.Param("archive"), "") << r.path;
  }
  // A forced getter works the same.
  auto forced = Get({.src = "http::" + server_->Url() + "/mod.tar.gz", .dst = Dst("forced")});
  ASSERT_TRUE(forced.ok()) << forced.error().Text();
  EXPECT_TRUE(fs::exists(Root() / "forced/main.tf"));
}

TEST_F(HttpGetterTest, ChecksumIsVerifiedBeforeUnpacking) {
  // 64 characters, the length of a SHA-256 in hex, so the spec is well formed and only the
  // comparison can fail.
  std::string bad(64, '0');
  auto got = Get({.src = server_->Url() + "/mod.tar.gz?checksum=sha256:" + bad, .dst = Dst("bad")});
  ASSERT_FALSE(got.ok());
  EXPECT_NE(
      got.error().Text().find("Checksums did not match for " + server_->Url() +
                              "/mod.tar.gz.\nExpected: " + bad + "\nGot: " + Sha256(archive_)),
      std::string::npos)
      << got.error().Text();
  // The destination has to exist and be empty, as is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(Root() / "bad"));
  // Two ways to be refused before any digest is compared: "crc32" is a type the getter doesn't
  // know, and "abc" has no type while its length, 3, matches none of 32, 40, 64 or 128.
  for (std::string spec : {"crc32:abcd", "abc"}) {
    auto e = Get({.src = server_->Url() + "/mod.tar.gz?checksum=" + spec, .dst = Dst("e")});
    ASSERT_FALSE(e.ok()) << spec;
    EXPECT_TRUE(fs::is_empty(Root() / "e")) << spec;
  }
}

TEST_F(HttpGetterTest, FailuresSayWhy) {
  server_->Handle("GET", "/plain",
                  [](const testing::RecordedRequest&) { return testing::Answer::Json(200, "{}"); });
  // The page names itself, so each lookup starts another. The getter counts nested lookups from 0:
  // ten pages are asked with the count at 0 to 9, and the eleventh call finds it at 10 and gives
  // up.
  server_->Handle("GET", "/loop", [url = server_->Url()](const testing::RecordedRequest&) {
    testing::Answer a;
    a.headers.push_back({"X-Terraform-Get", url + "/loop"});
    return a;
  });
  struct Case {
    std::string src, want;
  } cases[] = {
      {"/missing.tar.gz", "bad response code: 404"},
      {"/plain", "no source URL was returned"},
      {"/loop", "too many source lookups"},
      {"/page/relative", "names the source \"../mod.tar.gz\", which is not an absolute address"},
  };
  for (const auto& c : cases) {
    auto got = Get({.src = server_->Url() + c.src, .dst = Dst("f")});
    ASSERT_FALSE(got.ok()) << c.src;
    EXPECT_NE(got.error().Text().find(c.want), std::string::npos) << got.error().Text();
  }
}

TEST_F(HttpGetterTest, HostileArchivesWriteNothingOutside) {
  // An entry climbing out of the tree, by tar's own --transform.
  Write(Root() / "evil/x.tf", "x");
  // The expression renames the entry "./x.tf" to "../../escaped.tf" inside the archive; the file
  // on disk keeps its name.
  std::string climbing = TarGz(Root() / "evil", {"--transform", "s,^\\./x.tf,../../escaped.tf,"});
  fs::create_directories(Root() / "evil2");
  // A link with an absolute target outside the destination. The archive holds the link itself, not
  // what it points to.
  fs::create_symlink("/etc", Root() / "evil2/link");
  std::string linking = TarGz(Root() / "evil2");
  // Captures the local archives by reference, which holds because the fetches using them all end
  // within this test body.
  server_->Handle("GET", "/climb.tar.gz", [&](const testing::RecordedRequest&) {
    testing::Answer a;
    a.body = climbing;
    return a;
  });
  server_->Handle("GET", "/link.tar.gz", [&](const testing::RecordedRequest&) {
    testing::Answer a;
    a.body = linking;
    return a;
  });
  for (std::string src : {"/climb.tar.gz", "/link.tar.gz"}) {
    // The destination is two levels deep on purpose: "../../escaped.tf" from deep/h is escaped.tf
    // in Root(), a place the test can look at. The second check below covers a climb of just one
    // level.
    auto got = Get({.src = server_->Url() + src, .dst = Dst("deep/h")});
    EXPECT_FALSE(got.ok()) << src;
    EXPECT_FALSE(fs::exists(Root() / "escaped.tf"));
    EXPECT_FALSE(fs::exists(Root() / "deep/escaped.tf"));
  }
  Request big{.src = server_->Url() + "/mod.tar.gz", .dst = Dst("big")};
  // A gzip header alone is 10 bytes, so 4 refuses the same archive that the other tests unpack.
  big.limits.max_archive_bytes = 4;
  EXPECT_FALSE(Get(big).ok());
}

// terraform get fetches the same sources to the same trees.
TEST_F(HttpGetterTest, AsTerraformGetFetches) {
  if (!os::LookPath("terraform").ok()) GTEST_SKIP() << "terraform is not installed";
  std::string sum = Sha256(archive_);
  for (std::string src : std::vector<std::string>{"/mod.tar.gz?checksum=sha256:" + sum,
                                                  "/page/header", "/download/v1?archive=tar.gz"}) {
    fs::path dir = Root() / "tf";
    // Both trees are removed in each round, so that the files compared come from the current
    // source and not from the one before.
    fs::remove_all(dir);
    // The module is called "m", hence the folder .terraform/modules/m read below.
    Write(dir / "main.tf", "module \"m\" {\n  source = \"" + server_->Url() + src + "\"\n}\n");
    os::Command c;
    c.argv = {"terraform", "get", "-no-color"};
    c.dir = dir.string();
    c.capture_stdout = c.capture_stderr = true;
    auto r = os::Run(c);
    ASSERT_TRUE(r && r->Success()) << src << ": " << (r ? r->err + r->out : r.error().Text());
    std::string ours = Dst("ours");
    fs::remove_all(ours);
    ASSERT_TRUE(Get({.src = server_->Url() + src, .dst = ours}).ok()) << src;
    for (std::string f : {"main.tf", "sub/child.tf"}) {
      EXPECT_EQ(Slurp(fs::path(ours) / f), Slurp(dir / ".terraform/modules/m" / f)) << src << f;
    }
  }
  // A wrong checksum fails there too.
  fs::path dir = Root() / "tfbad";
  Write(dir / "main.tf", "module \"m\" {\n  source = \"" + server_->Url() +
                             "/mod.tar.gz?checksum=sha256:" + std::string(64, '0') + "\"\n}\n");
  os::Command c;
  c.argv = {"terraform", "get", "-no-color"};
  c.dir = dir.string();
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  // ok() says only that the tool could be run; its own verdict is in Success(), which must be
  // false here.
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->Success());
  EXPECT_NE((r->err + r->out).find("Checksums did not match"), std::string::npos) << r->err;
}

}  // namespace
}  // namespace tq::getter
