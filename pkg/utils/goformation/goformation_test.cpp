/*
 * Runs one template through parsing, function resolution and the lookups by logical name, then
 * checks what is refused. Both tests share kTemplate, whose entries each exercise one way a
 * function can resolve or fail to. Documents are compared as marshalled JSON, so the expected
 * texts have their keys sorted and not in template order.
 */
#include "pkg/utils/goformation/goformation.h"

#include <gtest/gtest.h>

#include "lib/json/json.h"

namespace tq::utils::goformation {
namespace {

// NoDefault and ThePolicy are the two ways a Ref comes to nothing: a parameter without a Default,
// and a resource. Quoted sits beside Flag to show that a quoted "true" stays text.
constexpr char kTemplate[] = R"(AWSTemplateFormatVersion: "2010-09-09"
Parameters:
  WithDefault:
    Type: String
    Default: tq-thing
  NoDefault:
    Type: String
    MinLength: 1
Resources:
  ThePolicy:
    Type: AWS::IAM::ManagedPolicy
    Properties:
      ManagedPolicyName: TessaryThing
      PolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Resource: "*"
            Action:
              - s3:GetObject
  TheRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref WithDefault
      Path: /
      ManagedPolicyArns:
        - !Ref ThePolicy
        - !Sub "arn:${AWS::Partition}:iam::aws:policy/X"
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref NoDefault
            Action: [sts:AssumeRole]
      Policies:
        - PolicyName: First
          PolicyDocument:
            Statement:
              - Resource:
                  - !Sub "arn:aws:iam::*:user/${NoDefault}"
                  - !Sub "arn:aws:iam::*:user/${WithDefault}-${!Literal}"
                  - !Sub
                    - "${A}/${B}"
                    - A: one
                      B: !Ref WithDefault
                  - !Join [":", [a, !Ref WithDefault, !GetAtt TheRole.Arn]]
                Effect: Allow
                Action: iam:GetUser
                Count: 3
                Flag: true
                Quoted: "true"
        - PolicyName: Second
          PolicyDocument: {Statement: []}
Outputs:
  Arn:
    Value: !GetAtt TheRole.Arn
)";

TEST(Goformation, ResolvesShortFormsAndFindsByLogicalName) {
  auto t = Template::ParseYAML(kTemplate);
  // ASSERT and not EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(t.ok()) << t.error().Text();
  auto role = t->GetIAMRoleWithName("TheRole");
  ASSERT_TRUE(role.ok()) << role.error().Text();
  EXPECT_EQ(role->role_name, "tq-thing");
  EXPECT_EQ(role->path, "/");
  // A Ref to a resource resolves to nothing and is left out of the names;
  // an unknown pseudo parameter is dropped from the Sub.
  EXPECT_EQ(role->managed_policy_arns, std::vector<std::string>{"arn::iam::aws:policy/X"});
  // Inside a generic document the unresolved Ref stays as null, whereas the ARN list above leaves
  // it out.
  EXPECT_EQ(
      json::Marshal(role->assume_role_policy_document).value(),
      R"({"Statement":[{"Action":["sts:AssumeRole"],"Effect":"Allow","Principal":{"AWS":[null]}}]})");
  ASSERT_EQ(role->policies.size(), 2u);
  EXPECT_EQ(role->policies[0].policy_name, "First");
  // The four Resource entries in turn: the unset NoDefault leaves "user/"; the escape ${!Literal}
  // comes out as ${Literal}; the list form of Sub takes A and B from its own map; the unresolved
  // GetAtt joins as empty text, hence the final colon in "a:tq-thing:".
  EXPECT_EQ(
      json::Marshal(role->policies[0].policy_document).value(),
      R"({"Statement":[{"Action":"iam:GetUser","Count":3,"Effect":"Allow","Flag":true,"Quoted":"true","Resource":["arn:aws:iam::*:user/","arn:aws:iam::*:user/tq-thing-${Literal}","one/tq-thing","a:tq-thing:"]}]})");
  EXPECT_EQ(role->policies[1].policy_name, "Second");

  auto policy = t->GetIAMManagedPolicyWithName("ThePolicy");
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy->managed_policy_name, "TessaryThing");
  EXPECT_EQ(
      json::Marshal(policy->policy_document).value(),
      R"({"Statement":[{"Action":["s3:GetObject"],"Effect":"Allow","Resource":"*"}],"Version":"2012-10-17"})");
}

TEST(Goformation, LookupAndParseErrors) {
  auto t = Template::ParseYAML(kTemplate);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->GetIAMRoleWithName("Missing").error().Text(), "resource \"Missing\" not found");
  // A resource of another type gets its own message, so it can be told from a missing one.
  EXPECT_EQ(t->GetIAMRoleWithName("ThePolicy").error().Text(),
            "resource \"ThePolicy\" is not of type AWS::IAM::Role");
  EXPECT_EQ(t->GetIAMManagedPolicyWithName("TheRole").error().Text(),
            "resource \"TheRole\" is not of type AWS::IAM::ManagedPolicy");
  // An unclosed list, a top level that is a list and not a map, and a control character that YAML
  // does not allow.
  for (const char* bad : {"a: [1, 2", "- a\n- b\n", "a: \x01"}) {
    EXPECT_FALSE(Template::ParseYAML(bad).ok()) << bad;
  }
  // Empty text is a valid template without resources, so the failure comes only at the lookup.
  auto empty = Template::ParseYAML("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->GetIAMRoleWithName("R").error().Text(), "resource \"R\" not found");
}

}  // namespace
}  // namespace tq::utils::goformation
