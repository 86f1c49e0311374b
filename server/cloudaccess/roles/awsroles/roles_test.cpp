/*
 * Runs SetupRoles and RemoveRoles against moto's imitation of IAM and checks three things: the
 * objects in AWS, the record kept on the account object and the API actions sent. The fixture
 * holds one client, account, identity and progress log, so a later call in a test starts from what
 * the earlier calls recorded. The proxy in front of moto logs the actions and injects faults, and
 * tests clear its log just before the call they measure. Policy naming is checked apart, with no
 * AWS behind it.
 */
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
using ::testing::Not;

constexpr char kAccount[] = "123456789012";  // moto's account
constexpr char kSuffix[] = "inst1";
const std::string kObjs(common::kAnnotationCloudRoleObjs);

using Lines = ::tq::testing::ProgressLines;

// Reads are told by prefix: "GetCallerIdentity" and "ListPolicyTags" are reads,
// "CreatePolicyVersion" is a write. An action with another prefix counts as a write, so an
// unfamiliar one fails a no-writes check instead of slipping through.
bool IsWrite(const std::string& action) {
  for (const char* read : {"Get", "List"}) {
    if (action.starts_with(read)) return false;
  }
  return true;
}

// Keeps the call order and repeats, so ElementsAre on the result also catches a write sent twice
// or in the wrong place.
std::vector<std::string> Writes(const std::vector<std::string>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) {
    if (IsWrite(a)) out.push_back(a);
  }
  return out;
}

// Takes the definitions from the real provider, so the tests run on the permission documents that
// the platform ships. The names drive the outer loop: the result has their order, not the
// provider's, and tests index into it. A name that neither list knows is dropped without an error.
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
    // Skipping or failing inside the base SetUp ends only that function, not this one, so the
    // state is checked before session_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    iam_ = awsutil::IamClient{session_, std::make_shared<awslib::IAM>(session_), ""};
    account_.metadata.name = "aws-dev";
    account_.metadata.namespace_ = "ws-admin";
    account_.spec.cloud = "aws";
    account_.spec.identifier = kAccount;
    identity_.metadata.name = "cloudidentity-aws";
    identity_.status.identity = "arn:aws:iam::123456789012:role/tq-platform";
  }
  // account_ goes in by reference and is not reset between calls. A second Setup or a Remove in
  // the same test therefore sees the entries and the annotation that the first call wrote.
  RolesResult Setup(const std::vector<common::CloudAccessRoleInfo>& roles) {
    return SetupRoles(Background(), lines_, iam_, account_, kSuffix, roles, identity_);
  }
  RolesResult Remove() { return RemoveRoles(Background(), lines_, iam_, account_, kSuffix); }
  // "<absent>" and an empty string are different outcomes: the first means that the annotation was
  // never written, the second that it was written and then emptied by a removal.
  std::string Objs() {
    auto it = account_.metadata.annotations.find(kObjs);
    return it == account_.metadata.annotations.end() ? "<absent>" : it->second;
  }
  // An IAM ARN has no region and follows from the account and the name, so a test can work it out
  // instead of reading it back.
  static std::string PolicyArn(const std::string& name) {
    return std::string("arn:aws:iam::") + kAccount + ":policy/" + name;
  }
  awslib::IAM& Svc() { return *iam_.svc; }

  awsutil::IamClient iam_;
  apis::cloudaccess::v2beta1::CloudAccessConfig account_;
  apis::cloudaccess::v2beta1::CloudIdentity identity_;
  Lines lines_;
};

