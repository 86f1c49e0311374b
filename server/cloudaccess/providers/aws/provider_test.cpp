/*
 * Checks the AWS cloud access provider at two levels. The plain tests call its functions on values
 * built in memory, with FakeAccess standing for the access service where one is needed. The two
 * fixtures build on awsutil::MotoTest: requests go through a recording proxy to the moto emulator,
 * so a test can check the result, the state left in IAM and the list of actions sent. The provider
 * registry and the instance identifier are shared by the whole process, so tests reset or set them
 * before relying on them.
 */
#include "server/cloudaccess/providers/aws/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/aws/iam.h"
#include "lib/base/strings.h"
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
using ::testing::Contains;
using ::testing::ElementsAre;

// Keeps the order of the catalogue, so an ElementsAre check on the result fixes the order of the
// roles as well as their names.
std::vector<std::string> Names(const std::vector<common::CloudAccessRoleInfo>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles) out.push_back(r.role);
  return out;
}

// Registers once, looks the provider up, then registers again in a child process, because the
// second call ends the process.
TEST(AwsProvider, RegistryRefusesADuplicate) {
  // The registry outlives a single test, so start from an empty one; a provider left there would
  // make the first Register() below fatal.
  internal::ResetRegistry();
  Register();
  ASSERT_NE(LookupCloudAccessProvider("aws"), nullptr);
  EXPECT_EQ(LookupCloudAccessProvider("azure"), nullptr);
  // A re-executed child: a forked one would run this program's exit
  // handlers, which stop the shared emulator.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The log line escapes the quotes of the message.
  EXPECT_DEATH(Register(), "cloud access provider ..aws.. was already registered");
  // The death test matches each escaped quote (a backslash and a quote) with two dots, so it can't
  // fix the exact text. This comparison does.
  EXPECT_EQ(internal::DuplicateProviderMessage("aws"),
            "cloud access provider \"aws\" was already registered");
  // Leave the registry empty again, so that another test in this process can call Register()
  // without meeting the duplicate check.
  internal::ResetRegistry();
}

// The catalogue depends on the kind of account asked for. Each call must return its own copy,
// since callers may edit what they get.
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
  // The extra role is kept apart from the supported ones: AccountManagerForProvider is missing
  // from the organization list just above.
  EXPECT_THAT(Names(p.ExtraRoles("organization")), ElementsAre("AccountManagerForProvider"));
  // A kind without a catalogue gives empty lists, not an error.
  for (const char* none : {"", "standalone"}) {
    EXPECT_TRUE(p.SupportedRoles(none).empty());
    EXPECT_TRUE(p.ExtraRoles(none).empty());
  }
  auto roles = p.SupportedRoles("managed");
  for (const auto& r : roles) {
    EXPECT_TRUE(r.provider_role_required);
    // Comparing the two booleans checks both directions: DNSZoneEditor must have no permissions,
    // and every other managed role must have some.
    EXPECT_EQ(r.permissions.empty(), r.role == "DNSZoneEditor") << r.role;
  }
  // Spoil the local copy of ClusterManager, the first managed role. If the provider handed out
  // shared data, the next lookup would find 0 permissions instead of 1.
  roles[0].permissions.clear();
  EXPECT_EQ(p.SupportedRoles("managed")[0].permissions.size(), 1u);
  auto meta = p.ProviderMetaData();
  ASSERT_TRUE(meta.aws_provider_data);
  EXPECT_EQ(meta.aws_provider_data->tessary_role_org_stack_set_params.size(), 8u);
  // The map goes from the bare role name to the name with "tq-" in front.
  EXPECT_EQ(meta.aws_provider_data->tessary_role_org_stack_set_params.at("ClusterManager"),
            "tq-ClusterManager");
}

