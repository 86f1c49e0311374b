/*
 * Exercises the EKS validation rules and the provider's initialisation on objects built in memory.
 * Base, Network and Pool put together a cluster, and each test then spoils or changes the part it
 * is about. Errors turns a result into a list of field errors that is compared as a whole, so the
 * number, order and wording of the errors all count. The table tests print the case's name when a
 * comparison fails.
 */
#include <gtest/gtest.h>

#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

using FieldErrors = std::vector<apiserver::types::FieldError>;

// IsValid runs the general rules first, so the disk size and size set here have to pass them;
// otherwise the EKS errors under test would not be reached.
compute::NodePoolSpec Pool(std::string machine, std::string image, std::string name = "p") {
  compute::NodePoolSpec p;
  p.logical_name = std::move(name);
  p.machine = std::move(machine);
  p.image = std::move(image);
  p.disk_size = 20;
  p.size = 1;
  return p;
}

// A cluster the general rules accept.
compute::Cluster Base() {
  // Networking is left unset, so a test that wants to get past the networking check has to call
  // Network as well. The EKS details are filled in, which lets tests set their fields directly.
  compute::Cluster c;
  c.metadata.name = "prod";
  c.spec.plan = "standard";
  c.spec.shared.region = "eu-west-2";
  c.spec.shared.version = "1.27";
  c.spec.shared.provider = std::string(compute::kProviderEKS);
  c.spec.shared.provider_details.emplace();
  c.spec.shared.provider_details->type = std::string(compute::kProviderEKS);
  c.spec.shared.provider_details->eks.emplace();
  return c;
}

void Network(compute::Cluster& c) {
  c.spec.shared.networking.emplace();
  c.spec.shared.networking->authorized_networks.Get();
  c.spec.shared.networking->authorized_master_networks.Get();
}

// Success gives an empty list. An error of another type becomes a single "?" row holding its text,
// so it shows up in the failed comparison instead of being taken for success.
FieldErrors Errors(const Result<void>& r) {
  if (r.ok()) return {};
  const auto* v = As<apiserver::types::Error>(r.error());
  return v ? v->field_errors : FieldErrors{{"?", "?", r.error().Text()}};
}

TEST(EksValidator, NodePoolRules) {
  struct Case {
    std::string name;
    bool networking;
    std::vector<compute::NodePoolSpec> pools;
    FieldErrors want;
  };
  compute::NodePoolSpec spot = Pool("m5.large", "AL2_x86_64");
  // Spot is disabled here, yet its types are still checked. "m5a.large" at index 0 passes, which
  // is why the expected errors name indexes 1 and 2.
  spot.spot = compute::SpotInstancesOptions{
      false, std::nullopt, compute::EKSNodePoolSpotInstances{{"m5a.large", "t3.nano", "t3.micro"}}};
  std::vector<Case> cases = {
      {"valid", true, {Pool("m5.large", "BOTTLEROCKET_x86_64_NVIDIA")}, {}},
      {"upper-case letters pass", true, {Pool("t3.MICRO", "CUSTOM")}, {}},
      {"micro refused, unknown image named",
       true,
       {Pool("t3.micro", "al2_x86_64")},
       {{"spec.nodepools[0].machine", "invalidValue", "invalid machine type"},
        {"spec.nodepools[0].image", "invalidValue", "invalid image al2_x86_64"}}},
      {"one error per pool",
       true,
       {Pool("t4g.nano", "AL2_ARM_64", "a"), Pool("t4g.nano", "AL2_ARM_64", "b")},
       {{"spec.nodepools[0].machine", "invalidValue", "invalid machine type"},
        {"spec.nodepools[1].machine", "invalidValue", "invalid machine type"}}},
      {"spot types checked even when spot is off",
       true,
       {spot},
       {{"spec.nodepools[0].spot.eks.additionalInstanceTypes[1]", "invalidValue",
         "invalid machine type"},
        {"spec.nodepools[0].spot.eks.additionalInstanceTypes[2]", "invalidValue",
         "invalid machine type"}}},
      {"no networking stops the checks",
       false,
       {Pool("t3.micro", "bad")},
       {{"spec.networking", "mustExist", "no networking"}}},
  };
  for (const auto& c : cases) {
    // Each case starts from a new cluster, so no pools or networking carry over from the one
    // before.
    compute::Cluster cl = Base();
    if (c.networking) Network(cl);
    for (const auto& p : c.pools) cl.spec.shared.node_pools.push_back(p);
    auto r = eksValidator().IsValid(Background(), cl);
    EXPECT_EQ(Errors(r), c.want) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(As<apiserver::types::Error>(r.error())->message, "cluster has failed validation");
    }
  }
}