// Three runs over one account: the first makes everything, the second must find nothing to do, and
// the third, with one document changed, must send a single write.
TEST_F(AwsRolesTest, SetupMakesTaggedObjectsAndARerunWritesNothing) {
  auto roles = Roles({"ClusterManager", "NetworkManager", "DNSZoneEditor"});
  auto first = Setup(roles);
  ASSERT_TRUE(first.ok()) << first.error->Text();
  EXPECT_TRUE(first.changed);
  std::string cm = PolicyArn("tq-ClusterManager-inst1");
  std::string nm = PolicyArn("tq-NetworkManager-inst1");
  // Three roles give only two policies, since DNSZoneEditor has no documents. The annotation lists
  // the two ARNs in role order, joined by a comma, while spec.roles below still has an entry for
  // each of the three.
  EXPECT_EQ(Objs(), cm + "," + nm);
  ASSERT_EQ(account_.spec.roles.size(), 3u);
  EXPECT_EQ(account_.spec.roles[0].assume_provider_role,
            "arn:aws:iam::123456789012:role/tq-ClusterManager-inst1");
  // The recorded hash is that of the role's permissions. It is what lets the third run below
  // report a change.
  EXPECT_EQ(account_.spec.roles[0].deployed_resource_hash, roles[0].PermissionsHash());

  auto role = Svc().GetRole(Background(), "tq-ClusterManager-inst1");
  ASSERT_TRUE(role.ok());
  EXPECT_TRUE(awsutil::IsManaged(role->Tags));
  // The identity's ARN ends in "tq-platform", so finding that text shows that the trust document
  // was built from identity_.
  EXPECT_THAT(role->AssumeRolePolicyDocument, HasSubstr("tq-platform"));
  auto attached = Svc().ListAttachedRolePolicies(Background(), "tq-ClusterManager-inst1").value();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].PolicyArn, cm);
  EXPECT_TRUE(awsutil::IsManaged(Svc().ListPolicyTags(Background(), cm).value()));
  // A role without documents gets a role without policies.
  EXPECT_TRUE(Svc().ListAttachedRolePolicies(Background(), "tq-DNSZoneEditor-inst1")->empty());

  // Both logs still hold the first run. Without these two clears the write check and the
  // first-line check below would look at the wrong run.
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
  // One write is enough because a policy keeps its ARN when it gets a new version: the attachment
  // to the role stays valid, and neither the role nor its trust needs an update.
  EXPECT_THAT(Writes(Actions()), ElementsAre("CreatePolicyVersion"));
}

TEST_F(AwsRolesTest, AFailedPolicyLeavesEveryMadeArnRecordedAndRemovalDeletesThem) {
  // skip=2 lets two CreatePolicy calls through and the count of 1 fails the next. With one
  // document for each of the first two roles, the failure lands on DNSZoneManager.
  Proxy().AddFault({"CreatePolicy", 1, 400, "InvalidInput", "boom", /*skip=*/2});
  auto r = Setup(Roles({"ClusterManager", "NetworkManager", "DNSZoneManager"}));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.changed);  // the caller must write the record back
  std::string cm = PolicyArn("tq-ClusterManager-inst1");
  std::string nm = PolicyArn("tq-NetworkManager-inst1");
  // The policies made before the failure must be on record, because RemoveRoles finds what to
  // delete through the record alone.
  EXPECT_EQ(Objs(), cm + "," + nm);
  // Two calls that worked and one that failed: the 400 was not retried.
  EXPECT_EQ(Proxy().Count("CreatePolicy"), 3);

  Proxy().Clear();
  auto removed = Remove();
  ASSERT_TRUE(removed.ok()) << removed.error->Text();
  EXPECT_TRUE(removed.changed);
  // Removal empties the annotation but keeps its key, so the value is "" and not "<absent>".
  EXPECT_EQ(Objs(), "");
  for (const auto& arn : {cm, nm}) {
    EXPECT_TRUE(awsutil::IsAWSErr(Svc().GetPolicy(Background(), arn).error(), "NoSuchEntity"));
  }
  for (const char* name : {"tq-ClusterManager-inst1", "tq-NetworkManager-inst1"}) {
    EXPECT_TRUE(awsutil::IsAWSErr(Svc().GetRole(Background(), name).error(), "NoSuchEntity"));
  }
  // An entry may stay after removal. What must go is its ARN, since a removal works from the
  // recorded ARNs.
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
  // CostsManager has two documents, so it gets two policies, each with its document key in the
  // name.
  ASSERT_TRUE(Setup(Roles({"CostsManager"})).ok());
  std::string setup = PolicyArn("tq-CostsManagerCostsSetup-inst1");
  std::string run = PolicyArn("tq-CostsManagerCostsRun-inst1");
  EXPECT_EQ(Objs(), run + "," + setup);  // documents in key order
  // Policies are deleted in recorded order. The one skipped call deletes the CostsRun policy, and
  // the 409 then hits CostsSetup. IAM answers DeleteConflict when a policy is still attached to
  // something.
  Proxy().AddFault({"DeletePolicy", 1, 409, "DeleteConflict", "attached", /*skip=*/1});
  lines_.lines.clear();
  auto r = Remove();
  ASSERT_TRUE(r.ok()) << r.error->Text();
  // The record did change although a policy stayed: it shrank from two ARNs to one, and the caller
  // has to save that.
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(Objs(), setup);
  EXPECT_THAT(lines_.lines,
              Contains("o policies not deleted (in use):\ntq-CostsManagerCostsSetup-inst1\n"));
  EXPECT_TRUE(Svc().GetPolicy(Background(), setup).ok());
  // Its own policy stays: no success line, and the result names it.
  EXPECT_THAT(r.left_in_place,
              ElementsAre("policy tq-CostsManagerCostsSetup-inst1, still attached"));
  EXPECT_THAT(lines_.lines, Not(Contains(HasSubstr("have been removed from AWS"))));
  // The next removal finishes the job.
  auto again = Remove();
  // The fault was set for one call and is used up, so the policy still on record can now be
  // deleted. This works only because the first removal kept its ARN.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Objs(), "");
}

