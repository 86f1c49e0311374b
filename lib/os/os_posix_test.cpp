// The POSIX half of lib/os: modes, the C library's limits, signals and the
// shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "lib/os/browser.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/os_test.h"
#include "lib/os/pending_temporaries.h"
#include "lib/os/process.h"
#include "lib/os/signal.h"

namespace tq::os {
namespace {

using ostest::Cmd;
using ostest::ReadAll;
using ostest::TempDirTest;
using ::testing::HasSubstr;

TEST_F(TempDirTest, AtomicWriteCreatesDirsAndSetsModes) {
  std::string path = dir_ + "/a/b/config";
  // The two modes follow different rules: the file must end with exactly 0640 whatever the umask
  // is, while the directories made on the way get 0750 less the umask.
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0640, 0750));
  EXPECT_EQ(ReadAll(path), "one");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value back at
  // once. A umask of 022 leaves 0750 as it is; 077 turns it into 0700.
  EXPECT_EQ(
      st.st_mode & 0777, 0750u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  // Replacing keeps no temporary file behind and applies the new mode.
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0600));
  EXPECT_EQ(ReadAll(path), "two");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With -A the listing includes dot files, so a leftover temporary with a leading dot would show
  // up beside "config".
  auto listing = os::Run(Cmd({"ls", "-A", dir_ + "/a/b"}).Out());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->out, "config\n");
}

TEST_F(TempDirTest, DeferredSyncWritesTheSameFilesThenOneSync) {
  std::string path = dir_ + "/set/object.yaml";
  // Deferring the sync puts off only the flush to disk. Content and mode must be visible right
  // after each call, and the second write must replace 0600 by 0644 as well as the text.
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0600, 0750, Durability::kDeferSync));
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0644, 0750, Durability::kDeferSync));
  EXPECT_EQ(ReadAll(path), "two");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto listing = os::Run(Cmd({"ls", "-A", dir_ + "/set"}).Out());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->out, "object.yaml\n");
  EXPECT_TRUE(SyncFileSystem(dir_ + "/set"));
  EXPECT_FALSE(SyncFileSystem(dir_ + "/missing"));
}

TEST_F(TempDirTest, FailedAtomicWriteKeepsOldFile) {
  std::string path = dir_ + "/config";
  ASSERT_TRUE(WriteFileAtomic(path, "old"));
  // A file-size limit makes the write of the new content fail midway.
  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write returns an error, which is the path under test.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Just the soft limit drops, to 4096 bytes against the 100000 to be written. The hard limit
  // stays, so an unprivileged process may raise the soft one again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = WriteFileAtomic(path, std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are put back before the result is asserted: a failed ASSERT leaves the test
  // at once, and the tests after it would run under the small limit.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(ReadAll(path), "old");
  auto listing = os::Run(Cmd({"ls", "-A", dir_}).Out());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->out, "config\n");
}

TEST_F(TempDirTest, AtomicWriteOverADirectoryFailsAndCleansUp) {
  std::string path = dir_ + "/target";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  // The entry inside makes the target a non-empty directory, so it cannot be swept aside as an
  // empty one to make room for the file.
  ASSERT_EQ(::mkdir((path + "/x").c_str(), 0700), 0);
  EXPECT_FALSE(WriteFileAtomic(path, "data"));
  auto listing = os::Run(Cmd({"ls", "-A", dir_}).Out());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->out, "target\n");
}

TEST_F(TempDirTest, TempFilesArePrivateAndDistinct) {
  // The star marks where the varying part of the name goes; "edit-" before it and ".yaml" after it
  // are kept, and two calls with one pattern must give two names.
  auto a = WriteTempFile(dir_, "edit-*.yaml", "x: 1\n");
  auto b = WriteTempFile(dir_, "edit-*.yaml", "");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  EXPECT_THAT(*a, ::testing::EndsWith(".yaml"));
  EXPECT_THAT(*a, HasSubstr(dir_ + "/edit-"));
  EXPECT_EQ(ReadAll(*a), "x: 1\n");
  struct stat st;
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(WriteTempFile(dir_ + "/missing", "x*", "data"));
}

