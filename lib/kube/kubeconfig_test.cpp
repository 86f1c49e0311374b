/*
 * Checks the kubeconfig model from the inside out: first one document in memory, then the rules
 * for a KUBECONFIG list, then files on disk. The file tests build small lists in a temporary
 * directory and follow each entry to the file it was read from or has to be written to. The last
 * ones cover the lock that a change holds from reading to writing, with waiting, failing and
 * competing holders.
 */
#include "lib/kube/kubeconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "testing/temp_dir.h"

namespace tq::kube {
namespace {

using testing::TempDir;

TEST(KubeConfig, ParseKeepsUnknownKeysAndEmptyIsEmpty) {
  // Text with no YAML content is an empty config and not an error, so a new or blanked file can be
  // read and then filled.
  for (const char* empty : {"", "# only a comment\n", "\n\n"}) {
    auto c = KubeConfig::Parse(empty);
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_TRUE(c->Names(KubeConfig::kClusters).empty());
    EXPECT_EQ(c->CurrentContext(), "");
  }
  auto c = KubeConfig::Parse(R"(apiVersion: v1
kind: Config
clusters:
- name: a
  cluster: {server: "https://a:6443", extensions: [{name: x, extension: {k: v}}]}
  extra: kept
preferences: {colors: true}
extensions: [{name: e, extension: {z: 1}}]
future-key: 42
current-context: ctx
)");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->CurrentContext(), "ctx");
  // Only the body under "cluster" is replaced. Keys beside it in the same list item, such as
  // "extra", have to stay.
  c->SetEntry(KubeConfig::kClusters, "a", {{"server", "https://b"}});
  c->SetEntry(KubeConfig::kUsers, "u", {{"token", "t"}});
  // The checks run on a second parse of the written text, so they cover Serialize as well as the
  // edits in memory.
  auto again = KubeConfig::Parse(c->Serialize());
  ASSERT_TRUE(again) << again.error().Text();
  const auto& d = again->Doc();
  // Still a number after the round trip, not the string "42".
  EXPECT_EQ(d["future-key"], 42);
  EXPECT_EQ(d["preferences"]["colors"], true);
  EXPECT_EQ(d["extensions"][0]["name"], "e");
  EXPECT_EQ(d["clusters"][0]["extra"], "kept");
  EXPECT_EQ(d["clusters"][0]["cluster"]["server"], "https://b");
  EXPECT_EQ(d["users"][0]["user"]["token"], "t");
}

TEST(KubeConfig, ParseErrors) {
  // One wrong shape each: a list at the top, a number where a list belongs, a list item that is no
  // mapping, a list as current-context, and YAML that does not end.
  for (const char* bad :
       {"- a\n- b\n", "clusters: 3\n", "users: [1]\n", "current-context: [x]\n", "a: [\n"}) {
    EXPECT_FALSE(KubeConfig::Parse(bad)) << bad;
  }
  // A single missing file is an error here, while LoadMergedKubeConfig skips missing files of a
  // list.
  EXPECT_FALSE(KubeConfig::Load("/nonexistent/kubeconfig"));
}

TEST(KubeConfig, EntriesByName) {
  auto c = KubeConfig::Parse(R"(contexts:
- {name: a, context: {cluster: one}}
- {name: b, context: {cluster: two}}
- {name: a, context: {cluster: three}}
)");
  ASSERT_TRUE(c);
  // kubectl reads the last of duplicate names.
  EXPECT_EQ((*c->Entry(KubeConfig::kContexts, "a"))["cluster"], "three");
  // Three items but two names: a duplicate is listed once.
  EXPECT_EQ(c->Names(KubeConfig::kContexts), (std::vector<std::string>{"a", "b"}));
  c->SetEntry(KubeConfig::kContexts, "a", {{"cluster", "four"}});
  // Setting a duplicated name leaves one item of it. The three items become two, with "a" at index
  // 0 holding the new body.
  EXPECT_EQ(c->Doc()["contexts"].size(), 2u);
  EXPECT_EQ(c->Doc()["contexts"][0]["context"]["cluster"], "four");
  // The return value tells whether there was anything to remove, so the second call gives false.
  EXPECT_TRUE(c->RemoveEntry(KubeConfig::kContexts, "b"));
  EXPECT_FALSE(c->RemoveEntry(KubeConfig::kContexts, "b"));
  // An unknown name gives a null pointer, so callers must know that the entry exists before they
  // dereference.
  EXPECT_EQ(c->Entry(KubeConfig::kContexts, "b"), nullptr);

  KubeConfig other;
  other.SetEntry(KubeConfig::kContexts, "a", {{"cluster", "five"}});
  other.SetEntry(KubeConfig::kContexts, "c", {{"cluster", "six"}});
  // On a name both sides have, the argument wins: "a" goes from four to five. "c" is new and is
  // added. Neither side has a current-context, so it stays empty.
  c->Merge(other);
  EXPECT_EQ(c->Names(KubeConfig::kContexts), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ((*c->Entry(KubeConfig::kContexts, "a"))["cluster"], "five");
  EXPECT_EQ(c->CurrentContext(), "");
}

TEST(KubeConfigPaths, ListRules) {
  auto env_of = [](std::map<std::string, std::string> m) -> os::EnvLookup {
    // The map is captured by value, because the lookup outlives the call that built it.
    return [m](std::string_view k) -> std::optional<std::string> {
      auto it = m.find(std::string(k));
      if (it == m.end()) return std::nullopt;
      return it->second;
    };
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(KubeConfigPaths(env_of({}), "/h", ':'), V{"/h/.kube/config"});
  // Taken literally, as kubectl does: "$X" is part of the name.
  EXPECT_EQ(KubeConfigPaths(env_of({{"KUBECONFIG", "$NOPE"}}), "/h", ':'), V{"$NOPE"});
  // Splitting gives "/a", "", "/b" and "/a". The empty item and the repeated one are dropped, and
  // the first place of "/a" counts.
  EXPECT_EQ(KubeConfigPaths(env_of({{"KUBECONFIG", "/a::/b:/a"}}), "/h", ':'), (V{"/a", "/b"}));
  // D is set here, yet neither form of the variable is expanded.
  EXPECT_EQ(KubeConfigPaths(env_of({{"KUBECONFIG", "${D}/x:$D/y"}, {"D", "/d"}}), "/h", ':'),
            (V{"${D}/x", "$D/y"}));
  // The separator is an argument, so the Windows rule can be tested on every system. With ';' the
  // colon after a drive letter stays in the path.
  EXPECT_EQ(KubeConfigPaths(env_of({{"KUBECONFIG", "C:\\a;D:\\b"}}), "C:\\h", ';'),
            (V{"C:\\a", "D:\\b"}));
}

TEST(KubeConfigFiles, MergedViewFirstFileWins) {
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir);
  auto a = dir->Write("a", R"(clusters: [{name: c, cluster: {server: "https://a"}}]
preferences: {colors: true}
)");
  auto b = dir->Write("sub/b", R"(clusters:
- {name: c, cluster: {server: "https://b"}}
- {name: d, cluster: {server: "https://d", certificate-authority: ca.pem}}
- {name: e, cluster: {server: "https://e1"}}
- {name: e, cluster: {server: "https://e2"}}
current-context: from-b
)");
  ASSERT_TRUE(a && b);
  std::string missing = dir->Path() + "/missing";
  // The missing file comes first to show that it is passed over, both when reading and when a
  // default file is chosen.
  auto m = LoadMergedKubeConfig({missing, *a, *b});
  ASSERT_TRUE(m) << m.error().Text();
  // Both files define "c", and a comes first in the list. Between files the first wins, while
  // inside one file the last duplicate does.
  EXPECT_EQ((*m->config.Entry(KubeConfig::kClusters, "c"))["server"], "https://a");
  EXPECT_EQ((*m->config.Entry(KubeConfig::kClusters, "d"))["server"], "https://d");
  // The last of a file's duplicates, once.
  EXPECT_EQ((*m->config.Entry(KubeConfig::kClusters, "e"))["server"], "https://e2");
  EXPECT_EQ(m->config.Names(KubeConfig::kClusters), (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_EQ(m->config.Doc()["clusters"].size(), 3u);
  // a sets no current-context, so the value from b shows through.
  EXPECT_EQ(m->config.CurrentContext(), "from-b");
  EXPECT_EQ(m->config.Doc()["preferences"]["colors"], true);
  // The merged view remembers where each entry came from. BaseDir depends on it: a relative path
  // such as ca.pem is meant from the directory of the file that names it.
  EXPECT_EQ(m->FileFor(KubeConfig::kClusters, "d"), *b);
  // In the system's own separators, as Go's filepath.Dir gives it.
  EXPECT_EQ(m->BaseDir(KubeConfig::kClusters, "d"),
            std::filesystem::path(dir->Path() + "/sub").make_preferred().string());
  // An entry found nowhere is assigned to the first file that exists, which is a and not the
  // missing one before it.
  EXPECT_EQ(m->FileFor(KubeConfig::kClusters, "new"), *a);
  auto none = LoadMergedKubeConfig({missing, dir->Path() + "/missing2"});
  ASSERT_TRUE(none);
  // With no file at all the last path of the list is the default, the one that would be created.
  EXPECT_EQ(none->DefaultFile(), dir->Path() + "/missing2");

  auto bad = dir->Write("bad", "clusters: 1\n");
  // One malformed file fails the whole load even though a is good, and the error has to say which
  // file it was.
  auto err = LoadMergedKubeConfig({*a, *bad});
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().Text().find(*bad), std::string::npos) << err.error().Text();
}

TEST(KubeConfigFiles, LockRetriesThenNamesTheLockFile) {
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir);
  std::string path = dir->Path() + "/config";
  auto held = KubeConfigLock::Acquire({path});
  ASSERT_TRUE(held) << held.error().Text();
  // The holder keeps the lock for longer than these 30 ms, so the attempt runs out of time.
  auto second = KubeConfigLock::Acquire({path}, std::chrono::milliseconds(30));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find(path + ".lock"), std::string::npos);
  // A lock released while another waits is taken.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held->Release();
  });
  // Starts while the lock is still held or just released, and waits far longer than the 20 ms
  // until release. The thread is declared after `held`, so it is joined before `held` is
  // destroyed.
  auto third = KubeConfigLock::Acquire({path}, std::chrono::seconds(5));
  EXPECT_TRUE(third);
  third->Release();
  // Releasing removes the lock file. One left behind would block the next writer.
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
}