// The login is account 123456789012 while the config names 210987654321, so both set-up and
// removal must stop at the account check.
TEST_F(AwsRolesTest, WrongAccountTouchesNothing) {
  account_.spec.identifier = "210987654321";
  auto r = Setup(Roles({"ClusterManager"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(),
            "WRONG ACCOUNT: You are logged in to account 123456789012 - you must be logged in to "
            "account 210987654321 before running this");
  auto d = Remove();
  ASSERT_FALSE(d.ok());
  // One identity call serves both Setup and Remove: the client keeps the account id it got the
  // first time.
  EXPECT_THAT(Actions(), ElementsAre("GetCallerIdentity"));
  EXPECT_FALSE(r.changed || d.changed);
}

TEST_F(AwsRolesTest, TemplateRoleIsMadeFromItsTemplateAndNotRecorded) {
  auto r = Setup(Roles({"AccountManagerForProvider"}));
  ASSERT_TRUE(r.ok()) << r.error->Text();
  // `changed` speaks of the account object, not of AWS. A role and a policy were made here, yet
  // nothing was recorded, so the caller has nothing to save.
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(Objs(), "<absent>");
  EXPECT_TRUE(account_.spec.roles.empty());
  auto attached =
      Svc().ListAttachedRolePolicies(Background(), "AWSCloudFormationStackSetAdministrationRole");
  ASSERT_TRUE(attached.ok());
  ASSERT_EQ(attached->size(), 1u);
  EXPECT_EQ((*attached)[0].PolicyArn,
            PolicyArn("AssumeRole-AWSCloudFormationStackSetExecutionRole"));
  // With no record to compare with, the second run has to find the role and its policy in AWS
  // itself, and must still write nothing.
  Proxy().Clear();
  ASSERT_TRUE(Setup(Roles({"AccountManagerForProvider"})).ok());
  EXPECT_THAT(Writes(Actions()), ElementsAre());
}

// Two configs of this installation and one of another installation, in
// one account, made by the set-up itself; then the first config's record
// is made to name what is not its own.
TEST_F(AwsRolesTest, RemovalTakesOnlyThisConfigsObjectsAndNamesWhatItLeft) {
  auto roles = Roles({"ClusterManager", "NetworkManager"});
  ASSERT_TRUE(Setup(roles).ok());
  // The copy is taken after Setup and so carries the first config's record. The annotation and the
  // entries are cleared to let this config start empty and record only its own objects.
  apis::cloudaccess::v2beta1::CloudAccessConfig other = account_;
  other.metadata.name = "aws-team";
  other.metadata.namespace_ = "ws-team";
  other.metadata.annotations.clear();
  other.spec.roles.clear();
  auto made = SetupRoles(Background(), lines_, iam_, other, kSuffix, roles, identity_);
  ASSERT_TRUE(made.ok()) << made.error->Text();
  // This one keeps the name and namespace of account_, so the suffix "inst2" is all that tells its
  // owner from the first config's.
  apis::cloudaccess::v2beta1::CloudAccessConfig second_install = account_;
  second_install.metadata.annotations.clear();
  second_install.spec.roles.clear();
  made = SetupRoles(Background(), lines_, iam_, second_install, "inst2", roles, identity_);
  ASSERT_TRUE(made.ok()) << made.error->Text();
  // Made by an earlier version (the mark, no owner): one under this
  // config's own name, one under a name its rule does not give.
  const std::string trust = R"({"Version":"2012-10-17","Statement":[]})";
  // IAM refuses to delete a role that still has policies attached, hence the detaching before
  // DeleteRole.
  auto attached = Svc().ListAttachedRolePolicies(Background(), "tq-NetworkManager-inst1").value();
  for (const auto& p : attached) {
    ASSERT_TRUE(Svc().DetachRolePolicy(Background(), "tq-NetworkManager-inst1", p.PolicyArn).ok());
  }
  ASSERT_TRUE(Svc().DeleteRole(Background(), "tq-NetworkManager-inst1").ok());
  // The new role has the same name and therefore the same ARN, so the entry that Setup recorded
  // still points at it. It now has the managed tag but no owner tag.
  ASSERT_TRUE(Svc()
                  .CreateRole(Background(), "tq-NetworkManager-inst1", "/", trust, std::nullopt,
                              {{"corvane.io/managed", "true"}}, std::nullopt)
                  .ok());
  ASSERT_TRUE(Svc()
                  .CreateRole(Background(), "tessary-compute-eks-nodepool", "/", trust,
                              std::nullopt, {{"corvane.io/managed", "true"}}, std::nullopt)
                  .ok());
  // No tags at all: this stands for a role that the platform never made.
  ASSERT_TRUE(
      Svc().CreateRole(Background(), "alice", "/", trust, std::nullopt, {}, std::nullopt).ok());
  // The record names the other config's role, the stranger's and an
  // earlier platform role beside its own.
  auto& entries = account_.spec.roles;
  ASSERT_EQ(entries.size(), 2u);
  // Each added entry starts as a copy of the ClusterManager one and then gets its own role name
  // and ARN. push_back must cope with an argument from the same vector, so copying entries[0]
  // while the storage grows is allowed.
  entries.push_back(entries[0]);
  entries.back().role = "CostsManager";
  entries.back().assume_provider_role =
      "arn:aws:iam::123456789012:role/tq-ClusterManager-team-inst1";
  entries.push_back(entries[0]);
  entries.back().role = "DNSZoneEditor";
  entries.back().assume_provider_role =
      "arn:aws:iam::123456789012:role/tessary-compute-eks-nodepool";
  entries.push_back(entries[0]);
  entries.back().role = "DNSZoneManager";
  entries.back().assume_provider_role = "arn:aws:iam::123456789012:role/alice";
  entries.push_back(entries[0]);
  entries.back().role = "StateStoreManager";
  entries.back().assume_provider_role = "arn:aws:iam::123456789012:role/tq-ClusterManager-inst2";

  lines_.lines.clear();
  auto removed = Remove();
  ASSERT_TRUE(removed.ok()) << removed.error->Text();
  // tq-NetworkManager-inst1 goes although it names no owner, because its name is the one that this
  // config's rule gives for the recorded role.
  for (const char* gone : {"tq-ClusterManager-inst1", "tq-NetworkManager-inst1"}) {
    EXPECT_TRUE(awsutil::IsAWSErr(Svc().GetRole(Background(), gone).error(), "NoSuchEntity"))
        << gone;
  }
  for (const char* kept : {"tq-ClusterManager-team-inst1", "tq-NetworkManager-team-inst1",
                           "tq-ClusterManager-inst2", "tessary-compute-eks-nodepool", "alice"}) {
    auto role = Svc().GetRole(Background(), kept);
    ASSERT_TRUE(role.ok()) << kept;
    // A role that is left must also keep its policies: detaching them first and then refusing the
    // delete would break it for its owner. The other two roles were created without policies, so
    // there is nothing to check on them.
    if (std::string(kept).starts_with("tq-")) {
      EXPECT_FALSE(Svc().ListAttachedRolePolicies(Background(), kept)->empty()) << kept;
    }
  }
  for (const char* kept : {"tq-ClusterManager-inst2", "tq-NetworkManager-inst2"}) {
    EXPECT_TRUE(Svc().GetPolicy(Background(), PolicyArn(kept)).ok()) << kept;
  }
  // Each left object is named with why; all of this config's own went, so
  // the removal's success line follows.
  EXPECT_TRUE(removed.left_in_place.empty());
  // The wording follows the tags: an owner tag is quoted in full, a managed tag without an owner
  // gives "another owner", and no tag gives "not made by Tessary".
  for (const char* line :
       {"left in place: role tq-ClusterManager-team-inst1, made by "
        "CloudAccessConfig/ws-team/aws-team@inst1, not by this config",
        "left in place: role tessary-compute-eks-nodepool, made by another owner, not by this "
        "config",
        "left in place: role alice, not made by Tessary",
        "left in place: role tq-ClusterManager-inst2, made by "
        "CloudAccessConfig/ws-admin/aws-dev@inst2, not by this config"}) {
    EXPECT_THAT(lines_.lines, Contains(line));
  }
  EXPECT_EQ(lines_.lines.back(),
            "v All roles and policies for this account have been removed from AWS");
}

TEST_F(AwsRolesTest, ARecordOfAnotherAccountIsRefusedBeforeAnyCall) {
  // A real set-up comes first, so that the client knows its account id and there is an own role
  // that a removal could delete.
  ASSERT_TRUE(Setup(Roles({"ClusterManager"})).ok());
  account_.spec.roles[0].assume_provider_role =
      "arn:aws:iam::999999999999:role/tessary-compute-eks-nodepool";
  Proxy().Clear();
  auto r = Remove();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(),
            "\"arn:aws:iam::999999999999:role/tessary-compute-eks-nodepool\" is in account "
            "999999999999, not in the logged-in account 123456789012: refusing to touch it");
  EXPECT_THAT(Actions(), ElementsAre());  // the account id is known already
  EXPECT_FALSE(r.changed);
  // The refusal covers the whole run: the config's real role is still there too.
  EXPECT_TRUE(Svc().GetRole(Background(), "tq-ClusterManager-inst1").ok());
}

TEST_F(AwsRolesTest, SetupAdoptsOnlyItsOwnEarlierRolesAndTakesOverNoOther) {
  // The installer's EKS cluster role, made by tq's own step.
  awsutil::IamClient installer{session_, std::make_shared<awslib::IAM>(session_), ""};
  // Gives a role with the managed tag that belongs to the installer, not to a config.
  ASSERT_TRUE(installer.EnsureEKSClusterRole(Background(), "tessary").ok());
  auto before = Svc().GetRole(Background(), "tessary-eks-cluster").value();
  // A config whose record names that role as its own.
  account_.spec.roles.push_back({});
  // A recorded cloud_resource_name replaces the name that the rule would give, which points Setup
  // straight at the installer's role.
  account_.spec.roles[0].role = "ClusterManager";
  account_.spec.roles[0].cloud_resource_name = "tessary-eks-cluster";
  auto r = Setup(Roles({"ClusterManager"}));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error->Text(), HasSubstr("IAM role with name \"tessary-eks-cluster\" already "
                                         "exists, but was made by another owner"));
  auto after = Svc().GetRole(Background(), "tessary-eks-cluster").value();
  // An unchanged trust document and the two policies from the installer's own step show that the
  // refusal came before the role was altered.
  EXPECT_EQ(after.AssumeRolePolicyDocument, before.AssumeRolePolicyDocument);
  EXPECT_EQ(Svc().ListAttachedRolePolicies(Background(), "tessary-eks-cluster")->size(), 2u);

  // An earlier version's role under this config's own name is adopted: the
  // owner tag comes with the next write, and a re-run writes nothing.
  account_.spec.roles.clear();
  // With the entries cleared, the name comes from the rule again: tq-ClusterManager-inst1. Only
  // the managed tag is set, so it is the name that lets Setup adopt this role.
  ASSERT_TRUE(Svc()
                  .CreateRole(Background(), "tq-ClusterManager-inst1", "/",
                              R"({"Version":"2012-10-17","Statement":[]})", std::nullopt,
                              {{"corvane.io/managed", "true"}}, std::nullopt)
                  .ok());
  auto adopted = Setup(Roles({"ClusterManager"}));
  ASSERT_TRUE(adopted.ok()) << adopted.error->Text();
  auto role = Svc().GetRole(Background(), "tq-ClusterManager-inst1").value();
  bool tagged = false;
  for (const auto& t : role.Tags) {
    // The owner is written as kind/namespace/name@suffix, here from account_ and kSuffix.
    tagged |= t.Key == "corvane.io/owner" && t.Value == "CloudAccessConfig/ws-admin/aws-dev@inst1";
  }
  EXPECT_TRUE(tagged);
  Proxy().Clear();
  ASSERT_TRUE(Setup(Roles({"ClusterManager"})).ok());
  EXPECT_THAT(Writes(Actions()), ElementsAre());
}

