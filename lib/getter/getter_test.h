// Helpers of the getter tests: files, a git repository and a fixture whose
// fetches use a scratch directory of their own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/process.h"

namespace tq::getter::gettertest {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so comparing it with the expected text fails the check
// instead of throwing.
inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// An existing file is replaced. Parent folders are made first, because ofstream doesn't create
// them.
inline void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
inline bool HaveGit() { return os::LookPath("git").ok(); }

// Identity and first branch are given by "-c", so commits don't depend on the git configuration of
// the machine.
inline void RunGit(const fs::path& dir, std::vector<std::string> args) {
  os::Command c;
  c.argv = {"git",
            "-c",
            "user.name=t",
            "-c",
            "user.email=t@example.com",
            "-c",
            "init.defaultBranch=main"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.dir = os::PathString(dir);
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  // A failed ASSERT returns from this helper only; the caller goes on with its next step.
  ASSERT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->err : r.error().Text());
}

// A bare repository with two tagged versions and a sub-folder.
inline std::string MakeRepo(const fs::path& root) {
  fs::path work = root / "work";
  fs::create_directories(work);
  RunGit(work, {"init", "-q"});
  Write(work / "main.tf", "# v1\n");
  Write(work / "modules/child/child.tf", "# child v1\n");
  RunGit(work, {"add", "-A"});
  RunGit(work, {"commit", "-q", "-m", "one"});
  RunGit(work, {"tag", "v1.0.0"});
  Write(work / "main.tf", "# v2\n");
  // "-am" stages tracked files only, which is enough as main.tf went in with the first commit.
  // v1.0.0 thus holds "# v1" and v1.1.0 "# v2".
  RunGit(work, {"commit", "-q", "-am", "two"});
  RunGit(work, {"tag", "v1.1.0"});
  // Run in root, so the relative names "work" and "repo.git" both resolve there.
  RunGit(root, {"clone", "-q", "--bare", "work", "repo.git"});
  return (root / "repo.git").string();
}

class GetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = os::MakeTempDir("", "getter-test-*");
    ASSERT_TRUE(dir.ok()) << dir.error().Text();
    root_ = *dir;
    scratch_ = Root() / "tmp";
    fs::create_directories(scratch_);
    // TMPDIR on POSIX, TMP on Windows.
    for (const char* name : {"TMPDIR", "TMP"}) {
      // The old value is saved before it is overwritten. An unset variable is kept as nullopt,
      // which lets TearDown unset it again rather than leave it empty.
      saved_.emplace_back(name, os::LookupEnv(name));
      ASSERT_TRUE(os::Setenv(name, os::PathString(scratch_)));
    }
  }
  void TearDown() override {
    // Every fetch cleans its scratch space, whatever the outcome.
    EXPECT_TRUE(fs::is_empty(scratch_));
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)os::Setenv(name, *value);
      } else {
        (void)os::Unsetenv(name);
      }
    }
    (void)os::RemoveAll(root_);
  }
  fs::path Root() const { return os::FsPath(root_); }
  // Only builds the path under Root(); nothing is created.
  std::string Dst(const std::string& name) { return os::PathString(Root() / name); }

  std::string root_;
  fs::path scratch_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tq::getter::gettertest
