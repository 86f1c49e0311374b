// The walk over directories with a symbolic link in them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/os/file.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/files/files_test.h"

namespace tq::utils::files {
namespace {

// The trailing slash of the first argument must not show up as "//" in the results. "e" links to a
// directory yet is listed as an entry, and "b" appears twice because repeated arguments are not
// merged.
TEST_F(FilesTest, ExpandFilePathsWalksInLexicalDepthFirstOrder) {
  ASSERT_EQ(::mkdir((dir_ + "/a").c_str(), 0700), 0);
  Touch("b");
  Touch("d");
  Touch("a/c");
  ASSERT_EQ(::symlink((dir_ + "/a").c_str(), (dir_ + "/e").c_str()), 0);
  auto got = ExpandFilePaths({"-", dir_ + "/", dir_ + "/b"});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (Docs{"-", dir_ + "/a/c", dir_ + "/b", dir_ + "/d", dir_ + "/e", dir_ + "/b"}));
}

}  // namespace
}  // namespace tq::utils::files