TEST_F(AwsRolesTest, ABrokenPolicyDocumentIsAnErrorNamingItsRoleAndIsNeverSent) {
  auto roles = Roles({"ClusterManager"});
  // The order of the passes matters: the first runs while AWS is empty, the second after a good
  // Setup, when the policy exists and the document would go out as a new version instead.
  for (bool existing : {false, true}) {
    if (existing) {
      ASSERT_TRUE(Setup(roles).ok());
    }
    // A copy is broken so that `roles` stays valid for the Setup of the second pass. The text ends
    // inside the Statement array.
    auto broken = roles;
    broken[0].permissions.begin()->second = R"({"Version":"2012-10-17","Statement":[)";
    // Drops the writes of the good Setup, which would otherwise be counted against the broken one.
    Proxy().Clear();
    auto r = Setup(broken);
    ASSERT_FALSE(r.ok()) << existing;
    EXPECT_THAT(r.error->Text(), HasSubstr("role ClusterManager")) << existing;
    EXPECT_THAT(r.error->Text(), HasSubstr("not valid JSON")) << existing;
    EXPECT_THAT(Writes(Actions()), ElementsAre()) << existing;
  }
}

// A key that differs from the role name is appended to it. A key equal to the role name is
// dropped, which avoids "tq-ClusterManagerClusterManager-abc".
TEST(AwsPolicyNames, KeyAndRole) {
  common::CloudAccessRoleInfo r;
  r.role = "CostsManager";
  EXPECT_EQ(GetAWSPolicyName("CostsSetup", "abc", r), "tq-CostsManagerCostsSetup-abc");
  r.role = "ClusterManager";
  EXPECT_EQ(GetAWSPolicyName("ClusterManager", "abc", r), "tq-ClusterManager-abc");
}

}  // namespace
}  // namespace tq::server::cloudaccess::roles::awsroles
