// Keeps the ingress rules of one security group equal to a wanted set of
// single rules (protocol, port range, one source CIDR each), removes one
// such rule, and finds groups by id, name, VPC and further EC2 filters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/ec2.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::utils::cloud::aws::securitygroup {

// `Tags` in every record are EC2 filters: key = filter name, value = its
// only value ("tag:<key>" for a resource tag).
using Filters = std::map<std::string, std::string>;

struct CreateSecurityGroupRuleOptions {
  std::string Name;
  std::string NetworkID;
  Filters Tags;
  std::vector<std::string> Sources;
  std::string Protocol;
  int64_t PortFrom = 0;
  int64_t PortTo = 0;
  std::string Description;
};

struct DeleteSecurityGroupRuleOptions {
  std::string Name;
  std::string NetworkID;
  Filters Tags;
  std::vector<std::string> Sources;
  std::string Protocol;
  int64_t PortFrom = 0;
  int64_t PortTo = 0;
  std::string Description;  // not used
};

struct DeleteSecurityGroupOptions {
  std::string Name;
  std::string NetworkID;
  Filters Tags;
};

struct FindSecurityGroupOptions {
  std::string ID;
  std::string Name;
  std::string NetworkID;
  Filters Tags;
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual Result<void> CreateSecurityGroupRule(const Context& ctx,
                                               const CreateSecurityGroupRuleOptions& o) = 0;
  virtual Result<void> DeleteSecurityGroup(const Context& ctx,
                                           const DeleteSecurityGroupOptions& o) = 0;
  virtual Result<void> DeleteSecurityGroupRule(const Context& ctx,
                                               const DeleteSecurityGroupRuleOptions& o) = 0;
  virtual Result<std::optional<::tq::aws::SecurityGroup>> FindSecurityGroup(
      const Context& ctx, const FindSecurityGroupOptions& o) = 0;
  virtual Result<std::vector<::tq::aws::SecurityGroup>> FindSecurityGroups(
      const Context& ctx, const std::optional<FindSecurityGroupOptions>& o) = 0;
};

class cc : public Interface {  // NOLINT
 public:
  explicit cc(std::shared_ptr<::tq::aws::EC2> client) : client(std::move(client)) {}
  Result<void> CreateSecurityGroupRule(const Context& ctx,
                                       const CreateSecurityGroupRuleOptions& o) override;
  // Not supported: always "unsupported method".
  Result<void> DeleteSecurityGroup(const Context& ctx,
                                   const DeleteSecurityGroupOptions& o) override;
  Result<void> DeleteSecurityGroupRule(const Context& ctx,
                                       const DeleteSecurityGroupRuleOptions& o) override;
  Result<std::optional<::tq::aws::SecurityGroup>> FindSecurityGroup(
      const Context& ctx, const FindSecurityGroupOptions& o) override;
  Result<std::vector<::tq::aws::SecurityGroup>> FindSecurityGroups(
      const Context& ctx, const std::optional<FindSecurityGroupOptions>& o) override;

  std::shared_ptr<::tq::aws::EC2> client;
};

// One ingress rule with a single IPv4 source.
struct Rule {
  std::string protocol;
  int64_t from = 0;
  int64_t to = 0;
  std::string cidr;
  bool operator==(const Rule&) const = default;
};
// The IPv4 rules a described permission holds, one per range (AWS groups
// the ranges of one protocol and port pair into one permission).
std::vector<Rule> Flatten(const ::tq::aws::IpPermission& p);

}  // namespace tq::utils::cloud::aws::securitygroup
