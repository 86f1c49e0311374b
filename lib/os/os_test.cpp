/*
 * Checks the parts of lib/os that behave alike on each platform: variable expansion, the
 * environment, both home directory rules, the standard streams and exclusive creation of files and
 * directories. The expansion and home tests feed in made-up mappings, so they need nothing from
 * the machine. The environment test changes the real process environment and unsets its variable
 * at the end. Tests that touch the disk work in a directory that their fixture makes and removes.
 */
#include "lib/os/os_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/home.h"
#include "lib/os/system.h"

namespace tq::os {
namespace {

using ostest::MapEnv;
using ostest::ReadAll;
using ostest::TempDirTest;
using ::testing::HasSubstr;

TEST(ExpandTest, GoRules) {
  // The brackets show in the result which name was looked up, and that a lookup took place: "$$"
  // gives "<$>", while the "$" that ends "a$" is plain text and is never passed to the mapping.
  auto mapping = [](std::string_view n) { return "<" + std::string(n) + ">"; };
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"$HOME/x", "<HOME>/x"},
      {"${HOME}x", "<HOME>x"},
      {"a$", "a$"},                // dollar at the end stays
      {"$ x", "$ x"},              // no name: dollar stays
      {"${}x", "x"},               // bad syntax eaten
      {"${abc", "abc"},            // unclosed: "${" eaten
      {"$1$*", "<1><*>"},          // shell specials
      {"${1}${a.b}", "<1><a.b>"},  // braces take anything
      {"$A_1-b", "<A_1>-b"},
      {"$$", "<$>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.in, mapping), c.want) << c.in;
}

TEST(EnvTest, SetLookupUnsetAndExpand) {
  ASSERT_TRUE(Setenv("TQ_OS_TEST_VAR", "v1"));
  EXPECT_EQ(LookupEnv("TQ_OS_TEST_VAR"), std::optional<std::string>("v1"));
  EXPECT_EQ(ExpandEnv("a/${TQ_OS_TEST_VAR}/$TQ_OS_TEST_VAR/$TQ_OS_UNSET_X"), "a/v1/v1/");
  // A variable set to empty text is still set, so the lookup gives "" here and nullopt only after
  // Unsetenv. Expansion hides the difference, since an unset name also becomes empty text.
  ASSERT_TRUE(Setenv("TQ_OS_TEST_VAR", ""));
  EXPECT_EQ(LookupEnv("TQ_OS_TEST_VAR"), std::optional<std::string>(""));
  ASSERT_TRUE(Unsetenv("TQ_OS_TEST_VAR"));
  EXPECT_EQ(LookupEnv("TQ_OS_TEST_VAR"), std::nullopt);
}

TEST(HomeTest, WindowsAndPosixRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string windows, posix;
  } cases[] = {
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\a"}, {"USERPROFILE", "D:\\p"}},
       "C:\\Users\\a",
       ""},
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", ""}, {"USERPROFILE", "D:\\p"}}, "C:", ""},
      {{{"HOMEPATH", "\\Users\\a"}}, "\\Users\\a", ""},
      {{{"USERPROFILE", "D:\\p"}, {"HOME", "/home/u"}}, "D:\\p", "/home/u"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    // Both rules run on each environment whatever the platform. In the second case the drive alone
    // makes the joined text non-empty, so "C:" wins over the profile.
    EXPECT_EQ(WindowsHomeDir(MapEnv(c.env)), c.windows);
    EXPECT_EQ(PosixHomeDir(MapEnv(c.env)), c.posix);
  }
}

TEST(SystemTest, ExecutableAndStreams) {
  auto exe = Executable();
  ASSERT_TRUE(exe);
  EXPECT_THAT(*exe, HasSubstr("tq_lib_os_test"));
  // A terminal is always a character device.
  for (auto s : {StdStream::kStdin, StdStream::kStdout, StdStream::kStderr}) {
    if (IsTerminal(s)) {
      EXPECT_TRUE(IsCharDevice(s));
    }
  }
}

TEST(SystemTest, IdentityOfProcessAndMachine) {
  EXPECT_GT(ProcessId(), 0);
  EXPECT_FALSE(Hostname().empty());
}

// Lock files and directories are made once: a second maker learns that the
// name is taken, whatever kind of entry holds it.
TEST_F(TempDirTest, ExclusiveCreation) {
  const std::string file = dir_ + "/lock", sub = dir_ + "/sub";
  auto made_file = CreateFileNew(file, 0600);
  ASSERT_TRUE(made_file) << made_file.error().Text();
  EXPECT_TRUE(*made_file);
  auto made_dir = MkdirNew(sub, 0700);
  ASSERT_TRUE(made_dir) << made_dir.error().Text();
  EXPECT_TRUE(*made_dir);
  EXPECT_TRUE(std::filesystem::is_regular_file(FsPath(file)));
  EXPECT_EQ(ReadAll(file), "");
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(sub)));

  // Each taken name is tried with both makers, so a file blocks a directory and the reverse. A
  // taken name is a successful call that holds false; an error is kept for real failures such as
  // the missing parent below.
  for (const std::string& taken : {file, sub}) {
    SCOPED_TRACE(taken);
    auto f = CreateFileNew(taken, 0600);
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_FALSE(*f);
    auto d = MkdirNew(taken, 0700);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_FALSE(*d);
  }
  EXPECT_FALSE(CreateFileNew(dir_ + "/missing/x", 0600)) << "a missing parent is an error";
  EXPECT_FALSE(MkdirNew(dir_ + "/missing/x", 0700)) << "a missing parent is an error";
}

}  // namespace
}  // namespace tq::os
