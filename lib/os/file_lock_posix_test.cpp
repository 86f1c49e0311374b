/*
 * Exercises LockFile and RewriteFile on real files in a temporary directory: sharing and
 * exclusion, creation modes, refusal of links and FIFOs, in-place replacement and the time limit.
 * The retry schedule is checked on a fake clock, while the contest with another process runs in
 * real time. Locks belong to the open file, so two LockFile calls in one process can conflict just
 * as two processes do.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "lib/base/clock.h"
#include "lib/os/file_lock.h"
#include "lib/os/os_test.h"
#include "lib/os/process.h"
#include "testing/status_matchers.h"

namespace tq::os {
namespace {

using std::chrono::milliseconds;

class FileLockTest : public ostest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = dir_ + "/cache.yaml";
    std::ofstream(path_) << "old";
  }
  // Sets just the mode; the tests rely on the defaults for the rest: 250 ms between attempts, a
  // 1000 ms limit and no creation.
  LockOptions Opts(LockMode mode) {
    LockOptions o;
    o.mode = mode;
    return o;
  }
  std::string path_;
};

TEST_F(FileLockTest, SharedLocksCoexistAndKeepAWriterOutRetryingAtTheInterval) {
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  TQ_ASSERT_OK_AND_ASSIGN(auto r1, LockFile(ctx, path_, Opts(LockMode::kShared)));
  TQ_ASSERT_OK_AND_ASSIGN(auto r2, LockFile(ctx, path_, Opts(LockMode::kShared)));
  EXPECT_EQ(r2->ReadAll().value(), "old");
  auto w = LockFile(ctx, path_, Opts(LockMode::kExclusive));
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().Text().find("timed out"), std::string::npos) << w.error().Text();
  // Four sleeps of 250 ms use up the 1000 ms limit. The fake clock records them, so the exact
  // schedule can be compared.
  EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>{milliseconds(250), milliseconds(250),
                                                   milliseconds(250), milliseconds(250)}));
  // Both readers must let go, as one remaining shared lock still blocks the exclusive one.
  r1.reset();
  r2.reset();
  TQ_ASSERT_OK_AND_ASSIGN(auto w2, LockFile(ctx, path_, Opts(LockMode::kExclusive)));
  TQ_ASSERT_OK(w2->Rewrite("new, longer content"));
  // Shorter than the 19 bytes before it, so the read below would show a leftover tail if the file
  // were not truncated.
  TQ_ASSERT_OK(w2->Rewrite("short"));
  EXPECT_EQ(w2->ReadAll().value(), "short");
}

TEST_F(FileLockTest, CreatesWithItsModeAndRefusesLinksAndMissingFiles) {
  LockOptions o = Opts(LockMode::kExclusive);
  o.create = true;
  std::string fresh = dir_ + "/new.yaml";
  // A fixed umask makes the result independent of the environment. It clears only write bits for
  // group and others, so a file created with 0666 would show up as 0644 and fail the check.
  mode_t old_mask = ::umask(022);
  auto w = LockFile(Background(), fresh, o);
  ::umask(old_mask);
  TQ_ASSERT_OK(w);
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(LockFile(Background(), dir_ + "/none", Opts(LockMode::kShared)).ok());
  std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  EXPECT_FALSE(LockFile(Background(), link, Opts(LockMode::kShared)).ok());
}

// A FIFO in the file's place is refused at once, whatever the mode: an
// open that waited for a writer would never reach the time limit. The
// attempt runs in a child so that a wait shows as a failure, not a hang.
TEST_F(FileLockTest, AFifoIsRefusedWithoutWaiting) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::function<bool()> refused;
  } cases[] = {
      {"shared", [&] { return !LockFile(Background(), fifo, Opts(LockMode::kShared)).ok(); }},
      {"exclusive", [&] { return !LockFile(Background(), fifo, Opts(LockMode::kExclusive)).ok(); }},
      {"creating",
       [&] {
         LockOptions o = Opts(LockMode::kExclusive);
         o.create = true;
         return !LockFile(Background(), fifo, o).ok();
       }},
      {"rewrite", [&] { return !RewriteFile(fifo, "data", 0600).ok(); }},
  };
  for (const auto& c : cases) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers.
    if (pid == 0) ::_exit(c.refused() ? 0 : 1);
    int status = 0;
    // Polls for up to about 3 seconds (300 rounds of 10 ms) and stops early once the child has
    // been reaped.
    for (int i = 0; i < 300 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    // 0 means the child is still running. If the loop already reaped it, this call returns -1 and
    // `status` keeps the value stored then.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << c.name << ": waited for a writer";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
  }
}

TEST_F(FileLockTest, RewriteReplacesInPlaceAndCreatesPrivately) {
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  TQ_ASSERT_OK(RewriteFile(path_, "new, longer content", 0600));
  TQ_ASSERT_OK(RewriteFile(path_, "short", 0600));
  struct stat after;
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // An equal inode number shows that the file was rewritten and not replaced by a rename.
  EXPECT_EQ(after.st_ino, before.st_ino);  // the file others lock
  TQ_ASSERT_OK_AND_ASSIGN(auto r, LockFile(Background(), path_, Opts(LockMode::kShared)));
  EXPECT_EQ(r->ReadAll().value(), "short");
  std::string fresh = dir_ + "/fresh";
  TQ_ASSERT_OK(RewriteFile(fresh, "x", 0600));
  ASSERT_EQ(::stat(fresh.c_str(), &after), 0);
  // No umask is set here because one can only remove permission bits, never add them to 0600.
  EXPECT_EQ(after.st_mode & 077, 0u);
  std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  EXPECT_FALSE(RewriteFile(link, "through a link", 0600).ok());
  // The content is read through the descriptor opened earlier, which shows that the refused write
  // did not reach the link's target.
  EXPECT_EQ(r->ReadAll().value(), "short");
}

// Another process holding the lock for 2 s: the attempt gives up after its
// one second, not when the holder lets go.
TEST_F(FileLockTest, AnotherProcessHoldingTheLockMakesTheAttemptFailInTime) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock program";
  std::string ready = dir_ + "/ready";
  std::thread holder([&] {
    Command c;
    // flock runs the shell only once it has the lock, so the ready file proves that the lock is
    // held. It stays held through the sleep.
    c.argv = {"/usr/bin/flock", "-x", path_, "/bin/sh", "-c", "touch '" + ready + "'; sleep 2"};
    (void)os::Run(c);
  });
  // Waits up to about 2 seconds for the holder, so that the timed attempt does not start before
  // the lock is taken.
  for (int i = 0; i < 200 && ::access(ready.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  auto start = std::chrono::steady_clock::now();
  auto r = LockFile(Background(), path_, Opts(LockMode::kShared));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok());
  // The limit is 1000 ms and the holder keeps the lock for about 2000 ms. Under 1300 ms rules out
  // waiting for the release, and at least 900 ms rules out giving up at the first refusal.
  EXPECT_LT(took, milliseconds(1300));
  EXPECT_GE(took, milliseconds(900));
  // The thread uses `path_` and `ready` by reference and must end before they go away.
  holder.join();
}

}  // namespace
}  // namespace tq::os
