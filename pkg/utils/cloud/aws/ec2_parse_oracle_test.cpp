// EC2 answers of the AWS emulator for a built platform VPC, parsed here and
// by botocore: the fields the VPC layer reads agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/os/process.h"
#include "pkg/utils/cloud/aws/vpc.h"
#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;
using JsonDoc = nlohmann::json;

// Adds nothing to the fixture; it gives the test its own suite name.
class Ec2ParseOracle : public MotoTest {};

// Compares tags in order, not as a set. It returns void because ASSERT_EQ needs that, and a failed
// assertion leaves this helper but not the calling test.
void SameTags(const std::vector<awslib::Tag>& got, const JsonDoc& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Key, want[i]["Key"]);
    EXPECT_EQ(got[i].Value, want[i]["Value"]);
  }
}

TEST_F(Ec2ParseOracle, AnswersParseAsBotocoreParsesThem) {
  os::Command probe;
  probe.argv = {"/usr/bin/python3", "-c", "import botocore"};
  probe.capture_stdout = probe.capture_stderr = true;
  // Covers both a command that could not be run and one that exited with an error; either way
  // there is nothing to compare against, so the test is skipped rather than failed.
  if (auto r = os::Run(probe); !r || !r->Success()) {
    GTEST_SKIP() << "python3-botocore is not installed";
  }
  VPC want;
  want.CidrBlock = "10.0.0.0/16";
  want.AvailabilityZones = {{}, 1, 1};
  want.Name = "net1";
  auto c = NewVPCClient(Session{std::nullopt, session_, ""}, want).value();
  // Ensure builds the real set of resources, so the answers below hold subnets, route tables, NAT
  // gateways and addresses instead of empty lists.
  ASSERT_TRUE(c->Ensure(Background()).ok());
  awslib::EC2 ec2(session_);
  std::string vpc_id = c->State->VpcID;
  // Adds a rule with two IPv4 ranges, one described and one not, and an IPv6 range, so the nested
  // lists in the security group answer have something to parse.
  ASSERT_TRUE(
      ec2.AuthorizeSecurityGroupIngress(
             Background(), c->State->ControlPlaneSecurityGroupID,
             {{"tcp", 443, 443, {{"10.0.0.0/16", "d"}, {"0.0.0.0/0", {}}}, {{"::/0", {}}}, {}, {}}})
          .ok());

  // Drops the traffic from building the VPC; the answers read back below should come from the
  // describes that follow.
  Proxy().Clear();
  // The first member holds filters and the second ids, which is why the VPC itself is looked up
  // with the members the other way round.
  awslib::Selector in_vpc{{{"vpc-id", {vpc_id}}}, {}};
  auto zones = ec2.DescribeAvailabilityZones(Background()).value();
  auto vpcs = ec2.DescribeVpcs(Background(), {{}, {vpc_id}}).value();
  auto subnets = ec2.DescribeSubnets(Background(), in_vpc).value();
  auto nats = ec2.DescribeNatGateways(Background(), in_vpc).value();
  auto tables = ec2.DescribeRouteTables(Background(), in_vpc).value();
  auto groups = ec2.DescribeSecurityGroups(Background(), in_vpc).value();
  auto addrs = ec2.DescribeAddresses(Background(), {}).value();
  auto igws = ec2.DescribeInternetGateways(Background(), {}).value();

  // The order matters: the results below are addressed by position, so b[0] is the zones answer
  // and b[7] the internet gateways.
  std::vector<std::string> ops = {"DescribeAvailabilityZones", "DescribeVpcs",
                                  "DescribeSubnets",           "DescribeNatGateways",
                                  "DescribeRouteTables",       "DescribeSecurityGroups",
                                  "DescribeAddresses",         "DescribeInternetGateways"};
  std::map<std::string, std::string> bodies;
  // Keeps one body per action, the last one if an action was answered more than once.
  for (const auto& [action, body] : Proxy().Answers()) bodies[action] = body;
  JsonDoc rows = JsonDoc::array();
  for (const auto& op : ops) {
    // Must come before the lookup below, since operator[] on the map would add an empty body for
    // an absent action.
    ASSERT_TRUE(bodies.contains(op)) << op;
    rows.push_back({{"service", "ec2"}, {"operation", op}, {"body", bodies[op]}});
  }
  os::Command cmd;
  // The script reads the rows on stdin and prints the parsed answers as a JSON array in the same
  // order, so both parsers see the same bytes.
  cmd.argv = {"/usr/bin/python3", std::string(TQ_SOURCE_DIR) + "/lib/aws/testdata/parse.py"};
  cmd.stdin_data = rows.dump();
  cmd.capture_stdout = cmd.capture_stderr = true;
  auto run = os::Run(cmd);
  // Shows the script's stderr when it ran and failed, or the launch error when it did not run.
  ASSERT_TRUE(run && run->Success()) << (run ? run->err : run.error().Text());
  JsonDoc b = JsonDoc::parse(run->out);

  // Sizes are asserted before each loop, because the loops index both sides with the same counter.
  ASSERT_EQ(zones.size(), b[0]["AvailabilityZones"].size());
  for (size_t i = 0; i < zones.size(); ++i) {
    EXPECT_EQ(zones[i].ZoneId, b[0]["AvailabilityZones"][i]["ZoneId"]);
    EXPECT_EQ(zones[i].ZoneName, b[0]["AvailabilityZones"][i]["ZoneName"]);
  }
  const JsonDoc& v = b[1]["Vpcs"].at(0);
  EXPECT_EQ(vpcs.at(0).VpcId, v["VpcId"]);
  EXPECT_EQ(vpcs.at(0).CidrBlock, v["CidrBlock"]);
  SameTags(vpcs.at(0).Tags, v["Tags"]);
  ASSERT_EQ(subnets.size(), b[2]["Subnets"].size());
  for (size_t i = 0; i < subnets.size(); ++i) {
    const JsonDoc& s = b[2]["Subnets"][i];
    EXPECT_EQ(subnets[i].SubnetId, s["SubnetId"]);
    EXPECT_EQ(subnets[i].CidrBlock, s["CidrBlock"]);
    EXPECT_EQ(subnets[i].AvailabilityZoneId, s["AvailabilityZoneId"]);
    EXPECT_EQ(subnets[i].AvailabilityZone, s["AvailabilityZone"]);
    SameTags(subnets[i].Tags, s["Tags"]);
  }
  const JsonDoc& n = b[3]["NatGateways"].at(0);
  EXPECT_EQ(nats.at(0).NatGatewayId, n["NatGatewayId"]);
  EXPECT_EQ(nats.at(0).State, n["State"]);
  EXPECT_EQ(nats.at(0).NatGatewayAddresses.at(0).PublicIp, n["NatGatewayAddresses"][0]["PublicIp"]);
  ASSERT_EQ(tables.size(), b[4]["RouteTables"].size());
  for (size_t i = 0; i < tables.size(); ++i) {
    const JsonDoc& t = b[4]["RouteTables"][i];
    EXPECT_EQ(tables[i].RouteTableId, t["RouteTableId"]);
    ASSERT_EQ(tables[i].Routes.size(), t["Routes"].size());
    for (size_t j = 0; j < tables[i].Routes.size(); ++j) {
      // Read without a default, so the key must be present: operator[] on a const JSON object does
      // not allow a missing one.
      EXPECT_EQ(tables[i].Routes[j].DestinationCidrBlock, t["Routes"][j]["DestinationCidrBlock"]);
      // botocore leaves absent members out, while the C++ struct holds an empty string; the
      // default makes the two comparable.
      EXPECT_EQ(tables[i].Routes[j].GatewayId, t["Routes"][j].value("GatewayId", ""));
      EXPECT_EQ(tables[i].Routes[j].NatGatewayId, t["Routes"][j].value("NatGatewayId", ""));
    }
    ASSERT_EQ(tables[i].Associations.size(), t["Associations"].size());
    for (size_t j = 0; j < tables[i].Associations.size(); ++j) {
      EXPECT_EQ(tables[i].Associations[j].SubnetId, t["Associations"][j].value("SubnetId", ""));
      // An association without the member counts as not main on both sides.
      EXPECT_EQ(tables[i].Associations[j].Main, t["Associations"][j].value("Main", false));
    }
  }
  ASSERT_EQ(groups.size(), b[5]["SecurityGroups"].size());
  for (size_t i = 0; i < groups.size(); ++i) {
    const JsonDoc& g = b[5]["SecurityGroups"][i];
    EXPECT_EQ(groups[i].GroupId, g["GroupId"]);
    EXPECT_EQ(groups[i].GroupName, g["GroupName"]);
    ASSERT_EQ(groups[i].IpPermissions.size(), g["IpPermissions"].size());
    for (size_t j = 0; j < groups[i].IpPermissions.size(); ++j) {
      const auto& p = groups[i].IpPermissions[j];
      const JsonDoc& q = g["IpPermissions"][j];
      EXPECT_EQ(p.IpProtocol, q["IpProtocol"]);
      // A rule for all protocols has no ports. Both sides turn that into -99, which no real rule
      // uses, so a port missing on one side alone still fails.
      EXPECT_EQ(p.FromPort.value_or(-99), q.value("FromPort", -99));
      ASSERT_EQ(p.IpRanges.size(), q["IpRanges"].size());
      for (size_t k = 0; k < p.IpRanges.size(); ++k) {
        EXPECT_EQ(p.IpRanges[k].CidrIp, q["IpRanges"][k]["CidrIp"]);
      }
      // For IPv6 just the number of ranges is compared.
      EXPECT_EQ(p.Ipv6Ranges.size(), q["Ipv6Ranges"].size());
    }
  }
  ASSERT_EQ(addrs.size(), b[6]["Addresses"].size());
  EXPECT_EQ(addrs.at(0).AllocationId, b[6]["Addresses"][0]["AllocationId"]);
  SameTags(addrs.at(0).Tags, b[6]["Addresses"][0]["Tags"]);
  EXPECT_EQ(igws.at(0).InternetGatewayId, b[7]["InternetGateways"][0]["InternetGatewayId"]);
  // The attachment ties the gateway to its VPC, and sits one list deeper than the gateway's own
  // id.
  EXPECT_EQ(igws.at(0).Attachments.at(0).VpcId,
            b[7]["InternetGateways"][0]["Attachments"][0]["VpcId"]);
}

}  // namespace
}  // namespace tq::utils::cloud::aws
