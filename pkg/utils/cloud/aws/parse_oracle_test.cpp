// Answers of the AWS emulator, parsed here and by botocore (Debian's
// python3-botocore): the fields the cloud layer reads agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/aws/kms.h"
#include "lib/os/process.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;
using JsonDoc = nlohmann::json;

// Serves twice: as the trust policy of the role and in the request for the KMS key.
constexpr char kTrust[] =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})";

constexpr char kPolicy[] =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"*"}]})";

class ParseOracle : public MotoTest {};

// Makes the objects through the clients under test, then gives the raw answers that the proxy kept
// to a Python script and compares the two readings field by field. Both sides read the same
// bodies, so a difference points to the parsing and not to the emulator's state.
TEST_F(ParseOracle, AnswersParseAsBotocoreParsesThem) {
  os::Command probe;
  probe.argv = {"/usr/bin/python3", "-c", "import botocore"};
  probe.capture_stdout = probe.capture_stderr = true;
  // Covers both an interpreter that cannot be started and an import that fails. Either one skips
  // the test instead of failing it.
  if (auto r = os::Run(probe); !r || !r->Success())
    GTEST_SKIP() << "python3-botocore is not installed";

  awslib::IAM iam(session_);
  awslib::KMS kms(session_);
  auto role = iam.CreateRole(Background(), "r1", "/team/", kTrust, "desc",
                             {{"corvane.io/managed", "true"}, {"k", "v"}},
                             "arn:aws:iam::aws:policy/PowerUserAccess")
                  .value();
  // The role is compared through this answer, not the one from CreateRole. It was created with a
  // description, tags and a boundary so that those fields have something to compare.
  auto got_role = iam.GetRole(Background(), "r1").value();
  auto policy = iam.CreatePolicy(Background(), "p1", "/", kPolicy, "d", {}).value();
  // Adds a second version so that the list compared below has more than one entry. The policy
  // variable still holds the CreatePolicy answer, which is also what b[1] is parsed from.
  ASSERT_TRUE(iam.CreatePolicyVersion(Background(), policy.Arn, kPolicy, true).ok());
  auto versions = iam.ListPolicyVersions(Background(), policy.Arn).value();
  ASSERT_TRUE(iam.CreateUser(Background(), "u1", {}).ok());
  // IAM gives the secret only in the answer that creates the key, so the secret is compared from
  // here and not from the list.
  auto key = iam.CreateAccessKey(Background(), "u1").value();
  auto keys = iam.ListAccessKeys(Background(), "u1").value();
  auto id = awslib::STS(session_).GetCallerIdentity(Background()).value();
  auto kmeta = kms.CreateKey(Background(), {"d", "ENCRYPT_DECRYPT", kTrust, {{"a", "b"}}}).value();

  // The emulator's answers, as forwarded.
  std::map<std::string, std::string> bodies;
  // A later answer replaces an earlier one of the same action. If an operation is called again
  // above, the value compared below must come from its last call.
  for (const auto& [action, body] : Proxy().Answers()) bodies[action] = body;
  JsonDoc rows = JsonDoc::array();
  // The order fixes the indexes b[0] to b[6] used below, so a new operation belongs at the end.
  std::vector<std::pair<std::string, std::string>> ops = {
      {"iam", "GetRole"},         {"iam", "CreatePolicy"},   {"iam", "ListPolicyVersions"},
      {"iam", "CreateAccessKey"}, {"iam", "ListAccessKeys"}, {"sts", "GetCallerIdentity"},
      {"kms", "CreateKey"}};
  for (const auto& [svc, op] : ops) {
    // Without this check, bodies[op] would insert an empty body for an action that was not
    // answered and send that to the script.
    ASSERT_TRUE(bodies.contains(op)) << op;
    rows.push_back({{"service", svc}, {"operation", op}, {"body", bodies[op]}});
  }
  os::Command cmd;
  cmd.argv = {"/usr/bin/python3", std::string(TQ_SOURCE_DIR) + "/lib/aws/testdata/parse.py"};
  cmd.stdin_data = rows.dump();
  cmd.capture_stdout = cmd.capture_stderr = true;
  auto run = os::Run(cmd);
  ASSERT_TRUE(run && run->Success()) << (run ? run->err : run.error().Text());
  JsonDoc b = JsonDoc::parse(run->out);

  const JsonDoc& r = b[0]["Role"];
  EXPECT_EQ(got_role.RoleName, r["RoleName"]);
  EXPECT_EQ(got_role.Arn, r["Arn"]);
  EXPECT_EQ(got_role.Path, r["Path"]);
  EXPECT_EQ(got_role.AssumeRolePolicyDocument, r["AssumeRolePolicyDocument"]);
  // Both sides fall back to an empty string, so a missing description equals an empty one.
  // PermissionsBoundary is read with operator[], which on a const JSON value needs the key to
  // exist.
  EXPECT_EQ(got_role.Description.value_or(""), r.value("Description", ""));
  EXPECT_EQ(got_role.PermissionsBoundaryArn.value_or(""),
            r["PermissionsBoundary"].value("PermissionsBoundaryArn", ""));
  // Stops the test on a different count, since the loop would otherwise index past the end of the
  // shorter list. Tags are compared by position, so their order counts too.
  ASSERT_EQ(got_role.Tags.size(), r["Tags"].size());
  for (size_t i = 0; i < got_role.Tags.size(); ++i) {
    EXPECT_EQ(got_role.Tags[i].Key, r["Tags"][i]["Key"]);
    EXPECT_EQ(got_role.Tags[i].Value, r["Tags"][i]["Value"]);
  }
  EXPECT_EQ(policy.Arn, b[1]["Policy"]["Arn"]);
  EXPECT_EQ(policy.DefaultVersionId.value_or(""), b[1]["Policy"]["DefaultVersionId"]);
  ASSERT_EQ(versions.size(), b[2]["Versions"].size());
  for (size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(versions[i].VersionId, b[2]["Versions"][i]["VersionId"]);
    EXPECT_EQ(versions[i].IsDefaultVersion, b[2]["Versions"][i]["IsDefaultVersion"].get<bool>());
  }
  EXPECT_EQ(key.AccessKeyId, b[3]["AccessKey"]["AccessKeyId"]);
  EXPECT_EQ(key.SecretAccessKey, b[3]["AccessKey"]["SecretAccessKey"]);
  EXPECT_EQ(key.Status, b[3]["AccessKey"]["Status"]);
  ASSERT_EQ(keys.size(), b[4]["AccessKeyMetadata"].size());
  EXPECT_EQ(keys[0].AccessKeyId, b[4]["AccessKeyMetadata"][0]["AccessKeyId"]);
  EXPECT_EQ(id.Account, b[5]["Account"]);
  EXPECT_EQ(id.Arn, b[5]["Arn"]);
  EXPECT_EQ(kmeta.KeyId, b[6]["KeyMetadata"]["KeyId"]);
  EXPECT_EQ(kmeta.Arn, b[6]["KeyMetadata"]["Arn"]);
  EXPECT_EQ(kmeta.KeyState, b[6]["KeyMetadata"]["KeyState"]);
  (void)role;
}

}  // namespace
}  // namespace tq::utils::cloud::aws
