// What the deployment's tests share: a fake API server, the settings of one
// deployment and a test clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "lib/base/clock.h"
#include "testing/kube/api_server.h"

namespace tq::cmd::install::tessary::deploytest {

// Ties a Manager to a fake API server and a fake clock, so waits of many minutes pass without real
// delay.
class DeploymentTest : public ::testing::Test {
 protected:
  // Some tests call this again inside a loop to get an empty server. It replaces the server, the
  // cluster settings and the context, but opts_, out_ and the time on clock_ carry over, so such a
  // test resets what it depends on itself.
  void SetUp() override {
    auto api = testing::kube::FakeApiServer::Start();
    ASSERT_TRUE(api);
    api_ = std::move(*api);
    api_->AddToken("t0ken", "admin");
    rest_.host = api_->Url();
    rest_.ca_data = api_->Certificates().ca_pem;
    rest_.bearer_token = "t0ken";
    infra_.ClusterName = "mgmt";
    ctx_ = WithClock(Background(), clock_);
  }
  // The Manager refers to reporter_, opts_ and infra_, so later changes to opts_ reach it, while
  // `rest` is copied. With the null factory, Install returns an error.
  Manager Make(const kube::RestConfig* rest) {
    return Manager(DeploymentInputs{&reporter_, &opts_, &infra_, rest, nullptr});
  }

  std::unique_ptr<testing::kube::FakeApiServer> api_;
  kube::RestConfig rest_;
  // Declared before reporter_, which is built with its address.
  std::ostringstream out_;
  utils::CliProgressReporter reporter_{&out_};
  conf::TessaryOptions opts_;
  conf::InfrastructureOptions infra_;
  FakeClock clock_;
  Context ctx_;
};

// The namespace "team" and the kinds the charts write.
inline void PrepareCluster(testing::kube::FakeApiServer& api) {
  json::Value ns = {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "team"}}}};
  ASSERT_TRUE(api.Put(ns));
  for (const testing::kube::KindInfo& k :
       {testing::kube::KindInfo{"networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies"},
        testing::kube::KindInfo{"networking.k8s.io", "v1", "Ingress", "ingresses"},
        testing::kube::KindInfo{"batch", "v1", "Job", "jobs"},
        testing::kube::KindInfo{"", "v1", "PersistentVolumeClaim", "persistentvolumeclaims"}})
    api.AddKind(k);
}

}  // namespace tq::cmd::install::tessary::deploytest
