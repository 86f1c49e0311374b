/*
 * Runs KmsClient against a mocked AWS endpoint and checks both its results and the requests it
 * sends. The fixture shares one KMS service between the client and the tests, so a test can
 * prepare or inspect keys without going through the client. Proxy() records requests and injects
 * faults, and clearing it between steps narrows an assertion to the calls of one operation. A fake
 * clock takes the place of the waits between CreateKey attempts.
 */
#include "pkg/utils/cloud/aws/kms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kPolicy[] =
    R"({"Version":"2012-10-17","Id":"key-default-1","Statement":[{"Sid":"Enable IAM User Permissions","Effect":"Allow","Principal":{"AWS":"arn:aws:iam::123456789012:root"},"Action":"kms:*","Resource":"*"}]})";
constexpr char kInvalid[] = "Policy contains a statement with one or more invalid principals.";

class KmsTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the lines below would go on with a session that may not be ready.
    if (IsSkipped() || HasFatalFailure()) return;
    svc_ = std::make_shared<awslib::KMS>(session_);
    // The owner keeps its default value, for which a created key carries a single tag, as
    // KeyLifecycle checks.
    kms_ = KmsClient{session_, svc_, &clock_};
  }
  std::shared_ptr<awslib::KMS> svc_;
  FakeClock clock_;
  KmsClient kms_;
};

// The steps build on each other: one key is created, read, given a new policy and removed, so
// their order matters.
TEST_F(KmsTest, KeyLifecycle) {
  auto made = kms_.EnsureKey("tessary", kPolicy);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_TRUE(made->created);
  EXPECT_THAT(made->arn, HasSubstr(":key/"));
  auto meta = svc_->DescribeKey(Background(), "alias/tessary").value();
  EXPECT_EQ(meta.Description, "Tessary KMS key used to encrypt secrets in the management cluster");
  auto tags = svc_->ListResourceTags(Background(), meta.KeyId).value();
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].TagKey, "corvane.io/managed");

  // Same policy: reads only.
  Proxy().Clear();
  auto again = kms_.EnsureKey("tessary", kPolicy);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->arn, made->arn);
  EXPECT_THAT(Actions(), ElementsAre("DescribeKey", "ListResourceTags", "GetKeyPolicy"));

  // A policy that differs only in white space is still put.
  std::string spaced = std::string(kPolicy);
  // Puts a space after the opening brace: the JSON means the same, but the text differs.
  spaced.insert(1, " ");
  Proxy().Clear();
  ASSERT_TRUE(kms_.EnsureKey("tessary", spaced).ok());
  EXPECT_EQ(Proxy().Count("PutKeyPolicy"), 1);
  EXPECT_EQ(svc_->GetKeyPolicy(Background(), meta.KeyId, "default").value(), spaced);

  Proxy().Clear();
  auto when = kms_.EnsureKeyRemoved("tessary");
  ASSERT_TRUE(when.ok()) << when.error().Text();
  EXPECT_GT(when->when, TimePoint{});
  EXPECT_THAT(Actions(),
              ElementsAre("DescribeKey", "ListResourceTags", "ScheduleKeyDeletion", "DeleteAlias"));
  for (const auto& r : Proxy().Requests()) {
    if (testing::AwsAction(r) == "ScheduleKeyDeletion") {
      EXPECT_EQ(nlohmann::json::parse(r.body)["KeyId"], meta.KeyId);  // the id, not the ARN
    }
  }
  // Gone: one DescribeKey, the zero time.
  Proxy().Clear();
  EXPECT_EQ(kms_.EnsureKeyRemoved("tessary").value().when, TimePoint{});
  EXPECT_THAT(Actions(), ElementsAre("DescribeKey"));
}

// Each case ties faults to calls. With 3 faults the fourth call succeeds; with 40 the limit of 30
// is reached first; with "bad document" the first refusal is final.
TEST_F(KmsTest, InvalidPrincipalsAreRetriedOnceASecondUpToALimit) {
  struct Case {
    std::string name;
    int faults;
    std::string code, message;
    int want_calls;
    bool ok;
  } cases[] = {
      {"three then success", 3, "MalformedPolicyDocumentException", kInvalid, 4, true},
      {"never accepted", 40, "MalformedPolicyDocumentException", kInvalid, kMaxCreateKeyAttempts,
       false},
      {"malformed otherwise", 1, "MalformedPolicyDocumentException", "bad document", 1, false},
  };
  for (const auto& c : cases) {
    // Without the reset, the key "k" from the first case would be found by its alias and CreateKey
    // would not be called. The second case uses only 30 of its 40 faults, and the other 10 must
    // not reach the third.
    ASSERT_TRUE(moto_->Reset().ok());
    Proxy().Clear();
    FakeClock clock;
    // A new clock per case starts with no recorded sleeps. The client holds just a pointer, so the
    // clock has to outlive the EnsureKey call.
    kms_.clock = &clock;
    Proxy().AddFault({"CreateKey", c.faults, 400, c.code, c.message});
    auto r = kms_.EnsureKey("k", kPolicy);
    EXPECT_EQ(Proxy().Count("CreateKey"), c.want_calls) << c.name;
    // Waits lie between attempts, so there is one fewer than calls: 4 calls give 3 sleeps, 30 give
    // 29, and 1 gives none.
    EXPECT_EQ(clock.Sleeps().size(), static_cast<size_t>(c.want_calls - 1)) << c.name;
    for (auto d : clock.Sleeps()) EXPECT_EQ(d, std::chrono::seconds(1));
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_TRUE(r->created);
      EXPECT_EQ(Proxy().Count("CreateAlias"), 1);
    } else {
      EXPECT_EQ(r.error().Text(), std::string("unable to create key with policy ") + kPolicy +
                                      " - " + c.code + ": " + c.message +
                                      "\n\tstatus code: 400, request id: ")
          << c.name;
      EXPECT_EQ(Proxy().Count("CreateAlias"), 0);
    }
  }
}

TEST_F(KmsTest, KeysWithoutTheManagedTagAreLeftAlone) {
  // Created through the service directly with no tags, which is what makes the key count as
  // unmarked.
  auto key =
      svc_->CreateKey(Background(), {"customer key", "ENCRYPT_DECRYPT", kPolicy, {}}).value();
  ASSERT_TRUE(svc_->CreateAlias(Background(), "alias/theirs", key.KeyId).ok());
  // This policy differs from the key's own, so a skipped ownership check would show up as a
  // PutKeyPolicy call.
  auto r = kms_.EnsureKey("theirs", R"({"Version":"2012-10-17","Statement":[]})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "KMS key with alias \"alias/theirs\" already exists, but not managed by Tessary");
  // Removal succeeds with the zero time here, whereas EnsureKey reports an error for the same key.
  EXPECT_EQ(kms_.EnsureKeyRemoved("theirs").value().when, TimePoint{});
  EXPECT_EQ(Proxy().Count("PutKeyPolicy") + Proxy().Count("ScheduleKeyDeletion") +
                Proxy().Count("DeleteAlias"),
            0);
  EXPECT_EQ(svc_->DescribeKey(Background(), "alias/theirs")->KeyState, "Enabled");
}

TEST_F(KmsTest, FailedAliasSchedulesTheOrphanKey) {
  Proxy().AddFault({"CreateAlias", 1, 400, "AlreadyExistsException", "alias taken"});
  auto r = kms_.EnsureKey("k", kPolicy);
  ASSERT_FALSE(r.ok());
  // The caller gets the alias error itself, although the cleanup call after it succeeded.
  EXPECT_TRUE(IsAWSErr(r.error(), "AlreadyExistsException"));
  EXPECT_THAT(Actions(),
              ElementsAre("DescribeKey", "CreateKey", "CreateAlias", "ScheduleKeyDeletion"));
}

TEST_F(KmsTest, AKeyPendingDeletionIsNotScheduledAgain) {
  ASSERT_TRUE(kms_.EnsureKey("k", kPolicy).ok());
  // Stops the first removal between its two steps: the key is already scheduled, but the alias
  // still leads to it.
  Proxy().AddFault({"DeleteAlias", 1, 400, "KMSInvalidStateException", "try later"});
  ASSERT_FALSE(kms_.EnsureKeyRemoved("k").ok());
  Proxy().Clear();
  auto when = kms_.EnsureKeyRemoved("k");
  ASSERT_TRUE(when.ok()) << when.error().Text();
  EXPECT_THAT(Actions(), ElementsAre("DescribeKey", "ListResourceTags", "DeleteAlias"));
  // No scheduling call was made this time, so the time comes from the DeletionDate in DescribeKey.
  EXPECT_GT(when->when, TimePoint{});
}

}  // namespace
}  // namespace tq::utils::cloud::aws
