/*
 * Pins the exact findings of the cluster network checks: field path, code, text and order. The
 * IsValid table applies one change to a valid network and reads the findings back from the Result.
 * The block table calls ValidateCIDRBlocksOfType with its own blocks and rules and reads the
 * caller's error directly. Overlap is tested on single pairs.
 */
#include "server/cloudinfra/networks/clusternetwork/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "serverinfra/apihandlers/field_errors_test.h"

namespace tq::server::cloudinfra::networks::clusternetwork {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
using apihandlers::fieldcheck::FieldErrors;
using apihandlers::fieldcheck::FieldErrorsOf;

// The baseline has to pass IsValid unchanged, so that a case's findings come from its change
// alone. It is in auto mode with routes unset, which the routes cases build on.
networking::ClusterNetwork ValidNetwork() {
  networking::ClusterNetwork n;
  n.spec.cloud_resource_name = "net";
  n.spec.stage = "dev";
  n.spec.provider = "aws";
  n.spec.layout.mode = "auto";
  n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}};
  return n;
}

TEST(ClusterNetworkIsValid, FindingsInOrder) {
  struct Case {
    std::string name;
    std::function<void(networking::ClusterNetwork&)> change;
    FieldErrors want;
  };
  // Each `want` lists all findings in the order IsValid adds them, so moving a check there changes
  // the expected lists here.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, {}},
      {"required fields",
       [](auto& n) {
         // The empty provider and mode must each give one "required" finding, without an
         // "unsupported" one besides. The mode comes last because IsValid checks it after the
         // address blocks.
         n.spec.cloud_resource_name = "";
         n.spec.stage = "";
         n.spec.provider = "";
         n.spec.layout.mode = "";
       },
       {{"spec.cloudResourceName", "required", "missing required field"},
        {"spec.stage", "required", "missing required field"},
        {"spec.provider", "required", "missing required field"},
        {"spec.layout.mode", "required", "missing required field"}}},
      {"provider in capitals",
       [](auto& n) { n.spec.provider = "AWS"; },
       {{"spec.provider", "invalidValue", "unsupported provider \"AWS\""}}},
      {"bad ranges, always appended, no overlap test",
       [](auto& n) {
         // IsValid does not accept a size in place of a range, so both empty ranges fail although
         // 16 is given. The second failure must carry index 2, its place in the spec, and not a
         // count of failures.
         n.spec.ipv4.cidr_blocks = {{"node", "", 16}, {"pod", "10.0.0.0/16", 0}, {"x", "", 16}};
       },
       {{"spec.ipv4.cidrBlocks[0]", "invalidValue", "invalid IP address range \"\""},
        {"spec.ipv4.cidrBlocks[2]", "invalidValue", "invalid IP address range \"\""}}},
      {"overlap",
       [](auto& n) {
         n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}, {"pod", "10.0.1.0/24", 0}};
       },
       {{"spec.ipv4.cidrBlocks", "invalidValue", "10.0.1.0/24 overlaps with 10.0.0.0/16"}}},
      {"overlap reversed gives the same text",
       [](auto& n) {
         n.spec.ipv4.cidr_blocks = {{"pod", "10.0.1.0/24", 0}, {"node", "10.0.0.0/16", 0}};
       },
       {{"spec.ipv4.cidrBlocks", "invalidValue", "10.0.1.0/24 overlaps with 10.0.0.0/16"}}},
      {"ipv6 block",
       [](auto& n) {
         // The IPv4 block passes its turn against the other one; the text comes from the second
         // outer pass, where fd00::/64 fails the IPv4 test.
         n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}, {"pod", "fd00::/64", 0}};
       },
       {{"spec.ipv4.cidrBlocks", "invalidValue", "0.0.0.0/0 does not fully contain fd00::/64"}}},
      {"disjoint blocks",
       [](auto& n) {
         n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}, {"pod", "10.1.0.0/16", 0}};
       },
       {}},
      {"empty routes in auto mode count as present",
       [](auto& n) { n.spec.routes.Get(); },
       {{"spec.routes", "notAllowed", "not allowed in \"auto\" mode"}}},
      {"routes in manual mode",
       [](auto& n) {
         // Leaving auto mode is what makes the routes acceptable; IsValid does not look into the
         // entry itself.
         n.spec.layout.mode = "manual";
         n.spec.routes.Get().emplace_back();
       },
       {}},
      {"mode with a capital",
       [](auto& n) { n.spec.layout.mode = "Auto"; },
       {{"spec.layout.mode", "invalidValue", "unsupported mode \"Auto\""}}},
  };
  for (const Case& c : cases) {
    // A fresh network for each case keeps one change from reaching the next.
    networking::ClusterNetwork n = ValidNetwork();
    c.change(n);
    Result<void> r = IsValid(&n);
    EXPECT_EQ(FieldErrorsOf(r), c.want) << c.name;
    // Only a failed result holds an error to read the code and message from.
    if (!r.ok()) {
      EXPECT_EQ(As<apiserver::types::Error>(r.error())->code, 400);
      EXPECT_EQ(As<apiserver::types::Error>(r.error())->message, "invalid clusternetwork");
    }
  }
  EXPECT_EQ(FieldErrorsOf(IsValid(nullptr)),
            (FieldErrors{{"<root>", "invalidValue", "network not specified"}}));
}

