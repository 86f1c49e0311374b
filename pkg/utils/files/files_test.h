// The fixture of the files tests: a fresh directory per case.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/os/file.h"

namespace tq::utils::files {

using Docs = std::vector<std::string>;

class FilesTest : public ::testing::Test {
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

}  // namespace tq::utils::files
