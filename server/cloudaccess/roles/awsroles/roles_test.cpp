#include "server/cloudaccess/roles/awsroles/roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/aws/iam.h"
#include "pkg/common/keys.h"
#include "pkg/common/progress.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "testing/aws_moto_fixture.h"
#include "testing/progress_lines.h"

namespace tq::server::cloudaccess::roles::awsroles {
namespace {

namespace awslib = ::tq::aws;
namespace awsutil = ::tq::utils::cloud::aws;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kAccount[] = "123456789012";  // moto's account
constexpr char kSuffix[] = "inst1";
const std::string kObjs(common::kAnnotationCloudRoleObjs);

using Lines = ::tq::testing::ProgressLines;

bool IsWrite(const std::string& action) {
  for (const char* read : {"Get", "List"}) {
    if (action.starts_with(read)) return false;
  }
  return true;
}

std::vector<std::string> Writes(const std::vector<std::string>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) {
    if (IsWrite(a)) out.push_back(a);
  }
  return out;
}

std::vector<common::CloudAccessRoleInfo> Roles(std::initializer_list<std::string_view> names) {
  std::vector<common::CloudAccessRoleInfo> out;
  providers::aws::AWSProvider p;
  auto all = p.SupportedRoles("linked");
  auto extra = p.ExtraRoles("organization");
  all.insert(all.end(), extra.begin(), extra.end());
  for (auto n : names) {
    for (const auto& r : all) {
      if (r.role == n) out.push_back(r);
    }
  }
  return out;
}

class AwsRolesTest : public awsutil::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    iam_ = awsutil::IamClient{session_, std::make_shared<awslib::IAM>(session_), ""};
    account_.metadata.name = "aws-dev";
    account_.metadata.namespace_ = "ws-admin";
    account_.spec.cloud = "aws";
    account_.spec.identifier = kAccount;
    identity_.metadata.name = "cloudidentity-aws";
    identity_.status.identity = "arn:aws:iam::123456789012:role/tq-platform";
  }
  RolesResult Setup(const std::vector<common::CloudAccessRoleInfo>& roles) {
    return SetupRoles(Background(), lines_, iam_, account_, kSuffix, roles, identity_);
  }
  RolesResult Remove() { return RemoveRoles(Background(), lines_, iam_, account_); }
  std::string Objs() {
    auto it = account_.metadata.annotations.find(kObjs);
    return it == account_.metadata.annotations.end() ? "<absent>" : it->second;
  }
  static std::string PolicyArn(const std::string& name) {
    return std::string("arn:aws:iam::") + kAccount + ":policy/" + name;
  }
  awslib::IAM& Svc() { return *iam_.svc; }

  awsutil::IamClient iam_;
  apis::cloudaccess::v2beta1::CloudAccessConfig account_;
  apis::cloudaccess::v2beta1::CloudIdentity identity_;
  Lines lines_;
};

TEST_F(AwsRolesTest, SetupMakesTaggedObjectsAndARerunWritesNothing) {
  auto roles = Roles({"ClusterManager", "NetworkManager", "DNSZoneEditor"});
  auto first = Setup(roles);
  ASSERT_TRUE(first.ok()) << first.error->Text();
  EXPECT_TRUE(first.changed);
  std::string cm = PolicyArn("tq-ClusterManager-inst1");
  std::string nm = PolicyArn("tq-NetworkManager-inst1");
  EXPECT_EQ(Objs(), cm + "," + nm);
  ASSERT_EQ(account_.spec.roles.size(), 3u);
  EXPECT_EQ(account_.spec.roles[0].assume_provider_role,
            "arn:aws:iam::123456789012:role/tq-ClusterManager-inst1");
  EXPECT_EQ(account_.spec.roles[0].deployed_resource_hash, roles[0].PermissionsHash());

  auto role = Svc().GetRole(Background(), "tq-ClusterManager-inst1");
  ASSERT_TRUE(role.ok());
  EXPECT_TRUE(awsutil::IsManaged(role->Tags));
  EXPECT_THAT(role->AssumeRolePolicyDocument, HasSubstr("tq-platform"));
  auto attached = Svc().ListAttachedRolePolicies(Background(), "tq-ClusterManager-inst1").value();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].PolicyArn, cm);
  EXPECT_TRUE(awsutil::IsManaged(Svc().ListPolicyTags(Background(), cm).value()));
  // A role without documents gets a role without policies.
  EXPECT_TRUE(Svc().ListAttachedRolePolicies(Background(), "tq-DNSZoneEditor-inst1")->empty());

  Proxy().Clear();
  lines_.lines.clear();
  auto second = Setup(roles);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.changed);
  EXPECT_THAT(Writes(Actions()), ElementsAre()) << ::testing::PrintToString(Actions());
  EXPECT_EQ(lines_.lines.front(), "o Checking access to AWS account 123456789012");

  // A changed document keeps its policy and makes a new default version.
  roles[0].permissions.begin()->second =
      R"({"Statement":[{"Action":"eks:DescribeCluster","Effect":"Allow","Resource":"*"}],"Version":"2012-10-17"})";
  Proxy().Clear();
  auto third = Setup(roles);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third.changed);  // the hash moved
  EXPECT_THAT(Writes(Actions()), ElementsAre("CreatePolicyVersion"));
}