TEST(ValidateCIDRBlocksOfType, RulesPerType) {
  // The rule's values are MinMask, MaxMask and MustBeFixed, so prefix lengths from /16 to /24
  // pass.
  const BlockValidationRules node{{"node", {24, 16, false}}};
  struct Case {
    std::string name;
    networking::IPv4CIDRBlocks blocks;
    BlockValidationRules rules;
    FieldErrors want;
  };
  const std::string p = "spec.template.ipv4.cidrBlocks";
  // The cases cover both limits and a value beyond each, for ranges and for sizes. Findings about
  // a range or size end in ".cidr" or ".size", those about the block as a whole stop at its index,
  // and missing types are reported at the bare path.
  const std::vector<Case> cases = {
      {"in range", {{"node", "10.0.0.0/16", 0}}, node, {}},
      {"smallest allowed", {{"node", "10.0.0.0/24", 0}}, node, {}},
      {"too small",
       {{"node", "10.0.0.0/28", 0}},
       node,
       {{p + "[0].cidr", "invalidValue",
         "CIDR \"10.0.0.0/28\" specifies a network that is too small, must be at least /24"}}},
      {"too large",
       {{"node", "10.0.0.0/12", 0}},
       node,
       {{p + "[0].cidr", "invalidValue",
         "CIDR \"10.0.0.0/12\" specifies a network that is too large, must be at most /16"}}},
      {"prefix 0 is invalid",
       {{"node", "0.0.0.0/0", 0}},
       node,
       {{p + "[0].cidr", "invalidValue", "invalid CIDR \"0.0.0.0/0\""}}},
      {"size in range", {{"node", "", 20}}, node, {}},
      {"size 0",
       {{"node", "", 0}},
       node,
       {{p + "[0].size", "invalidValue",
         "size /0 specifies a network that is too large, must be at most /16"}}},
      {"size too small",
       {{"node", "", 26}},
       node,
       {{p + "[0].size", "invalidValue",
         "size /26 specifies a network that is too small, must be at least /24"}}},
      {"duplicate type, second range not looked at",
       {{"node", "10.0.0.0/16", 0}, {"node", "junk", 0}},
       node,
       {{p + "[1]", "invalidValue", "duplicate node network"}}},
      {"unsupported type",
       {{"node", "10.0.0.0/16", 0}, {"pod", "10.1.0.0/16", 0}},
       node,
       {{p + "[1]", "invalidValue", "aws does not support network type \"pod\""}}},
      {"must be fixed, range still checked",
       {{"node", "", 30}},
       {{"node", {24, 16, true}}},
       {{p + "[0]", "invalidValue", "aws network must be fixed for type \"node\""},
        {p + "[0].size", "invalidValue",
         "size /30 specifies a network that is too small, must be at least /24"}}},
      {"missing types in ascending order",
       {},
       {{"service", {24, 16, false}}, {"node", {24, 16, false}}, {"pod", {24, 16, false}}},
       {{p, "required", "aws requires missing network type \"node\""},
        {p, "required", "aws requires missing network type \"pod\""},
        {p, "required", "aws requires missing network type \"service\""}}},
  };
  for (const Case& c : cases) {
    // The error starts without findings for each case, because the function under test appends and
    // does not clear.
    apiserver::types::Error verr;
    ValidateCIDRBlocksOfType("aws", c.blocks, p, verr, c.rules);
    EXPECT_EQ(verr.field_errors, c.want) << c.name;
  }
}

TEST(Overlap, EitherContainsTheOther) {
  // Text that does not parse becomes nullopt, for which Overlap answers false. A mistyped range
  // would thus satisfy an EXPECT_FALSE line.
  auto parse = [](std::string_view s) -> std::optional<net::IPNet> {
    auto r = net::ParseCIDR(s);
    if (!r) return std::nullopt;
    return r->second;
  };
  EXPECT_TRUE(Overlap(parse("10.0.0.0/8"), parse("10.1.0.0/16")));
  EXPECT_TRUE(Overlap(parse("10.1.0.0/16"), parse("10.0.0.0/8")));
  EXPECT_FALSE(Overlap(parse("10.0.0.0/16"), parse("10.1.0.0/16")));
  EXPECT_FALSE(Overlap(std::nullopt, parse("10.1.0.0/16")));
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork
