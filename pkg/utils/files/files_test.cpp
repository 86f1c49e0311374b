/*
 * Exercises the file helpers on a temporary directory made afresh for each fixture test, and the
 * YAML splitter on plain strings. Exact error texts are compared where callers would show them, so
 * a change of wording fails here. The POSIX stat call is used directly to look at the mode of a
 * created file.
 */
#include "pkg/utils/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/os/file.h"
#include "pkg/utils/files/files_test.h"

namespace tq::utils::files {
namespace {

TEST_F(FilesTest, ExpandFilePathsStopsAtFirstError) {
  // The first argument is an empty directory and adds nothing; the missing second one must fail
  // the whole call.
  auto got = ExpandFilePaths({dir_, dir_ + "/missing"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "lstat " + dir_ + "/missing: no such file or directory");
}

TEST_F(FilesTest, FileExistsAndEnsureFileExists) {
  Touch("f");
  EXPECT_EQ(FileExists(dir_ + "/f").value(), true);
  EXPECT_EQ(FileExists(dir_).value(), false);
  EXPECT_EQ(FileExists(dir_ + "/missing").value(), false);
  // Looking below a regular file is a failure other than "missing".
  EXPECT_FALSE(FileExists(dir_ + "/f/x"));

  std::string path = dir_ + "/new/dir/config";
  // True means created, so the second call on the same path below must give false.
  EXPECT_EQ(EnsureFileExists(path).value(), true);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "owner-only";
  EXPECT_EQ(EnsureFileExists(path).value(), false);
  // The parent is a regular file, so the lookup fails with something other than "missing" and
  // nothing is created.
  EXPECT_FALSE(EnsureFileExists(dir_ + "/f/x"));
}

TEST_F(FilesTest, ReadFileOrStdin) {
  Touch("f", "file data");
  std::istringstream in("stdin data");
  EXPECT_EQ(ReadFileOrStdin(in, "-").value(), "stdin data");
  // The stream was already drained by the "-" read, so this text can only come from the file.
  EXPECT_EQ(ReadFileOrStdin(in, dir_ + "/f").value(), "file data");
  auto missing = ReadFileOrStdin(in, dir_ + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir_ + "/nope: no such file or directory");
  EXPECT_FALSE(ReadFileOrStdin(in, dir_));
}

TEST(YAMLDocumentsTest, Splits) {
  struct Case {
    std::string in;
    Docs want;
  } cases[] = {
      {"", {}},
      {"a: 1\n", {"a: 1\n"}},
      {"---\na: 1\n---\nb: 2\n", {"a: 1\n", "b: 2\n"}},
      {"a: 1\n---\n\n  \n---\nb: 2", {"a: 1\n", "b: 2"}},
      // CRLF separators split too, or every later document would be lost.
      {"a: 1\r\n---\r\nb: 2\r\n", {"a: 1\r\n", "b: 2\r\n"}},
      // Not separators: trailing blanks, indentation, more dashes, text after.
      {"a: 1\n--- \nb: 2\n", {"a: 1\n--- \nb: 2\n"}},
      {"a: |\n  ---\nb: 2\n", {"a: |\n  ---\nb: 2\n"}},
      {"a: 1\n----\n--- # c\n", {"a: 1\n----\n--- # c\n"}},
      // A final "---" without a line end is part of the last piece.
      {"a: 1\n---", {"a: 1\n---"}},
      {"---\n---\n", {}},
      {"\xC2\xA0\n---\nb: 2\n", {"b: 2\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitYAMLDocuments(c.in), c.want) << c.in;
    // The stream form must give the same pieces as the string form for each case.
    std::istringstream in(c.in);
    EXPECT_EQ(YAMLDocuments(in).value(), c.want);
  }
}

}  // namespace
}  // namespace tq::utils::files