// Covers how role names and ARNs are derived: the parts they are joined from, the overrides, the
// length cut and the account filled into policy ARNs.
TEST(AwsProvider, Names) {
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.spec.identifier = "123456789012";
  struct Case {
    std::string ns, want;
  };
  // The namespace loses its "ws-" and goes between role and suffix, so "ws-team1" gives "-team1-".
  // The admin workspace and an empty namespace add no part at all.
  for (const auto& c : std::vector<Case>{{"ws-team1", "tq-NetworkManager-team1-abc"},
                                         {"ws-admin", "tq-NetworkManager-abc"},
                                         {"", "tq-NetworkManager-abc"}}) {
    cfg.metadata.namespace_ = c.ns;
    EXPECT_EQ(GetCloudRoleName(&cfg, common::CloudAccessRole("NetworkManager"), "abc"), c.want);
  }
  // A null config is allowed and gives the same form as an empty namespace.
  EXPECT_EQ(GetCloudRoleName(nullptr, common::CloudAccessRole("ClusterManager"), "abc"),
            "tq-ClusterManager-abc");
  // A role entry with a name of its own replaces the derived name entirely: neither the "tq-"
  // prefix nor the "abc" suffix is added to it.
  cfg.spec.roles.push_back({"NetworkManager", "MyOwnRole", "", ""});
  EXPECT_EQ(GetCloudRoleName(&cfg, common::CloudAccessRole("NetworkManager"), "abc"), "MyOwnRole");
  AWSProvider p;
  // The provider role name is a full ARN, with the account taken from spec.identifier. The
  // override applies here too.
  EXPECT_EQ(p.GetCloudProviderRoleName(&cfg, common::CloudAccessRole("NetworkManager"), "abc"),
            "arn:aws:iam::123456789012:role/MyOwnRole");

  // Must come before the names below, which end in this identifier.
  common::SetInstanceIdentifier("inst");
  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  wi.metadata.name = "n";
  wi.metadata.namespace_ = "ws-a";
  // Unlike GetCloudRoleName, this name keeps the "ws-" of the namespace: "tq-", then "ws-a", "n"
  // and "inst" joined by hyphens.
  EXPECT_EQ(WorkloadIdentityRoleName(wi), "tq-ws-a-n-inst");
  // A cloud resource name takes the place of namespace and name. With 70 characters the result is
  // cut to 63, "tq-" plus 60, so the instance suffix is lost.
  wi.spec.cloud_resource_name = std::string(70, 'x');
  EXPECT_EQ(WorkloadIdentityRoleName(wi), "tq-" + std::string(60, 'x'));

  // Only an empty account field is filled in. The "aws" of a managed policy and an account already
  // given stay as they are.
  EXPECT_EQ(RewritePolicyARN("arn:aws:iam:::policy/p", "1"), "arn:aws:iam::1:policy/p");
  EXPECT_EQ(RewritePolicyARN("arn:aws:iam::aws:policy/p", "1"), "arn:aws:iam::aws:policy/p");
  EXPECT_EQ(RewritePolicyARN("arn:aws:iam::2:policy/p", "1"), "arn:aws:iam::2:policy/p");
}

// Separates two kinds of failure: a config for another cloud makes the call itself fail, while bad
// fields are collected in the ValidationError and the call still succeeds.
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
  // One role for each case: a well-formed ARN of another account, a string that is no ARN, and no
  // ARN at all.
  cfg.spec.roles = {{"A", "", "arn:aws:iam::123456789012:role/x", ""},
                    {"B", "", "not-an-arn", ""},
                    {"C", "", "", ""}};
  ASSERT_TRUE(p.Validate(Background(), cfg, errs).ok());
  // Four errors in a fixed order: one for the identifier, one for role A, two for role B
  // (malformed, and not matching the account) and none for C, whose ARN is empty.
  ASSERT_EQ(errs.field_errors.size(), 4u);
  EXPECT_EQ(errs.field_errors[0].field, "identifier");
  EXPECT_EQ(errs.field_errors[0].message, "invalid account id \"12345\"");
  EXPECT_EQ(errs.field_errors[1].message,
            "role arn \"arn:aws:iam::123456789012:role/x\" does not match account id 12345");
  // Only the start is compared, which leaves the reason after the colon free to vary.
  EXPECT_TRUE(errs.field_errors[2].message.starts_with("invalid role arn \"not-an-arn\": "));
  EXPECT_EQ(errs.field_errors[3].message,
            "role arn \"not-an-arn\" does not match account id 12345");

  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  ValidationError wi_errs;
  ASSERT_TRUE(p.ValidateWorkloadIdentity(Background(), wi, wi_errs).ok());
  // The second call gets the same error list on purpose: validating again must not add the same
  // field error twice, so the size below stays 1.
  ASSERT_TRUE(p.ValidateWorkloadIdentity(Background(), wi, wi_errs).ok());
  ASSERT_EQ(wi_errs.field_errors.size(), 1u);
  EXPECT_EQ(wi_errs.field_errors[0].message, "clusterServiceAccount required for AWS");
}