TEST(KubeConfigFiles, ModifyWritesWhereKubectlWould) {
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir);
  auto a = dir->Write("a", "users: [{name: ua, user: {token: a}}]\n");
  auto b = dir->Write("b", R"(contexts: [{name: cb, context: {cluster: x}}]
current-context: cb
)");
  ASSERT_TRUE(a && b);
  std::string missing = dir->Path() + "/missing";
  // One callback makes four changes that belong in different files: "cb" and current-context go
  // back to b, the removal of "ua" to a, and "new", which no file has, to the first existing file,
  // a.
  auto r = ModifyKubeConfig({missing, *a, *b}, [](KubeConfig& c) -> Result<void> {
    c.SetEntry(KubeConfig::kContexts, "cb", {{"cluster", "y"}});
    c.SetEntry(KubeConfig::kContexts, "new", {{"cluster", "z"}});
    c.RemoveEntry(KubeConfig::kUsers, "ua");
    c.SetCurrentContext("new");
    return Ok();
  });
  ASSERT_TRUE(r) << r.error().Text();
  // A missing path is not created as long as another file of the list exists.
  EXPECT_FALSE(std::filesystem::exists(missing));
  auto ca = KubeConfig::Load(*a), cb = KubeConfig::Load(*b);
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ((*ca->Entry(KubeConfig::kContexts, "new"))["cluster"], "z");
  EXPECT_EQ(ca->Entry(KubeConfig::kUsers, "ua"), nullptr);
  EXPECT_EQ((*cb->Entry(KubeConfig::kContexts, "cb"))["cluster"], "y");
  EXPECT_EQ(cb->CurrentContext(), "new");
  // a must not gain a current-context of its own, since as the earlier file it would hide any
  // later change in b.
  EXPECT_EQ(ca->CurrentContext(), "");

  // No file exists: the last one is created.
  std::string m1 = dir->Path() + "/m1", m2 = dir->Path() + "/m2";
  ASSERT_TRUE(ModifyKubeConfig({m1, m2}, [](KubeConfig& c) -> Result<void> {
    c.SetCurrentContext("q");
    return Ok();
  }));
  EXPECT_FALSE(std::filesystem::exists(m1));
  EXPECT_EQ(KubeConfig::Load(m2)->CurrentContext(), "q");

  // A failing change writes nothing and releases the lock.
  auto before = dir->Read("b");
  // The callback edits the config before it fails, so an unchanged file shows that the edit was
  // dropped along with the error.
  auto failed = ModifyKubeConfig({*b}, [](KubeConfig& c) -> Result<void> {
    c.SetCurrentContext("zzz");
    return Error("boom");
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(*dir->Read("b"), *before);
  EXPECT_FALSE(std::filesystem::exists(*b + ".lock"));
}

TEST(KubeConfigFiles, ConcurrentModifiesKeepEveryEntry) {
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir);
  std::string path = dir->Path() + "/config";
  std::vector<std::jthread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // Each thread reads, adds one name from c0 to c15 and writes the whole file. If the lock
      // covered only the write, two threads could start from the same text and the later one would
      // erase the other's entry.
      auto r = ModifyKubeConfig({path}, [i](KubeConfig& c) -> Result<void> {
        c.SetEntry(KubeConfig::kContexts, "c" + std::to_string(i), {{"cluster", "x"}});
        return Ok();
      });
      EXPECT_TRUE(r) << r.error().Text();
    });
  }
  // Destroying the threads joins them, so all writes are done before the file is read.
  threads.clear();
  auto c = KubeConfig::Load(path);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Names(KubeConfig::kContexts).size(), 16u);
}

}  // namespace
}  // namespace tq::kube
