// The walk over directories with a symbolic link in them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/os/file.h"
#include "pkg/utils/files/files.h"

namespace tq::utils::files {
namespace {

using Docs = std::vector<std::string>;

class FilesPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::MakeTempDir("", "tq-files-*");
    ASSERT_TRUE(d);
    dir_ = *d;
  }
  void TearDown() override { (void)os::RemoveAll(dir_); }
  void Touch(const std::string& rel, const std::string& data = "x") {
    std::ofstream(dir_ + "/" + rel) << data;
  }
  std::string dir_;
};

TEST_F(FilesPosixTest, ExpandFilePathsWalksInLexicalDepthFirstOrder) {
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