// The signal's exit path, in a child (it never gives the lock back): the
// temporary file of a write in progress goes, and no write starts after.
TEST_F(TempDirTest, PendingTemporariesGoOnTheSignalPath) {
  const std::string tmp = dir_ + "/.config.tmp0000000001";
  ASSERT_TRUE(WriteFileAtomic(tmp, "half a secret", 0600));
  {
    // The list of pending names is changed under its lock, and the inner scope gives the lock back
    // before the fork. A lock held at that point would be copied into the child as held, with
    // nobody there to release it.
    auto lock = internal::LockPendingTemporaries();
    internal::AddPendingTemporary(tmp);
  }
  const std::string later = dir_ + "/later";
  // The child gets its own copy of the pending list but shares the file system, so the parent can
  // check afterwards which files are gone.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RemovePendingTemporaries();
    // The writer is expected to block for good on the lock, so it is detached; joining it would
    // hang the child. The 200 ms give it time to create the file if nothing held it back.
    std::thread([&] { (void)WriteFileAtomic(later, "x", 0600); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::_exit(::access(tmp.c_str(), F_OK) == 0 ? 2 : 0);
  }
  // Exit status 2 would mean that the temporary file survived. The child leaves through _exit, so
  // it does not go on into the rest of the test run or run the parent's exit handlers.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(::access(tmp.c_str(), F_OK), 0);
  EXPECT_NE(::access(later.c_str(), F_OK), 0);
  {
    // The child dropped nothing from this process's list, so the name is taken off here before
    // other tests use the list.
    auto lock = internal::LockPendingTemporaries();
    internal::DropPendingTemporary(tmp);
  }
}

TEST_F(TempDirTest, StaleTemporariesOfOneFileGo) {
  const std::string path = dir_ + "/tq-install.yaml";
  for (const char* name : {".tq-install.yaml.tmp123", ".tq-install.yaml.tmp456",
                           ".tq-install.yaml.tmpx1", ".other.tmp123"}) {
    ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + name, "x", 0600));
  }
  // Two files are dated back 7200 seconds, twice the one-hour limit. Of these just the one named
  // after tq-install.yaml may go; the other belongs to a different file, and the two left undated
  // are too young.
  for (const char* name : {".tq-install.yaml.tmp123", ".other.tmp123"}) {
    struct timeval old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimes((dir_ + "/" + name).c_str(), old), 0);
  }
  RemoveStaleTemporaries(path, std::chrono::hours(1));
  EXPECT_NE(::access((dir_ + "/.tq-install.yaml.tmp123").c_str(), F_OK), 0);
  for (const char* kept : {".tq-install.yaml.tmp456", ".tq-install.yaml.tmpx1", ".other.tmp123"}) {
    EXPECT_EQ(::access((dir_ + "/" + kept).c_str(), F_OK), 0) << kept;
  }
}

TEST(ProcessTest, CapturesOutputStatusAndInput) {
  // A non-zero exit is a result and not an error: Run succeeds and the status 3 is found in
  // exit_code.
  auto r = os::Run(Cmd({"sh", "-c", "cat; echo err >&2; exit 3"}).In("hello").Out().Err());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "hello");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->Success());
  EXPECT_EQ(StatusText(*r), "exit status 3");
}

TEST(ProcessTest, ArgumentsAreNotInterpretedByAShell) {
  // printf repeats its format for each argument, so the bars show where one ends. A shell would
  // have turned "$(echo x)" into "x" and run ";rm" as a command.
  auto r = os::Run(Cmd({"printf", "%s|", "a b", "$(echo x)", ";rm"}).Out());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(echo x)|;rm|");
}

