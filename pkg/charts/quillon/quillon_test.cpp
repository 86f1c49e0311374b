// The Quillon chart: its checks, its values as a tree, and that our
// engine and the reference tool both render it with the installer's values.
#include "pkg/charts/quillon/quillon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/helm/action.h"
#include "lib/helm/chart.h"
#include "lib/helm/release.h"
#include "lib/os/process.h"
#include "lib/yaml/yaml.h"
#include "testing/helm_oracle.h"
#include "testing/temp_dir.h"

namespace tq::charts::quillon {
namespace {

using json::Value;

Options Instance(bool no_replicas) {
  Options o;
  o.Namespace = "team";
  o.CollectorAuthToken = "tok: en\nextra: 1";
  o.RulesConfigMap = "tqblue-quillon-worker-rules";
  o.StreamServiceName = "tqblue-quillon-nats";
  o.RedisMasterServiceName = "tqblue-quillon-redis-master";
  o.RedisReplicasServiceName =
      no_replicas ? "tqblue-quillon-redis-master" : "tqblue-quillon-redis-replicas";
  o.NoReplicas = no_replicas;
  return o;
}

TEST(QuillonChart, ChecksInOrder) {
  struct Case {
    std::string version;
    Options o;
    std::string want;
  };
  Options no_token = Instance(false);
  no_token.CollectorAuthToken.clear();
  Options no_rules = Instance(false);
  no_rules.RulesConfigMap.clear();
  Options neither = no_token;
  neither.RulesConfigMap.clear();
  const Case cases[] = {{"", neither, "version is empty"},
                        {"0.3.2", neither, "collector auth token is empty"},
                        {"0.3.2", no_rules, "rules config map is empty"},
                        {"9.9.9", Instance(false), "no data found"}};
  for (const Case& c : cases) {
    auto r = GetQuillonChart(c.version, c.o);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(QuillonChart, ValuesDefaultsAndNoReplicas) {
  Value v = Value::object();
  ASSERT_TRUE(GetValues(v, Options{"ns", "t", "rules"}));
  EXPECT_EQ(v["stream"]["serviceName"], "quillon-nats");
  EXPECT_EQ(v["graph"]["master"]["serviceName"], "quillon-redis-master");
  EXPECT_EQ(v["graph"]["replicas"]["serviceName"], "quillon-redis-replicas");
  EXPECT_FALSE(v.contains("redis"));
  Value nr = Value::object();
  ASSERT_TRUE(GetValues(nr, Instance(true)));
  EXPECT_EQ(nr["redis"]["replica"]["replicaCount"], 0);
  EXPECT_EQ(nr["graph"]["replicas"]["serviceName"], "tqblue-quillon-redis-master");
  // A text holding YAML stays one value.
  EXPECT_EQ(nr["collector"]["auth"]["token"], "tok: en\nextra: 1");
  EXPECT_FALSE(nr["collector"]["auth"].contains("extra"));
}

TEST(QuillonChart, RendersInOurEngineAndTheReferenceTool) {
  for (bool no_replicas : {false, true}) {
    SCOPED_TRACE(no_replicas ? "no replicas" : "replicas");
    auto chart = GetQuillonChart("0.3.2", Instance(no_replicas));
    ASSERT_TRUE(chart) << chart.error().Text();
    std::vector<helm::File> files;
    for (auto& f : chart->Data) files.push_back({f.Name, f.Data});
    auto loaded = helm::LoadFiles(files);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    helm::Configuration cfg;
    helm::Install install(cfg);
    install.release_name = "tqblue-quillon";
    install.namespace_ = "team";
    install.dry_run = install.client_only = true;
    install.replace = true;
    auto rel = install.Run(Background(), **loaded, chart->Values);
    ASSERT_TRUE(rel) << rel.error().Text();
    std::vector<std::string> ours;
    for (const auto& m : helm::SplitManifests(rel->manifest)) {
      auto d = yaml::ToValue(m);
      ASSERT_TRUE(d);
      if (d->is_null()) continue;
      ours.push_back((*d)["kind"].get<std::string>() + " " +
                     (*d)["metadata"]["name"].get<std::string>());
      if ((*d)["kind"] == "Deployment" && (*d)["metadata"]["name"] == "tqblue-quillon-worker") {
        EXPECT_EQ((*d)["spec"]["template"]["spec"]["volumes"][0]["configMap"]["name"],
                  "tqblue-quillon-worker-rules");
      }
    }
    std::sort(ours.begin(), ours.end());
    const bool replicas_deployed =
        std::find(ours.begin(), ours.end(), "Deployment tqblue-quillon-redis-replicas") !=
        ours.end();
    EXPECT_EQ(replicas_deployed, !no_replicas);

    std::string helm = testing::HelmOraclePath();
    if (helm.empty()) {
      std::cout << "no chart oracle: the reference tool's check is skipped\n";
      continue;
    }
    auto dir = testing::TempDir::Create("tq-quillon-chart");
    ASSERT_TRUE(dir);
    const std::filesystem::path root = std::filesystem::path(dir->Path()) / "quillon";
    for (const auto& f : chart->Data) {
      std::filesystem::create_directories((root / f.Name).parent_path());
      std::ofstream(root / f.Name, std::ios::binary) << f.Data;
    }
    std::ofstream(dir->Path() + "/values.json") << chart->Values.dump();
    for (std::string verb : {"lint", "template"}) {
      os::Command cmd;
      cmd.argv = {helm, verb};
      if (verb == "template") cmd.argv.push_back("tqblue-quillon");
      cmd.argv.insert(cmd.argv.end(),
                      {root.string(), "--namespace", "team", "--values",
                       dir->Path() + "/values.json"});
      cmd.capture_stdout = cmd.capture_stderr = true;
      for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        cmd.extra_env.push_back(std::string(var) + "=" + dir->Path());
      auto run = os::Run(cmd);
      ASSERT_TRUE(run && run->Success()) << (run ? run->out + run->err : "");
      if (verb != "template") continue;
      std::vector<std::string> want;
      for (const auto& m : helm::SplitManifests(run->out)) {
        auto d = yaml::ToValue(m);
        if (!d || d->is_null() || (*d)["kind"] == "Pod") continue;  // the test hook
        want.push_back((*d)["kind"].get<std::string>() + " " +
                       (*d)["metadata"]["name"].get<std::string>());
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(ours, want);
    }
  }
}

}  // namespace
}  // namespace tq::charts::quillon
