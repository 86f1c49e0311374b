/*
 * Runs the installer's role and key set-up against a mocked AWS and checks both the resulting
 * cloud state and the progress lines shown to the user. The fixture's Create makes the same call
 * each time, so calling it twice in a test stands for a repeated installation. Progress lines pile
 * up in one shared list, which the tests clear between runs to look at a single run's output. The
 * cases cover a first install with a rerun and key removal, the take-over of a key under an older
 * alias, a malformed issuer, and the role name rule.
 */
#include "server/cloudaccess/providers/aws/installer_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "lib/aws/iam.h"
#include "lib/aws/kms.h"
#include "lib/json/json.h"
#include "pkg/common/progress.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "testing/aws_moto_fixture.h"
#include "testing/progress_lines.h"

namespace tq::server::cloudaccess::providers::aws {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
using ::testing::ElementsAre;

// The account id that moto uses by default, so ARNs built from this constant match those the mock
// returns.
constexpr char kAccount[] = "123456789012";
constexpr char kIssuer[] = "https://oidc.eks.eu-west-2.amazonaws.com:443/id/ABC";

using Lines = ::tq::testing::ProgressLines;

class InstallerIdentityTest : public awsutil::MotoTest {
 protected:
  Result<ImplicitAWSCredential> Create() {
    return CreateImplicitCredentialInAWS(lines_, session_, true, kAccount, "mgmt", "s1", kIssuer,
                                         "tessary", "tessary-admin");
  }
  ::tq::aws::KMS Kms() { return ::tq::aws::KMS(session_); }
  Lines lines_;
};

// The steps build on each other: the rerun must find what the first run made, and the removal acts
// on that same key.
TEST_F(InstallerIdentityTest, FirstInstallMakesRoleAndKeyThenRemovesTheKey) {
  auto c = Create();
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->role_arn, "arn:aws:iam::123456789012:role/tq-sa-mgmt-s1");
  EXPECT_EQ(c->oidc_provider_path, "oidc.eks.eu-west-2.amazonaws.com/id/ABC");
  ASSERT_FALSE(c->kms_key_arn.empty());
  EXPECT_THAT(lines_.lines,
              ElementsAre("o Ensuring IAM roles created for service accounts in cluster mgmt",
                          "v Role created / updated: " + c->role_arn,
                          "o Ensuring KMS key with alias exists for use from role " + c->role_arn,
                          "v KMS key created '" + c->kms_key_arn + "'"));

  ::tq::aws::IAM iam(session_);
  auto role = iam.GetRole(Background(), "tq-sa-mgmt-s1").value();
  EXPECT_TRUE(awsutil::IsManaged(role.Tags));
  constexpr char kTrust[] =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Federated":"arn:aws:iam::123456789012:oidc-provider/oidc.eks.eu-west-2.amazonaws.com/id/ABC"},"Action":"sts:AssumeRoleWithWebIdentity","Condition":{"StringEquals":{"oidc.eks.eu-west-2.amazonaws.com/id/ABC:sub":"system:serviceaccount:tessary:tessary-admin"}}}]})";
  // Compared as policy documents rather than as text. The trust must name the port-free issuer and
  // the single service account tessary:tessary-admin.
  EXPECT_TRUE(awsutil::SameDocument(role.AssumeRolePolicyDocument, kTrust).value());
  EXPECT_EQ(role.Description.value_or(""),
            "used as the assumed identity of the tessary application in the EKS cluster mgmt");

  // A second run finds both.
  lines_.lines.clear();
  auto again = Create();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->kms_key_arn, c->kms_key_arn);
  EXPECT_EQ(lines_.lines.back(), "v KMS key exists '" + c->kms_key_arn + "'");

  // KMS deletes a key after a waiting period, so the first removal reports a future date. The date
  // varies from run to run and is matched by pattern.
  lines_.lines.clear();
  ASSERT_TRUE(RemoveKMSKey(lines_, session_, kAccount, "mgmt", "s1").ok());
  ASSERT_EQ(lines_.lines.size(), 2u);
  EXPECT_EQ(lines_.lines[0], "o Removing KMS key tq-sa-mgmt-s1");
  // "02 Jan 06 15:04 MST"
  EXPECT_TRUE(std::regex_match(
      lines_.lines[1],
      std::regex(
          R"(v KMS key tq-sa-mgmt-s1 will be removed at \d\d [A-Z][a-z]{2} \d\d \d\d:\d\d \S+)")))
      << lines_.lines[1];
  lines_.lines.clear();
  // Removing again while the key awaits deletion must succeed, so the removal can be repeated.
  ASSERT_TRUE(RemoveKMSKey(lines_, session_, kAccount, "mgmt", "s1").ok());
  EXPECT_EQ(lines_.lines.back(), "v KMS key tq-sa-mgmt-s1 has already been removed");
}

TEST_F(InstallerIdentityTest, TheLegacyAliasMovesToTheNewName) {
  auto kms = Kms();
  // The earlier installation tagged its key as the platform's.
  auto key =
      kms.CreateKey(Background(), {"old", "ENCRYPT_DECRYPT", "", {{"corvane.io/managed", "true"}}});
  ASSERT_TRUE(key.ok()) << key.error().Text();
  // The legacy alias lacks the "s1" part: alias/tq-sa-mgmt against the current tq-sa-mgmt-s1.
  ASSERT_TRUE(kms.CreateAlias(Background(), "alias/tq-sa-mgmt", key->KeyId).ok());
  auto c = Create();
  ASSERT_TRUE(c.ok()) << c.error().Text();
  // The old key is adopted rather than replaced, so the ARN is the one created above.
  EXPECT_EQ(c->kms_key_arn, key->Arn);
  EXPECT_THAT(lines_.lines,
              ::testing::IsSupersetOf(std::vector<std::string>{
                  "v A new KMS alias has been created tq-sa-mgmt-s1 with the same KMS key as "
                  "tq-sa-mgmt",
                  "v Not deleting old key tq-sa-mgmt as it may be still used",
                  "v KMS key exists '" + key->Arn + "'"}));
  // The old alias must go on resolving to the key, as an earlier installation may still use it.
  EXPECT_EQ(kms.DescribeKey(Background(), "alias/tq-sa-mgmt")->KeyId, key->KeyId);
  // Both aliases now exist: no second move.
  lines_.lines.clear();
  ASSERT_TRUE(Create().ok());
  for (const auto& l : lines_.lines) EXPECT_EQ(l.find("new KMS alias"), std::string::npos) << l;
}

TEST_F(InstallerIdentityTest, AnIssuerThatIsNotAURLIsAnError) {
  auto c = CreateImplicitCredentialInAWS(lines_, session_, true, kAccount, "mgmt", "s1",
                                         "not a url", "tessary", "tessary-admin");
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().Text(), ::testing::HasSubstr("invalid OIDC URL"));
  // ElementsAre without arguments matches only an empty list, so the bad issuer has to be refused
  // before any action is recorded.
  EXPECT_THAT(Actions(), ElementsAre());
}

TEST(InstallerIdentity, Names) { EXPECT_EQ(GetIamRoleName("c", "s"), "tq-sa-c-s"); }

}  // namespace
}  // namespace tq::server::cloudaccess::providers::aws