// The returned boolean tells whether the service account was changed. The steps build on each
// other: each one starts from the annotations the one before left in sa.
TEST(AwsProvider, ConfigureServiceAccountForRole) {
  FakeAccess access;
  AWSProvider p;
  // The provider looks identities up through this pointer, so it has to be set before the calls
  // below.
  p.Initialise(&access);
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.metadata.name = "aws-dev";
  cfg.spec.identity_cred = {"ws-admin", "id"};
  std::string arn = "arn:aws:iam::123456789012:role/tq-ClusterManager-x";
  std::string key(kEKSRoleARNAnnotation);
  common::CloudAccessRole role("ClusterManager");
  ServiceAccount sa;

  // An implicit identity gets its rights through the role ARN annotation, so a config with no ARN
  // for the role is an error that tells the user which command to run.
  access.identities["id"].spec.implicit_identity = true;
  EXPECT_EQ(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).error().Text(),
            "cloud access config aws-dev has no associated AWS IAM role ARN, you need to run - "
            "tq setup cloudaccessconfig --apply");
  cfg.spec.roles.push_back({"ClusterManager", "", arn, ""});
  // The first call writes the annotation and returns true. The repeat below finds the same value
  // and returns false.
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_EQ(sa.metadata.annotations.at(key), arn);
  EXPECT_FALSE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());

  // An identity that is not implicit must not carry the annotation, so the one written above is
  // removed and the call reports a change.
  access.identities["id"].spec.implicit_identity = false;
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_FALSE(sa.metadata.annotations.contains(key));
  // An annotation with an empty value counts as absent: it is left in place and no change is
  // reported.
  sa.metadata.annotations[key] = "";
  EXPECT_FALSE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role).value());
  EXPECT_TRUE(sa.metadata.annotations.contains(key));

  // The fake holds no identity called "other". The lookup error comes back with the namespace and
  // name of the credential in front.
  cfg.spec.identity_cred = {"ws-admin", "other"};
  EXPECT_TRUE(p.ConfigureServiceAccountForRole(Background(), sa, cfg, role)
                  .error()
                  .Text()
                  .starts_with("failed to retrieve cloud credential ws-admin/other: "));
}

// An EKS cluster with its issuer, in moto's account, for this installation.
class AwsWorkloadIdentityTest : public awsutil::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be checked
    // here before its session is used.
    if (IsSkipped() || HasFatalFailure()) return;
    common::SetInstanceIdentifier("inst");
    iam_ = awsutil::IamClient{session_, std::make_shared<awslib::IAM>(session_), ""};
    cfg_.spec.identifier = "123456789012";
    cluster_.spec.cloud_resource_name = "c1";
    // The EKS status is optional and must be given a value before the issuer can be written into
    // it.
    cluster_.status.provider_status.eks.emplace();
    cluster_.status.provider_status.eks->oidc = "https://oidc.example/id/X";
  }
  awsutil::IamClient iam_;
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg_;
  compute::Cluster cluster_;
};

