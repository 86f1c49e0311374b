// Every request the AWS layer sends, serialised as botocore serialises the
// same operation and parameters (query forms compared as decoded key/value
// sets, JSON bodies as documents).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"
#include "lib/aws/kms.h"
#include "lib/http/url.h"
#include "lib/os/process.h"
#include "testing/fake_server.h"

namespace tq::aws {
namespace {

using nlohmann::json;
using Call = std::function<void(const std::shared_ptr<Session>&)>;

struct Row {
  std::string service, operation;
  json params;  // botocore's parameters
  Call call;    // the same request made here
};

std::vector<Row> Rows() {
  const Context bg = Background();
  const std::string trust = R"({"Version":"2012-10-17","Statement":[]})";
  return {
      {"iam", "GetRole", {{"RoleName", "r1"}}, [=](auto s) { (void)IAM(s).GetRole(bg, "r1"); }},
      {"iam",
       "CreateRole",
       {{"RoleName", "r1"},
        {"Path", "/"},
        {"AssumeRolePolicyDocument", trust},
        {"Description", "d e"},
        {"PermissionsBoundary", "arn:aws:iam::aws:policy/X"},
        {"Tags",
         {{{"Key", "corvane.io/managed"}, {"Value", "true"}}, {{"Key", "k"}, {"Value", "v w"}}}}},
       [=](auto s) {
         (void)IAM(s).CreateRole(bg, "r1", "/", trust, "d e",
                                 {{"corvane.io/managed", "true"}, {"k", "v w"}},
                                 "arn:aws:iam::aws:policy/X");
       }},
      {"iam",
       "UpdateAssumeRolePolicy",
       {{"RoleName", "r1"}, {"PolicyDocument", trust}},
       [=](auto s) { (void)IAM(s).UpdateAssumeRolePolicy(bg, "r1", trust); }},
      {"iam",
       "UpdateRoleDescription",
       {{"RoleName", "r1"}, {"Description", ""}},
       [=](auto s) { (void)IAM(s).UpdateRoleDescription(bg, "r1", ""); }},
      {"iam",
       "PutRolePermissionsBoundary",
       {{"RoleName", "r1"}, {"PermissionsBoundary", "arn:aws:iam::aws:policy/B"}},
       [=](auto s) {
         (void)IAM(s).PutRolePermissionsBoundary(bg, "r1", "arn:aws:iam::aws:policy/B");
       }},
      {"iam",
       "DeleteRolePermissionsBoundary",
       {{"RoleName", "r1"}},
       [=](auto s) { (void)IAM(s).DeleteRolePermissionsBoundary(bg, "r1"); }},
      {"iam",
       "GetRolePolicy",
       {{"RoleName", "r1"}, {"PolicyName", "Main"}},
       [=](auto s) { (void)IAM(s).GetRolePolicy(bg, "r1", "Main"); }},
      {"iam",
       "PutRolePolicy",
       {{"RoleName", "r1"}, {"PolicyName", "Main"}, {"PolicyDocument", trust}},
       [=](auto s) { (void)IAM(s).PutRolePolicy(bg, "r1", "Main", trust); }},
      {"iam",
       "DeleteRolePolicy",
       {{"RoleName", "r1"}, {"PolicyName", "Main"}},
       [=](auto s) { (void)IAM(s).DeleteRolePolicy(bg, "r1", "Main"); }},
      {"iam",
       "ListRolePolicies",
       {{"RoleName", "r1"}},
       [=](auto s) { (void)IAM(s).ListRolePolicies(bg, "r1"); }},
      {"iam",
       "ListAttachedRolePolicies",
       {{"RoleName", "r1"}},
       [=](auto s) { (void)IAM(s).ListAttachedRolePolicies(bg, "r1"); }},
      {"iam",
       "AttachRolePolicy",
       {{"RoleName", "r1"}, {"PolicyArn", "arn:aws:iam::1:policy/p"}},
       [=](auto s) { (void)IAM(s).AttachRolePolicy(bg, "r1", "arn:aws:iam::1:policy/p"); }},
      {"iam",
       "DetachRolePolicy",
       {{"RoleName", "r1"}, {"PolicyArn", "arn:aws:iam::1:policy/p"}},
       [=](auto s) { (void)IAM(s).DetachRolePolicy(bg, "r1", "arn:aws:iam::1:policy/p"); }},
      {"iam",
       "DeleteRole",
       {{"RoleName", "r1"}},
       [=](auto s) { (void)IAM(s).DeleteRole(bg, "r1"); }},
      {"iam",
       "GetPolicy",
       {{"PolicyArn", "arn:aws:iam::1:policy/p"}},
       [=](auto s) { (void)IAM(s).GetPolicy(bg, "arn:aws:iam::1:policy/p"); }},
      {"iam",
       "CreatePolicy",
       {{"PolicyName", "p"},
        {"Path", "/"},
        {"PolicyDocument", trust},
        {"Description", "d"},
        {"Tags", {{{"Key", "tessary-created-at"}, {"Value", "2026-01-01T00:00:00Z"}}}}},
       [=](auto s) {
         (void)IAM(s).CreatePolicy(bg, "p", "/", trust, "d",
                                   {{"tessary-created-at", "2026-01-01T00:00:00Z"}});
       }},
      {"iam",
       "ListPolicyTags",
       {{"PolicyArn", "arn:aws:iam::1:policy/p"}},
       [=](auto s) { (void)IAM(s).ListPolicyTags(bg, "arn:aws:iam::1:policy/p"); }},
      {"iam",
       "GetPolicyVersion",
       {{"PolicyArn", "arn:aws:iam::1:policy/p"}, {"VersionId", "v2"}},
       [=](auto s) { (void)IAM(s).GetPolicyVersion(bg, "arn:aws:iam::1:policy/p", "v2"); }},
      {"iam",
       "CreatePolicyVersion",
       {{"PolicyArn", "arn:aws:iam::1:policy/p"},
        {"PolicyDocument", trust},
        {"SetAsDefault", true}},
       [=](auto s) {
         (void)IAM(s).CreatePolicyVersion(bg, "arn:aws:iam::1:policy/p", trust, true);
       }},
      {"iam",
       "ListPolicyVersions",
       {{"PolicyArn", "arn:aws:iam::1:policy/p"}},
       [=](auto s) { (void)IAM(s).ListPolicyVersions(bg, "arn:aws:iam::1:policy/p"); }},
      {"iam",
       "DeletePolicyVersion",
       {{"PolicyArn", "arn:aws:iam::1:policy/p"}, {"VersionId", "v1"}},
       [=](auto s) { (void)IAM(s).DeletePolicyVersion(bg, "arn:aws:iam::1:policy/p", "v1"); }},
      {"iam",
       "DeletePolicy",
       {{"PolicyArn", "arn:aws:iam::1:policy/p"}},
       [=](auto s) { (void)IAM(s).DeletePolicy(bg, "arn:aws:iam::1:policy/p"); }},
      {"iam", "GetUser", {{"UserName", "u"}}, [=](auto s) { (void)IAM(s).GetUser(bg, "u"); }},
      {"iam",
       "CreateUser",
       {{"UserName", "u"}, {"Tags", {{{"Key", "a"}, {"Value", "b"}}}}},
       [=](auto s) {
         (void)IAM(s).CreateUser(bg, "u", {{"a", "b"}});
       }},
      {"iam", "DeleteUser", {{"UserName", "u"}}, [=](auto s) { (void)IAM(s).DeleteUser(bg, "u"); }},
      {"iam",
       "PutUserPolicy",
       {{"UserName", "u"}, {"PolicyName", "Main"}, {"PolicyDocument", trust}},
       [=](auto s) { (void)IAM(s).PutUserPolicy(bg, "u", "Main", trust); }},
      {"iam",
       "ListUserPolicies",
       {{"UserName", "u"}},
       [=](auto s) { (void)IAM(s).ListUserPolicies(bg, "u"); }},
      {"iam",
       "DeleteUserPolicy",
       {{"UserName", "u"}, {"PolicyName", "Main"}},
       [=](auto s) { (void)IAM(s).DeleteUserPolicy(bg, "u", "Main"); }},
      {"iam",
       "ListAttachedUserPolicies",
       {{"UserName", "u"}},
       [=](auto s) { (void)IAM(s).ListAttachedUserPolicies(bg, "u"); }},
      {"iam",
       "DetachUserPolicy",
       {{"UserName", "u"}, {"PolicyArn", "arn:aws:iam::1:policy/p"}},
       [=](auto s) { (void)IAM(s).DetachUserPolicy(bg, "u", "arn:aws:iam::1:policy/p"); }},
      {"iam",
       "ListAccessKeys",
       {{"UserName", "u"}},
       [=](auto s) { (void)IAM(s).ListAccessKeys(bg, "u"); }},
      {"iam",
       "CreateAccessKey",
       {{"UserName", "u"}},
       [=](auto s) { (void)IAM(s).CreateAccessKey(bg, "u"); }},
      {"iam",
       "DeleteAccessKey",
       {{"UserName", "u"}, {"AccessKeyId", "AK"}},
       [=](auto s) { (void)IAM(s).DeleteAccessKey(bg, "u", "AK"); }},
      {"sts", "GetCallerIdentity", json::object(),
       [=](auto s) { (void)STS(s).GetCallerIdentity(bg); }},
      {"sts",
       "AssumeRole",
       {{"RoleArn", "arn:aws:iam::1:role/r"},
        {"RoleSessionName", "tessary-session"},
        {"DurationSeconds", 3600}},
       [=](auto s) {
         Config c = s->GetConfig();
         c.credentials = NewAssumeRoleProvider(*s, "arn:aws:iam::1:role/r", "tessary-session",
                                               std::chrono::hours(1));
         (void)c.credentials->Retrieve(bg);
       }},
      {"kms",
       "DescribeKey",
       {{"KeyId", "alias/k"}},
       [=](auto s) { (void)KMS(s).DescribeKey(bg, "alias/k"); }},
      {"kms",
       "CreateKey",
       {{"Description", "d"},
        {"KeyUsage", "ENCRYPT_DECRYPT"},
        {"Policy", trust},
        {"Tags", {{{"TagKey", "corvane.io/managed"}, {"TagValue", "true"}}}}},
       [=](auto s) {
         (void)KMS(s).CreateKey(bg,
                                {"d", "ENCRYPT_DECRYPT", trust, {{"corvane.io/managed", "true"}}});
       }},
      {"kms",
       "CreateAlias",
       {{"AliasName", "alias/k"}, {"TargetKeyId", "arn:aws:kms:eu-west-2:1:key/k"}},
       [=](auto s) { (void)KMS(s).CreateAlias(bg, "alias/k", "arn:aws:kms:eu-west-2:1:key/k"); }},
      {"kms",
       "DeleteAlias",
       {{"AliasName", "alias/k"}},
       [=](auto s) { (void)KMS(s).DeleteAlias(bg, "alias/k"); }},
      {"kms",
       "GetKeyPolicy",
       {{"KeyId", "k"}, {"PolicyName", "default"}},
       [=](auto s) { (void)KMS(s).GetKeyPolicy(bg, "k", "default"); }},
      {"kms",
       "PutKeyPolicy",
       {{"KeyId", "k"}, {"PolicyName", "default"}, {"Policy", trust}},
       [=](auto s) { (void)KMS(s).PutKeyPolicy(bg, "k", "default", trust); }},
      {"kms",
       "ScheduleKeyDeletion",
       {{"KeyId", "k"}},
       [=](auto s) { (void)KMS(s).ScheduleKeyDeletion(bg, "k", std::nullopt); }},
      {"kms",
       "ListResourceTags",
       {{"KeyId", "k"}},
       [=](auto s) { (void)KMS(s).ListResourceTags(bg, "k"); }},
      {"organizations", "ListRoots", json::object(),
       [=](auto s) { (void)Organizations(s).ListRoots(bg); }},
      {"organizations",
       "ListOrganizationalUnitsForParent",
       {{"ParentId", "r-1"}},
       [=](auto s) { (void)Organizations(s).ListOrganizationalUnitsForParent(bg, "r-1"); }},
      {"cloudformation",
       "DescribeStackSet",
       {{"StackSetName", "s"}},
       [=](auto s) { (void)CloudFormation(s).DescribeStackSet(bg, "s"); }},
      {"cloudformation",
       "CreateStackSet",
       {{"StackSetName", "s"},
        {"Description", "d"},
        {"TemplateBody", "{}"},
        {"Parameters", {{{"ParameterKey", "A"}, {"ParameterValue", "1"}}}},
        {"PermissionModel", "SERVICE_MANAGED"},
        {"AutoDeployment", {{"Enabled", true}, {"RetainStacksOnAccountRemoval", true}}},
        {"Capabilities", {"CAPABILITY_NAMED_IAM"}},
        {"ClientRequestToken", "12345"}},
       [=](auto s) {
         (void)CloudFormation(s).CreateStackSet(bg, {"s",
                                                     "d",
                                                     "{}",
                                                     {{"A", "1"}},
                                                     "SERVICE_MANAGED",
                                                     AutoDeploymentSettings{true, true},
                                                     {"CAPABILITY_NAMED_IAM"},
                                                     "12345"});
       }},
      {"cloudformation",
       "UpdateStackSet",
       {{"StackSetName", "s"},
        {"Description", "d"},
        {"TemplateBody", "{}"},
        {"PermissionModel", "SELF_MANAGED"},
        {"Capabilities", {"CAPABILITY_NAMED_IAM"}}},
       [=](auto s) {
         (void)CloudFormation(s).UpdateStackSet(
             bg, {"s", "d", "{}", {}, "SELF_MANAGED", std::nullopt, {"CAPABILITY_NAMED_IAM"}, ""});
       }},
  };
}

std::multimap<std::string, std::string> Form(const std::string& body) {
  std::multimap<std::string, std::string> out;
  http::QueryValues q = http::ParseQuery(body).value();
  for (const auto& [k, vs] : q) {
    for (const auto& v : vs) out.emplace(k, v);
  }
  return out;
}

TEST(BotocoreOracle, EveryActionSerialisesAsBotocore) {
  os::Command probe;
  probe.argv = {"/usr/bin/python3", "-c", "import botocore"};
  probe.capture_stdout = probe.capture_stderr = true;
  if (auto r = os::Run(probe); !r || !r->Success())
    GTEST_SKIP() << "python3-botocore is not installed";

  auto server = testing::FakeServer::Start().value();
  server->SetFallback([](const testing::RecordedRequest& r) {
    if (!r.Header("X-Amz-Target").empty()) return testing::Answer::Json(200, "{}");
    return testing::Answer{200, {}, "<R/>", "text/xml"};
  });
  Config c;
  c.region = "eu-west-2";
  c.credentials = std::make_shared<StaticProvider>(Credentials{"AK", "SK", "", {}, ""});
  std::string url = server->Url();
  c.env = [url](std::string_view k) -> std::optional<std::string> {
    if (k == "AWS_ENDPOINT_URL") return url;
    return std::nullopt;
  };
  auto session = std::make_shared<Session>(Session::New(c));

  auto rows = Rows();
  json input = json::array();
  for (const auto& row : rows) {
    input.push_back(
        {{"service", row.service}, {"operation", row.operation}, {"params", row.params}});
  }
  os::Command cmd;
  cmd.argv = {"/usr/bin/python3", std::string(TQ_SOURCE_DIR) + "/lib/aws/testdata/serialize.py"};
  cmd.stdin_data = input.dump();
  cmd.capture_stdout = cmd.capture_stderr = true;
  auto run = os::Run(cmd);
  ASSERT_TRUE(run && run->Success()) << (run ? run->err : run.error().Text());
  json want = json::parse(run->out);
  ASSERT_EQ(want.size(), rows.size());

  for (size_t i = 0; i < rows.size(); ++i) {
    server->ClearRequests();
    rows[i].call(session);
    auto reqs = server->Requests();
    ASSERT_EQ(reqs.size(), 1u) << rows[i].operation;
    const auto& got = reqs[0];
    std::string name = rows[i].service + "/" + rows[i].operation;
    EXPECT_EQ(got.Header("X-Amz-Target"), want[i]["target"].get<std::string>()) << name;
    if (want[i]["target"].get<std::string>().empty()) {
      EXPECT_EQ(Form(got.body), Form(want[i]["body"].get<std::string>())) << name;
      EXPECT_EQ(got.Header("Content-Type"), want[i]["content_type"].get<std::string>()) << name;
    } else {
      EXPECT_EQ(json::parse(got.body), json::parse(want[i]["body"].get<std::string>())) << name;
      EXPECT_EQ(got.Header("Content-Type"), want[i]["content_type"].get<std::string>()) << name;
    }
  }
}

}  // namespace
}  // namespace tq::aws
