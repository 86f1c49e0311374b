/*
 * Checks the IAM steps by what they leave in the account and by the exact calls they make on the
 * way. The fixture points one client at a moto server behind a recording proxy. A test usually
 * prepares state, clears the proxy's log, runs one step and compares the list of actions, so an
 * extra read or a changed order fails even when the end state is right. Faults queued in the proxy
 * stand for answers that moto would not give by itself. The clock of the created-at tag is global,
 * so it is set and reset around each test that relies on it.
 */
#include "pkg/utils/cloud/aws/iam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/http/url.h"
#include "testing/aws_moto_fixture.h"
#include "testing/temp_dir.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr char kTrust[] =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
// The same document with other white space and key order.
constexpr char kTrustReordered[] =
    R"({ "Statement": [ { "Action": "sts:AssumeRole", "Principal": { "Service": "ec2.amazonaws.com" }, "Effect": "Allow" } ], "Version": "2012-10-17" })";
// Differs from kTrust only in the service, so the comparison has to see a change in one nested
// value.
constexpr char kTrustLambda[] =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})";

std::string Doc(int n) {
  return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::b)" +
         std::to_string(n) + R"(/*"}]})";
}

// Makes tag lists comparable whatever order the service returns them in. If a key came twice, the
// last value would win.
std::map<std::string, std::string> TagMap(const std::vector<awslib::Tag>& tags) {
  std::map<std::string, std::string> m;
  for (const auto& t : tags) m[t.Key] = t.Value;
  return m;
}

class IamTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before session_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The account id starts empty, so the first GetAWSAccountID has to ask STS for it.
    iam_ = IamClient{session_, std::make_shared<awslib::IAM>(session_), ""};
    SetTagClock(&clock_);
  }
  void TearDown() override {
    // The tag clock is a global pointer to a member of this fixture; left set, it would dangle
    // once the test object is destroyed.
    SetTagClock(nullptr);
    MotoTest::TearDown();
  }
  awslib::IAM& Svc() { return *iam_.svc; }
  // 1800000000 seconds after the epoch is 2027-01-15T08:00:00Z, the created-at value the tests
  // expect.
  FakeClock clock_{TimePoint(std::chrono::seconds(1800000000))};
  IamClient iam_;
};

TEST_F(IamTest, EmbeddedPolicyRoleLifecycle) {
  std::string boundary = "arn:aws:iam::aws:policy/PowerUserAccess";
  // The name is given as an ARN with a path; only the last segment, "app", may become the role
  // name.
  auto role = iam_.EnsureIAMRoleWithEmbeddedPolicy("arn:aws:iam::123456789012:role/team/app",
                                                   "the app", kTrust, Doc(1), true, boundary);
  ASSERT_TRUE(role.ok()) << role.error().Text();
  EXPECT_EQ(role->RoleName, "app");
  auto stored = Svc().GetRole(Background(), "app").value();
  EXPECT_EQ(TagMap(stored.Tags),
            (std::map<std::string, std::string>{{"corvane.io/managed", "true"},
                                                {"tessary-created-at", "2027-01-15T08:00:00Z"}}));
  EXPECT_EQ(stored.PermissionsBoundaryArn.value_or(""), boundary);

  // A rerun with the same settings only reads.
  Proxy().Clear();
  ASSERT_TRUE(iam_.EnsureIAMRoleWithEmbeddedPolicy("app", "the app", kTrustReordered, Doc(1), true,
                                                   boundary)
                  .ok());
  // Two reads and no write: the reordered trust document has to count as equal to the stored one,
  // and GetRole already brings the description, trust and boundary to compare.
  EXPECT_THAT(Actions(), ElementsAre("GetRole", "GetRolePolicy"));

  // Changed description, trust, policy; an empty boundary removes it.
  Proxy().Clear();
  ASSERT_TRUE(
      iam_.EnsureIAMRoleWithEmbeddedPolicy("app", "new text", kTrustLambda, Doc(2), true, "").ok());
  // Each changed setting costs one write. The inline policy is read only after the role's own
  // settings are done, and is put because Doc(2) differs from the stored Doc(1).
  EXPECT_THAT(Actions(),
              ElementsAre("GetRole", "UpdateRoleDescription", "UpdateAssumeRolePolicy",
                          "DeleteRolePermissionsBoundary", "GetRolePolicy", "PutRolePolicy"));
  stored = Svc().GetRole(Background(), "app").value();
  EXPECT_EQ(stored.Description.value_or(""), "new text");
  EXPECT_FALSE(stored.PermissionsBoundaryArn.has_value());
  // IAM returns the inline policy URL-encoded, so it is compared through SameDocument and not as
  // text. "Main" is the name the step gives the embedded policy.
  EXPECT_TRUE(
      SameDocument(Svc().GetRolePolicy(Background(), "app", "Main").value(), Doc(2)).value());

  ASSERT_TRUE(iam_.DeleteRole(Background(), "arn:aws:iam::123456789012:role/team/app").ok());
  EXPECT_TRUE(IsAWSErr(Svc().GetRole(Background(), "app").error(), "NoSuchEntity"));
  // Deleting again succeeds.
  EXPECT_TRUE(iam_.DeleteRole(Background(), "app").ok());
}

