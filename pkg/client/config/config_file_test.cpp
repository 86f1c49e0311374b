// Saving under the lock: another process's changes since our read survive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/client/config/config.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::client::config {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Two complete entries, "a" and "b", so that a test can change one and check that the other is
// left alone. The credentials are added after CreateProfile, and "a" is made current.
Config Two() {
  Config c = DefaultConfig();
  c.CreateProfile("a", "http://a");
  c.CreateProfile("b", "http://b");
  c.AddAuthInfo("a", AuthInfo{Identity{"ra", "ta"}, std::nullopt, std::nullopt});
  c.AddAuthInfo("b", AuthInfo{Identity{"rb", "tb"}, std::nullopt, std::nullopt});
  c.current_profile = "a";
  return c;
}

// Covers each outcome of the three-way merge. Credentials "a" changed on both sides, from "ta" to
// "ta2" and "ta3", and ours wins. Credentials "b", the current profile and server "z" changed only
// in theirs, so theirs are taken. Profile "b" is still in theirs, yet our removal counts as a
// change and it stays gone.
TEST(MergeChanges, OursWhereChangedTheirsElsewhere) {
  Config base = Two();
  Config ours = base, theirs = base;
  ours.auth_infos["a"].identity->token = "ta2";  // we refreshed a
  ours.profiles.erase("b");                      // and removed b's profile
  ours.profiles["c"] = Profile{"c", "c", ""};
  theirs.auth_infos["b"].identity->token = "tb2";  // they refreshed b
  theirs.auth_infos["a"].identity->token = "ta3";  // and a (ours wins)
  theirs.current_profile = "b";
  theirs.servers["z"] = Server{"http://z", ""};
  Config m = MergeChanges(base, ours, theirs);
  EXPECT_EQ(m.auth_infos["a"].identity->token, "ta2");
  EXPECT_EQ(m.auth_infos["b"].identity->token, "tb2");
  EXPECT_FALSE(m.profiles.contains("b"));
  EXPECT_TRUE(m.profiles.contains("c"));
  EXPECT_EQ(m.current_profile, "b");
  EXPECT_TRUE(m.servers.contains("z"));
}

TEST(UpdateConfig, KeepsAConcurrentSaveOfAnotherEntry) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("cfg"));
  const std::string path = dir.Path() + "/config";
  TQ_ASSERT_OK(UpdateConfig(Two(), path));
  TQ_ASSERT_OK_AND_ASSIGN(auto mine, ReadConfigFile(path));
  // Both copies are read before either is saved, so they start from the same snapshot, as two
  // processes running side by side would.
  TQ_ASSERT_OK_AND_ASSIGN(auto other, ReadConfigFile(path));
  other->auth_infos["b"].identity->token = "tb-new";
  TQ_ASSERT_OK(UpdateConfig(*other, path));
  mine->profiles["a"].workspace = "dev";
  // Here `mine` still holds "tb" for b. That equals its snapshot, so it is no change of ours and
  // the "tb-new" in the file is kept.
  TQ_ASSERT_OK(UpdateConfig(*mine, path));
  TQ_ASSERT_OK_AND_ASSIGN(auto now, ReadConfigFile(path));
  EXPECT_EQ(now->auth_infos["b"].identity->token, "tb-new");
  EXPECT_EQ(now->profiles["a"].workspace, "dev");
  // A second save of ours does not undo theirs either.
  mine->profiles["a"].workspace = "ops";
  // `mine` still has the old "tb" in memory after the first save. Were its snapshot now the merged
  // content with "tb-new", that "tb" would pass for a change of ours and be written back.
  TQ_ASSERT_OK(UpdateConfig(*mine, path));
  TQ_ASSERT_OK_AND_ASSIGN(now, ReadConfigFile(path));
  EXPECT_EQ(now->auth_infos["b"].identity->token, "tb-new");
  EXPECT_EQ(now->profiles["a"].workspace, "ops");
}

// Another process sees the lock taken while it is held (the util-linux
// flock program stands in for a second tq), and free once it is let go.
TEST(ConfigLock, ExcludesOtherProcessesAndNests) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("cfg"));
  const std::string path = dir.Path() + "/config";
  const std::string probe = "flock -n " + path + ".lock true";
  // Declared outside the block so that the outer lock outlives it and is let go exactly at
  // reset().
  std::optional<ConfigLock> held;
  {
    TQ_ASSERT_OK_AND_ASSIGN(auto lock, ConfigLock::Acquire(path));
    held.emplace(std::move(lock));
  }
  {
    // Nested in this process: no self-deadlock, and the save goes through.
    TQ_ASSERT_OK_AND_ASSIGN(auto again, ConfigLock::Acquire(path));
    TQ_ASSERT_OK(UpdateConfig(Two(), path));
  }
  EXPECT_NE(std::system(probe.c_str()), 0) << "still held by the outer lock";
  held.reset();
  // The 0 also proves that the probe can run at all: a missing flock program would give a nonzero
  // status and satisfy the check above for the wrong reason.
  EXPECT_EQ(std::system(probe.c_str()), 0);
}

TEST(ReadConfigFile, MissingIsNoneAndSnapshotIsKept) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("cfg"));
  TQ_ASSERT_OK_AND_ASSIGN(auto none, ReadConfigFile(dir.Path() + "/nothing"));
  EXPECT_FALSE(none.has_value());
  const std::string path = dir.Path() + "/config";
  TQ_ASSERT_OK(UpdateConfig(Two(), path));
  TQ_ASSERT_OK_AND_ASSIGN(auto c, ReadConfigFile(path));
  ASSERT_TRUE(c->Snapshot());
  // Equality leaves the snapshot out, so this compares only the content read with the content
  // remembered.
  EXPECT_EQ(*c->Snapshot(), *c);
}

TEST(UpdateConfig, DanglingLinkCreatesItsTarget) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("cfg"));
  const std::string link = dir.Path() + "/config";
  std::filesystem::create_symlink(dir.Path() + "/elsewhere", link);
  TQ_ASSERT_OK(UpdateConfig(Two(), link));
  // is_symlink looks at the link itself, so a save that renamed its temporary file over the link
  // would fail here.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(Slurp(dir.Path() + "/elsewhere").find("current-profile: a"), std::string::npos);
}

}  // namespace
}  // namespace tq::client::config
