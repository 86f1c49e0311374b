#include "loamstack-controller/pkg/utils/utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::loamstack::utils {
namespace {

TEST(Utils, SortSemverVersions) {
  struct Case {
    std::vector<std::string> in, want;
  };
  const std::vector<Case> cases = {
      {{"1.10.0", "v1.2", "1.2.0-rc.1"}, {"1.2.0-rc.1", "v1.2", "1.10.0"}},
      {{"v1.10.0", "v1.2.0", "v1.9.1"}, {"v1.2.0", "v1.9.1", "v1.10.0"}},
      {{"2.0.0+build.2", "2.0.0-alpha", "1"}, {"1", "2.0.0-alpha", "2.0.0+build.2"}},
  };
  for (const auto& c : cases) {
    TQ_ASSERT_OK_AND_ASSIGN(auto got, SortSemverVersions(c.in));
    EXPECT_EQ(got, c.want);
  }
  EXPECT_FALSE(SortSemverVersions({"1.0.0", "latest"}).ok());
}

TEST(Utils, FileExistsAndTempDirs) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("utils"));
  TQ_ASSERT_OK_AND_ASSIGN(std::string file, dir.Write("f", "x"));
  EXPECT_EQ(*FileExists(file), true);
  EXPECT_EQ(*FileExists(dir.Path()), false);
  EXPECT_EQ(*FileExists(dir.Path() + "/missing"), false);

  setenv("TMPDIR", dir.Path().c_str(), 1);
  TQ_ASSERT_OK_AND_ASSIGN(std::string a, MakeTempDir());
  TQ_ASSERT_OK_AND_ASSIGN(std::string b, MakeTempDir());
  unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  std::string name = std::filesystem::path(a).filename().string();
  EXPECT_TRUE(name.starts_with("lmctl-"));
  EXPECT_EQ(name.size(), 16u);
  EXPECT_EQ(
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 6),
      std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RandomWithCharset(5, "a"), "aaaaa");
}

TEST(Utils, DownloadOutcomes) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("download"));
  TQ_ASSERT_OK(dir.Write("mod/main.tf", "# m\n"));
  std::string dst = dir.Path() + "/dst";
  std::filesystem::create_directories(dst);
  TQ_ASSERT_OK(Download(Background(), dir.Path() + "/mod", dst));
  EXPECT_TRUE(std::filesystem::exists(dst + "/main.tf"));

  auto failed = Download(Background(), dir.Path() + "/missing", dst);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().Text().starts_with("failed to download the source: "));

  Context done = WithCancel(Background());
  done.Cancel();
  // A fetch that cannot end by itself: a git that sleeps.
  TQ_ASSERT_OK(dir.Write("bin/git", "#!/bin/sh\nsleep 30\n"));
  std::filesystem::permissions(dir.Path() + "/bin/git", std::filesystem::perms::owner_all);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.Path() + "/bin:" + path).c_str(), 1);
  auto cancelled = Download(done, "git::https://example.com/r.git", dir.Path() + "/c");
  EXPECT_EQ(cancelled.error().Text(), "download has timed out or cancelled the download");

  std::jthread interrupt([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGINT);
  });
  auto signalled = Download(Background(), "git::https://example.com/r.git", dir.Path() + "/s");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(signalled.error().Text(), "received a signal, cancelling the download");
}

}  // namespace
}  // namespace tq::loamstack::utils
