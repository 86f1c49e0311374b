#include "pkg/utils/cloud/gcp/clients/container/container.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp::container {
namespace {

using JsonDoc = nlohmann::json;
using ::tq::testing::GcpFault;

constexpr const char* kOp = "projects/p1/locations/europe-west1-b/operations/operation-1";

class ContainerTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    GcpFakeTest::SetUp();
    auto s = NewService(Background(), Options());
    ASSERT_TRUE(s.ok());
    svc = *s;
    ctx = WithClock(Background(), clock);
  }
  // As the create call answers: a short name and the self link.
  JsonDoc Started() {
    return {{"name", "operation-1"},
            {"status", "PENDING"},
            {"selfLink",
             fake->Url() + "/v1beta1/projects/p1/zones/europe-west1-b/operations/operation-1"}};
  }
  std::shared_ptr<Service> svc;
  FakeClock clock;
  Context ctx;
};

TEST_F(ContainerTest, WaitPollsEverySecondUntilDone) {
  fake->AddGkeOperation(kOp, {"PENDING", "RUNNING", "DONE"}, "node pool quota exceeded");
  auto r = svc->Wait(ctx, Started());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "operation \"operation-1\" failed with error(s): node pool quota exceeded");
  EXPECT_EQ(CountRequests("GET", std::string("/v1beta1/") + kOp), 3);
  EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>(3, std::chrono::seconds(1))));

  fake->AddGkeOperation(kOp, {"RUNNING", "DONE"});
  TQ_EXPECT_OK(svc->Wait(ctx, Started()));
}

TEST_F(ContainerTest, WaitEndsWithTheContext) {
  fake->AddGkeOperation(kOp, {"RUNNING"});
  Context ended = WithCancel(ctx);
  ended.Cancel();
  auto r = svc->Wait(ended, Started());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "timeout waiting for operation to complete");
  EXPECT_EQ(CountRequests("GET", "/operations/"), 0);

  Context limited = WithTimeout(ctx, std::chrono::milliseconds(3500));
  r = svc->Wait(limited, Started());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "timeout waiting for operation to complete");
  EXPECT_EQ(CountRequests("GET", "/operations/"), 3);
}

TEST_F(ContainerTest, ReadFailuresAndServerConfig) {
  fake->AddGkeOperation(kOp, {"RUNNING"});
  fake->AddFault({"GET", "/operations/", 1, 403, "PERMISSION_DENIED", "denied"});
  auto r = svc->Wait(ctx, Started());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "ZoneOperations.Get: googleapi: Error 403: denied");

  TQ_ASSERT_OK_AND_ASSIGN(ServerConfig cfg,
                          svc->GetServerConfig(Background(), "p1", "europe-west1-b"));
  EXPECT_EQ(cfg["defaultClusterVersion"], "1.30.5-gke.1014001");
  EXPECT_EQ(fake->Requests().back().path, "/v1beta1/projects/p1/zones/europe-west1-b/serverconfig");
}

TEST(OperationResourceNameTest, FromNameOrSelfLink) {
  EXPECT_EQ(*OperationResourceName({{"name", kOp}}), kOp);
  EXPECT_EQ(*OperationResourceName({{"name", "operation-1"},
                                    {"selfLink",
                                     "https://container.googleapis.com/v1beta1/projects/123/zones/"
                                     "us-central1-a/operations/operation-1"}}),
            "projects/123/locations/us-central1-a/operations/operation-1");
  EXPECT_FALSE(OperationResourceName({{"name", "operation-1"}}).ok());
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::container
