// Downloads through a fake curl script, and an interrupt in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "lib/os/env.h"
#include "loamstack-controller/pkg/utils/utils.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::loamstack::utils {
namespace {

// Takes Download through its four outcomes: success, a failed fetch, a context that is already
// done, and an interrupt.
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
  // The script needs its execute bit, or the PATH search would pass over it.
  std::filesystem::permissions(dir.Path() + "/bin/git", std::filesystem::perms::owner_all);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  (void)::tq::os::Setenv("PATH", (dir.Path() + "/bin:" + path).c_str());
  // The context is done before the call, but the fetch still starts. The sleeping git keeps it
  // from finishing first, so the outcome must come from the context.
  auto cancelled = Download(done, "git::https://example.com/r.git", dir.Path() + "/c");
  EXPECT_EQ(cancelled.error().Text(), "download has timed out or cancelled the download");

  // The 300 ms give Download time to start its signal watcher; an interrupt before that would end
  // the test process. The jthread joins when the test ends.
  std::jthread interrupt([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGINT);
  });
  // The fake git is still first on PATH here, so the fetch is still running when the interrupt
  // arrives.
  auto signalled = Download(Background(), "git::https://example.com/r.git", dir.Path() + "/s");
  (void)::tq::os::Setenv("PATH", path.c_str());
  EXPECT_EQ(signalled.error().Text(), "received a signal, cancelling the download");
}

}  // namespace
}  // namespace tq::loamstack::utils
