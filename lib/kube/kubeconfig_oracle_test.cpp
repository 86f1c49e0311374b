// kubectl reads what the kubeconfig model writes, finds entries across a
// KUBECONFIG list where the model put them, and honours the same lock.
#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "lib/kube/kubeconfig.h"
#include "lib/os/process.h"
#include "testing/temp_dir.h"

namespace tq::kube {
namespace {

using testing::TempDir;

// A non-zero exit of kubectl still comes back as a result, so callers check two things: the Result
// for whether the program ran, and Success() for whether it accepted the command.
Result<os::ProcessResult> Kubectl(const std::string& kubeconfig, std::vector<std::string> args) {
  os::Command cmd;
  cmd.argv = {"kubectl"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.capture_stdout = cmd.capture_stderr = true;
  // KUBECONFIG alone picks the files, and the missing HOME keeps the user's own ~/.kube/config out
  // of the answers.
  cmd.extra_env = {"KUBECONFIG=" + kubeconfig, "HOME=/nonexistent"};
  return os::Run(cmd);
}

class KubectlOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies can
    // use dir_ without checking that it is set.
    if (!os::LookPath("kubectl")) GTEST_SKIP() << "kubectl not installed";
    auto d = TempDir::Create();
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
  }
  std::optional<TempDir> dir_;
};

TEST_F(KubectlOracle, ViewReadsWhatWeWrite) {
  KubeConfig c;
  c.SetEntry(KubeConfig::kClusters, "c1",
             {{"server", "https://127.0.0.1:6443"},
              {"certificate-authority-data", "LS0tLS1CRUdJTg=="},
              {"extensions", {{{"name", "ext"}, {"extension", {{"a", "b"}}}}}}});
  // These strings change meaning without the right YAML quoting: unquoted, "a: b" and "v: w" read
  // as mappings and "#c" as a comment, while the backslash and t in the path become a tab inside
  // double quotes unless escaped.
  c.SetEntry(KubeConfig::kUsers, "u1",
             {{"exec",
               {{"apiVersion", "client.authentication.k8s.io/v1beta1"},
                {"command", "C:\\Program Files\\t q.exe"},
                {"args", {"--x=1", "a: b", "#c"}},
                {"env", {{{"name", "E"}, {"value", "v: w"}}}},
                {"interactiveMode", "Never"}}}});
  c.SetEntry(KubeConfig::kContexts, "ws.c1",
             {{"cluster", "c1"}, {"user", "u1"}, {"namespace", "ns"}});
  c.SetCurrentContext("ws.c1");
  c.Doc()["preferences"] = json::Value::object();
  std::string path = dir_->Path() + "/config";
  ASSERT_TRUE(WriteKubeConfig(path, c));

  // Without --raw kubectl puts a placeholder in place of the certificate data, and the comparison
  // with the written value would fail.
  auto out = Kubectl(path, {"config", "view", "--raw", "-o", "json"});
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->Success()) << out->err;
  auto v = json::Parse(out->out);
  ASSERT_TRUE(v) << out->out;
  EXPECT_EQ((*v)["current-context"], "ws.c1");
  EXPECT_EQ((*v)["clusters"][0]["cluster"]["server"], "https://127.0.0.1:6443");
  EXPECT_EQ((*v)["clusters"][0]["cluster"]["certificate-authority-data"], "LS0tLS1CRUdJTg==");
  EXPECT_EQ((*v)["clusters"][0]["cluster"]["extensions"][0]["extension"]["a"], "b");
  EXPECT_EQ((*v)["users"][0]["user"]["exec"]["command"], "C:\\Program Files\\t q.exe");
  EXPECT_EQ((*v)["users"][0]["user"]["exec"]["args"], json::Value::array({"--x=1", "a: b", "#c"}));
  EXPECT_EQ((*v)["users"][0]["user"]["exec"]["env"][0]["value"], "v: w");
  EXPECT_EQ((*v)["contexts"][0]["context"]["namespace"], "ns");

  // And we read what kubectl writes.
  auto set = Kubectl(path, {"config", "set-context", "k", "--cluster=c1", "--namespace=n2"});
  ASSERT_TRUE(set && set->Success()) << set->err;
  auto back = KubeConfig::Load(path);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ((*back->Entry(KubeConfig::kContexts, "k"))["namespace"], "n2");
  // kubectl has rewritten the file in its own quoting style, so this also covers reading back an
  // entry that the command did not touch.
  EXPECT_EQ((*back->Entry(KubeConfig::kUsers, "u1"))["exec"]["command"],
            "C:\\Program Files\\t q.exe");
}

TEST_F(KubectlOracle, ListChangesLandWhereKubectlLooks) {
  auto a = dir_->Write("a", "clusters: [{name: ca, cluster: {server: 'https://a'}}]\n");
  // The context "old" and current-context are set only in b, so changes to them belong there,
  // while a holds just the cluster.
  auto b = dir_->Write("b", R"(contexts: [{name: old, context: {cluster: ca}}]
current-context: old
)");
  ASSERT_TRUE(a && b);
  // kubectl gets the same two files in the same order as the model, joined with the POSIX list
  // separator.
  std::string list = *a + ":" + *b;
  ASSERT_TRUE(ModifyKubeConfig({*a, *b}, [](KubeConfig& c) -> Result<void> {
    c.SetEntry(KubeConfig::kContexts, "fresh", {{"cluster", "ca"}});
    c.SetEntry(KubeConfig::kContexts, "old", {{"cluster", "ca"}, {"namespace", "n"}});
    c.SetCurrentContext("fresh");
    return Ok();
  }));
  auto cur = Kubectl(list, {"config", "current-context"});
  ASSERT_TRUE(cur && cur->Success()) << cur->err;
  EXPECT_EQ(cur->out, "fresh\n");
  auto names = Kubectl(list, {"config", "get-contexts", "-o", "name"});
  ASSERT_TRUE(names && names->Success());
  // get-contexts sorts by name, so this output does not tell which file holds which entry.
  EXPECT_EQ(names->out, "fresh\nold\n");
  // kubectl agrees on the file that holds each entry: it changes "old" in b.
  auto set = Kubectl(list, {"config", "set-context", "old", "--namespace=m"});
  ASSERT_TRUE(set && set->Success()) << set->err;
  auto fb = KubeConfig::Load(*b);
  ASSERT_TRUE(fb);
  EXPECT_EQ((*fb->Entry(KubeConfig::kContexts, "old"))["namespace"], "m");
  // The new value replaces the one in b, where current-context was already set, instead of being
  // added to a.
  EXPECT_EQ(fb->CurrentContext(), "fresh");
}

TEST_F(KubectlOracle, KubectlHonoursOurLock) {
  std::string path = dir_->Path() + "/config";
  ASSERT_TRUE(WriteKubeConfig(path, KubeConfig()));
  auto lock = KubeConfigLock::Acquire({path});
  ASSERT_TRUE(lock);
  auto set = Kubectl(path, {"config", "set-context", "x"});
  ASSERT_TRUE(set);
  // kubectl creates the same .lock file before it writes and gives up when the file is already
  // there.
  EXPECT_FALSE(set->Success());
  EXPECT_NE(set->err.find(path + ".lock"), std::string::npos) << set->err;
  lock->Release();
  // The same command passing now shows that the held lock, not the command itself, caused the
  // failure.
  set = Kubectl(path, {"config", "set-context", "x"});
  ASSERT_TRUE(set && set->Success()) << set->err;
}

}  // namespace
}  // namespace tq::kube
