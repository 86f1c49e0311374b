// Every request the AWS layer sends, serialised as botocore serialises the
// same operation and parameters (query forms compared as decoded key/value
// sets, JSON bodies as documents).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/ec2.h"
#include "lib/aws/eks.h"
#include "lib/aws/iam.h"
#include "lib/aws/kms.h"
#include "lib/http/url.h"
#include "lib/os/process.h"
#include "testing/fake_server.h"

namespace tq::aws {
namespace {

using JsonDoc = nlohmann::json;
using Call = std::function<void(const std::shared_ptr<Session>&)>;

// Pairs one operation as botocore is asked to serialise it with the same operation as this code's
// clients send it. The two halves are written by hand, so a changed argument in call needs the
// matching change in params.
struct Row {
  // service is botocore's client name and also picks how the test compares: eks rows by method,
  // path and body, the others by body and content type. Together the two strings label failures,
  // for example eks/CreateCluster.
  std::string service, operation;
  // Handed to botocore unchanged, so the keys are spelled as that operation's model has them:
  // RoleName for IAM but roleArn for EKS. An operation without parameters has JsonDoc::object(),
  // because a default JsonDoc is null.
  JsonDoc params;  // botocore's parameters
  // Gets the session passed in, so the table itself depends on no server. The result of the call
  // is dropped, as the server's record of the request is what counts.
  Call call;       // the same request made here
};

// Builds the table that the test walks. Position is the link between a row and botocore's answer,
// as both are read with the same index. Several operations appear more than once with different
// optional arguments, which covers what is sent when they are set and when they are left out:
// CreateVpcPeeringConnection, for one, has a row with owner and region and one with both empty.
std::vector<Row> Rows() {
  // Copied into the closures by [=], as is trust, because the rows are called after this function
  // has returned and its locals are gone.
  const Context bg = Background();
  // Has braces, quotes, colons and commas, so it tests escaping both as a form value and as a
  // string inside a JSON body. The same variable is used on both sides, so the two texts cannot
  // drift apart.
  const std::string trust = R"({"Version":"2012-10-17","Statement":[]})";
  // In params a braced list turns into an object when its elements are all pairs that start with a
  // string, and into an array otherwise. So {{"Key", "a"}, {"Value", "b"}} is one tag, and the
  // extra braces around it make a list holding that one tag. Dropping a brace level can change the
  // document without a compile error. Values with spaces, such as "v w" and "net 2", show whether
  // encoding survives the trip.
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
      {"sts", "GetCallerIdentity", JsonDoc::object(),
       [=](auto s) { (void)STS(s).GetCallerIdentity(bg); }},
      {"sts",
       "AssumeRole",
       {{"RoleArn", "arn:aws:iam::1:role/r"},
        {"RoleSessionName", "tessary-session"},
        {"DurationSeconds", 3600}},
       [=](auto s) {
         // AssumeRole is sent by a credentials provider here, not by a client method. c is a copy,
         // so the provider set on it does not reach the session that the other rows share.
         Config c = s->GetConfig();
         // Building the provider and calling Retrieve must together send exactly one request.
         // hours(1) has to come out as the DurationSeconds of 3600 in params.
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
      {"organizations", "ListRoots", JsonDoc::object(),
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
      // EC2 (EC2 query protocol) and load balancing.
      {"ec2", "DescribeAvailabilityZones", JsonDoc::object(),
       [=](auto s) { (void)EC2(s).DescribeAvailabilityZones(bg); }},
      {"ec2",
       "DescribeVpcs",
       {{"Filters", {{{"Name", "tag:Name"}, {"Values", {"net1", "net 2"}}}}},
        {"VpcIds", {"vpc-1"}}},
       [=](auto s) {
         (void)EC2(s).DescribeVpcs(bg, {{{"tag:Name", {"net1", "net 2"}}}, {"vpc-1"}});
       }},
      {"ec2",
       "CreateVpc",
       {{"CidrBlock", "10.0.0.0/16"},
        {"TagSpecifications",
         {{{"ResourceType", "vpc"}, {"Tags", {{{"Key", "Name"}, {"Value", "net1"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).CreateVpc(bg, "10.0.0.0/16", {{"vpc", {{"Name", "net1"}}}});
       }},
      {"ec2",
       "DescribeVpcAttribute",
       {{"VpcId", "vpc-1"}, {"Attribute", "enableDnsHostnames"}},
       [=](auto s) { (void)EC2(s).DescribeVpcAttribute(bg, "vpc-1", "enableDnsHostnames"); }},
      {"ec2",
       "ModifyVpcAttribute",
       {{"VpcId", "vpc-1"}, {"EnableDnsSupport", {{"Value", true}}}},
       [=](auto s) { (void)EC2(s).ModifyVpcAttribute(bg, "vpc-1", true, std::nullopt); }},
      {"ec2",
       "ModifyVpcAttribute",
       {{"VpcId", "vpc-1"}, {"EnableDnsHostnames", {{"Value", true}}}},
       [=](auto s) { (void)EC2(s).ModifyVpcAttribute(bg, "vpc-1", std::nullopt, true); }},
      {"ec2",
       "DeleteVpc",
       {{"VpcId", "vpc-1"}},
       [=](auto s) { (void)EC2(s).DeleteVpc(bg, "vpc-1"); }},
      {"ec2",
       "CreateTags",
       {{"Resources", {"vpc-1", "eipalloc-1"}}, {"Tags", {{{"Key", "a"}, {"Value", "b"}}}}},
       [=](auto s) {
         (void)EC2(s).CreateTags(bg, {"vpc-1", "eipalloc-1"}, {{"a", "b"}});
       }},
      {"ec2",
       "CreateSubnet",
       {{"AvailabilityZoneId", "euw2-az1"},
        {"CidrBlock", "10.0.0.0/20"},
        {"VpcId", "vpc-1"},
        {"TagSpecifications",
         {{{"ResourceType", "subnet"}, {"Tags", {{{"Key", "Name"}, {"Value", "n"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).CreateSubnet(
             bg, {"euw2-az1", "10.0.0.0/20", "vpc-1", {{"subnet", {{"Name", "n"}}}}});
       }},
      {"ec2",
       "DeleteSubnet",
       {{"SubnetId", "subnet-1"}},
       [=](auto s) { (void)EC2(s).DeleteSubnet(bg, "subnet-1"); }},
      {"ec2",
       "DescribeSubnets",
       {{"Filters", {{{"Name", "vpc-id"}, {"Values", {"vpc-1"}}}}}},
       [=](auto s) {
         (void)EC2(s).DescribeSubnets(bg, {{{"vpc-id", {"vpc-1"}}}, {}});
       }},
      {"ec2",
       "DescribeAddresses",
       {{"Filters", {{{"Name", "tag:Name"}, {"Values", {"a"}}}}}},
       [=](auto s) {
         (void)EC2(s).DescribeAddresses(bg, {{{"tag:Name", {"a"}}}, {}});
       }},
      {"ec2",
       "AllocateAddress",
       {{"Domain", "vpc"},
        {"TagSpecifications",
         {{{"ResourceType", "elastic-ip"}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).AllocateAddress(bg, "vpc", {{"elastic-ip", {{"k", "v"}}}});
       }},
      {"ec2",
       "ReleaseAddress",
       {{"AllocationId", "eipalloc-1"}},
       [=](auto s) { (void)EC2(s).ReleaseAddress(bg, "eipalloc-1"); }},
      {"ec2",
       "DescribeInternetGateways",
       {{"Filters", {{{"Name", "tag:Name"}, {"Values", {"n"}}}}}},
       [=](auto s) {
         (void)EC2(s).DescribeInternetGateways(bg, {{{"tag:Name", {"n"}}}, {}});
       }},
      {"ec2", "CreateInternetGateway", JsonDoc::object(),
       [=](auto s) { (void)EC2(s).CreateInternetGateway(bg, {}); }},
      {"ec2",
       "AttachInternetGateway",
       {{"InternetGatewayId", "igw-1"}, {"VpcId", "vpc-1"}},
       [=](auto s) { (void)EC2(s).AttachInternetGateway(bg, "igw-1", "vpc-1"); }},
      {"ec2",
       "DetachInternetGateway",
       {{"InternetGatewayId", "igw-1"}, {"VpcId", "vpc-1"}},
       [=](auto s) { (void)EC2(s).DetachInternetGateway(bg, "igw-1", "vpc-1"); }},
      {"ec2",
       "DeleteInternetGateway",
       {{"InternetGatewayId", "igw-1"}},
       [=](auto s) { (void)EC2(s).DeleteInternetGateway(bg, "igw-1"); }},
      {"ec2",
       "DescribeNatGateways",
       {{"Filter", {{{"Name", "state"}, {"Values", {"available", "pending"}}}}},
        {"NatGatewayIds", {"nat-1"}}},
       [=](auto s) {
         (void)EC2(s).DescribeNatGateways(bg, {{{"state", {"available", "pending"}}}, {"nat-1"}});
       }},
      {"ec2",
       "CreateNatGateway",
       {{"AllocationId", "eipalloc-1"},
        {"SubnetId", "subnet-1"},
        {"ClientToken", "tok"},
        {"TagSpecifications",
         {{{"ResourceType", "natgateway"}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).CreateNatGateway(bg, "eipalloc-1", "subnet-1", {{"natgateway", {{"k", "v"}}}},
                                       "tok");
       }},
      {"ec2",
       "DeleteNatGateway",
       {{"NatGatewayId", "nat-1"}},
       [=](auto s) { (void)EC2(s).DeleteNatGateway(bg, "nat-1"); }},
      {"ec2",
       "DescribeRouteTables",
       {{"Filters", {{{"Name", "route-table-id"}, {"Values", {"rtb-1"}}}}}},
       [=](auto s) {
         (void)EC2(s).DescribeRouteTables(bg, {{{"route-table-id", {"rtb-1"}}}, {}});
       }},
      {"ec2",
       "CreateRouteTable",
       {{"VpcId", "vpc-1"}},
       [=](auto s) { (void)EC2(s).CreateRouteTable(bg, "vpc-1", {}); }},
      {"ec2",
       "CreateRoute",
       {{"RouteTableId", "rtb-1"},
        {"DestinationCidrBlock", "0.0.0.0/0"},
        {"NatGatewayId", "nat-1"}},
       [=](auto s) {
         (void)EC2(s).CreateRoute(bg, {"rtb-1", "0.0.0.0/0", "", "nat-1", "", ""});
       }},
      {"ec2",
       "ReplaceRoute",
       {{"RouteTableId", "rtb-1"}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"GatewayId", "igw-1"}},
       [=](auto s) {
         (void)EC2(s).ReplaceRoute(bg, {"rtb-1", "0.0.0.0/0", "igw-1", "", "", ""});
       }},
      {"ec2",
       "CreateRoute",
       {{"RouteTableId", "rtb-1"},
        {"DestinationCidrBlock", "10.1.0.0/16"},
        {"VpcPeeringConnectionId", "pcx-1"}},
       [=](auto s) {
         (void)EC2(s).CreateRoute(bg, {"rtb-1", "10.1.0.0/16", "", "", "", "pcx-1"});
       }},
      {"ec2",
       "DeleteRoute",
       {{"RouteTableId", "rtb-1"}, {"DestinationCidrBlock", "10.1.0.0/16"}},
       [=](auto s) { (void)EC2(s).DeleteRoute(bg, "rtb-1", "10.1.0.0/16"); }},
      {"ec2",
       "AssociateRouteTable",
       {{"RouteTableId", "rtb-1"}, {"SubnetId", "subnet-1"}},
       [=](auto s) { (void)EC2(s).AssociateRouteTable(bg, "rtb-1", "subnet-1"); }},
      {"ec2",
       "DisassociateRouteTable",
       {{"AssociationId", "rtbassoc-1"}},
       [=](auto s) { (void)EC2(s).DisassociateRouteTable(bg, "rtbassoc-1"); }},
      {"ec2",
       "DeleteRouteTable",
       {{"RouteTableId", "rtb-1"}},
       [=](auto s) { (void)EC2(s).DeleteRouteTable(bg, "rtb-1"); }},
      {"ec2",
       "DescribeSecurityGroups",
       {{"GroupIds", {"sg-1"}}, {"Filters", {{{"Name", "group-name"}, {"Values", {"g"}}}}}},
       [=](auto s) {
         (void)EC2(s).DescribeSecurityGroups(bg, {{{"group-name", {"g"}}}, {"sg-1"}});
       }},
      {"ec2",
       "CreateSecurityGroup",
       {{"GroupName", "g"}, {"Description", "d e"}, {"VpcId", "vpc-1"}},
       [=](auto s) { (void)EC2(s).CreateSecurityGroup(bg, "g", "d e", "vpc-1", {}); }},
      {"ec2",
       "DeleteSecurityGroup",
       {{"GroupId", "sg-1"}},
       [=](auto s) { (void)EC2(s).DeleteSecurityGroup(bg, "sg-1"); }},
      {"ec2",
       "AuthorizeSecurityGroupIngress",
       {{"GroupId", "sg-1"},
        {"IpPermissions",
         {{{"IpProtocol", "tcp"},
           {"FromPort", 443},
           {"ToPort", 443},
           {"IpRanges", {{{"CidrIp", "10.0.0.0/16"}, {"Description", "d"}}}},
           {"Ipv6Ranges", {{{"CidrIpv6", "::/0"}}}},
           {"PrefixListIds", {{{"PrefixListId", "pl-1"}}}},
           {"UserIdGroupPairs", {{{"GroupId", "sg-2"}, {"UserId", "1"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).AuthorizeSecurityGroupIngress(bg, "sg-1",
                                                    {{"tcp",
                                                      443,
                                                      443,
                                                      {{"10.0.0.0/16", "d"}},
                                                      {{"::/0", {}}},
                                                      {{"pl-1", {}}},
                                                      {{"sg-2", "", "1", "", {}}}}});
       }},
      {"ec2",
       "RevokeSecurityGroupIngress",
       {{"GroupId", "sg-1"},
        {"IpPermissions", {{{"IpProtocol", "-1"}, {"IpRanges", {{{"CidrIp", "0.0.0.0/0"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).RevokeSecurityGroupIngress(bg, "sg-1",
                                                 {{"-1", {}, {}, {{"0.0.0.0/0", {}}}, {}, {}, {}}});
       }},
      {"ec2",
       "DescribeNetworkInterfaces",
       {{"Filters",
         {{{"Name", "tag-key"}, {"Values", {"k"}}}, {{"Name", "vpc-id"}, {"Values", {"v"}}}}}},
       [=](auto s) {
         (void)EC2(s).DescribeNetworkInterfaces(bg, {{{"tag-key", {"k"}}, {"vpc-id", {"v"}}}, {}});
       }},
      {"ec2",
       "DeleteNetworkInterface",
       {{"NetworkInterfaceId", "eni-1"}},
       [=](auto s) { (void)EC2(s).DeleteNetworkInterface(bg, "eni-1"); }},
      {"ec2", "DescribeVpcPeeringConnections", JsonDoc::object(),
       [=](auto s) { (void)EC2(s).DescribeVpcPeeringConnections(bg, {}); }},
      {"ec2",
       "CreateVpcPeeringConnection",
       {{"VpcId", "vpc-1"},
        {"PeerVpcId", "vpc-2"},
        {"PeerOwnerId", "111111111111"},
        {"PeerRegion", "eu-west-1"},
        {"TagSpecifications",
         {{{"ResourceType", "vpc-peering-connection"},
           {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).CreateVpcPeeringConnection(bg, {"vpc-1",
                                                      "vpc-2",
                                                      "111111111111",
                                                      "eu-west-1",
                                                      {{"vpc-peering-connection", {{"k", "v"}}}}});
       }},
      {"ec2",
       "CreateVpcPeeringConnection",
       {{"VpcId", "vpc-1"}, {"PeerVpcId", "vpc-2"}},
       [=](auto s) {
         (void)EC2(s).CreateVpcPeeringConnection(bg, {"vpc-1", "vpc-2", "", "", {}});
       }},
      {"ec2",
       "AcceptVpcPeeringConnection",
       {{"VpcPeeringConnectionId", "pcx-1"}},
       [=](auto s) { (void)EC2(s).AcceptVpcPeeringConnection(bg, "pcx-1"); }},
      {"ec2",
       "DeleteVpcPeeringConnection",
       {{"VpcPeeringConnectionId", "pcx-1"}},
       [=](auto s) { (void)EC2(s).DeleteVpcPeeringConnection(bg, "pcx-1"); }},
      {"ec2",
       "DescribeTransitGateways",
       {{"TransitGatewayIds", {"tgw-1"}}},
       [=](auto s) {
         (void)EC2(s).DescribeTransitGateways(bg, {{}, {"tgw-1"}});
       }},
      {"ec2",
       "CreateTransitGatewayVpcAttachment",
       {{"TransitGatewayId", "tgw-1"},
        {"VpcId", "vpc-1"},
        {"SubnetIds", {"subnet-1", "subnet-2"}},
        {"Options", {{"DnsSupport", "disable"}}},
        {"TagSpecifications",
         {{{"ResourceType", "transit-gateway-attachment"},
           {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}}}}},
       [=](auto s) {
         (void)EC2(s).CreateTransitGatewayVpcAttachment(
             bg, {"tgw-1",
                  "vpc-1",
                  {"subnet-1", "subnet-2"},
                  "disable",
                  {{"transit-gateway-attachment", {{"k", "v"}}}}});
       }},
      {"ec2",
       "AcceptTransitGatewayVpcAttachment",
       {{"TransitGatewayAttachmentId", "tgw-attach-1"}},
       [=](auto s) { (void)EC2(s).AcceptTransitGatewayVpcAttachment(bg, "tgw-attach-1"); }},
      {"ec2",
       "DeleteTransitGatewayVpcAttachment",
       {{"TransitGatewayAttachmentId", "tgw-attach-1"}},
       [=](auto s) { (void)EC2(s).DeleteTransitGatewayVpcAttachment(bg, "tgw-attach-1"); }},
      {"ec2",
       "DescribeTransitGatewayVpcAttachments",
       {{"Filters", {{{"Name", "state"}, {"Values", {"available", "pending"}}}}}},
       [=](auto s) {
         (void)EC2(s).DescribeTransitGatewayVpcAttachments(
             bg, {{{"state", {"available", "pending"}}}, {}});
       }},
      {"eks",
       "DescribeCluster",
       {{"name", "c 1"}},
       [=](auto s) { (void)EKS(s).DescribeCluster(bg, "c 1"); }},
      {"eks",
       "CreateCluster",
       {{"name", "c1"},
        {"version", "1.29"},
        {"roleArn", "arn:aws:iam::1:role/r"},
        {"resourcesVpcConfig",
         {{"subnetIds", {"s-1", "s-2"}},
          {"securityGroupIds", {"sg-1"}},
          {"endpointPublicAccess", false},
          {"endpointPrivateAccess", true}}},
        {"logging",
         {{"clusterLogging",
           {{{"types", {"api", "audit"}}, {"enabled", true}},
            {{"types", {"scheduler"}}, {"enabled", false}}}}}},
        {"clientRequestToken", "tok"},
        {"tags", {{"tessary-managed", "true"}}},
        {"encryptionConfig",
         {{{"resources", {"secrets"}}, {"provider", {{"keyArn", "arn:aws:kms:k"}}}}}}},
       [=](auto s) {
         // A member that is not set below must leave no key in the body, since params lists just
         // the ones that are set.
         CreateClusterInput in;
         in.Name = "c1";
         in.Version = "1.29";
         in.RoleArn = "arn:aws:iam::1:role/r";
         // Two ids in a fixed order: JSON arrays compare by position, so the call must keep s-1
         // before s-2.
         in.ResourcesVpcConfig.SubnetIds = std::vector<std::string>{"s-1", "s-2"};
         in.ResourcesVpcConfig.SecurityGroupIds = std::vector<std::string>{"sg-1"};
         // params expects endpointPublicAccess to be false, not missing, so a serialiser that
         // drops false values fails here.
         in.ResourcesVpcConfig.EndpointPublicAccess = false;
         in.ResourcesVpcConfig.EndpointPrivateAccess = true;
         // Two groups: api and audit switched on, scheduler switched off. They must become two
         // entries of clusterLogging in this order, each with its own types list and enabled flag,
         // the false one included.
         in.Logging = EksLogging{{{{"api", "audit"}, true}, {{"scheduler"}, false}}};
         // The same token is in params. Without one there, botocore would generate a random value
         // for this field and the two bodies could not match.
         in.ClientRequestToken = "tok";
         // EKS tags are a map from key to value, so this becomes {"tessary-managed": "true"} and
         // not a list of Key and Value objects as in IAM.
         in.Tags = {{"tessary-managed", "true"}};
         // One entry: the resources list {"secrets"} and the key ARN. The ARN sits one level
         // deeper in the body, as provider.keyArn, though here it is a plain second member.
         in.EncryptionConfig = {{{"secrets"}, "arn:aws:kms:k"}};
         (void)EKS(s).CreateCluster(bg, in);
       }},
      {"eks",
       "UpdateClusterVersion",
       {{"name", "c1"}, {"version", "1.30"}, {"clientRequestToken", "tok"}},
       [=](auto s) {
         (void)EKS(s).UpdateClusterVersion(bg, {"c1", "1.30", "tok"});
       }},
      {"eks",
       "UpdateClusterConfig",
       {{"name", "c1"},
        {"resourcesVpcConfig", {{"publicAccessCidrs", JsonDoc::array()}}},
        {"clientRequestToken", "tok"}},
       [=](auto s) {
         // Members left untouched must not show up in resourcesVpcConfig; params has
         // publicAccessCidrs as its sole key.
         EksVpcConfigRequest v;
         // A list that is set but empty differs from one that is not set: this must be sent as
         // "publicAccessCidrs": []. Left out, it would say nothing about the list.
         v.PublicAccessCidrs = std::vector<std::string>{};
         (void)EKS(s).UpdateClusterConfig(bg, {"c1", v, {}, "tok"});
       }},
      {"eks",
       "TagResource",
       {{"resourceArn", "arn:aws:eks:eu-west-2:1:cluster/c1"}, {"tags", {{"a", "b"}}}},
       [=](auto s) {
         (void)EKS(s).TagResource(bg, {"arn:aws:eks:eu-west-2:1:cluster/c1", {{"a", "b"}}});
       }},
      {"eks",
       "DeleteCluster",
       {{"name", "c1"}},
       [=](auto s) { (void)EKS(s).DeleteCluster(bg, "c1"); }},
      {"eks",
       "CreateNodegroup",
       {{"clusterName", "c1"},
        {"nodegroupName", "np1"},
        {"scalingConfig", {{"minSize", 1}, {"maxSize", 3}, {"desiredSize", 2}}},
        {"diskSize", 50},
        {"subnets", {"s-1"}},
        {"instanceTypes", {"t3.large", "m5.large"}},
        {"amiType", "AL2_x86_64"},
        {"remoteAccess", {{"ec2SshKey", "key"}, {"sourceSecurityGroups", {"sg-9"}}}},
        {"nodeRole", "arn:aws:iam::1:role/n"},
        {"labels", {{"k", "v"}}},
        {"taints", {{{"key", "t"}, {"value", "u"}, {"effect", "NO_SCHEDULE"}}}},
        {"tags", {{"tessary-cluster", "c"}}},
        {"clientRequestToken", "tok"},
        {"capacityType", "SPOT"},
        {"version", "1.29"}},
       [=](auto s) {
         // The variant without a launch template: disk size, instance types, AMI type and remote
         // access are given directly. The next CreateNodegroup row leaves these out and names a
         // template.
         CreateNodegroupInput in;
         in.ClusterName = "c1";
         in.NodegroupName = "np1";
         // By position minimum, maximum, desired: params has minSize 1, maxSize 3, desiredSize 2.
         // Three different numbers make a mixed-up order show.
         in.ScalingConfig = {1, 3, 2};
         in.DiskSize = 50;
         in.Subnets = {"s-1"};
         in.InstanceTypes = {"t3.large", "m5.large"};
         in.AmiType = "AL2_x86_64";
         // SSH key name first, then the source security groups; both go under remoteAccess, where
         // the key is spelled ec2SshKey.
         in.RemoteAccess = RemoteAccessConfig{"key", {"sg-9"}};
         in.NodeRole = "arn:aws:iam::1:role/n";
         in.Labels = {{"k", "v"}};
         // Key, value and effect by position. NO_SCHEDULE is the spelling of the EKS API;
         // Kubernetes itself writes NoSchedule.
         in.Taints = {{"t", "u", "NO_SCHEDULE"}};
         in.Tags = {{"tessary-cluster", "c"}};
         in.ClientRequestToken = "tok";
         in.CapacityType = "SPOT";
         // Kept as a string: as a number, a version such as 1.30 would turn into 1.3.
         in.Version = "1.29";
         (void)EKS(s).CreateNodegroup(bg, in);
       }},
      {"eks",
       "CreateNodegroup",
       {{"clusterName", "c1"},
        {"nodegroupName", "np1"},
        {"scalingConfig", {{"minSize", 2}, {"maxSize", 2}, {"desiredSize", 2}}},
        {"subnets", {"s-1"}},
        {"nodeRole", "arn:aws:iam::1:role/n"},
        {"launchTemplate", {{"name", "lt"}, {"version", "$Latest"}}},
        {"clientRequestToken", "tok"}},
       [=](auto s) {
         // The launch template variant. diskSize, instanceTypes, amiType, remoteAccess, labels,
         // taints, tags, capacityType and version are missing from params, so their unset members
         // must not go out as zeros, empty strings or empty lists.
         CreateNodegroupInput in;
         in.ClusterName = "c1";
         in.NodegroupName = "np1";
         in.ScalingConfig = {2, 2, 2};
         in.Subnets = {"s-1"};
         in.NodeRole = "arn:aws:iam::1:role/n";
         // Name first, then version. The third member is empty and must leave no key, because
         // params has just name and version under launchTemplate. $Latest has to arrive with its
         // dollar sign as it stands.
         in.LaunchTemplate = LaunchTemplateSpecification{"lt", "$Latest", ""};
         in.ClientRequestToken = "tok";
         (void)EKS(s).CreateNodegroup(bg, in);
       }},
      {"eks",
       "DescribeNodegroup",
       {{"clusterName", "c1"}, {"nodegroupName", "np 1"}},
       [=](auto s) { (void)EKS(s).DescribeNodegroup(bg, "c1", "np 1"); }},
      {"eks",
       "ListNodegroups",
       {{"clusterName", "c1"}},
       [=](auto s) { (void)EKS(s).ListNodegroups(bg, "c1"); }},
      {"eks",
       "UpdateNodegroupVersion",
       {{"clusterName", "c1"},
        {"nodegroupName", "np1"},
        {"launchTemplate", {{"name", "lt"}, {"version", "3"}}},
        {"force", true},
        {"clientRequestToken", "tok"}},
       [=](auto s) {
         (void)EKS(s).UpdateNodegroupVersion(
             bg, {"c1", "np1", "", LaunchTemplateSpecification{"lt", "3", ""}, true, "tok"});
       }},
      {"eks",
       "UpdateNodegroupVersion",
       {{"clusterName", "c1"},
        {"nodegroupName", "np1"},
        {"version", "1.30"},
        {"force", true},
        {"clientRequestToken", "tok"}},
       [=](auto s) {
         (void)EKS(s).UpdateNodegroupVersion(bg, {"c1", "np1", "1.30", {}, true, "tok"});
       }},
      {"eks",
       "UpdateNodegroupConfig",
       {{"clusterName", "c1"},
        {"nodegroupName", "np1"},
        {"scalingConfig", {{"minSize", 2}, {"maxSize", 5}, {"desiredSize", 5}}},
        {"clientRequestToken", "tok"}},
       [=](auto s) {
         (void)EKS(s).UpdateNodegroupConfig(bg,
                                            {"c1", "np1", NodegroupScalingConfig{2, 5, 5}, "tok"});
       }},
      {"eks",
       "DeleteNodegroup",
       {{"clusterName", "c1"}, {"nodegroupName", "np1"}},
       [=](auto s) { (void)EKS(s).DeleteNodegroup(bg, "c1", "np1"); }},
      {"ec2",
       "DescribeLaunchTemplates",
       {{"LaunchTemplateNames", {"lt-a"}}},
       [=](auto s) { (void)EC2(s).DescribeLaunchTemplates(bg, {"lt-a"}); }},
      {"ec2",
       "CreateLaunchTemplate",
       {{"DryRun", false},
        {"LaunchTemplateName", "lt-a"},
        {"VersionDescription", "Used by the workspace: w, nodepool: p"},
        {"LaunchTemplateData",
         {{"ImageId", "ami-1"},
          {"InstanceType", "t3.large"},
          {"BlockDeviceMappings",
           {{{"DeviceName", "/dev/xvda"},
             {"Ebs",
              {{"DeleteOnTermination", true},
               {"Encrypted", true},
               {"VolumeSize", 50},
               {"VolumeType", "gp2"}}}}}},
          {"NetworkInterfaces",
           {{{"DeviceIndex", 0},
             {"AssociatePublicIpAddress", false},
             {"AssociateCarrierIpAddress", false},
             {"DeleteOnTermination", true},
             {"Description", "Network interface for cluster: c, nodepool: p"},
             {"Groups", {"sg-1"}}}}},
          {"TagSpecifications",
           {{{"ResourceType", "instance"}, {"Tags", {{{"Key", "k"}, {"Value", "owned"}}}}}}},
          {"KeyName", "key"},
          {"UserData", "dXNlcg=="}}},
        {"TagSpecifications",
         {{{"ResourceType", "launch-template"}, {"Tags", {{{"Key", "a"}, {"Value", ""}}}}}}}},
       [=](auto s) {
         // Nested members become dotted form keys, and EC2 numbers list entries straight after the
         // list's name, without the .member. part that IAM uses. DryRun is not set here, yet
         // params has it as false, so the call has to send it without being told.
         CreateLaunchTemplateInput in;
         in.LaunchTemplateName = "lt-a";
         // Has spaces, colons and a comma, which must be escaped in the form and come back equal
         // after Form decodes them.
         in.VersionDescription = "Used by the workspace: w, nodepool: p";
         // A reference, so the lines below fill in.LaunchTemplateData itself; with plain auto they
         // would fill a copy and the request would go out without them.
         auto& d = in.LaunchTemplateData;
         d.ImageId = "ami-1";
         d.InstanceType = "t3.large";
         // Device name, then the volume by position: delete on termination, encrypted, size, type.
         // In params these are the named fields of Ebs, with VolumeSize 50 and VolumeType gp2.
         d.BlockDeviceMappings = {{"/dev/xvda", LaunchTemplateEbs{true, true, 50, "gp2"}}};
         // Device index 0 and two false flags: a zero or false value is still sent, since params
         // lists DeviceIndex as 0 and both Associate flags as false. The flags are public address,
         // carrier address, delete on termination, in that order.
         d.NetworkInterfaces = {
             {0, false, false, true, "Network interface for cluster: c, nodepool: p", {"sg-1"}}};
         // Tags for the instances started from the template; the list at the end of this block
         // tags the template itself. Both are called TagSpecifications, one inside
         // LaunchTemplateData and one beside it, and have to stay on their own level.
         d.TagSpecifications = {{"instance", {{"k", "owned"}}}};
         d.KeyName = "key";
         // The same text as in params, so the call must pass it on as it is, with no encoding step
         // of its own.
         d.UserData = "dXNlcg==";
         // The tag value is empty, and it must still be sent as an empty Value; a serialiser that
         // skips empty strings would lose it.
         in.TagSpecifications = {{"launch-template", {{"a", ""}}}};
         (void)EC2(s).CreateLaunchTemplate(bg, in);
       }},
      {"ec2",
       "DescribeLaunchTemplateVersions",
       {{"LaunchTemplateName", "lt-a"}, {"Versions", {"$Latest"}}},
       [=](auto s) { (void)EC2(s).DescribeLaunchTemplateVersions(bg, "lt-a", {"$Latest"}); }},
      {"ec2",
       "CreateLaunchTemplateVersion",
       {{"LaunchTemplateName", "lt-a"}, {"LaunchTemplateData", {{"ImageId", "ami-2"}}}},
       [=](auto s) {
         // Just the image id is set. What the rest of this struct defaults to must stay out of the
         // form, so that params with ImageId alone matches.
         RequestLaunchTemplateData d;
         d.ImageId = "ami-2";
         (void)EC2(s).CreateLaunchTemplateVersion(bg, "lt-a", d);
       }},
      {"ec2",
       "DeleteLaunchTemplate",
       {{"LaunchTemplateName", "lt-a"}},
       [=](auto s) { (void)EC2(s).DeleteLaunchTemplate(bg, "lt-a"); }},
      {"kms", "ListAliases", JsonDoc::object(), [=](auto s) { (void)KMS(s).ListAliases(bg); }},
      {"kms", "ListKeys", JsonDoc::object(), [=](auto s) { (void)KMS(s).ListKeys(bg); }},
      {"kms",
       "UpdateAlias",
       {{"AliasName", "alias/c-secrets"}, {"TargetKeyId", "arn:aws:kms:k"}},
       [=](auto s) { (void)KMS(s).UpdateAlias(bg, "alias/c-secrets", "arn:aws:kms:k"); }},
      {"kms",
       "CreateKey",
       {{"Policy", "{}"}, {"Tags", {{{"TagKey", "a"}, {"TagValue", "b"}}}}},
       [=](auto s) {
         (void)KMS(s).CreateKey(bg, {"", "", "{}", {{"a", "b"}}});
       }},
      {"iam",
       "GetOpenIDConnectProvider",
       {{"OpenIDConnectProviderArn", "arn:aws:iam::1:oidc-provider/h/id/X"}},
       [=](auto s) {
         (void)IAM(s).GetOpenIDConnectProvider(bg, "arn:aws:iam::1:oidc-provider/h/id/X");
       }},
      {"iam",
       "CreateOpenIDConnectProvider",
       {{"Url", "https://h/id/X"},
        {"ClientIDList", {"sts.amazonaws.com"}},
        {"ThumbprintList", {"aa", "bb"}},
        {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}},
       [=](auto s) {
         (void)IAM(s).CreateOpenIDConnectProvider(
             bg, {"https://h/id/X", {"sts.amazonaws.com"}, {"aa", "bb"}, {{"k", "v"}}});
       }},
      {"iam",
       "UpdateOpenIDConnectProviderThumbprint",
       {{"OpenIDConnectProviderArn", "arn:o"}, {"ThumbprintList", {"cc"}}},
       [=](auto s) { (void)IAM(s).UpdateOpenIDConnectProviderThumbprint(bg, "arn:o", {"cc"}); }},
      {"iam",
       "DeleteOpenIDConnectProvider",
       {{"OpenIDConnectProviderArn", "arn:o"}},
       [=](auto s) { (void)IAM(s).DeleteOpenIDConnectProvider(bg, "arn:o"); }},
      {"elb", "DescribeLoadBalancers", JsonDoc::object(),
       [=](auto s) { (void)ELB(s).DescribeLoadBalancers(bg); }},
      {"elb",
       "DescribeTags",
       {{"LoadBalancerNames", {"a", "b"}}},
       [=](auto s) {
         (void)ELB(s).DescribeTags(bg, {"a", "b"});
       }},
      {"elb",
       "DeleteLoadBalancer",
       {{"LoadBalancerName", "a"}},
       [=](auto s) { (void)ELB(s).DeleteLoadBalancer(bg, "a"); }},
      {"elbv2", "DescribeLoadBalancers", JsonDoc::object(),
       [=](auto s) { (void)ELBv2(s).DescribeLoadBalancers(bg); }},
      {"elbv2",
       "DescribeTags",
       {{"ResourceArns", {"arn:a"}}},
       [=](auto s) { (void)ELBv2(s).DescribeTags(bg, {"arn:a"}); }},
      {"elbv2",
       "DeleteLoadBalancer",
       {{"LoadBalancerArn", "arn:a"}},
       [=](auto s) { (void)ELBv2(s).DeleteLoadBalancer(bg, "arn:a"); }},
  };
}

// Decodes a query form into key and value pairs. The map sorts by key, so a=1&b=2 and b=2&a=1 give
// the same result and the order of parameters does not matter. Values are compared after decoding,
// so two spellings of one escaped character are equal as well.
std::multimap<std::string, std::string> Form(const std::string& body) {
  // A multimap keeps a key that occurs twice as two entries, so sending a parameter once too often
  // makes the forms differ.
  std::multimap<std::string, std::string> out;
  http::QueryValues q = http::ParseQuery(body).value();
  for (const auto& [k, vs] : q) {
    for (const auto& v : vs) out.emplace(k, v);
  }
  return out;
}

// Asks botocore once for the wire form of the whole table, then makes the same calls against a
// local server and compares each recorded request with its counterpart. The order is fixed: server
// before session, because the session's configuration needs its address, and botocore's answers
// before the loop, because they are what it compares with.
TEST(BotocoreOracle, EveryActionSerialisesAsBotocore) {
  // Trying the import in a separate process finds out both whether the interpreter is there and
  // whether it has the module.
  os::Command probe;
  probe.argv = {"/usr/bin/python3", "-c", "import botocore"};
  probe.capture_stdout = probe.capture_stderr = true;
  // r is false if the process could not be run; Success is false if the import made Python exit
  // with an error. Either one skips the test, so a machine without botocore reports a skip, not a
  // failure.
  if (auto r = os::Run(probe); !r || !r->Success())
    GTEST_SKIP() << "python3-botocore is not installed";

  // Lives until the end of the test; the session's endpoint points at it, so it has to outlast the
  // calls in the loop.
  auto server = testing::FakeServer::Start().value();
  // One handler answers whatever is asked. The content hardly matters: it has to be a success that
  // announces no next page, so that a call sends its request once and stops.
  server->SetFallback([](const testing::RecordedRequest& r) {
    // KMS and Organizations requests name their operation in X-Amz-Target, so they get a JSON
    // answer. The empty object has no Truncated and no NextToken, which ends MarkerPages and the
    // other paging loops after the first request.
    if (!r.Header("X-Amz-Target").empty()) return testing::Answer::Json(200, "{}");
    // The rest, EKS included, gets a small XML document with no fields. Whether a call then reads
    // an empty result or reports an error makes no difference, because the rows drop the result.
    return testing::Answer{200, {}, "<R/>", "text/xml"};
  });
  Config c;
  // A region has to be set for signing even though the address is overridden below. It does not
  // enter the comparison.
  c.region = "eu-west-2";
  // Fixed keys, so the calls can sign without looking for credentials elsewhere. The signature
  // itself is not compared.
  c.credentials = std::make_shared<StaticProvider>(Credentials{"AK", "SK", "", {}, ""});
  std::string url = server->Url();
  // Answers the configuration's variable lookups. AWS_ENDPOINT_URL sends the services to the local
  // server; other names read as unset, so settings on the developer's machine do not come in
  // through this lookup.
  c.env = [url](std::string_view k) -> std::optional<std::string> {
    if (k == "AWS_ENDPOINT_URL") return url;
    return std::nullopt;
  };
  // One session serves all rows, so a call must not change it in a way that later rows would
  // notice.
  auto session = std::make_shared<Session>(Session::New(c));

  auto rows = Rows();
  JsonDoc input = JsonDoc::array();
  // call is left out, as it has no JSON form; service, operation and params are what the script
  // gets to serialise the request.
  for (const auto& row : rows) {
    input.push_back(
        {{"service", row.service}, {"operation", row.operation}, {"params", row.params}});
  }
  os::Command cmd;
  cmd.argv = {"/usr/bin/python3", std::string(TQ_SOURCE_DIR) + "/lib/aws/testdata/serialize.py"};
  // The whole table goes in at once, so Python and botocore start up one time instead of once per
  // row.
  cmd.stdin_data = input.dump();
  // stdout carries the JSON that is parsed below and stderr the text shown if the script fails;
  // keeping them apart stops a warning from spoiling the JSON.
  cmd.capture_stdout = cmd.capture_stderr = true;
  auto run = os::Run(cmd);
  // Two ways to fail, two messages: the script's stderr if it ran and exited badly, the launch
  // error if it did not run. ASSERT stops here, since there is no output worth parsing then.
  ASSERT_TRUE(run && run->Success()) << (run ? run->err : run.error().Text());
  JsonDoc want = JsonDoc::parse(run->out);
  // Must come before the loop: want[i] past the end of a non-const array adds null entries instead
  // of failing, and a row would then be compared with nothing.
  ASSERT_EQ(want.size(), rows.size());

  for (size_t i = 0; i < rows.size(); ++i) {
    // Forgets the requests of the row before, so that the count below is this row's alone.
    server->ClearRequests();
    rows[i].call(session);
    auto reqs = server->Requests();
    // Zero would mean the call gave up before sending, two or more that it paged on or retried.
    // ASSERT, not EXPECT, because reqs[0] is read next; it ends the test, so later rows are not
    // run.
    ASSERT_EQ(reqs.size(), 1u) << rows[i].operation;
    const auto& got = reqs[0];
    std::string name = rows[i].service + "/" + rows[i].operation;
    // Checked for all rows. For KMS it is a name such as TrentService.CreateKey; services without
    // the header give an empty string on both sides.
    EXPECT_EQ(got.Header("X-Amz-Target"), want[i]["target"].get<std::string>()) << name;
    // EKS is the REST-style service here: the method and path say what is asked, and names like
    // the cluster's travel in the path, so these have to be compared as well as the body.
    if (rows[i].service == "eks") {
      EXPECT_EQ(got.method, want[i]["method"].get<std::string>()) << name;
      // The cluster name "c 1" and the node group "np 1" bring a space into the path, where it
      // cannot stand unescaped in a request.
      EXPECT_EQ(got.path, want[i]["path"].get<std::string>()) << name;
      std::string body = want[i]["body"].get<std::string>();
      // Requests such as DescribeCluster have no body. They need their own case because JSON
      // parsing of an empty string throws.
      if (body.empty()) {
        EXPECT_EQ(got.body, "") << name;
      } else {
        // Comparing parsed documents ignores spacing and the order of object keys, while array
        // order and types still count: 50 and "50" differ, and so do a missing key and an empty
        // list.
        EXPECT_EQ(JsonDoc::parse(got.body), JsonDoc::parse(body)) << name;
      }
    } else if (want[i]["target"].get<std::string>().empty()) {
      // No target header means a query service: IAM, STS, CloudFormation, EC2 or load balancing.
      // The operation is part of the form as Action, with Version beside it, so comparing forms
      // also checks both of these.
      EXPECT_EQ(Form(got.body), Form(want[i]["body"].get<std::string>())) << name;
      // Form's decoding says nothing about how the body was labelled, so the header gets a check
      // of its own, as exact text.
      EXPECT_EQ(got.Header("Content-Type"), want[i]["content_type"].get<std::string>()) << name;
    } else {
      // KMS and Organizations rows. The body alone does not name the operation, so this check is
      // complete just together with the X-Amz-Target one above.
      EXPECT_EQ(JsonDoc::parse(got.body), JsonDoc::parse(want[i]["body"].get<std::string>()))
          << name;
      // Tells the JSON version as well, application/x-amz-json-1.1 for these two services, so
      // plain application/json would fail.
      EXPECT_EQ(got.Header("Content-Type"), want[i]["content_type"].get<std::string>()) << name;
    }
  }
}

}  // namespace
}  // namespace tq::aws