// Calling validateNodePool directly skips the general rules and shows that the prefix is used as
// given: index 3 appears although only one pool exists.
TEST(EksValidator, AnEmptyImageIsNamedWithNothingAfterTheBlank) {
  apiserver::types::Error out{400, "x", {}};
  validateNodePool(Background(), "spec.nodepools[3].", Pool("m5.large", ""), out);
  EXPECT_EQ(out.field_errors,
            (FieldErrors{{"spec.nodepools[3].image", "invalidValue", "invalid image "}}));
}

// The first cluster breaks three rules: no region, no networking and a micro machine. Only the
// region is reported, because IsValid returns before its own checks.
TEST(EksValidator, TheGeneralRulesComeFirst) {
  compute::Cluster cl = Base();
  cl.spec.shared.region.clear();
  cl.spec.shared.node_pools.push_back(Pool("t3.micro", "AL2_x86_64"));
  auto r = eksValidator().IsValid(Background(), cl);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(As<apiserver::types::Error>(r.error())->message, "invalid cluster");
  EXPECT_EQ(Errors(r), (FieldErrors{{"spec.region", "required", "no region"}}));

  // The new cluster is valid by itself, so the changed plan gets through IsValid and is stopped by
  // the general update rules, as the different message shows.
  compute::Cluster old_c = Base();
  Network(old_c);
  old_c.spec.shared.node_pools.push_back(Pool("m5.large", "AL2_x86_64"));
  compute::Cluster new_c = old_c;
  new_c.spec.plan = "other";
  auto u = eksValidator().IsUpdatable(Background(), nullptr, old_c, new_c);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(As<apiserver::types::Error>(u.error())->message, "invalid cluster update");
}

TEST(EksValidator, SecretsEncryptionCannotChange) {
  compute::Cluster old_c = Base();
  Network(old_c);
  old_c.spec.shared.node_pools.push_back(Pool("m5.large", "AL2_x86_64"));
  compute::Cluster new_c = old_c;
  // Going from unset to true counts as a change. The administrators are changed too, and their
  // absence from the expected errors shows that they may be updated.
  new_c.spec.shared.provider_details->eks->encryption = compute::EKSEncryption{true};
  new_c.spec.shared.provider_details->eks->admin_arns = {"arn:a"};
  auto r = eksValidator().IsUpdatable(Background(), nullptr, old_c, new_c);
  EXPECT_EQ(Errors(r), (FieldErrors{{"spec.providerDetails.eks.encryption.secretsEncryptionEnabled",
                                     "immutable", "field is immutable"}}));
  // With encryption equal on both sides the update passes, although the administrators still
  // differ.
  old_c.spec.shared.provider_details->eks->encryption = compute::EKSEncryption{true};
  EXPECT_TRUE(eksValidator().IsUpdatable(Background(), nullptr, old_c, new_c).ok());
}

// The cases follow the order of the checks. The first also has a session of the wrong kind, but
// the missing client or network is reported before it. An empty want stands for success.
TEST(EksProvider, InitialiseChecksInOrderWithoutCallingTheCloud) {
  networking::ClusterNetwork with_aws;
  with_aws.status.aws.emplace();
  networking::ClusterNetwork without_aws;
  utils::cloud::aws::Session aws;
  aws.session = std::make_shared<awslib::Session>();
  struct Case {
    std::string name;
    networking::ClusterNetwork* network;
    std::any session;
    std::string want;
  };
  std::vector<Case> cases = {
      {"no client or network", nullptr, std::string("gcp"),
       "either kube client or existing network required for EKS cluster"},
      {"no session", &with_aws, std::any(), "cloud session required for EKS cluster"},
      {"network without AWS status", &without_aws, aws, "must provide valid AWS VPC details"},
      {"another cloud's session", &with_aws, std::string("azure"),
       "only AWS sessions are supported for this provider here"},
      {"ok", &with_aws, aws, ""},
  };
  for (const auto& c : cases) {
    compute::Cluster cl;
    // The session in the table is given no region, so the one expected after success must have
    // come from the cluster.
    cl.spec.shared.region = "eu-west-1";
    // A new provider for each case keeps a session set by one from reaching the next.
    eksProvider p;
    ProviderOpts o;
    o.Network = c.network;
    o.CloudSession = c.session;
    auto r = p.Initialise(cl, o);
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.want) << c.name;
    if (r.ok()) {
      EXPECT_EQ(p.sess.session->Region(), "eu-west-1");
      EXPECT_NE(p.condSrc, nullptr);
    }
  }
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::eks
