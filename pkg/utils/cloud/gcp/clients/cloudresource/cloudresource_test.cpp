/*
 * Runs the Resource Manager client against a fake GCP server and checks both what it returns and
 * which requests it sent. Each test sets up the fake with projects, grants, a policy or faults,
 * calls the client, then reads the fake's request log for paths, bodies and counts. The log grows
 * with every call, so counts and last-request checks depend on where they stand in a test.
 */
#include "pkg/utils/cloud/gcp/clients/cloudresource/cloudresource.h"

#include <gtest/gtest.h>

#include "lib/gcp/error.h"
#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp::cloudresource {
namespace {

using JsonDoc = nlohmann::json;

// Perms(3) gives svc.perm.0, svc.perm.1 and svc.perm.2; Perms(0) gives an empty list.
std::vector<std::string> Perms(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("svc.perm." + std::to_string(i));
  return out;
}

class CloudResourceTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  std::shared_ptr<Interface> Client() {
    auto c = New(Background(), Options());
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(c.ok());
    return *c;
  }
  // Returns the number of permissions in each test request, in the order sent, and checks on the
  // way that each went to project p1.
  std::vector<size_t> BatchSizes() {
    std::vector<size_t> out;
    for (const auto& r : fake->Requests()) {
      if (r.path.ends_with(":testIamPermissions")) {
        EXPECT_EQ(r.path, "/v1/projects/p1:testIamPermissions");
        out.push_back(JsonDoc::parse(r.body)["permissions"].size());
      }
    }
    return out;
  }
};

TEST_F(CloudResourceTest, PermissionsInBatchesOfAHundred) {
  struct Case {
    int count;
    std::vector<size_t> batches;
  };
  // The cases sit on the edges of the batch size: 100 must not cause a second, empty request, 101
  // spills one permission over, and 0 still sends one empty batch.
  const Case cases[] = {{250, {100, 100, 50}}, {100, {100}}, {101, {100, 1}}, {0, {0}}};
  auto client = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The cases share one fake, so without this the batches of earlier cases would be counted
    // again.
    fake->ClearRequests();
    TQ_ASSERT_OK_AND_ASSIGN(PermissionTest t,
                            client->TestIAMPermissions(Background(), "p1", Perms(c.count)));
    EXPECT_TRUE(t.granted);
    EXPECT_TRUE(t.missing.empty());
    EXPECT_EQ(BatchSizes(), c.batches);
  }
}

TEST_F(CloudResourceTest, MissingPermissionsInBatchOrder) {
  std::vector<std::string> all = Perms(150);
  std::set<std::string> granted(all.begin(), all.end());
  // Removed in the order 7, 3, 120 but expected as 3, 7, 120: the result follows the order of the
  // request, not that of the removals. The first two fall in the batch 0-99 and the last in
  // 100-149, so results from both batches must be joined.
  for (const char* gone : {"svc.perm.7", "svc.perm.3", "svc.perm.120"}) granted.erase(gone);
  fake->GrantPermissions(granted);
  TQ_ASSERT_OK_AND_ASSIGN(PermissionTest t, Client()->TestIAMPermissions(Background(), "p1", all));
  EXPECT_FALSE(t.granted);
  EXPECT_EQ(t.missing, (std::vector<std::string>{"svc.perm.3", "svc.perm.7", "svc.perm.120"}));
}

TEST_F(CloudResourceTest, PermissionFailureStopsAtOnce) {
  fake->AddFault({"POST", ":testIamPermissions", 1, 403, "PERMISSION_DENIED", "denied"});
  auto t = Client()->TestIAMPermissions(Background(), "p1", Perms(250));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(), "unable to test IAM permissions: googleapi: Error 403: denied");
  EXPECT_TRUE(::tq::gcp::IsCode(t.error(), 403));
  // 250 permissions would take three requests; the failed first one keeps the other two from being
  // sent.
  EXPECT_EQ(CountRequests("POST", ":testIamPermissions"), 1);
}

TEST_F(CloudResourceTest, ProjectsOverEveryPage) {
  for (const char* p : {"alpha-1", "beta-2", "gamma-3", "delta-4", "Epsilon-5"})
    fake->AddProject(p);
  auto client = Client();
  TQ_ASSERT_OK_AND_ASSIGN(auto projects, client->ListProjects(Background()));
  std::vector<std::string> ids;
  for (const auto& p : projects) ids.push_back(p.project_id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"alpha-1", "beta-2", "gamma-3", "delta-4", "Epsilon-5"}));
  // Five projects arrive over three page requests. The count is taken before the ProjectExists
  // calls, as each of those lists the projects again.
  EXPECT_EQ(CountRequests("GET", "/v1/projects"), 3);
  // The last project added is found, so the search reaches the final page; the lower-case spelling
  // below must not match.
  EXPECT_TRUE(*client->ProjectExists(Background(), "Epsilon-5"));
  EXPECT_FALSE(*client->ProjectExists(Background(), "epsilon-5"));
}

TEST_F(CloudResourceTest, ListingFailuresKeepTheirPrefixes) {
  fake->AddFault({"GET", "/v1/projects", 2, 500, "INTERNAL", "boom"});
  auto client = Client();
  auto list = client->ListProjects(Background());
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Text(),
            "failed attempting to list GCP projects - googleapi: Error 500: boom");
  // ProjectExists lists again and must fail as well, this time with the prefix twice.
  auto exists = client->ProjectExists(Background(), "p");
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error().Text(),
            "failed attempting to list GCP projects - failed attempting to list GCP projects - "
            "googleapi: Error 500: boom");
}

TEST_F(CloudResourceTest, PolicyReadAtVersionThreeAndWrittenAsRead) {
  const JsonDoc cond = {{"expression", "true"}, {"title", "t"}};
  // The policy holds a condition and audit settings, both of which a read followed by a write must
  // keep.
  fake->SetPolicy("projects/p1",
                  {{"bindings", {{{"role", "r/a"}, {"members", {"user:x"}}, {"condition", cond}}}},
                   {"auditConfigs", {{{"service", "allServices"}}}}});
  auto client = Client();
  TQ_ASSERT_OK_AND_ASSIGN(Policy p, client->GetProjectIAMPolicy(Background(), "p1"));
  EXPECT_EQ(p.version, 3);
  ASSERT_EQ(p.bindings.size(), 1u);
  EXPECT_EQ(p.bindings[0].condition, cond);
  TQ_ASSERT_OK(client->SetProjectIAMPolicy(Background(), "p1", p));
  // Read straight after the write, while the setIamPolicy request is still the last in the log.
  JsonDoc sent = JsonDoc::parse(fake->Requests().back().body)["policy"];
  EXPECT_EQ(sent["version"], 3);
  EXPECT_EQ(sent["bindings"][0]["condition"], cond);
  EXPECT_EQ(sent["auditConfigs"], JsonDoc({{{"service", "allServices"}}}));
  EXPECT_EQ(fake->Requests().back().path, "/v1/projects/p1:setIamPolicy");
  TQ_ASSERT_OK(client->GetOrgIAMPolicy(Background(), "42"));
  EXPECT_EQ(fake->Requests().back().path, "/v1/organizations/42:getIamPolicy");
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::cloudresource
