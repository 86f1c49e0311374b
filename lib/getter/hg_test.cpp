// The Mercurial getter against Debian's mercurial: a local repository with
// two tagged revisions and a sub-folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/getter/getter.h"
#include "lib/getter/getter_test.h"
#include "lib/os/process.h"

namespace tq::getter {
namespace {

namespace fs = std::filesystem;

using gettertest::GetterTest;
using gettertest::Slurp;
using gettertest::Write;

// The user name is passed by "--config", so commits work without a configured one. A failed ASSERT
// leaves only this helper, not the calling SetUp.
void RunHg(const fs::path& dir, std::vector<std::string> args) {
  os::Command c;
  c.argv = {"hg", "--config", "ui.username=t <t@example.com>"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.dir = os::PathString(dir);
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  ASSERT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->err : r.error().Text());
}

class HgGetterTest : public GetterTest {
 protected:
  void SetUp() override {
    GetterTest::SetUp();
    // The skip returns from SetUp and the test body doesn't run, but TearDown still does. It
    // therefore comes after the base SetUp, which makes the folders TearDown checks and removes.
    if (!os::LookPath("hg").ok()) GTEST_SKIP() << "mercurial is not installed";
    repo_ = Root() / "repo";
    fs::create_directories(repo_);
    RunHg(repo_, {"init"});
    Write(repo_ / "main.tf", "# v1\n");
    Write(repo_ / "modules/child/child.tf", "# child v1\n");
    RunHg(repo_, {"add", "-q"});
    RunHg(repo_, {"commit", "-q", "-m", "one"});
    // hg records a tag in a commit of its own, on top of the revision tagged. v1.0.0 still names
    // the commit "one", where main.tf is "# v1".
    RunHg(repo_, {"tag", "v1.0.0"});
    Write(repo_ / "main.tf", "# v2\n");
    RunHg(repo_, {"commit", "-q", "-m", "two"});
  }
  // `rest` is appended as it is, so it can hold a sub-folder, a query or both, as in
  // "//modules/child?rev=v1.0.0".
  std::string Src(const std::string& rest = "") {
    return "hg::file://" + os::PathString(repo_) + rest;
  }
  fs::path repo_;
};

TEST_F(HgGetterTest, ClonesTheRevisionAsked) {
  // Without "?rev=" the update goes to the head of the default branch, the commit "two".
  auto tip = Get({.src = Src(), .dst = Dst("tip")});
  ASSERT_TRUE(tip.ok()) << tip.error().Text();
  EXPECT_EQ(Slurp(Root() / "tip/main.tf"), "# v2\n");
  auto v1 = Get({.src = Src("?rev=v1.0.0"), .dst = Dst("v1")});
  ASSERT_TRUE(v1.ok()) << v1.error().Text();
  EXPECT_EQ(Slurp(Root() / "v1/main.tf"), "# v1\n");
  // The sub-folder's content becomes the top of the destination, so child.tf has no
  // "modules/child" before it and the main.tf of the repository is absent.
  auto sub = Get({.src = Src("//modules/child?rev=v1.0.0"), .dst = Dst("sub")});
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  EXPECT_EQ(Slurp(Root() / "sub/child.tf"), "# child v1\n");
  EXPECT_FALSE(fs::exists(Root() / "sub/main.tf"));
}

TEST_F(HgGetterTest, RefusesOptionsAndSaysWhatFailed) {
  auto opt = Get({.src = Src("?rev=--config=x"), .dst = Dst("o")});
  ASSERT_FALSE(opt.ok());
  EXPECT_NE(opt.error().Text().find("must not start with \"-\""), std::string::npos);
  // The clone succeeds here as it isn't told the revision; the unknown one fails in the update,
  // and the message has to name that step.
  auto missing = Get({.src = Src("?rev=v9"), .dst = Dst("m")});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("error running hg update"), std::string::npos)
      << missing.error().Text();
  // No repository at this path, so the first step, the clone, is the one that fails.
  auto gone = Get({.src = "hg::file://" + os::PathString(Root() / "nope"), .dst = Dst("g")});
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().Text().find("error running hg clone"), std::string::npos)
      << gone.error().Text();
}

}  // namespace
}  // namespace tq::getter
