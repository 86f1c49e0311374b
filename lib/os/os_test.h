// Helpers of the lib/os tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/process.h"
#include "testing/scoped_env.h"

namespace tq::os::ostest {

using ::tq::testing::MapEnv;

// Reads in binary mode, so line ends arrive as they are on disk. A file that cannot be opened
// reads as "", the same as an empty one.
inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A command from its fields, so tests name only what they set.
struct Cmd {
  Command c;
  explicit Cmd(std::vector<std::string> argv) { c.argv = std::move(argv); }
  Cmd& In(std::string d) {
    c.stdin_data = std::move(d);
    return *this;
  }
  Cmd& Out() {
    c.capture_stdout = true;
    return *this;
  }
  Cmd& Err() {
    c.capture_stderr = true;
    return *this;
  }
  Cmd& Env(std::string e) {
    c.extra_env.push_back(std::move(e));
    return *this;
  }
  Cmd& Dir(std::string d) {
    c.dir = std::move(d);
    return *this;
  }
  // Lets a chain of setters go straight to a function that takes a Command. The reference points
  // into this object, so with a temporary it lasts until the end of the full expression.
  operator const Command&() const { return c; }  // NOLINT
};

class TempDirTest : public ::testing::Test {
 protected:
  // Each test gets a new directory. If it cannot be made, the fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    auto d = MakeTempDir("", "tq-os-test-*");
    ASSERT_TRUE(d) << d.error().Text();
    dir_ = *d;
  }
  void TearDown() override { (void)RemoveAll(dir_); }
  std::string dir_;
};

}  // namespace tq::os::ostest
