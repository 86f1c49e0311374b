/*
 * Checks the GCP provider at two levels. The plain tests call it directly for role lists,
 * permission strings, names, project id rules and the annotation on a service account, with at
 * most a FakeAccess behind it. The fixture tests add a fake GCP project p1 and a session that
 * points to it, so role checks and workload identity bindings go through the provider while the
 * cloud state sits in the fake and can be inspected afterwards. In these, Initialise has to hand
 * FakeAccess to the provider before calls that need an identity or a session.
 */
#include "server/cloudaccess/providers/gcp/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/base/strings.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/common/keys.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/fake_access_test.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "testing/gcp_fixture.h"

namespace tq::server::cloudaccess::providers::gcp {
namespace {

namespace compute = ::tq::apis::compute::v2beta1;
using ::testing::ElementsAre;

// Reduces role infos to their display names in the order given, so that ElementsAre can check both
// the content and the order of the catalogue.
std::vector<std::string> Names(const std::vector<common::CloudAccessRoleInfo>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles) out.push_back(r.name);
  return out;
}

TEST(GcpProvider, CatalogueAndPermissions) {
  GCPProvider p;
  EXPECT_THAT(
      Names(p.SupportedRoles("organization")),
      ElementsAre("Project Automation", "DNS Zone Manager", "Cost Audit", "Cost Estimates"));
  EXPECT_EQ(p.SupportedRoles("linked").size(), 6u);
  EXPECT_EQ(p.SupportedRoles("managed").size(), 3u);
  // An account type that the provider does not know yields an empty list, not an error.
  EXPECT_TRUE(p.SupportedRoles("other").empty());
  EXPECT_TRUE(p.ExtraRoles("organization").empty());
  for (const auto& r : p.SupportedRoles("organization")) EXPECT_FALSE(r.permissions.empty());
  const std::map<std::string, std::string> browser = {
      {"permissions", "resourcemanager.projects.get"}, {"roles", "roles/browser"}};
  // CostsManager and a role name that is not known at all give the same minimal browser access, so
  // an unknown role does not come back empty.
  EXPECT_EQ(RolePermissions("CostsManager"), browser);
  EXPECT_EQ(RolePermissions("Elsewhere"), browser);
  // A list with no entries has no key in the map, so callers must test for the key before they use
  // at().
  EXPECT_FALSE(RolePermissions("AccountManager").contains("permissions"));
  auto org = strings::Split(RolePermissions("AccountFactory").at("orgroles"), "\n");
  // This has to be an ASSERT: the next line indexes the fourth entry and must not run on a shorter
  // list.
  ASSERT_EQ(org.size(), 8u);
  EXPECT_EQ(org[3], "roles/browser");
  EXPECT_EQ(RolePermissions("NetworkManager").at("permissions"),
            RolePermissions("ClusterManager").at("permissions"));
}

TEST(GcpProvider, NamesAndValidation) {
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.metadata.namespace_ = "ws-team1";
  // The workspace is the namespace without "ws-", and a suffix shorter than six characters, here
  // "abc", is used whole.
  EXPECT_EQ(GetCloudRoleName(&cfg, common::CloudAccessRole("ClusterManager"), "abc"),
            "tq-team1-clustermanager-abc");
  cfg.metadata.namespace_ = "ws-admin";
  // The admin workspace adds no part of its own, and "s-123456" is cut to its last six characters,
  // 123456.
  EXPECT_EQ(GetCloudRoleName(&cfg, common::CloudAccessRole("CloudInfo"), "s-123456"),
            "tq-cloudinfo-123456");
  // A null account is allowed and gives a name without a workspace part.
  EXPECT_EQ(GetCloudRoleName(nullptr, common::CloudAccessRole("DNSZoneManager"), "xxa1b2c3"),
            "tq-dnszonemanager-a1b2c3");

  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  compute::Cluster cluster;
  // Neither the cluster id label nor a name is set yet, and the result is an error instead of a
  // partial id.
  EXPECT_FALSE(WorkloadServiceAccountID(wi, cluster).ok());
  cluster.metadata.labels[std::string(common::kLabelClusterID)] = "k3x9pqzz";
  wi.metadata.name = "gke-dns-sync";
  // The cluster id k3x9pqzz is cut to k3x9pq and "gke-" is dropped from the name.
  EXPECT_EQ(WorkloadServiceAccountID(wi, cluster).value(), "tq-k3x9pq-dns-sync");
  wi.metadata.name = std::string(40, 'n');
  // The prefix "tq-k3x9pq-" takes 10 characters, so 20 of the 40 letters remain to make 30.
  EXPECT_EQ(WorkloadServiceAccountID(wi, cluster).value().size(), 30u);

  GCPProvider p;
  cfg.spec.cloud = "GCP";
  ValidationError errs;
  // The cloud name is compared with case, so "GCP" is refused. A wrong cloud is returned as an
  // error, whereas a bad project id further down is a field error on a call that succeeds.
  EXPECT_EQ(p.Validate(Background(), cfg, errs).error().Text(),
            "GCP provider can only validate GCP accounts - supplied account is for GCP");
  cfg.spec.cloud = "gcp";
  // The second id has six characters, the shortest length accepted; "abcde" below is one too
  // short.
  for (std::string id : {"my-project-123", "abcdef"}) {
    cfg.spec.identifier = id;
    ValidationError ok;
    ASSERT_TRUE(p.Validate(Background(), cfg, ok).ok());
    EXPECT_TRUE(ok.field_errors.empty()) << id;
  }
  // One rule is broken by each id: a capital letter, five characters, a hyphen at the end, and 31
  // characters.
  for (const std::string& id :
       std::vector<std::string>{"My-project", "abcde", "project-", std::string(31, 'a')}) {
    cfg.spec.identifier = id;
    ValidationError bad;
    ASSERT_TRUE(p.Validate(Background(), cfg, bad).ok());
    // Validating again into the same errs must not list the same field error twice, hence the
    // expected size of one.
    ASSERT_TRUE(p.Validate(Background(), cfg, bad).ok());
    ASSERT_EQ(bad.field_errors.size(), 1u) << id;
    EXPECT_EQ(bad.field_errors[0].field, "spec.identifier");
    EXPECT_EQ(bad.field_errors[0].message, "invalid GCP project ID");
  }
}

TEST(GcpProvider, ConfigureServiceAccountForRole) {
  FakeAccess access;
  // The annotation is wanted only while the config's identity is implicit; the test flips this
  // flag later to see it removed.
  access.identities["id"].spec.implicit_identity = true;
  GCPProvider p;
  p.Initialise(&access);
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.spec.identity_cred = {"ws-admin", "id"};
  cfg.spec.roles.push_back({"ClusterManager", "", "sa@p1.iam.gserviceaccount.com", ""});
  ServiceAccount sa;
  common::CloudAccessRole role("ClusterManager");
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  // The return value tells whether the service account was changed, so a repeat with the same
  // input gives false.
  EXPECT_FALSE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_EQ(sa.metadata.annotations.at(std::string(kWorkloadIdentityAnnotation)),
            "sa@p1.iam.gserviceaccount.com");
  access.identities["id"].spec.implicit_identity = false;
  // With an identity that is not implicit, the annotation left by the earlier call is taken away,
  // and that counts as a change.
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_TRUE(sa.metadata.annotations.empty());
}

class GcpProviderFakeTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    GcpFakeTest::SetUp();
    fake->AddProject("p1");
    utils::cloud::gcp::Credentials session;
    session.Project = "p1";
    session.AuthOptions = Options();
    access.session = session;
    p.Initialise(&access);
    cfg.metadata.name = "gcp-dev";
    cfg.metadata.namespace_ = "ws-admin";
    cfg.spec.cloud = "gcp";
    cfg.spec.identifier = "p1";
  }
  // Declared before p, and so destroyed after it, because p keeps a plain pointer to access from
  // Initialise.
  FakeAccess access;
  GCPProvider p;
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
};