TEST_F(AwsRolesTest, AFailedPolicyLeavesEveryMadeArnRecordedAndRemovalDeletesThem) {
  Proxy().AddFault({"CreatePolicy", 1, 400, "InvalidInput", "boom", /*skip=*/2});
  auto r = Setup(Roles({"ClusterManager", "NetworkManager", "DNSZoneManager"}));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.changed);  // the caller must write the record back
  std::string cm = PolicyArn("tq-ClusterManager-inst1");
  std::string nm = PolicyArn("tq-NetworkManager-inst1");
  EXPECT_EQ(Objs(), cm + "," + nm);
  EXPECT_EQ(Proxy().Count("CreatePolicy"), 3);

  Proxy().Clear();
  auto removed = Remove();
  ASSERT_TRUE(removed.ok()) << removed.error->Text();
  EXPECT_TRUE(removed.changed);
  EXPECT_EQ(Objs(), "");
  for (const auto& arn : {cm, nm}) {
    EXPECT_TRUE(awsutil::IsAWSErr(Svc().GetPolicy(Background(), arn).error(), "NoSuchEntity"));
  }
  for (const char* name : {"tq-ClusterManager-inst1", "tq-NetworkManager-inst1"}) {
    EXPECT_TRUE(awsutil::IsAWSErr(Svc().GetRole(Background(), name).error(), "NoSuchEntity"));
  }
  for (const auto& e : account_.spec.roles) EXPECT_EQ(e.assume_provider_role, "") << e.role;
  EXPECT_EQ(lines_.lines.back(),
            "v All roles and policies for this account have been removed from AWS");

  // Nothing recorded: a second removal only checks the account (with a
  // fresh client, whose account id is not cached yet).
  iam_ = awsutil::IamClient{session_, std::make_shared<awslib::IAM>(session_), ""};
  Proxy().Clear();
  auto again = Remove();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.changed);
  EXPECT_THAT(Actions(), ElementsAre("GetCallerIdentity"));
}

TEST_F(AwsRolesTest, AnInUsePolicyIsAStepAndStaysRecorded) {
  ASSERT_TRUE(Setup(Roles({"CostsManager"})).ok());
  std::string setup = PolicyArn("tq-CostsManagerCostsSetup-inst1");
  std::string run = PolicyArn("tq-CostsManagerCostsRun-inst1");
  EXPECT_EQ(Objs(), run + "," + setup);  // documents in key order
  Proxy().AddFault({"DeletePolicy", 1, 409, "DeleteConflict", "attached", /*skip=*/1});
  lines_.lines.clear();
  auto r = Remove();
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(Objs(), setup);
  EXPECT_THAT(lines_.lines,
              Contains("o policies not deleted (in use):\ntq-CostsManagerCostsSetup-inst1\n"));
  EXPECT_TRUE(Svc().GetPolicy(Background(), setup).ok());
  // The next removal finishes the job.
  auto again = Remove();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Objs(), "");
}

TEST_F(AwsRolesTest, WrongAccountTouchesNothing) {
  account_.spec.identifier = "210987654321";
  auto r = Setup(Roles({"ClusterManager"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(),
            "WRONG ACCOUNT: You are logged in to account 123456789012 - you must be logged in to "
            "account 210987654321 before running this");
  auto d = Remove();
  ASSERT_FALSE(d.ok());
  EXPECT_THAT(Actions(), ElementsAre("GetCallerIdentity"));
  EXPECT_FALSE(r.changed || d.changed);
}

TEST_F(AwsRolesTest, TemplateRoleIsMadeFromItsTemplateAndNotRecorded) {
  auto r = Setup(Roles({"AccountManagerForProvider"}));
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(Objs(), "<absent>");
  EXPECT_TRUE(account_.spec.roles.empty());
  auto attached =
      Svc().ListAttachedRolePolicies(Background(), "AWSCloudFormationStackSetAdministrationRole");
  ASSERT_TRUE(attached.ok());
  ASSERT_EQ(attached->size(), 1u);
  EXPECT_EQ((*attached)[0].PolicyArn,
            PolicyArn("AssumeRole-AWSCloudFormationStackSetExecutionRole"));
  Proxy().Clear();
  ASSERT_TRUE(Setup(Roles({"AccountManagerForProvider"})).ok());
  EXPECT_THAT(Writes(Actions()), ElementsAre());
}

TEST(AwsPolicyNames, KeyAndRole) {
  common::CloudAccessRoleInfo r;
  r.role = "CostsManager";
  EXPECT_EQ(GetAWSPolicyName("CostsSetup", "abc", r), "tq-CostsManagerCostsSetup-abc");
  r.role = "ClusterManager";
  EXPECT_EQ(GetAWSPolicyName("ClusterManager", "abc", r), "tq-ClusterManager-abc");
}

}  // namespace
}  // namespace tq::server::cloudaccess::roles::awsroles
