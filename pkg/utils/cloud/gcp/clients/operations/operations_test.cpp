/*
 * Runs the operations client against a fake Compute service and checks which operations come back,
 * and in what order. The fixture starts the fake and builds the client; each client test then adds
 * operations of mixed type, status and target and asks for a subset by name. Near misses, such as
 * a target whose name merely starts with the wanted one, show that the type, the status and the
 * full target all count. The error conversion needs no service and is tested on plain JSON.
 */
#include "pkg/utils/cloud/gcp/clients/operations/operations.h"

#include <gtest/gtest.h>

#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp::operations {
namespace {

using JsonDoc = nlohmann::json;

constexpr const char* kBase = "https://www.googleapis.com/compute/v1/projects/p1/";

// The link is a full URL, as the client compares its end: target "global/networks/net" becomes a
// link ending in "projects/p1/global/networks/net", which also satisfies the peering finders'
// suffix with the project in it.
JsonDoc Op(const std::string& name, const std::string& type, const std::string& status,
           const std::string& target) {
  return {
      {"name", name}, {"operationType", type}, {"status", status}, {"targetLink", kBase + target}};
}

class OperationsTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    // The base fixture provides the fake and Options, so its SetUp has to run before the client is
    // built.
    GcpFakeTest::SetUp();
    auto c = New(::tq::gcp::StaticTokenSource({"tok", "Bearer", {}}), "p1", Options("compute/v1/"));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `client`
    // without checking it.
    ASSERT_TRUE(c.ok());
    client = *c;
  }
  std::vector<std::string> Names(const std::vector<Operation>& ops) {
    std::vector<std::string> out;
    for (const auto& o : ops) out.push_back(o["name"]);
    return out;
  }
  std::shared_ptr<Interface> client;
};

// Each operation left out fails on one point: o2 is DONE, o3 is a delete, o4 targets r10 rather
// than r1, and w1 is in another region. The same data then serves the delete query, where o3 alone
// fits.
TEST_F(OperationsTest, RunningInRegionOverPagesAndOnlyThatRegion) {
  fake->AddComputeOperation("p1", "us-east1",
                            Op("o1", "create", "RUNNING", "regions/us-east1/routers/r1"));
  fake->AddComputeOperation("p1", "us-east1",
                            Op("o2", "create", "DONE", "regions/us-east1/routers/r1"));
  fake->AddComputeOperation("p1", "us-east1",
                            Op("o3", "delete", "PENDING", "regions/us-east1/routers/r1"));
  fake->AddComputeOperation("p1", "us-east1",
                            Op("o4", "create", "PENDING", "regions/us-east1/routers/r10"));
  fake->AddComputeOperation("p1", "us-east1",
                            Op("o5", "create", "PENDING", "regions/us-east1/routers/r1"));
  fake->AddComputeOperation("p1", "us-east1",
                            Op("o6", "create", "PENDING", "regions/us-east1/routers/r1"));
  fake->AddComputeOperation("p1", "us-east1",
                            Op("o7", "create", "RUNNING", "regions/us-east1/routers/r1"));
  // The same target name in another region.
  fake->AddComputeOperation("p1", "us-west1",
                            Op("w1", "create", "RUNNING", "regions/us-west1/routers/r1"));
  TQ_ASSERT_OK_AND_ASSIGN(auto ops, client->FindRunningCreateOperationsInRegion(
                                        Background(), "us-east1", "routers/r1"));
  EXPECT_EQ(Names(ops), (std::vector<std::string>{"o1", "o5", "o6", "o7"}));
  // At least two list requests prove that the matches were gathered over more than one page.
  EXPECT_GE(CountRequests("GET", "/regions/us-east1/operations"), 2);
  // Checks the filter text as it was sent, which the names alone would not show.
  EXPECT_EQ(fake->Requests().front().Param("filter"),
            "(operationType: create) AND (status: RUNNING OR status: PENDING)");
  TQ_ASSERT_OK_AND_ASSIGN(auto del, client->FindRunningDeleteOperationsInRegion(
                                        Background(), "us-east1", "routers/r1"));
  EXPECT_EQ(Names(del), (std::vector<std::string>{"o3"}));
}

// An empty region files the operation under the project's global list. The peering finders take
// the bare network name, while the delete finder takes the path from "global" on.
TEST_F(OperationsTest, GlobalAndPeeringOperations) {
  fake->AddComputeOperation("p1", "", Op("d1", "delete", "RUNNING", "global/networks/net"));
  fake->AddComputeOperation("p1", "", Op("p1", "addPeering", "DONE", "global/networks/net"));
  fake->AddComputeOperation("p1", "", Op("p2", "addPeering", "RUNNING", "global/networks/net"));
  fake->AddComputeOperation("p1", "", Op("p3", "addPeering", "DONE", "global/networks/net1"));
  fake->AddComputeOperation("p1", "", Op("p4", "addPeering", "DONE", "global/networks/net"));
  TQ_ASSERT_OK_AND_ASSIGN(
      auto d, client->FindRunningDeleteOperationsGlobally(Background(), "global/networks/net"));
  EXPECT_EQ(Names(d), (std::vector<std::string>{"d1"}));
  TQ_ASSERT_OK_AND_ASSIGN(auto running,
                          client->FindRunningAddPeeringOperations(Background(), "net"));
  EXPECT_EQ(Names(running), (std::vector<std::string>{"p2"}));
  TQ_ASSERT_OK_AND_ASSIGN(LastOperation last,
                          client->FindLastFinishedAddPeeringOperations(Background(), "net"));
  ASSERT_TRUE(last.found);
  // Both p1 and p4 are finished peerings of "net"; p4 was added later and comes last in the list.
  // p3 belongs to "net1" and must not be picked.
  EXPECT_EQ((*last.operation)["name"], "p4");
  TQ_ASSERT_OK_AND_ASSIGN(LastOperation none,
                          client->FindLastFinishedAddPeeringOperations(Background(), "other"));
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.operation.has_value());
}

TEST(ConvertOperationsErrorsTest, JoinsMessages) {
  EXPECT_FALSE(ConvertOperationsErrors(JsonDoc::object()).has_value());
  // An error block with an empty list counts as no error, just like an operation without the
  // block.
  EXPECT_FALSE(ConvertOperationsErrors({{"error", {{"errors", JsonDoc::array()}}}}).has_value());
  auto e = ConvertOperationsErrors(
      {{"error",
        {{"errors", {{{"code", "X"}, {"message", "a"}}, {{"code", "Y"}, {"message", "b"}}}}}}});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Text(), "a,b");
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::operations