TEST_F(GcpProviderFakeTest, VerifyRoleListsTheMissingPermissions) {
  // Two of the five permissions of DNSZoneManager are granted, so the other three must be
  // reported, in this order. Missing permissions are a successful result with ok set to false, not
  // an error.
  fake->GrantPermissions({"dns.resourceRecordSets.list", "dns.managedZones.get"});
  auto r = p.VerifyRole(Background(), cfg, common::CloudAccessRole("DNSZoneManager"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(r->ok);
  EXPECT_THAT(r->missing_permissions, ElementsAre("dns.changes.create", "dns.managedZones.create",
                                                  "dns.managedZones.delete"));
  fake->GrantPermissions({"compute.regions.list"});
  auto info = p.VerifyRole(Background(), cfg, common::CloudAccessRole("CloudInfo"));
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->ok);
  EXPECT_TRUE(info->missing_permissions.empty());

  // The session still reaches p1 only, so a config that names p2 must fail as the wrong project
  // even though access itself works.
  cfg.spec.identifier = "p2";
  EXPECT_EQ(p.VerifyRole(Background(), cfg, common::CloudAccessRole("CloudInfo")).error().Text(),
            "access worked but we don't seem to have access to the correct GCP project "
            "(expected p2, got [p1])");
}

TEST_F(GcpProviderFakeTest, WorkloadIdentityAccountWithBindings) {
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  wi.metadata.name = "gke-dns";
  wi.spec.role = "ExternalDNS";
  wi.spec.cluster_service_account = apis::cloudaccess::v2beta1::ClusterServiceAccount{"ns", "sa"};
  compute::Cluster cluster;
  cluster.metadata.name = "c1";
  cluster.metadata.labels[std::string(common::kLabelClusterID)] = "abcdef12";
  // The project policy starts with no bindings, so the roles/dns.admin found below can only come
  // from the call under test.
  fake->SetPolicy("projects/p1", {{"bindings", nlohmann::json::array()}});
  auto r = p.EnsureWorkloadIdentity(ctx, wi, cluster, cfg);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(wi.status.identity, "tq-abcdef-dns@p1.iam.gserviceaccount.com");
  EXPECT_NE(fake->Policy("projects/p1").dump().find("roles/dns.admin"), std::string::npos);
  // One session is opened, with the config's ClusterManager role and not with ExternalDNS, the
  // role that the identity itself is to receive.
  EXPECT_THAT(access.session_calls, ElementsAre("ws-admin/gcp-dev/ClusterManager"));
  // The description carries the owner mark that later calls compare. The namespace of wi is empty,
  // which gives the double slash.
  EXPECT_EQ(fake->ServiceAccounts("p1")[0]["description"],
            "Created by Tessary [tessary-owner=WorkloadIdentity//gke-dns]");

  // The identity of that name in another namespace takes the same account
  // id: refused, and its removal leaves the first one's account.
  apis::cloudaccess::v2beta1::WorkloadIdentity twin = wi;
  twin.metadata.namespace_ = "ws-other";
  auto refused = p.EnsureWorkloadIdentity(ctx, twin, cluster, cfg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(),
            "failed to ensure service account: GCP service account "
            "tq-abcdef-dns@p1.iam.gserviceaccount.com already exists, but was not made by "
            "WorkloadIdentity/ws-other/gke-dns");
  // Deletion for an identity that does not own the account succeeds without removing it.
  ASSERT_TRUE(p.EnsureWorkloadIdentityDeleted(ctx, twin, cluster, cfg).ok());
  EXPECT_EQ(fake->ServiceAccounts("p1").size(), 1u);

  // The owner's deletion removes the account and also its mention in the project policy.
  ASSERT_TRUE(p.EnsureWorkloadIdentityDeleted(ctx, wi, cluster, cfg).ok());
  EXPECT_TRUE(fake->ServiceAccounts("p1").empty());
  EXPECT_EQ(fake->Policy("projects/p1").dump().find("tq-abcdef-dns"), std::string::npos);
}

}  // namespace
}  // namespace tq::server::cloudaccess::providers::gcp
