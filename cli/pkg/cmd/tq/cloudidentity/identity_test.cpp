/*
 * Runs create, update, fetch and delete of a CloudIdentity against the harness's fake server and
 * checks the requests it received, the text printed and the results returned. SetUp starts the
 * harness for every test, and the reporter writes into the same `out_` stream that the assertions
 * read. The server keeps what earlier steps stored and logged, so the order of calls inside a test
 * matters, and a test empties the log or the stream where a later check must see one step alone.
 */
#include "cli/pkg/cmd/tq/cloudidentity/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/utils/progress.h"
#include "lib/json/json.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "testing/command_harness.h"

namespace tq::cmd::cloudidentity {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tq::testing::platform::Fault;
using tq::testing::platform::StatusProgression;

class CloudIdentityTest : public tq::testing::CommandHarness {
 protected:
  void SetUp() override {
    StartHarness({.server = tq::testing::NoAuth(), .process_wide = true, .errors_to_out = true});
  }
  // The namespace `ws-admin` shows up as workspace `admin` in the request paths, so this object
  // and kPath must change together.
  ca::CloudIdentity Identity() {
    ca::CloudIdentity id;
    id.metadata.name = "cloudidentity-aws";
    id.metadata.namespace_ = "ws-admin";
    id.spec.name = "cloudidentity-aws";
    id.spec.cloud = "aws";
    return id;
  }
  // Gives each logged request as "METHOD path" in the order received, so that tests can check a
  // position or the whole sequence.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // `out_` is a base class member and so is already constructed when its address is taken here.
  utils::CliProgressReporter r_ = utils::Progress({utils::WithWriter(&out_)});
};

constexpr const char* kPath = "/api/v1alpha1/workspaces/admin/cloudidentities/cloudidentity-aws";
constexpr const char* kList = "/api/v1alpha1/workspaces/admin/cloudidentities";

TEST_F(CloudIdentityTest, CreateThenUpdateWithTheStoredVersion) {
  StatusProgression p;
  p.resource = "cloudidentities";
  p.workspace = "admin";
  // The create below waits for the result, and this status is what lets it end as ready.
  p.values = {"Success"};
  server_->AddProgression(p);
  bool ready = false;
  ASSERT_TRUE(CreateOrUpdateCloudIdentity(r_, *client_, Identity(), false, &ready).ok());
  EXPECT_TRUE(ready);
  EXPECT_THAT(out_.str(), HasSubstr("Creating cloud identity credential: cloudidentity-aws"));
  EXPECT_EQ(Sent()[0], std::string("GET ") + kPath);
  EXPECT_THAT(Sent(), ::testing::Contains(std::string("POST ") + kList));

  server_->ClearRequests();
  out_.str("");
  ASSERT_TRUE(CreateOrUpdateCloudIdentity(r_, *client_, Identity(), true, &ready).ok());
  // `ready` is still true from the create, so this holds only if the call without waiting resets
  // it.
  EXPECT_FALSE(ready) << "only requested";
  EXPECT_THAT(out_.str(), HasSubstr("Updating cloud identity credential: cloudidentity-aws"));
  bool put = false;
  for (const auto& req : server_->Requests()) {
    if (req.method != "PUT") continue;
    put = true;
    EXPECT_FALSE(json::Value::parse(req.body)["metadata"].value("resourceVersion", "").empty())
        << "the stored version travels with the update";
  }
  // Without this check a run that sent no PUT would pass, as the loop would have nothing to
  // examine.
  EXPECT_TRUE(put);
}

TEST_F(CloudIdentityTest, FailuresOfTheChecksSendNothing) {
  Fault broken;
  broken.method = "GET";
  broken.path = "workspaces/admin/cloudidentities/cloudidentity-aws";
  broken.status = 500;
  // One failure for the create and one for the fetch; the third GET below gets a real answer.
  broken.count = 2;
  server_->AddFault(broken);
  auto made = CreateOrUpdateCloudIdentity(r_, *client_, Identity(), true);
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(made.error().Text(),
              HasSubstr("unable to access Tessary to check for existing identity - "));
  auto got = GetCloudIdentity(*client_, "aws");
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Text(), HasSubstr("unable to fetch existing Tessary identity: "));
  // Exactly two GETs: neither a retry nor a write follows a failed check.
  EXPECT_THAT(Sent(), ElementsAre(std::string("GET ") + kPath, std::string("GET ") + kPath));

  // The fault is used up and nothing was stored, so absence comes back as success with an empty
  // optional.
  auto none = GetCloudIdentity(*client_, "aws");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(CloudIdentityTest, DeleteSaysWhetherItWasThere) {
  auto made = CreateOrUpdateCloudIdentity(r_, *client_, Identity(), true);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  out_.str("");
  auto first = DeleteCloudIdentity(*client_, r_, Identity());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  EXPECT_THAT(out_.str(), HasSubstr("Deleting cloud credential \"cloudidentity-aws\" in Tessary "
                                    "namespace \"ws-admin\""));
  EXPECT_THAT(out_.str(), HasSubstr("Deleted cloud credential"));
  // Deleting what is already gone is a success that returns false.
  auto again = DeleteCloudIdentity(*client_, r_, Identity());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace tq::cmd::cloudidentity
