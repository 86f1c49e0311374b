/*
 * Checks version sorting, the file test, temporary directories and random texts. It needs no
 * network, and points TMPDIR at a scratch directory while temporary directories are made.
 */
#include "loamstack-controller/pkg/utils/utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "lib/os/env.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::loamstack::utils {
namespace {

TEST(Utils, SortSemverVersions) {
  struct Case {
    std::vector<std::string> in, want;
  };
  // The cases cover numeric order (1.10.0 after v1.9.1), short forms (v1.2 reads as 1.2.0, above
  // its own rc.1) and a pre-release below a release with build data.
  const std::vector<Case> cases = {
      {{"1.10.0", "v1.2", "1.2.0-rc.1"}, {"1.2.0-rc.1", "v1.2", "1.10.0"}},
      {{"v1.10.0", "v1.2.0", "v1.9.1"}, {"v1.2.0", "v1.9.1", "v1.10.0"}},
      {{"2.0.0+build.2", "2.0.0-alpha", "1"}, {"1", "2.0.0-alpha", "2.0.0+build.2"}},
  };
  for (const auto& c : cases) {
    TQ_ASSERT_OK_AND_ASSIGN(auto got, SortSemverVersions(c.in));
    EXPECT_EQ(got, c.want);
  }
  // One text that is no version fails the whole call, even beside a valid one.
  EXPECT_FALSE(SortSemverVersions({"1.0.0", "latest"}).ok());
}

TEST(Utils, FileExistsAndTempDirs) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("utils"));
  TQ_ASSERT_OK_AND_ASSIGN(std::string file, dir.Write("f", "x"));
  EXPECT_EQ(*FileExists(file), true);
  EXPECT_EQ(*FileExists(dir.Path()), false);
  EXPECT_EQ(*FileExists(dir.Path() + "/missing"), false);

  (void)::tq::os::Setenv("TMPDIR", dir.Path().c_str());
  TQ_ASSERT_OK_AND_ASSIGN(std::string a, MakeTempDir());
  TQ_ASSERT_OK_AND_ASSIGN(std::string b, MakeTempDir());
  (void)::tq::os::Unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  std::string name = std::filesystem::path(a).filename().string();
  EXPECT_TRUE(name.starts_with("lmctl-"));
  // Six characters of prefix and ten random ones make 16.
  EXPECT_EQ(name.size(), 16u);
  // The search starts at index 6, because the prefix's hyphen is not in the set.
  EXPECT_EQ(
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 6),
      std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // With one character to draw from, the random text is predictable, which leaves its length to be
  // checked.
  EXPECT_EQ(RandomWithCharset(5, "a"), "aaaaa");
}

}  // namespace
}  // namespace tq::loamstack::utils
