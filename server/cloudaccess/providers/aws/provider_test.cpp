#include "server/cloudaccess/providers/aws/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/aws/iam.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/fake_access_test.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "testing/aws_moto_fixture.h"

namespace tq::server::cloudaccess::providers::aws {
namespace {

namespace awslib = ::tq::aws;
namespace awsutil = ::tq::utils::cloud::aws;
namespace compute = ::tq::apis::compute::v2beta1;
using ::testing::ElementsAre;

std::vector<std::string> Names(const std::vector<common::CloudAccessRoleInfo>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles) out.push_back(r.role);
  return out;
}

TEST(AwsProvider, RegistryRefusesADuplicate) {
  internal::ResetRegistry();
  Register();
  ASSERT_NE(LookupCloudAccessProvider("aws"), nullptr);
  EXPECT_EQ(LookupCloudAccessProvider("azure"), nullptr);
  // A re-executed child: a forked one would run this program's exit
  // handlers, which stop the shared emulator.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The log line escapes the quotes of the message.
  EXPECT_DEATH(Register(), "cloud access provider ..aws.. was already registered");
  EXPECT_EQ(internal::DuplicateProviderMessage("aws"),
            "cloud access provider \"aws\" was already registered");
  internal::ResetRegistry();
}

TEST(AwsProvider, CataloguesAreFreshCopies) {
  AWSProvider p;
  EXPECT_THAT(Names(p.SupportedRoles("managed")),
              ElementsAre("ClusterManager", "DNSZoneManager", "DNSZoneEditor", "NetworkManager",
                          "AccountManager"));
  EXPECT_THAT(Names(p.SupportedRoles("linked")),
              ElementsAre("ClusterManager", "DNSZoneManager", "DNSZoneEditor", "NetworkManager",
                          "CostsManager", "CloudInfo", "AccountManager"));
  EXPECT_THAT(Names(p.SupportedRoles("organization")),
              ElementsAre("AccountFactory", "DNSZoneManager", "NetworkManager", "CostsManager",
                          "CloudInfo"));
  EXPECT_THAT(Names(p.ExtraRoles("organization")), ElementsAre("AccountManagerForProvider"));
  for (const char* none : {"", "standalone"}) {
    EXPECT_TRUE(p.SupportedRoles(none).empty());
    EXPECT_TRUE(p.ExtraRoles(none).empty());
  }
  auto roles = p.SupportedRoles("managed");
  for (const auto& r : roles) {
    EXPECT_TRUE(r.provider_role_required);
    EXPECT_EQ(r.permissions.empty(), r.role == "DNSZoneEditor") << r.role;
  }
  roles[0].permissions.clear();
  EXPECT_EQ(p.SupportedRoles("managed")[0].permissions.size(), 1u);
  auto meta = p.ProviderMetaData();
  ASSERT_TRUE(meta.aws_provider_data);
  EXPECT_EQ(meta.aws_provider_data->tessary_role_org_stack_set_params.size(), 8u);
  EXPECT_EQ(meta.aws_provider_data->tessary_role_org_stack_set_params.at("ClusterManager"),
            "tq-ClusterManager");
}

TEST(AwsProvider, Names) {
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.spec.identifier = "123456789012";
  struct Case {
    std::string ns, want;
  };
  for (const auto& c : std::vector<Case>{{"ws-team1", "tq-NetworkManager-team1-abc"},
                                         {"ws-admin", "tq-NetworkManager-abc"},
                                         {"", "tq-NetworkManager-abc"}}) {
    cfg.metadata.namespace_ = c.ns;
    EXPECT_EQ(GetCloudRoleName(&cfg, common::CloudAccessRole("NetworkManager"), "abc"), c.want);
  }
  EXPECT_EQ(GetCloudRoleName(nullptr, common::CloudAccessRole("ClusterManager"), "abc"),
            "tq-ClusterManager-abc");
  cfg.spec.roles.push_back({"NetworkManager", "MyOwnRole", "", ""});
  EXPECT_EQ(GetCloudRoleName(&cfg, common::CloudAccessRole("NetworkManager"), "abc"), "MyOwnRole");
  AWSProvider p;
  EXPECT_EQ(p.GetCloudProviderRoleName(&cfg, common::CloudAccessRole("NetworkManager"), "abc"),
            "arn:aws:iam::123456789012:role/MyOwnRole");

  common::SetInstanceIdentifier("inst");
  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  wi.metadata.name = "n";
  wi.metadata.namespace_ = "ws-a";
  EXPECT_EQ(WorkloadIdentityRoleName(wi), "tq-ws-a-n-inst");
  wi.spec.cloud_resource_name = std::string(70, 'x');
  EXPECT_EQ(WorkloadIdentityRoleName(wi), "tq-" + std::string(60, 'x'));

  EXPECT_EQ(RewritePolicyARN("arn:aws:iam:::policy/p", "1"), "arn:aws:iam::1:policy/p");
  EXPECT_EQ(RewritePolicyARN("arn:aws:iam::aws:policy/p", "1"), "arn:aws:iam::aws:policy/p");
  EXPECT_EQ(RewritePolicyARN("arn:aws:iam::2:policy/p", "1"), "arn:aws:iam::2:policy/p");
}

TEST(AwsProvider, Validate) {
  AWSProvider p;
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.spec.cloud = "azure";
  ValidationError errs;
  EXPECT_EQ(p.Validate(Background(), cfg, errs).error().Text(),
            "AWS provider can only validate AWS accounts - supplied account is for azure");
  EXPECT_TRUE(errs.field_errors.empty());

  cfg.spec.cloud = "aws";
  cfg.spec.identifier = "12345";
  cfg.spec.roles = {{"A", "", "arn:aws:iam::123456789012:role/x", ""},
                    {"B", "", "not-an-arn", ""},
                    {"C", "", "", ""}};
  ASSERT_TRUE(p.Validate(Background(), cfg, errs).ok());
  ASSERT_EQ(errs.field_errors.size(), 4u);
  EXPECT_EQ(errs.field_errors[0].field, "identifier");
  EXPECT_EQ(errs.field_errors[0].message, "invalid account id \"12345\"");
  EXPECT_EQ(errs.field_errors[1].message,
            "role arn \"arn:aws:iam::123456789012:role/x\" does not match account id 12345");
  EXPECT_TRUE(errs.field_errors[2].message.starts_with("invalid role arn \"not-an-arn\": "));
  EXPECT_EQ(errs.field_errors[3].message,
            "role arn \"not-an-arn\" does not match account id 12345");

  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  ValidationError wi_errs;
  ASSERT_TRUE(p.ValidateWorkloadIdentity(Background(), wi, wi_errs).ok());
  ASSERT_TRUE(p.ValidateWorkloadIdentity(Background(), wi, wi_errs).ok());
  ASSERT_EQ(wi_errs.field_errors.size(), 1u);
  EXPECT_EQ(wi_errs.field_errors[0].message, "clusterServiceAccount required for AWS");
}

TEST(AwsProvider, ConfigureServiceAccountForRole) {
  FakeAccess access;
  AWSProvider p;
  p.Initialise(&access);
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.metadata.name = "aws-dev";
  cfg.spec.identity_cred = {"ws-admin", "id"};
  std::string arn = "arn:aws:iam::123456789012:role/tq-ClusterManager-x";
  std::string key(kEKSRoleARNAnnotation);
  common::CloudAccessRole role("ClusterManager");
  ServiceAccount sa;

  access.identities["id"].spec.implicit_identity = true;
  EXPECT_EQ(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).error().Text(),
            "cloud access config aws-dev has no associated AWS IAM role ARN, you need to run - "
            "tq setup cloudaccessconfig --apply");
  cfg.spec.roles.push_back({"ClusterManager", "", arn, ""});
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_EQ(sa.metadata.annotations.at(key), arn);
  EXPECT_FALSE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());

  access.identities["id"].spec.implicit_identity = false;
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_FALSE(sa.metadata.annotations.contains(key));
  sa.metadata.annotations[key] = "";
  EXPECT_FALSE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_TRUE(sa.metadata.annotations.contains(key));

  cfg.spec.identity_cred = {"ws-admin", "other"};
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role)
                  .error()
                  .Text()
                  .starts_with("failed to retrieve cloud credential ws-admin/other: "));
}

