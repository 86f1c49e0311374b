// Fake git programs as shell scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/getter/getter.h"
#include "lib/getter/getter_test.h"
#include "lib/os/process.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::getter {
namespace {

namespace fs = std::filesystem;

using gettertest::GetterTest;
using gettertest::Write;

TEST_F(GetterTest, RefusesOptionLikeValues) {
  // A fake git records whether it was run at all.
  fs::path log = Root() / "ran";
  fs::path git = Root() / "git";
  Write(git, "#!/bin/sh\ntouch " + log.string() + "\n");
  fs::permissions(git, fs::perms::owner_all);
  // The last source has an ordinary ref but the subdirectory "../x", which Get refuses before it
  // picks a getter. The others carry a query value that must be turned down before git starts.
  for (std::string src : {"git::https://example.com/r.git?ref=-uoption",
                          "git::https://example.com/r.git?ref=--upload-pack=touch%20x",
                          "git::https://example.com/r.git?sshkey=abc",
                          "git::https://example.com/../..//../x?ref=v1"}) {
    SCOPED_TRACE(src);
    Request req{.src = src, .dst = Dst("d"), .git = git.string()};
    EXPECT_FALSE(Get(req).ok());
  }
  // The script's only act is to create this file, so its absence shows that no source got as far
  // as running git.
  EXPECT_FALSE(fs::exists(log));
  Request req{.src = "git::https://example.com/r.git?ref=-x", .dst = Dst("d"), .git = git.string()};
  EXPECT_EQ(Get(req).error().Text(), "invalid git ref \"-x\": must not start with \"-\"");
}

TEST_F(GetterTest, CancelStopsGit) {
  fs::path git = Root() / "git";
  Write(git, "#!/bin/sh\nsleep 30\n");
  fs::permissions(git, fs::perms::owner_all);
  Context ctx = WithCancel(Background());
  // The context is captured by copy and cancelled through that copy, while Get waits on the other.
  // The jthread joins when the test ends.
  std::jthread cancel([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  Request req{
      .src = "git::https://example.com/r.git", .dst = Dst("d"), .ctx = ctx, .git = git.string()};
  auto start = std::chrono::steady_clock::now();
  auto r = Get(req);
  ASSERT_FALSE(r.ok());
  // The cause must survive as ErrCanceled, not as a plain failure of git. The script sleeps 30
  // seconds, so finishing within 10 shows that it was stopped and not waited for.
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tq::getter
