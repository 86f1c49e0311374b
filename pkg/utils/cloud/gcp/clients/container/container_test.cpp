/*
 * Checks the GKE client against a fake server, with a fake clock so that the one-second polls can
 * be counted. The first tests cover Wait: success, a failed operation, an ended context and a
 * failed read, along with the server configuration and the naming of operations. The last test
 * drives the cluster and node pool calls through the connection that the service exposes, and
 * checks how the fake's states move on as they are read. Reads advance those states, so the order
 * of calls matters there.
 */
#include "pkg/utils/cloud/gcp/clients/container/container.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/gcp/compute.h"
#include "lib/gcp/error.h"
#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp::container {
namespace {

using JsonDoc = nlohmann::json;
using ::tq::testing::GcpFault;

// The "locations" form of the name, under which the fake holds the operation. Started() links to
// the "zones" form, so Wait finds it only after converting the link.
constexpr const char* kOp = "projects/p1/locations/europe-west1-b/operations/operation-1";

class ContainerTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, because Options() and the fake used below belong to it.
    GcpFakeTest::SetUp();
    auto s = NewService(Background(), Options());
    ASSERT_TRUE(s.ok());
    svc = *s;
    // Wait takes its clock from the context, so tests have to pass this `ctx` rather than
    // Background() for the pauses to be recorded by `clock`.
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
  // One status is served per read, so the three statuses mean three reads, each after a one-second
  // pause. The message makes the finished operation a failure.
  fake->AddGkeOperation(kOp, {"PENDING", "RUNNING", "DONE"}, "node pool quota exceeded");
  auto r = svc->Wait(ctx, Started());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "operation \"operation-1\" failed with error(s): node pool quota exceeded");
  EXPECT_EQ(CountRequests("GET", std::string("/v1beta1/") + kOp), 3);
  EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>(3, std::chrono::seconds(1))));

  // The same operation without a message ends in success.
  fake->AddGkeOperation(kOp, {"RUNNING", "DONE"});
  TQ_EXPECT_OK(svc->Wait(ctx, Started()));
}

TEST_F(ContainerTest, WaitEndsWithTheContext) {
  fake->AddGkeOperation(kOp, {"RUNNING"});
  Context ended = WithCancel(ctx);
  // Cancelled before the call, so Wait must give up without sending any request.
  ended.Cancel();
  auto r = svc->Wait(ended, Started());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "timeout waiting for operation to complete");
  EXPECT_EQ(CountRequests("GET", "/operations/"), 0);

  // Reads happen at 1, 2 and 3 seconds; the next would fall at 4, beyond the 3.5 second limit,
  // which leaves three requests.
  Context limited = WithTimeout(ctx, std::chrono::milliseconds(3500));
  r = svc->Wait(limited, Started());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "timeout waiting for operation to complete");
  EXPECT_EQ(CountRequests("GET", "/operations/"), 3);
}

TEST_F(ContainerTest, ReadFailuresAndServerConfig) {
  fake->AddGkeOperation(kOp, {"RUNNING"});
  // The operation is still running, so the error can come only from the failed read, which ends
  // the wait.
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
  // A short name with no self link gives nothing to build a project and location from.
  EXPECT_FALSE(OperationResourceName({{"name", "operation-1"}}).ok());
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::container

namespace tq::utils::cloud::gcp::container {
namespace {

namespace gc = ::tq::gcp::container;

// The fake's clusters walk as GKE's do, so a provider polling them sees
// each state: PROVISIONING beside a running create operation, RUNNING,
// then STOPPING and gone; node pools likewise, and labels only under the
// fingerprint last read.
TEST_F(ContainerTest, ClustersAndNodePoolsWalkThroughTheirStates) {
  const std::string parent = "projects/p1/locations/europe-west1";
  const std::string name = parent + "/clusters/c1";
  // Two reads complete a transition: the first status() below sees PROVISIONING and the second
  // RUNNING.
  fake->SetGkeTransitionReads(2);
  TQ_ASSERT_OK_AND_ASSIGN(JsonDoc op,
                          gc::CreateCluster(svc->Client(), ctx, parent, {{"name", "c1"}}));
  EXPECT_EQ(op["operationType"], "CREATE_CLUSTER");
  // Listed before the cluster is read, while the create operation is still running.
  TQ_ASSERT_OK_AND_ASSIGN(JsonDoc ops, gc::ListOperations(svc->Client(), ctx, parent));
  ASSERT_EQ(ops["operations"].size(), 1u);
  EXPECT_EQ(ops["operations"][0]["status"], "RUNNING");
  EXPECT_TRUE(ops["operations"][0]["targetLink"].get<std::string>().ends_with("clusters/c1"));
  // Each call reads the cluster and so may move its state on; an extra call would shift the
  // expectations that follow. A failed read yields its error text, which then shows up in the
  // comparison.
  auto status = [&] {
    auto c = gc::GetCluster(svc->Client(), ctx, name);
    return c ? (*c)["status"].get<std::string>() : c.error().Text();
  };
  EXPECT_EQ(status(), "PROVISIONING");
  EXPECT_EQ(status(), "RUNNING");
  TQ_ASSERT_OK_AND_ASSIGN(ops, gc::ListOperations(svc->Client(), ctx, parent));
  EXPECT_EQ(ops["operations"][0]["status"], "DONE");
  // The name is taken by now, so a second create is answered with a conflict.
  auto again = gc::CreateCluster(svc->Client(), ctx, parent, {{"name", "c1"}});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(::tq::gcp::IsCode(again.error(), 409));

  auto stale = gc::SetResourceLabels(svc->Client(), ctx, name, {{"a", "b"}}, "fp-old");
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(::tq::gcp::IsCode(stale.error(), 400));
  // The current fingerprint lets the write through, and the write replaces it, so `fp` is out of
  // date afterwards.
  std::string fp = fake->GkeCluster(name)["labelFingerprint"];
  TQ_ASSERT_OK(gc::SetResourceLabels(svc->Client(), ctx, name, {{"a", "b"}}, fp));
  EXPECT_EQ(fake->GkeCluster(name)["resourceLabels"], JsonDoc({{"a", "b"}}));
  EXPECT_NE(fake->GkeCluster(name)["labelFingerprint"], fp);

  // A node pool's create operation is waited for like any other.
  TQ_ASSERT_OK_AND_ASSIGN(op, gc::CreateNodePool(svc->Client(), ctx, name, {{"name", "gpu"}}));
  // Two cluster reads carry the new pool through its transition. Wait reads the operation and not
  // the cluster, so they come before it.
  TQ_ASSERT_OK(gc::GetCluster(svc->Client(), ctx, name));
  TQ_ASSERT_OK(gc::GetCluster(svc->Client(), ctx, name));
  TQ_EXPECT_OK(svc->Wait(ctx, op));
  EXPECT_EQ(fake->GkeCluster(name)["nodePools"][0]["status"], "RUNNING");
  TQ_ASSERT_OK(
      gc::UpdateNodePool(svc->Client(), ctx, name + "/nodePools/gpu", {{"nodeVersion", "1.31"}}));
  EXPECT_EQ(fake->GkeCluster(name)["nodePools"][0]["version"], "1.31");
  auto updates = fake->GkeUpdates();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[2]["method"], "nodePools.update");

  TQ_ASSERT_OK(gc::DeleteCluster(svc->Client(), ctx, name));
  // This is the first read after the delete; the second finds the cluster gone.
  EXPECT_EQ(status(), "STOPPING");
  auto gone = gc::GetCluster(svc->Client(), ctx, name);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(::tq::gcp::IsNotFound(gone.error()));
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::container
