// The Windows file steps of the configuration against the real system: the
// lock seen from another process, bounded reads, stale temporaries.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/process.h"
#include "lib/os/system.h"
#include "lib/os/winapi.h"
#include "pkg/client/config/config.h"
#include "pkg/client/config/config_file.h"

namespace tq::client::config {
namespace {

using namespace std::chrono_literals;

// With TQ_CONFIG_TEST_LOCK set this program is the other process: it tries
// the lock once and exits 0 when it got it, 1 when it is taken.
const bool kIsOther = [] {
  // Runs during static initialization, before main starts the tests, and ExitProcess ends the
  // child here, so the child never runs a test itself and cannot spawn further children.
  auto path = os::LookupEnv("TQ_CONFIG_TEST_LOCK");
  if (!path) return false;
  auto lock = internal::LockFile(*path, 0ms);
  ExitProcess(lock ? 0 : 1);
}();

class ConfigFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::MakeTempDir("", "tq-cfg-*");
    ASSERT_TRUE(d) << d.error().Text();
    dir_ = *d;
  }
  void TearDown() override { (void)os::RemoveAll(dir_); }

  // Starts this same executable with the variable set, so kIsOther tries the lock and reports
  // through the exit code: 0 got it, 1 did not, and -1 means the child could not be run.
  int OtherProcessLocks(const std::string& lock) {
    os::Command cmd;
    cmd.argv = {os::Executable().value_or("")};
    cmd.extra_env = {"TQ_CONFIG_TEST_LOCK=" + lock};
    auto r = os::Run(cmd);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? r->exit_code : -1;
  }

  std::string dir_;
};

TEST_F(ConfigFileWin32, LockExcludesOtherProcessesAndNests) {
  const std::string lock = dir_ + "\\config.lock";
  {
    auto held = internal::LockFile(lock, 100ms);
    ASSERT_TRUE(held) << held.error().Text();
    // Nested in this process: no self-deadlock.
    auto again = internal::LockFile(lock, 0ms);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(OtherProcessLocks(lock), 1) << "taken while we hold it";
    // Lowers the count for this path from 2 to 1; the system lock is released only when held goes
    // out of scope and the count reaches 0.
    again->reset();
    EXPECT_EQ(OtherProcessLocks(lock), 1) << "still held by the outer lock";
  }
  EXPECT_EQ(OtherProcessLocks(lock), 0);
}

TEST_F(ConfigFileWin32, SavesUnderTheLockAndReadsBack) {
  // A folder with a non-ASCII UTF-8 name that does not exist yet: the save has to create it, and
  // the read has to reach the same file through that name.
  const std::string path = dir_ + "\\\xc3\xa9t\xc3\xa9\\config";
  Config c = DefaultConfig();
  c.CreateProfile("a", "http://a");
  c.current_profile = "a";
  auto saved = UpdateConfig(c, path);
  ASSERT_TRUE(saved) << saved.error().Text();
  auto read = ReadConfigFile(path);
  ASSERT_TRUE(read) << read.error().Text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->current_profile, "a");
}

TEST_F(ConfigFileWin32, ReadsOnlyRegularFilesWithinTheLimit) {
  // Starts as true so that the missing file must clear it; the directory must then set it again. A
  // missing file is a success told apart by this flag, not an error.
  bool exists = true;
  auto missing = os::ReadRegularFile(dir_ + "\\none", 100, exists);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(exists);
  auto dir = os::ReadRegularFile(dir_, 100, exists);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(exists);
  EXPECT_EQ(dir.error().Text(), "read " + dir_ + ": not a regular file");
  ASSERT_TRUE(os::WriteFileAtomic(dir_ + "\\big", std::string(101, 'x')));
  auto big = os::ReadRegularFile(dir_ + "\\big", 100, exists);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Text().find("larger than the limit of 100 bytes"), std::string::npos);
  // The limit is inclusive: 101 bytes are refused at 100 and accepted at 101.
  auto fits = os::ReadRegularFile(dir_ + "\\big", 101, exists);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 101u);
}

TEST_F(ConfigFileWin32, StaleTemporariesGoFreshOnesStay) {
  namespace fs = std::filesystem;
  const std::string path = dir_ + "\\config";
  for (const char* name : {".config.tmp123", ".config.tmp456", ".config.tmpx1", "other"}) {
    ASSERT_TRUE(os::WriteFileAtomic(dir_ + "\\" + name, "x", 0644));
  }
  // The first is old.
  fs::last_write_time(os::FsPath(dir_ + "\\.config.tmp123"),
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Only .config.tmp123, set back two hours, is past the one-hour age; the rest were written
  // moments ago.
  os::RemoveStaleTemporaries(path, std::chrono::hours(1));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(os::FsPath(dir_))) {
    left.push_back(os::PathString(e.path().filename()));
  }
  // directory_iterator gives no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".config.tmp456", ".config.tmpx1", "other"}));
}

}  // namespace
}  // namespace tq::client::config