// Runs one identity through its whole life: role created with a managed policy, second pass
// without writes, role deleted.
TEST_F(AwsWorkloadIdentityTest, RoleWithPoliciesThenRemoved) {
  auto& iam = iam_;
  auto& cfg = cfg_;
  auto& cluster = cluster_;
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
  // The call writes the ARN into the status of the identity passed in. The role name is made of
  // "tq-", namespace, name and instance identifier.
  EXPECT_EQ(wi.status.identity, "arn:aws:iam::123456789012:role/tq-ws-a-tf-inst");
  // With role "None" nothing is written inline; the listed policy shows up as an attached one
  // instead.
  EXPECT_TRUE(iam.svc->ListRolePolicies(Background(), "tq-ws-a-tf-inst")->empty());
  auto attached = iam.svc->ListAttachedRolePolicies(Background(), "tq-ws-a-tf-inst").value();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].PolicyArn, "arn:aws:iam::aws:policy/ReadOnlyAccess");

  // Converged: a second pass only reads.
  Proxy().Clear();
  ASSERT_TRUE(EnsureWorkloadIdentity(Background(), iam, wi, cluster, cfg).ok());
  // A write such as CreateRole or AttachRolePolicy would fail this check and be printed by name.
  for (const auto& a : Actions()) {
    EXPECT_TRUE(a.starts_with("Get") || a.starts_with("List")) << a;
  }
  // IAM refuses to delete a role that still has attached policies, so success here means
  // ReadOnlyAccess was detached first.
  ASSERT_TRUE(iam.DeleteRole(Background(), WorkloadIdentityRoleName(wi)).ok());
  EXPECT_TRUE(
      awsutil::IsAWSErr(iam.svc->GetRole(Background(), "tq-ws-a-tf-inst").error(), "NoSuchEntity"));
}

// A role name alone doesn't prove ownership. The owner recorded with the role decides who may
// update or delete it.
TEST_F(AwsWorkloadIdentityTest, AnotherIdentitysRoleOfTheSameNameIsNeitherTakenNorDeleted) {
  auto& iam = iam_;
  auto& cfg = cfg_;
  auto& cluster = cluster_;
  // The identities differ only in namespace. The common cloud resource name gives both the role
  // name "tq-shared-inst", which forces the clash.
  auto identity = [](const char* ns) {
    apis::cloudaccess::v2beta1::WorkloadIdentity wi;
    wi.metadata.name = "tf";
    wi.metadata.namespace_ = ns;
    wi.spec.role = "None";
    wi.spec.identity_only = true;
    wi.spec.cloud_resource_name = "shared";
    wi.spec.cluster_service_account = apis::cloudaccess::v2beta1::ClusterServiceAccount{"ns", "sa"};
    return wi;
  };
  auto mine = identity("ws-a");
  auto theirs = identity("ws-b");
  ASSERT_TRUE(EnsureWorkloadIdentity(Background(), iam, mine, cluster, cfg).ok());
  auto refused = EnsureWorkloadIdentity(Background(), iam, theirs, cluster, cfg);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Text(),
              ::testing::HasSubstr("made by WorkloadIdentity/ws-a/tf@inst, not by this caller"));
  // DeleteRole compares the role's owner with the one set on the client, so the owner is switched
  // before each delete.
  iam.owner = WorkloadIdentityOwner(theirs);
  // A role of another owner is left alone without an error, so success doesn't mean it is gone.
  // The GetRole below shows that it still exists.
  ASSERT_TRUE(iam.DeleteRole(Background(), WorkloadIdentityRoleName(theirs)).ok());
  EXPECT_TRUE(iam.svc->GetRole(Background(), "tq-shared-inst").ok());
  iam.owner = WorkloadIdentityOwner(mine);
  ASSERT_TRUE(iam.DeleteRole(Background(), WorkloadIdentityRoleName(mine)).ok());
  EXPECT_FALSE(iam.svc->GetRole(Background(), "tq-shared-inst").ok());
}

