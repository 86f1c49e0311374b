// The Quillon chart: its checks, its values as a tree, and that our
// engine and the reference tool both render it with the installer's values.
#include "pkg/charts/quillon/quillon.h"

#include <gtest/gtest.h>

#include <iostream>

#include "pkg/charts/render_test.h"
#include "testing/helm_oracle.h"
#include "testing/temp_dir.h"

namespace tq::charts::quillon {
namespace {

using json::Value;

// Options for an instance named "tqblue-quillon". The token holds a line break and a second "key:
// value" so that the tests using it also show it is never read as YAML.
Options Instance(bool no_replicas) {
  Options o;
  o.Namespace = "team";
  o.CollectorAuthToken = "tok: en\nextra: 1";
  o.RulesConfigMap = "tqblue-quillon-worker-rules";
  o.StreamServiceName = "tqblue-quillon-nats";
  o.RedisMasterServiceName = "tqblue-quillon-redis-master";
  // With no replicas there is no replica service to read from, so reads are pointed at the master.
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
  // Lacks both the token and the rules map, so whichever error comes back tells which check ran
  // first. With an empty version as well, the version must win.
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
  // Only the first three fields are given; the empty service names must turn into the defaults.
  ASSERT_TRUE(GetValues(v, Options{"ns", "t", "rules"}));
  EXPECT_EQ(v["stream"]["serviceName"], "quillon-nats");
  EXPECT_EQ(v["graph"]["master"]["serviceName"], "quillon-redis-master");
  EXPECT_EQ(v["graph"]["replicas"]["serviceName"], "quillon-redis-replicas");
  // With `NoReplicas` off, no part of the "redis" branch may be created.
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
    // GetQuillonChart sets the release name to "quillon". The objects are named after the release,
    // so it must change here to agree with the service names from Instance.
    chart->ReleaseName = "tqblue-quillon";
    auto ours = charts::rendertest::Render(*chart);
    ASSERT_TRUE(ours) << ours.error().Text();
    const Value* worker = ours->Find("Deployment", "tqblue-quillon-worker");
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ((*worker)["spec"]["template"]["spec"]["volumes"][0]["configMap"]["name"],
              "tqblue-quillon-worker-rules");
    // The replicas' deployment must exist exactly when replicas are wanted: present in the first
    // pass, absent in the second.
    EXPECT_EQ(ours->Find("Deployment", "tqblue-quillon-redis-replicas") != nullptr, !no_replicas);
    // The worker mounts this map by name, but the chart must not render it, since `defaultRules`
    // is false.
    EXPECT_EQ(ours->Find("ConfigMap", "tqblue-quillon-worker-rules"), nullptr);

    std::string helm = tq::testing::HelmOraclePath();
    if (helm.empty()) {
      std::cout << "no chart oracle: the reference tool's check is skipped\n";
      // Moves on to the other setting instead of skipping the test, so our engine is still checked
      // for both.
      continue;
    }
    auto dir = tq::testing::TempDir::Create("tq-quillon-chart");
    ASSERT_TRUE(dir);
    auto want = charts::rendertest::ReferenceObjects(helm, dir->Path(), *chart);
    ASSERT_TRUE(want) << want.error().Text();
    // Compares sorted "Kind name" texts, not the objects' contents.
    EXPECT_EQ(ours->Objects(), *want);
  }
}

}  // namespace
}  // namespace tq::charts::quillon