TEST(ProcessTest, EnvironmentDirectoryAndLargeOutput) {
  // 300000 bytes are more than a pipe usually holds, so the output has to be drained while the
  // child runs; waiting for its exit first would leave both sides stuck.
  auto r = os::Run(Cmd({"sh", "-c", "echo $TQ_X; pwd; head -c 300000 /dev/zero | tr '\\0' a"})
                       .Out()
                       .Env("TQ_X=set")
                       .Dir("/"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.substr(0, 6), "set\n/\n");
  EXPECT_EQ(r->out.size(), 6u + 300000u);
}

TEST(ProcessTest, ChildIgnoringLargeInputDoesNotHangOrKillUs) {
  // The child exits without reading the 1 MiB meant for it. Writing to a pipe without a reader
  // raises SIGPIPE, whose default action would end this test program.
  auto r = os::Run(Cmd({"true"}).In(std::string(1 << 20, 'x')));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Success());
}

TEST(ProcessTest, SignalAndStartFailures) {
  auto r = os::Run(Cmd({"sh", "-c", "kill -9 $$"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, 9);
  EXPECT_EQ(StatusText(*r), "signal: killed");

  auto missing = os::Run(Cmd({"tq-no-such-program-xyz"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "exec: \"tq-no-such-program-xyz\": executable file not found in $PATH");
  EXPECT_FALSE(os::Run(Cmd({})));
  // The directory is entered on the child's side of the start, yet the failure must come back as
  // an error of Run and not as an exit status of the program.
  auto bad_dir = os::Run(Cmd({"true"}).Dir("/no/such/dir"));
  ASSERT_FALSE(bad_dir);
  EXPECT_THAT(bad_dir.error().Text(), HasSubstr("chdir /no/such/dir"));
}

TEST(ProcessTest, IgnoresInterruptsOnlyWhileTheChildRuns) {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  // The child interrupts and quits its parent (us) and then itself: we
  // survive, and the child gets the default action.
  Command cmd = Cmd({"sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; kill -INT $$; sleep 5"}).c;
  cmd.ignore_interrupts = true;
  // An ignored signal stays ignored across exec. If the child inherited that from us, its own
  // SIGINT would do nothing, the sleep would run its 5 seconds and no signal would be reported.
  auto r = os::Run(cmd);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->signal, SIGINT);
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "our handler comes back";
}

TEST(SignalTest, DeliversSignalsAndStopsOnRequest) {
  auto w = SignalWatcher::Start();
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_FALSE(SignalWatcher::Start()) << "only one watcher at a time";

  std::optional<int> got;
  {
    // The end of the scope requests a stop and joins, so "got" is read only after the thread is
    // done. That request may come before Wait has seen the signal, and SIGTERM must be reported
    // all the same.
    std::jthread t([&](std::stop_token st) { got = (*w)->Wait(st); });
    ::kill(::getpid(), SIGTERM);
  }
  EXPECT_EQ(got, std::optional<int>(kSigTerm));

  // Starting from a value shows that the nullopt below was returned by Wait.
  got = 0;
  {
    std::jthread t([&](std::stop_token st) { got = (*w)->Wait(st); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.request_stop();
  }
  EXPECT_EQ(got, std::nullopt);
  // Destroys the watcher held in the result; while it lives, another Start fails as shown above.
  w->reset();
  auto again = SignalWatcher::Start();
  EXPECT_TRUE(again) << "a new watcher after the first is gone";
}

TEST_F(TempDirTest, BrowserGetsTheAddressAsOneArgument) {
  std::string opener = dir_ + "/xdg-open";
  {
    std::ofstream f(opener);
    // The script records the number of its arguments and the first one, so "1:" in the file proves
    // that the space did not split the address, and the literal "$(id)" that no shell evaluated
    // it.
    f << "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" > \"" << dir_ << "/args\"\n";
  }
  ::chmod(opener.c_str(), 0700);
  std::string old_path = Getenv("PATH");
  // The test's directory goes first, so the script is found ahead of an installed xdg-open. PATH
  // is put back before the result is asserted.
  ASSERT_TRUE(Setenv("PATH", dir_ + ":" + old_path));
  auto r = OpenBrowser("http://127.0.0.1:1/a b?x=1&y=$(id)");
  ASSERT_TRUE(Setenv("PATH", old_path));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ReadAll(dir_ + "/args"), "1:http://127.0.0.1:1/a b?x=1&y=$(id)\n");
}

}  // namespace
}  // namespace tq::os