TEST_F(IamTest, RolesWithoutTheManagedTagAreNeitherTakenOverNorDeleted) {
  ASSERT_TRUE(
      Svc().CreateRole(Background(), "theirs", "/", kTrust, "customer", {}, std::nullopt).ok());
  ASSERT_TRUE(Svc().PutRolePolicy(Background(), "theirs", "Main", Doc(1)).ok());
  Proxy().Clear();
  auto a = iam_.EnsureIAMRoleWithEmbeddedPolicy("theirs", "mine", kTrustLambda, Doc(2), true, "");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Text(),
            "IAM role with name \"theirs\" already exists, but not managed by Tessary");
  Tags tags;
  auto b = iam_.EnsureRole(Background(), "theirs", {}, tags, kTrustLambda);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Text(),
            "IAM role with name \"theirs\" already exists, but not managed by Tessary");
  // Deleting a foreign role reports success although the role stays; RemoveRole is the variant
  // that tells the caller why.
  EXPECT_TRUE(iam_.DeleteRole(Background(), "theirs").ok());
  // One GetRole for each of the three steps: the tag is checked before anything is written, so a
  // refused role is left unchanged.
  EXPECT_THAT(Actions(), ElementsAre("GetRole", "GetRole", "GetRole"));
  EXPECT_TRUE(Svc().GetRole(Background(), "theirs").ok());
}

TEST_F(IamTest, EnsureRoleKeepsAttachmentsExact) {
  Tags tags{{"team", "a"}};
  std::string p1 = "arn:aws:iam::aws:policy/AmazonEKSClusterPolicy";
  std::string p2 = "arn:aws:iam::aws:policy/AmazonEKSServicePolicy";
  std::string p3 = "arn:aws:iam::aws:policy/AmazonEKSWorkerNodePolicy";
  auto r = iam_.EnsureRole(Background(), "r1", {p1, p2}, tags, kTrust);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(tags.count("tessary-created-at"), 1u);  // the caller's map gains the tag
  EXPECT_EQ(TagMap(Svc().GetRole(Background(), "r1")->Tags).at("corvane.io/managed"), "true");

  Proxy().Clear();
  Tags again;
  ASSERT_TRUE(iam_.EnsureRole(Background(), "r1", {p1, p3}, again, kTrustReordered).ok());
  // Going from {p1, p2} to {p1, p3} leaves p1 alone, attaches p3 and then detaches p2. With the
  // attachment first, the role does not pass through a state with fewer policies than wanted.
  EXPECT_THAT(Actions(), ElementsAre("GetRole", "ListAttachedRolePolicies", "AttachRolePolicy",
                                     "DetachRolePolicy"));
  auto attached = Svc().ListAttachedRolePolicies(Background(), "r1").value();
  std::vector<std::string> arns;
  for (const auto& p : attached) arns.push_back(p.PolicyArn);
  EXPECT_THAT(arns, UnorderedElementsAre(p1, p3));
}

