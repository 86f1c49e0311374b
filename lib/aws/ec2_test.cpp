/*
 * Checks the EC2 and ELB clients from both ends: the form fields they send and the structs they
 * build from XML replies. The fixture points a session at a fake server, and each test installs a
 * fallback that picks its reply from the request body, which must happen before the client call it
 * serves. Where paging or batching matters, the recorded requests are then compared as well as the
 * parsed result.
 */
#include "lib/aws/ec2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/aws/credentials.h"
#include "lib/http/url.h"
#include "testing/fake_server.h"

namespace tq::aws {
namespace {

using ::testing::ElementsAre;

// A session against a fake that answers each request by the given rule.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::FakeServer::Start().value();
    Config c;
    c.region = "eu-west-2";
    c.credentials = std::make_shared<StaticProvider>(Credentials{"AK", "SK", "", {}, ""});
    std::string url = server_->Url();
    // The lambda copies url because the local string is gone once SetUp returns. Other names yield
    // nullopt, so a setting looked up through this hook does not depend on the machine running the
    // tests.
    c.env = [url](std::string_view k) -> std::optional<std::string> {
      if (k == "AWS_ENDPOINT_URL") return url;
      return std::nullopt;
    };
    session_ = std::make_shared<Session>(Session::New(c));
  }

  // The form value of `key` in each request, in order ("" when absent).
  std::vector<std::string> Sent(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      auto q = http::ParseQuery(r.body).value();
      auto it = q.find(key);
      // One entry is pushed per request, so positions match request order. A repeated key gives
      // only its first value, and a key sent with an empty value looks the same as a missing one.
      out.push_back(it == q.end() ? "" : it->second.at(0));
    }
    return out;
  }

  std::unique_ptr<testing::FakeServer> server_;
  std::shared_ptr<Session> session_;
};

testing::Answer Xml(std::string body) {
  testing::Answer a;
  a.body = std::move(body);
  a.content_type = "text/xml";
  return a;
}

TEST_F(PagesTest, DescribesFollowNextToken) {
  server_->SetFallback([](const testing::RecordedRequest& r) {
    // The token decides the page: without it the reply holds subnet-1 and nextToken t1, with it
    // the reply holds subnet-2 and no token, which ends the paging.
    bool second = r.body.find("NextToken=t1") != std::string::npos;
    std::string item = second ? "subnet-2" : "subnet-1";
    return Xml("<DescribeSubnetsResponse><subnetSet><item><subnetId>" + item +
               "</subnetId><tagSet><item><key>Name</key><value>n</value></item></tagSet>"
               "</item></subnetSet>" +
               (second ? "" : "<nextToken>t1</nextToken>") + "</DescribeSubnetsResponse>");
  });
  auto got = EC2(session_).DescribeSubnets(Background(), {{{"vpc-id", {"vpc-1"}}}, {}});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].SubnetId, "subnet-2");
  EXPECT_EQ((*got)[0].Tags.at(0).Value, "n");
  EXPECT_THAT(Sent("NextToken"), ElementsAre("", "t1"));
  // The filter has to be repeated along with the token; a second page requested without it would
  // show up here as an empty string.
  EXPECT_THAT(Sent("Filter.1.Value.1"), ElementsAre("vpc-1", "vpc-1"));
}

