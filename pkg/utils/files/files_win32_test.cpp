// The file helpers against the Windows file system (run under wine): walks,
// reads, existence, new private files, names beyond ASCII.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/winapi.h"
#include "pkg/utils/files/files.h"

namespace tq::utils::files {
namespace {

// Gives each test its own directory and removes it afterwards. Paths are built with backslashes
// here, while the walk joins with "/", so expected results mix both.
class FilesWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::MakeTempDir("", "tq-files-*");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // `dir_`.
    ASSERT_TRUE(d) << d.error().Text();
    dir_ = *d;
  }
  void TearDown() override { (void)os::RemoveAll(dir_); }
  void Write(const std::string& rel, const std::string& data) {
    // The writer also makes missing parent directories, which "a\\z.yaml" relies on. A failed
    // assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(os::WriteFileAtomic(dir_ + "\\" + rel, data, 0644, 0755));
  }
  std::string dir_;
};

TEST_F(FilesWin32, WalksDirectoriesInOrderAndReadsFiles) {
  Write("b.yaml", "b");
  Write("a\\z.yaml", "z");
  Write("a\\\xc3\xa9.yaml", "e");
  ASSERT_TRUE(os::MkdirAll(dir_ + "\\empty", 0755));
  auto all = ExpandFilePath(dir_);
  ASSERT_TRUE(all) << all.error().Text();
  // Names sort by their UTF-8 bytes: "z" is 0x7A and the accented letter starts with 0xC3, so it
  // comes second. The empty directory adds no entry.
  EXPECT_EQ(*all, (std::vector<std::string>{dir_ + "/a/z.yaml", dir_ + "/a/\xc3\xa9.yaml",
                                            dir_ + "/b.yaml"}));
  std::istringstream none;
  for (const auto& f : *all) {
    auto text = ReadFileOrStdin(none, f);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(text->size(), 1u);
  }
  auto one = ExpandFilePath(dir_ + "\\b.yaml");
  ASSERT_TRUE(one);
  // A path that is itself a file is returned as given, backslash included, because nothing is
  // joined to it.
  EXPECT_EQ(*one, std::vector<std::string>{dir_ + "\\b.yaml"});
}

// The Windows error codes are mapped to C error numbers first, which is why the reasons read the
// same as on POSIX.
TEST_F(FilesWin32, ErrorsInTheWordsOfThePlatform) {
  std::istringstream none;
  auto dir = ReadFileOrStdin(none, dir_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "read " + dir_ + ": is a directory");
  auto missing = ReadFileOrStdin(none, dir_ + "\\none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir_ + "\\none.yaml: no such file or directory");
  auto walk = ExpandFilePath(dir_ + "\\none");
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().Text(), "lstat " + dir_ + "\\none: no such file or directory");
}

TEST_F(FilesWin32, ExistenceAndNewFiles) {
  Write("here", "x");
  for (auto [path, want] : {std::pair{dir_ + "\\here", true}, std::pair{dir_, false},
                            std::pair{dir_ + "\\none", false}}) {
    auto got = FileExists(path);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, want) << path;
  }
  // Neither parent directory exists yet, and one has a name beyond ASCII, so creation must handle
  // both at once.
  const std::string fresh = dir_ + "\\kube\\\xc3\xa9\\config";
  auto made = EnsureFileExists(fresh);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(*made);
  auto again = EnsureFileExists(fresh);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  std::istringstream none;
  auto text = ReadFileOrStdin(none, fresh);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "");
}

TEST_F(FilesWin32, HomeDirectoryIsTheWindowsRule) {
  wchar_t drive[64], path[512], profile[512];
  DWORD d = GetEnvironmentVariableW(L"HOMEDRIVE", drive, 64);
  DWORD p = GetEnvironmentVariableW(L"HOMEPATH", path, 512);
  DWORD u = GetEnvironmentVariableW(L"USERPROFILE", profile, 512);
  // A variable that is not set returns length 0 and so adds an empty piece; USERPROFILE counts
  // only when both pieces are empty.
  std::string want =
      os::Narrow(std::wstring_view(drive, d)) + os::Narrow(std::wstring_view(path, p));
  if (want.empty()) want = os::Narrow(std::wstring_view(profile, u));
  EXPECT_EQ(UserHomeDir(), want);
}

}  // namespace
}  // namespace tq::utils::files