TEST_F(IamTest, EKSRoles) {
  auto cluster = iam_.EnsureEKSClusterRole(Background(), "c1");
  ASSERT_TRUE(cluster.ok()) << cluster.error().Text();
  EXPECT_EQ(cluster->RoleName, "c1-eks-cluster");
  EXPECT_EQ(Svc().ListAttachedRolePolicies(Background(), "c1-eks-cluster")->size(), 2u);
  auto trust = Svc().GetRole(Background(), "c1-eks-cluster")->AssumeRolePolicyDocument;
  // GetRole returns the trust document URL-encoded, so it is decoded before searching; the slashes
  // and colons of the ARN below would not match otherwise.
  EXPECT_THAT(http::QueryUnescape(trust).value(), HasSubstr("eks.amazonaws.com"));
  // The cluster role also trusts the caller itself, by the same ARN that GetARNIdentity returns
  // under moto.
  EXPECT_THAT(http::QueryUnescape(trust).value(), HasSubstr("arn:aws:sts::123456789012:user/moto"));

  auto pool = iam_.EnsureEKSNodePoolRole(Background(), "c1-np1", {{"pool", "np1"}});
  ASSERT_TRUE(pool.ok()) << pool.error().Text();
  EXPECT_EQ(pool->RoleName, "c1-np1-eks-nodepool");
  EXPECT_EQ(Svc().ListAttachedRolePolicies(Background(), "c1-np1-eks-nodepool")->size(), 3u);
  EXPECT_EQ(TagMap(Svc().GetRole(Background(), "c1-np1-eks-nodepool")->Tags).at("pool"), "np1");

  // Removal detaches the managed policies first.
  ASSERT_TRUE(iam_.DeleteRole(Background(), "c1-eks-cluster").ok());
  ASSERT_TRUE(iam_.DeleteRole(Background(), "c1-np1-eks-nodepool").ok());
  EXPECT_FALSE(iam_.RoleExists(Background(), "c1-eks-cluster").value().has_value());
}

TEST_F(IamTest, PolicyVersionsArePrunedAndNeverExceedTheLimit) {
  std::string account = iam_.GetAWSAccountID().value();
  auto created = iam_.EnsurePolicy(Background(), "p1", Doc(0), "desc", account);
  ASSERT_TRUE(created.ok()) << created.error().Text();
  EXPECT_EQ(created->Arn, "arn:aws:iam::" + account + ":policy/p1");
  // Doc(0) made the first version, so Doc(1) to Doc(4) fill the five that IAM allows. From Doc(5)
  // on, a new version fits only if an old one is deleted before it is created.
  for (int i = 1; i <= 7; ++i) {
    auto r = iam_.EnsurePolicy(Background(), "p1", Doc(i), "desc", account);
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().Text();
    auto versions = Svc().ListPolicyVersions(Background(), created->Arn).value();
    EXPECT_LE(versions.size(), 5u);
  }
  auto p = Svc().GetPolicy(Background(), created->Arn).value();
  // Pruning must spare the newest document: after the loop the default version has to be Doc(7).
  auto v = Svc().GetPolicyVersion(Background(), created->Arn, *p.DefaultVersionId).value();
  EXPECT_TRUE(SameDocument(*v.Document, Doc(7)).value());

  // The same document in another layout adds no version.
  Proxy().Clear();
  std::string relaid = Doc(7);
  // Puts white space just after the opening brace, which changes the text but not the JSON value.
  relaid.insert(1, "\n  ");
  ASSERT_TRUE(iam_.EnsurePolicy(Background(), "p1", relaid, "desc", account).ok());
  EXPECT_EQ(Proxy().Count("CreatePolicyVersion"), 0);
}

TEST_F(IamTest, DeletePolicy) {
  std::string account = iam_.GetAWSAccountID().value();
  // Missing: no DeletePolicy call.
  ASSERT_TRUE(iam_.DeletePolicy(Background(), account, "none").ok());
  EXPECT_EQ(Proxy().Count("DeletePolicy"), 0);

  ASSERT_TRUE(iam_.EnsurePolicy(Background(), "p1", Doc(0), "d", account).ok());
  // The second document leaves a version that is not the default. IAM refuses to delete a policy
  // while such versions exist, so the deletion below has to remove them first.
  ASSERT_TRUE(iam_.EnsurePolicy(Background(), "p1", Doc(1), "d", account).ok());
  // Still attached: AWS answers DeleteConflict.
  Proxy().AddFault(
      {"DeletePolicy", 1, 409, "DeleteConflict", "Cannot delete a policy attached to entities."});
  // The fault is queued for one call only: this attempt meets the conflict and must not retry it,
  // while the repeated deletion below reaches moto and succeeds.
  auto r = iam_.DeletePolicy(Background(), account, "p1");
  ASSERT_FALSE(r.ok());
  // The conflict comes back as a typed error, so callers can collect the names of policies still
  // in use without parsing the text.
  const auto* e = As<DeleteRolePoliciesError>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(e->policyNames, ElementsAre("p1"));
  EXPECT_EQ(r.error().Text(), "policies not deleted (in use):\np1\n");
  ASSERT_TRUE(iam_.DeletePolicy(Background(), account, "p1").ok());
  EXPECT_FALSE(iam_.policyExists(Background(), account, "p1")->exists);

  // A policy the platform did not create stays.
  ASSERT_TRUE(Svc().CreatePolicy(Background(), "theirs", "/", Doc(3), "x", {}).ok());
  // As with roles, leaving a foreign policy in place counts as success.
  ASSERT_TRUE(iam_.DeletePolicy(Background(), account, "theirs").ok());
  EXPECT_TRUE(iam_.policyExists(Background(), account, "theirs")->exists);
}

