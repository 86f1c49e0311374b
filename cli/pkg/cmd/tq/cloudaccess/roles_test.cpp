// Role removal with the operator's login against the AWS emulator and the
// local platform server.
#include "cli/pkg/cmd/tq/cloudaccess/roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/aws/iam.h"
#include "lib/json/json.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/common/keys.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "server/cloudaccess/roles/awsroles/roles.h"
#include "testing/aws_moto_fixture.h"
#include "testing/command_harness.h"
#include "testing/progress_lines.h"
#include "testing/scoped_env.h"

namespace tq::cmd::cloudaccess {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
using ::testing::HasSubstr;

// The harness's server, client and factory without its test body.
struct Platform : tq::testing::CommandHarness {
  void TestBody() override {}
  using CommandHarness::client_;
  using CommandHarness::out_;
  using CommandHarness::server_;
  using CommandHarness::StartHarness;
};

class RemoveRolesTest : public awsutil::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    platform_.StartHarness({.server = tq::testing::NoAuth(), .workspace = "dev"});
    config_.metadata.name = "aws-dev";
    config_.metadata.namespace_ = "ws-dev";
    config_.spec.name = "aws-dev";
    config_.spec.cloud = "aws";
    config_.spec.identifier = "123456789012";
    identity_.metadata.name = "cloudidentity-aws";
    identity_.metadata.namespace_ = "ws-admin";
    identity_.spec.cloud = "aws";
    identity_.status.identity = "arn:aws:iam::123456789012:role/tq-platform";
  }
  void Store(std::string_view kind, std::string_view ws, const auto& object) {
    auto row = utils::LookupResource(kind);
    ASSERT_TRUE(row.ok());
    auto req = utils::ClientWithWorkspaceResource(*platform_.client_, std::string(ws), *row);
    auto r = req.Payload(object).Create().Error();
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  std::vector<common::CloudAccessRoleInfo> Roles() {
    server::cloudaccess::providers::aws::AWSProvider p;
    std::vector<common::CloudAccessRoleInfo> out;
    for (const auto& r : p.SupportedRoles("linked")) {
      if (r.role == "ClusterManager" || r.role == "NetworkManager" || r.role == "DNSZoneManager") {
        out.push_back(r);
      }
    }
    return out;
  }

  tq::testing::ScopedEnv key_{"AWS_ACCESS_KEY_ID", "AKIAFAKE"};
  tq::testing::ScopedEnv secret_{"AWS_SECRET_ACCESS_KEY", "fake"};
  tq::testing::ScopedEnv region_{"AWS_REGION", "eu-west-2"};
  tq::testing::ScopedEnv profile_{"AWS_PROFILE", nullptr};
  Platform platform_;
  apis::cloudaccess::v2beta1::CloudAccessConfig config_;
  apis::cloudaccess::v2beta1::CloudIdentity identity_;
};

TEST_F(RemoveRolesTest, APartialSetUpIsRemovedAndTheRecordWrittenBack) {
  // The set-up fails at its third policy: two are made and recorded.
  awsutil::IamClient iam{session_, std::make_shared<::tq::aws::IAM>(session_), ""};
  tq::testing::ProgressLines lines;
  Proxy().AddFault({"CreatePolicy", 1, 400, "InvalidInput", "boom", /*skip=*/2});
  auto made = server::cloudaccess::roles::awsroles::SetupRoles(Background(), lines, iam, config_,
                                                               "local", Roles(), identity_);
  ASSERT_FALSE(made.ok());
  const std::string objs(common::kAnnotationCloudRoleObjs);
  ASSERT_THAT(config_.metadata.annotations[objs], HasSubstr("tq-ClusterManager-local"));
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);

  platform_.server_->ClearRequests();
  Proxy().Clear();
  utils::ProgressReporter r = utils::Progress({utils::WithWriter(&platform_.out_)});
  auto removed = RemoveRoles(Background(), *platform_.client_, r, config_, {});
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  for (const char* role : {"tq-ClusterManager-local", "tq-NetworkManager-local"}) {
    EXPECT_TRUE(awsutil::IsAWSErr(iam.svc->GetRole(Background(), role).error(), "NoSuchEntity"))
        << role;
  }
  auto stored = json::Value::parse(*platform_.server_->Get("cloudaccessconfigs", "dev", "aws-dev"));
  EXPECT_EQ(stored["metadata"]["annotations"][objs], "") << "the record matches the cloud";
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All roles have been removed"));
  std::vector<std::string> sent;
  for (const auto& req : platform_.server_->Requests()) sent.push_back(req.method + " " + req.path);
  EXPECT_EQ(sent.front(), "DELETE /api/v1alpha1/workspaces/dev/cloudaccessconfigs/aws-dev")
      << "the dry run first";
}

TEST_F(RemoveRolesTest, AnUnverifiedIdentityStopsBeforeTheCloud) {
  identity_.status.identity.clear();
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);
  Proxy().Clear();
  utils::ProgressReporter r = utils::Progress({utils::WithWriter(&platform_.out_)});
  auto removed = RemoveRoles(Background(), *platform_.client_, r, config_, {});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Text(),
            "cannot retrieve identity from cloudidentity ws-admin/cloudidentity-aws status - "
            "please try again later");
  EXPECT_TRUE(Actions().empty());

  auto other = config_;
  other.spec.identity_cred.namespace_ = "ws-dev";
  other.spec.identity_cred.name = "other";
  auto missing = RemoveRoles(Background(), *platform_.client_, r, other, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(),
              HasSubstr("unable to get cloud credential ws-dev/other required for account "
                        "ws-dev/aws-dev: "));
}

}  // namespace
}  // namespace tq::cmd::cloudaccess