// The provider's access checks over moto, each request seen by the proxy.
class AwsAccessCheckTest : public awsutil::MotoTest {
 protected:
  // Ties the provider to the fake access service and describes a config for 123456789012, the
  // account moto answers with.
  void SetUp() override {
    MotoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    provider_.Initialise(&access_);
    identity_.metadata.name = "cloudidentity-aws";
    cfg_.metadata.name = "aws-dev";
    cfg_.metadata.namespace_ = "ws-dev";
    cfg_.spec.identifier = "123456789012";
    cfg_.spec.default_region = "eu-west-2";
  }
  // Fixed values, so that tests can look for the key id in a request's Authorization header and
  // for the secret in error texts.
  CredentialMap Keys() {
    return {{"access_key_id", "AKIAEXAMPLEKEY"}, {"access_secret_key", "planted-secret-key"}};
  }
  // Asks for a session with the fixture's config, identity and keys; an empty role means no role
  // is assumed. The provider returns a std::any, and the cast throws if it holds anything but an
  // awsutil::Session.
  Result<awsutil::Session> Prepare(const std::string& role) {
    common::CloudAccessSessionOpts opts;
    opts.region = "eu-west-2";
    TQ_ASSIGN_OR_RETURN(std::any got, provider_.PrepareProviderSession(
                                          Background(), &cfg_, &identity_, Keys(), role,
                                          common::CloudAccessRole("None"), &opts));
    return std::any_cast<awsutil::Session>(got);
  }

  // Header names are case-insensitive in HTTP, so they are lowered before comparing. A request
  // without the header gives an empty string.
  static std::string Authorization(const ::tq::testing::RecordedRequest& r) {
    for (const auto& [k, v] : r.headers) {
      if (strings::ToLower(k) == "authorization") return v;
    }
    return "";
  }

  FakeAccess access_;
  AWSProvider provider_;
  apis::cloudaccess::v2beta1::CloudIdentity identity_;
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg_;
};

TEST_F(AwsAccessCheckTest, VerifyCredentialGivesTheCallersArnOrARefusalWithoutItsSecret) {
  auto ok = provider_.VerifyCredential(Background(), identity_, Keys());
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_TRUE(ok->ok);
  EXPECT_THAT(ok->identity, ::testing::StartsWith("arn:aws:"));
  EXPECT_THAT(ok->identity, ::testing::HasSubstr(":123456789012:"));
  // Checking a credential costs exactly one request.
  EXPECT_THAT(Actions(), ElementsAre("GetCallerIdentity"));
  // The keys it was given are the ones signed with.
  EXPECT_THAT(Authorization(Proxy().Requests().back()),
              ::testing::HasSubstr("Credential=AKIAEXAMPLEKEY/"));

  // A refused key is an answer, not an error (the reason goes to the log).
  Proxy().Clear();
  // The proxy answers GetCallerIdentity with this 403 itself, which gives the test a refused key.
  Proxy().AddFault({"GetCallerIdentity", 1, 403, "InvalidClientTokenId", "bad key"});
  auto refused = provider_.VerifyCredential(Background(), identity_, Keys());
  ASSERT_TRUE(refused.ok()) << refused.error().Text();
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->identity, "");
}