TEST_F(IamTest, UserAndKeyLifecycle) {
  // The epoch is a special value that means replace now, whereas an absent time means never
  // replace. It is not compared like an ordinary time, since a time later than the key's creation
  // keeps the key.
  std::optional<TimePoint> zero = TimePoint{};
  auto first = iam_.EnsureIAMUserWithEmbeddedPolicy("u1", "Main", Doc(1), zero);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_TRUE(first->has_value());
  // AWS hands out the secret only when a key is created, so this result is the caller's one chance
  // to store it.
  EXPECT_FALSE((*first)->key.SecretAccessKey.empty());
  EXPECT_EQ(TagMap(Svc().GetUser(Background(), "u1")->Tags).at("corvane.io/managed"), "true");

  // No replacement time: the key stays, nothing new.
  auto none = iam_.EnsureIAMUserWithEmbeddedPolicy("u1", "Main", Doc(1), std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The zero time replaces the key: the new one is made before the old goes.
  Proxy().Clear();
  auto second = iam_.EnsureIAMUserWithEmbeddedPolicy("u1", "Main", Doc(1), zero);
  ASSERT_TRUE(second.ok() && second->has_value());
  // The inline policy is put on each run without reading it first, unlike the role's. Creating
  // before deleting means that a failed creation leaves the user with a working key.
  EXPECT_THAT(Actions(), ElementsAre("GetUser", "PutUserPolicy", "ListAccessKeys",
                                     "CreateAccessKey", "DeleteAccessKey"));
  auto keys = Svc().ListAccessKeys(Background(), "u1").value();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].AccessKeyId, (*second)->key.AccessKeyId);

  // Deferred: the old key stays until the caller deletes it.
  auto third =
      iam_.EnsureIAMUserWithEmbeddedPolicy("u1", "Main", Doc(1), zero, KeyRotation::kDeferDelete);
  ASSERT_TRUE(third.ok() && third->has_value());
  EXPECT_EQ((*third)->replaced_key_id, (*second)->key.AccessKeyId);
  // Two keys are the IAM limit, so another deferred rotation would find no free slot until the
  // replaced key is deleted.
  EXPECT_EQ(Svc().ListAccessKeys(Background(), "u1")->size(), 2u);
  ASSERT_TRUE(iam_.DeleteAccessKey("u1", (*third)->replaced_key_id).ok());

  // A time after the key's creation keeps it.
  auto later = iam_.EnsureIAMUserWithEmbeddedPolicy("u1", "Main", Doc(1),
                                                    RealClock().Now() + std::chrono::hours(1));
  ASSERT_TRUE(later.ok());
  EXPECT_FALSE(later->has_value());

  // No policy names are passed although the user still has the inline policy "Main" and an access
  // key. IAM deletes a user only when both are gone, so the step has to find them itself.
  ASSERT_TRUE(
      iam_.DeleteIAMUserWithPolicies("arn:aws:iam::123456789012:user/u1", true, {}, {}).ok());
  EXPECT_TRUE(IsAWSErr(Svc().GetUser(Background(), "u1").error(), "NoSuchEntity"));
  // A missing user: one GetUser call.
  Proxy().Clear();
  ASSERT_TRUE(iam_.DeleteIAMUserWithPolicies("u1", true, {"Main"}, {}).ok());
  // The missing user ends the step at once; the inline policy named in the call is not looked for.
  EXPECT_THAT(Actions(), ElementsAre("GetUser"));
}