class AwsWorkloadIdentityTest : public awsutil::MotoTest {};

TEST_F(AwsWorkloadIdentityTest, RoleWithPoliciesThenRemoved) {
  common::SetInstanceIdentifier("inst");
  awsutil::IamClient iam{session_, std::make_shared<awslib::IAM>(session_), ""};
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.spec.identifier = "123456789012";
  compute::Cluster cluster;
  cluster.spec.cloud_resource_name = "c1";
  cluster.status.provider_status.eks.emplace();
  cluster.status.provider_status.eks->oidc = "https://oidc.example/id/X";
  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  wi.metadata = {};
  wi.metadata.name = "tf";
  wi.metadata.namespace_ = "ws-a";
  wi.spec.role = "None";
  wi.spec.identity_only = true;
  wi.spec.cluster_service_account = apis::cloudaccess::v2beta1::ClusterServiceAccount{"ns", "sa"};
  wi.spec.provider_details.emplace();
  wi.spec.provider_details->aws.emplace();
  wi.spec.provider_details->aws->iam_policies = {"arn:aws:iam::aws:policy/ReadOnlyAccess"};

  auto r = EnsureWorkloadIdentity(Background(), iam, wi, cluster, cfg);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(wi.status.identity, "arn:aws:iam::123456789012:role/tq-ws-a-tf-inst");
  EXPECT_TRUE(iam.svc->ListRolePolicies(Background(), "tq-ws-a-tf-inst")->empty());
  auto attached = iam.svc->ListAttachedRolePolicies(Background(), "tq-ws-a-tf-inst").value();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].PolicyArn, "arn:aws:iam::aws:policy/ReadOnlyAccess");

  // Converged: a second pass only reads.
  Proxy().Clear();
  ASSERT_TRUE(EnsureWorkloadIdentity(Background(), iam, wi, cluster, cfg).ok());
  for (const auto& a : Actions()) {
    EXPECT_TRUE(a.starts_with("Get") || a.starts_with("List")) << a;
  }
  ASSERT_TRUE(iam.DeleteRole(Background(), WorkloadIdentityRoleName(wi)).ok());
  EXPECT_TRUE(
      awsutil::IsAWSErr(iam.svc->GetRole(Background(), "tq-ws-a-tf-inst").error(), "NoSuchEntity"));
}

}  // namespace
}  // namespace tq::server::cloudaccess::providers::aws