TEST_F(PagesTest, LoadBalancersFollowMarkersAndTagsComeInTwenties) {
  server_->SetFallback([](const testing::RecordedRequest& r) {
    if (r.body.find("Action=DescribeTags") != std::string::npos) {
      return Xml(
          "<DescribeTagsResponse><DescribeTagsResult><TagDescriptions><member>"
          "<LoadBalancerName>x</LoadBalancerName><Tags><member><Key>k</Key><Value>v</Value>"
          "</member></Tags></member></TagDescriptions></DescribeTagsResult>"
          "</DescribeTagsResponse>");
    }
    bool second = r.body.find("Marker=m1") != std::string::npos;
    return Xml(std::string("<DescribeLoadBalancersResponse><DescribeLoadBalancersResult>"
                           "<LoadBalancerDescriptions><member><LoadBalancerName>") +
               (second ? "b" : "a") +
               "</LoadBalancerName><VPCId>vpc-1</VPCId></member></LoadBalancerDescriptions>" +
               (second ? "" : "<NextMarker>m1</NextMarker>") +
               "</DescribeLoadBalancersResult></DescribeLoadBalancersResponse>");
  });
  auto lbs = ELB(session_).DescribeLoadBalancers(Background());
  ASSERT_TRUE(lbs.ok()) << lbs.error().Text();
  ASSERT_EQ(lbs->size(), 2u);
  EXPECT_EQ((*lbs)[1].LoadBalancerName, "b");
  EXPECT_EQ((*lbs)[1].VPCId, "vpc-1");

  // Sent reads every recorded request, so without this the two paging calls above would put two
  // empty strings in front of the batch values.
  server_->ClearRequests();
  std::vector<std::string> names;
  // 41 names make two full batches of 20 and a rest of one: lb0 to lb19, lb20 to lb39, then lb40
  // alone. The third request therefore has a member.1 but no member.20.
  for (int i = 0; i < 41; ++i) names.push_back("lb" + std::to_string(i));
  auto tags = ELB(session_).DescribeTags(Background(), names);
  ASSERT_TRUE(tags.ok());
  EXPECT_EQ(tags->size(), 3u);  // one description per answer here
  EXPECT_THAT(Sent("LoadBalancerNames.member.20"), ElementsAre("lb19", "lb39", ""));
  EXPECT_THAT(Sent("LoadBalancerNames.member.1"), ElementsAre("lb0", "lb20", "lb40"));
}

TEST_F(PagesTest, PermissionsAndPeeringsParse) {
  server_->SetFallback([](const testing::RecordedRequest& r) {
    if (r.body.find("DescribeSecurityGroups") != std::string::npos) {
      // The first permission has no ports and an empty ipRanges element; the second has ports and
      // two ranges, only one with a description. Absent optional fields are thus tested next to
      // filled ones.
      return Xml(
          "<DescribeSecurityGroupsResponse><securityGroupInfo><item><groupId>sg-1</groupId>"
          "<ipPermissions><item><ipProtocol>-1</ipProtocol><groups><item><groupId>sg-2</groupId>"
          "<userId>1</userId></item></groups><ipRanges/></item><item><ipProtocol>tcp</ipProtocol>"
          "<fromPort>443</fromPort><toPort>443</toPort><ipRanges><item><cidrIp>10.0.0.0/16"
          "</cidrIp><description>d</description></item><item><cidrIp>0.0.0.0/0</cidrIp></item>"
          "</ipRanges><ipv6Ranges><item><cidrIpv6>::/0</cidrIpv6></item></ipv6Ranges></item>"
          "</ipPermissions></item></securityGroupInfo></DescribeSecurityGroupsResponse>");
    }
    return Xml(
        "<DescribeVpcPeeringConnectionsResponse><vpcPeeringConnectionSet><item>"
        "<vpcPeeringConnectionId>pcx-1</vpcPeeringConnectionId><status><code>active</code>"
        "<message>Active</message></status><requesterVpcInfo><vpcId>vpc-1</vpcId>"
        "</requesterVpcInfo></item></vpcPeeringConnectionSet>"
        "</DescribeVpcPeeringConnectionsResponse>");
  });
  auto groups = EC2(session_).DescribeSecurityGroups(Background(), {});
  ASSERT_TRUE(groups.ok());
  const auto& perms = groups->at(0).IpPermissions;
  ASSERT_EQ(perms.size(), 2u);
  EXPECT_FALSE(perms[0].FromPort.has_value());  // absent, not 0
  EXPECT_EQ(perms[0].UserIdGroupPairs.at(0).GroupId, "sg-2");
  EXPECT_EQ(perms[1].FromPort, 443);
  ASSERT_EQ(perms[1].IpRanges.size(), 2u);
  EXPECT_EQ(perms[1].IpRanges[0].Description, "d");
  EXPECT_FALSE(perms[1].IpRanges[1].Description.has_value());
  EXPECT_EQ(perms[1].Ipv6Ranges.at(0).CidrIpv6, "::/0");
  auto peerings = EC2(session_).DescribeVpcPeeringConnections(Background(), {});
  ASSERT_TRUE(peerings.ok());
  EXPECT_EQ(peerings->at(0).Status->Code, "active");
  EXPECT_EQ(peerings->at(0).RequesterVpcInfo->VpcId, "vpc-1");
  // The reply has no accepterVpcInfo element, so the optional must stay empty rather than hold a
  // struct of blank fields.
  EXPECT_FALSE(peerings->at(0).AccepterVpcInfo.has_value());
}

}  // namespace
}  // namespace tq::aws