TEST_F(AwsAccessCheckTest, PrepareProviderSessionSignsWithTheKeysAndAssumesTheRole) {
  // No identity yet means the account is not ready, a distinct error that callers can test for
  // with Is().
  EXPECT_TRUE(Is(provider_
                     .PrepareProviderSession(Background(), &cfg_, nullptr, Keys(), "",
                                             common::CloudAccessRole("None"), nullptr)
                     .error(),
                 awsutil::ErrAccountNotReady));
  EXPECT_EQ(provider_
                .PrepareProviderSession(Background(), &cfg_, &identity_, Keys(), "",
                                        common::CloudAccessRole("None"), nullptr)
                .error()
                .Text(),
            "session options must be given");
  // Both refusals above come before any request is sent.
  EXPECT_THAT(Actions(), ElementsAre());

  auto plain = Prepare("");
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_EQ(plain->role_arn, "");
  ASSERT_TRUE(plain->credentials);
  // The account id of the credentials comes from the config's identifier.
  EXPECT_EQ(plain->credentials->AccountID, "123456789012");
  awsutil::IamClient direct{plain->session, std::make_shared<awslib::IAM>(plain->session), ""};
  // Without a role the caller is the owner of the keys, whose ARN has no "assumed-role" part.
  EXPECT_THAT(direct.getARN().value(), ::testing::Not(::testing::HasSubstr("assumed-role")));

  const std::string role = "arn:aws:iam::123456789012:role/tq-ClusterManager-dev-inst";
  auto assumed = Prepare(role);
  ASSERT_TRUE(assumed.ok()) << assumed.error().Text();
  EXPECT_EQ(assumed->role_arn, role);
  // Forget the requests so far, so that the list below holds only what the new session sends.
  Proxy().Clear();
  awsutil::IamClient iam{assumed->session, std::make_shared<awslib::IAM>(assumed->session), ""};
  auto arn = iam.getARN();
  ASSERT_TRUE(arn.ok()) << arn.error().Text();
  EXPECT_THAT(*arn, ::testing::HasSubstr("assumed-role/tq-ClusterManager-dev-inst/"));
  // AssumeRole shows up after the clear, so the session takes on the role when its first call
  // needs keys.
  EXPECT_THAT(Actions(), ElementsAre("AssumeRole", "GetCallerIdentity"));
  // The role's temporary keys sign the call, not the identity's own.
  EXPECT_THAT(Authorization(Proxy().Requests().back()),
              ::testing::Not(::testing::HasSubstr("Credential=AKIAEXAMPLEKEY/")));
}

// VerifyRole gets a session from the access service and compares the account it belongs to with
// the config's identifier.
TEST_F(AwsAccessCheckTest, VerifyRoleChecksTheAccountOfTheRolesSession) {
  common::CloudAccessRole role("ClusterManager");
  auto session = Prepare("");
  ASSERT_TRUE(session.ok()) << session.error().Text();
  // No session to be had: the access service's error.
  EXPECT_EQ(provider_.VerifyRole(Background(), cfg_, role).error().Text(), "no session");
  // From here on the fake hands out this session. The "no session" case has to run before this
  // line.
  access_.session = *session;
  auto ok = provider_.VerifyRole(Background(), cfg_, role);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_TRUE(ok->ok);
  // The recorded call names namespace, config and role, which shows that the session was asked for
  // the very role being verified.
  EXPECT_THAT(access_.session_calls, Contains("ws-dev/aws-dev/ClusterManager"));

  // The session stays the same and only the expected account changes, so the credentials work but
  // belong elsewhere.
  cfg_.spec.identifier = "999999999999";
  EXPECT_EQ(provider_.VerifyRole(Background(), cfg_, role).error().Text(),
            "credentials worked but appear to be for a different account - expected "
            "999999999999, got 123456789012");

  // The identifier is still the wrong one, yet the refusal is what gets reported: the account
  // can't be compared until the call succeeds.
  Proxy().AddFault({"GetCallerIdentity", 1, 403, "AccessDenied", "not allowed"});
  auto denied = provider_.VerifyRole(Background(), cfg_, role);
  ASSERT_FALSE(denied.ok());
  EXPECT_THAT(denied.error().Text(),
              ::testing::StartsWith("access not available - if access or role recently created"));
  // The cause stays in the message for the user, but the secret key must not appear in it.
  EXPECT_THAT(denied.error().Text(), ::testing::HasSubstr("not allowed"));
  EXPECT_THAT(denied.error().Text(), ::testing::Not(::testing::HasSubstr("planted-secret-key")));
}

}  // namespace
}  // namespace tq::server::cloudaccess::providers::aws