TEST_F(IamTest, UsersWithoutTheManagedTag) {
  ASSERT_TRUE(Svc().CreateUser(Background(), "theirs", {}).ok());
  auto r = iam_.EnsureIAMUserWithEmbeddedPolicy("theirs", "Main", Doc(1), TimePoint{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "IAM user with name \"theirs\" already exists, but not managed by Tessary");
  ASSERT_TRUE(iam_.DeleteIAMUserWithPolicies("theirs", true, {}, {}).ok());
  EXPECT_TRUE(Svc().GetUser(Background(), "theirs").ok());
  // The refusal comes before the key step, so no credentials were made for a user that belongs to
  // someone else.
  EXPECT_TRUE(Svc().ListAccessKeys(Background(), "theirs")->empty());
}

TEST_F(IamTest, Identity) {
  ASSERT_EQ(iam_.GetAWSAccountID().value(), "123456789012");
  ASSERT_EQ(iam_.GetAWSAccountID().value(), "123456789012");
  // The second lookup is answered from the accountID field. The count is taken before
  // GetARNIdentity runs, so a call made there cannot disturb it.
  EXPECT_EQ(Proxy().Count("GetCallerIdentity"), 1);
  EXPECT_EQ(iam_.GetARNIdentity().value(), "arn:aws:sts::123456789012:user/moto");

  struct {
    std::string arn, type, want;
  } cases[] = {
      {"arn:aws:iam::123456789012:role/app", "role", "app"},
      {"arn:aws:iam::123456789012:policy/p", "policy", "p"},
      {"arn:aws:iam::123456789012:user/u", "user", "u"},
  };
  for (const auto& c : cases) EXPECT_EQ(iam_.GetResourceNameFromARN(c.arn, c.type).value(), c.want);
  // The resource type has to match the one asked for: "role/app" is not read as a user, and the
  // error quotes the resource part.
  auto wrong = iam_.GetResourceNameFromARN("arn:aws:iam::123456789012:role/app", "user");
  EXPECT_EQ(wrong.error().Text(), "unable to parse a user name from resource role/app");
  auto bad = iam_.GetResourceNameFromARN("nope", "role");
  EXPECT_EQ(bad.error().Text(), "unexpected invalid ARN: \"nope\": arn: invalid prefix");
}

TEST_F(IamTest, AssumedRoleIdentityAndAssumeRoleFromSession) {
  Tags tags;
  auto role = iam_.EnsureRole(
      Background(), "admin", {}, tags,
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})");
  ASSERT_TRUE(role.ok()) << role.error().Text();
  // The ARN names another account than the one the role was made in, so the identity checks below
  // can tell the assumed session from the original one.
  AwsSession assumed =
      AssumeRoleFromSession(session_, "us-east-1", "arn:aws:iam::111111111111:role/admin");
  // Assuming the role must give a separate session; the region of the source session stays as it
  // was.
  EXPECT_EQ(session_->Region(), "eu-west-2");
  EXPECT_EQ(assumed->Region(), "us-east-1");
  IamClient other{assumed, std::make_shared<awslib::IAM>(assumed), ""};
  EXPECT_EQ(other.GetAWSAccountID().value(), "111111111111");
  // STS reports an assumed role as an assumed-role ARN with a session name. GetARNIdentity turns
  // it into the ARN of the IAM role, the form that can be named in a trust policy.
  EXPECT_EQ(other.GetARNIdentity().value(), "arn:aws:iam::111111111111:role/admin");
  // Taken after the identity calls, because by then the session must have assumed its role in
  // order to sign them.
  auto calls = Proxy().Requests();
  bool session_name = false;
  for (const auto& r : calls) {
    if (r.body.find("Action=AssumeRole") != std::string::npos) {
      session_name = r.body.find("RoleSessionName=tessary-session") != std::string::npos &&
                     r.body.find("DurationSeconds=3600") != std::string::npos;
    }
  }
  EXPECT_TRUE(session_name);
}

TEST(DefaultTags, WithDefaultTags) {
  FakeClock clock(TimePoint(std::chrono::seconds(1800000000)));
  SetTagClock(&clock);
  // Only the created-at tag is a default here; the managed tag is not part of the map.
  EXPECT_EQ(WithDefaultTags(), (Tags{{"tessary-created-at", "2027-01-15T08:00:00Z"}}));
  Tags mine{{"a", "b"}, {"tessary-created-at", "old"}};
  Tags& same = WithDefaultTags(mine);
  EXPECT_EQ(&same, &mine);
  // An existing created-at value is overwritten, while the caller's other tags are kept.
  EXPECT_EQ(mine, (Tags{{"a", "b"}, {"tessary-created-at", "2027-01-15T08:00:00Z"}}));
  // The clock is a local of this test, so the global pointer has to be reset before it goes out of
  // scope.
  SetTagClock(nullptr);
}

TEST(DeleteRolePoliciesErrorText, NoNames) {
  // With no names the heading still ends in a newline; each name then adds one line of its own.
  EXPECT_EQ(MakeDeleteRolePoliciesError({}).Text(), "policies not deleted (in use):\n");
  EXPECT_EQ(MakeDeleteRolePoliciesError({"a", "b"}).Text(),
            "policies not deleted (in use):\na\nb\n");
}

}  // namespace
}  // namespace tq::utils::cloud::aws

