// The real tq prints the chart it carries, reaching no cluster: a
// kubeconfig naming a fake API server sees no request.
#include <gtest/gtest.h>

#include "pkg/charts/tessary/tessary.h"
#include "testing/kube/api_server.h"
#include "testing/run_tq.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

TEST(InstallChartE2E, DumpHelmPrintsTheEmbeddedChart) {
  auto api = kube::FakeApiServer::Start();
  ASSERT_TRUE(api);
  auto dir = TempDir::Create("tq-dump");
  ASSERT_TRUE(dir);
  auto kc = dir->Write("kubeconfig", (*api)->KubeConfigYaml({{"token", "t"}}));
  ASSERT_TRUE(kc);
  RunOptions o;
  o.args = {"install", "--dump-helm", "--in-cluster"};
  o.env = {{"KUBECONFIG", *kc}};
  auto r = RunTq(o);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto chart = charts::tessary::GetTessaryChart("tessary", json::Value::object());
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->Data.size(), 28u);
  std::string want;
  for (const auto& f : chart->Data) want += f.Data + "\n";
  EXPECT_EQ(r->out, want);
  EXPECT_TRUE((*api)->Http().Requests().empty());
}

}  // namespace
}  // namespace tq::testing
