// Shared pieces of the AWS network provider's tests against the emulator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/provider.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks_test.h"
#include "testing/aws_moto_fixture.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws::fixture {

namespace awslib = ::tq::aws;
namespace core = ::tq::apis::core::v1alpha1;
using Strings = std::vector<std::string>;

// Calls made as the network's owner carry this account id, while the one below goes into the role
// ARN for the far side. They must differ, or a cross-account case would stay inside one account.
inline constexpr char kAccount[] = "123456789012";
inline constexpr char kPeerAccount[] = "222222222222";

inline observe::ConditionRegistrations Registrations(std::vector<std::string> types) {
  observe::ConditionRegistrations regs;
  for (std::string& t : types) {
    observe::ConditionRegistration r;
    r.type = std::move(t);
    regs.push_back(std::move(r));
  }
  return regs;
}

// A valid network with its conditions registered, as the installer has it.
inline networking::ClusterNetwork Network(std::string name, std::string cidr, int priv = 2,
                                          int pub = 2) {
  networking::ClusterNetwork n;
  n.SetName(name);
  n.SetNamespace("ws-team");
  n.SetLabels({{"corvane.io/networkid", name}});
  // The name is moved out here, so this has to follow the three uses above that still read it.
  n.spec.cloud_resource_name = std::move(name);
  n.spec.stage = "dev";
  n.spec.provider = "aws";
  n.spec.location = "eu-west-2";
  n.spec.layout = {"auto", priv, pub};
  n.spec.ipv4.cidr_blocks = {{"node", networking::IPv4CIDR(cidr), 0}};
  observe::Status(n).RegisterConditions(
      Registrations({"NetworkAvailable", "SubnetsAvailable", "ConnectivityEstablished"}));
  return n;
}

// The pointer refers into the object's own status, so it holds only until the conditions change. A
// type that was not recorded gives null.
inline const core::Condition* FindCondition(core::Object& o, std::string_view type) {
  for (const auto& c : o.GetCommonStatus()->conditions) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// Classifies by prefix and leans towards reporting a write: "DescribeVpcs" is a read,
// "CreateRoute" is a write, and so is any action with an unfamiliar verb.
inline bool IsWrite(const std::string& action) {
  return !action.starts_with("Describe") && !action.starts_with("Get") &&
         !action.starts_with("List");
}

// Runs a step until it is done (its delays are not waited out); the last
// result when it never is.
inline Result<ReconcileResult> Converge(const std::function<Result<ReconcileResult>()>& step,
                                        int passes = 8) {
  // The zero result is what a caller gets if passes is 0. Otherwise the loop ends at the first
  // error or zero result, so a step that keeps asking for a requeue runs 8 times by default and
  // its last delay is returned for the test to inspect.
  Result<ReconcileResult> r = ReconcileResult{};
  for (int i = 0; i < passes; ++i) {
    r = step();
    if (!r.ok() || r->IsZero()) return r;
  }
  return r;
}

// The CIDRs a table sends through a peering connection or gateway, sorted.
inline Strings RoutesVia(const awslib::RouteTable& t, const std::string& target) {
  Strings out;
  for (const auto& r : t.Routes) {
    // A route leaves the id of the target kind it does not use empty, so an empty target would
    // match unrelated routes. The guard makes it match none.
    if (!target.empty() && (r.VpcPeeringConnectionId == target || r.TransitGatewayId == target)) {
      out.push_back(r.DestinationCidrBlock);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Holds the session and EC2 client that tests share, and builds real provider networks in the
// emulator for them to work on.
class AwsNetworkFixture : public awsutil::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it is checked
    // again before session_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    clusternetwork::RegisterNetworkProvidersForTest();
    mine_ = awsutil::Session{awsutil::Credentials{"fake", "AKIAFAKE", kAccount}, session_, ""};
    ec2_ = std::make_shared<awslib::EC2>(session_);
  }

  Result<std::unique_ptr<clusternetwork::Provider>> Provider(networking::ClusterNetwork& n) {
    return clusternetwork::GetNetworkFabricProvider("aws", n,
                                                    {clusternetwork::WithCloudSession(mine_)});
  }

  // Network, subnets and connectivity, each until done.
  void Build(clusternetwork::Provider& p) {
    // The order matters: subnets need the network, and connectivity needs the subnets. The ASSERTs
    // below only leave this helper, so callers must check HasFatalFailure themselves.
    for (auto step :
         {&clusternetwork::Provider::EnsureNetwork, &clusternetwork::Provider::EnsureSubnets,
          &clusternetwork::Provider::EnsureConnectivity}) {
      auto r = Converge([&] { return (p.*step)(Background()); });
      ASSERT_TRUE(r.ok()) << r.error().Text();
      ASSERT_TRUE(r->IsZero());
    }
  }

  // A provider for the network with the network built.
  std::unique_ptr<clusternetwork::Provider> Built(networking::ClusterNetwork& n) {
    auto p = Provider(n);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // reported as null, which the tests assert on.
    EXPECT_TRUE(p.ok()) << p.error().Text();
    if (!p) return nullptr;
    Build(**p);
    if (HasFatalFailure()) return nullptr;
    return std::move(*p);
  }

  std::vector<awslib::RouteTable> Tables(const awsutil::AwsSession& s,
                                         std::map<std::string, std::string> filters) {
    return awsutil::routing::New(s)->FindRoutingTables(Background(), {filters}).value();
  }
  // Reads the VPC id from the status, so the network must have been built first.
  std::vector<awslib::RouteTable> ManagedTables(const networking::ClusterNetwork& n) {
    return Tables(session_, {{"tag:corvane.io/managed", "true"}, {"vpc-id", n.status.aws->vpc_id}});
  }

  awsutil::Session mine_;
  std::shared_ptr<awslib::EC2> ec2_;
};

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws::fixture