namespace tq::utils::cloud::aws {
namespace {

// The ops profile holds no keys, only a role and the profile whose keys may assume it. The session
// has to sign AssumeRole with the keys of src and then work as the role.
TEST_F(IamTest, ProfileWithRoleArnAndSourceProfileAssumesTheRole) {
  auto dir = testing::TempDir::Create().value();
  std::string config = dir.Path() + "/config";
  FILE* f = fopen(config.c_str(), "w");
  fputs(
      "[profile src]\naws_access_key_id = AKSRCKEY\naws_secret_access_key = srcsecret\n"
      "[profile ops]\nrole_arn = arn:aws:iam::111111111111:role/ops\nsource_profile = src\n"
      "role_session_name = ops-session\nregion = eu-west-1\n",
      f);
  fclose(f);
  // Points each source of settings at the test: the shared credentials file does not exist, the
  // metadata service is off and requests go to the proxy.
  std::map<std::string, std::string> env{{"AWS_CONFIG_FILE", config},
                                         {"AWS_SHARED_CREDENTIALS_FILE", dir.Path() + "/none"},
                                         {"AWS_ENDPOINT_URL", Proxy().Url()},
                                         {"AWS_EC2_METADATA_DISABLED", "true"}};
  awslib::Config c;
  c.profile = "ops";
  // Replaces the process environment for this session. Names outside the map count as unset, so
  // AWS variables of the machine running the test have no effect.
  c.env = [env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  AwsSession s = GetSessionFromConfig(c, false);
  ASSERT_FALSE(s->BuildError().has_value()) << s->BuildError()->Text();
  EXPECT_EQ(s->Region(), "eu-west-1");
  IamClient ops{s, std::make_shared<awslib::IAM>(s), ""};
  EXPECT_EQ(ops.GetAWSAccountID().value(), "111111111111");
  EXPECT_EQ(ops.GetARNIdentity().value(), "arn:aws:iam::111111111111:role/ops");
  bool assumed = false;
  for (const auto& r : Proxy().Requests()) {
    if (testing::AwsAction(r) != "AssumeRole") continue;
    assumed = true;
    EXPECT_THAT(r.body, HasSubstr("RoleSessionName=ops-session"));
    // A version 4 signature names its access key first in the Credential field, which shows that
    // the source profile's key signed the call.
    EXPECT_THAT(r.Header("Authorization"), HasSubstr("Credential=AKSRCKEY/"));
  }
  EXPECT_TRUE(assumed);
}

}  // namespace
}  // namespace tq::utils::cloud::aws

namespace tq::utils::cloud::aws {
namespace {

TEST_F(IamTest, ThrottlingThroughTheProxyIsRetriedThirteenTimes) {
  struct Case {
    int faults;
    bool ok;
    int calls;
  } cases[] = {{3, true, 4}, {14, false, 14}};
  for (const auto& c : cases) {
    Proxy().Clear();
    // Declared before the session, so it outlives the raw pointer stored in the session's
    // configuration. It records the backoff sleeps instead of waiting for them.
    FakeClock clock;
    AwsSession s = GetSession({"fake", "AKIAFAKE", ""}, "eu-west-2", true);
    s->MutableConfig().clock = &clock;
    IamClient client{s, std::make_shared<awslib::IAM>(s), ""};
    Proxy().AddFault({"GetUser", c.faults, 400, "Throttling", "Rate exceeded"});
    // The user does not exist, so once throttling ends GetUser answers NoSuchEntity, which this
    // step treats as success.
    auto r = client.DeleteIAMUserWithPolicies("nobody", true, {}, {});
    EXPECT_EQ(r.ok(), c.ok) << c.faults;
    EXPECT_EQ(Proxy().Count("GetUser"), c.calls) << c.faults;
    // There is one sleep between two attempts and none after the last: 3 sleeps for 4 calls, 13
    // for 14.
    EXPECT_EQ(clock.Sleeps().size(), static_cast<size_t>(c.calls - 1));
    if (!c.ok) {
      EXPECT_THAT(r.error().Text(),
                  HasSubstr("failed to get IAM user \"nobody\": Throttling: Rate exceeded"));
      // The added context must not hide the AWS code, since callers tell errors apart by it.
      EXPECT_TRUE(IsAWSErr(r.error(), "Throttling"));
    }
  }
}

}  // namespace
}  // namespace tq::utils::cloud::aws
