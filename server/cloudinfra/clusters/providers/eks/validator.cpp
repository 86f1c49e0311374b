// The rules only EKS clusters have: allowed node images, no nano or micro
// machines, a required network, and secrets encryption fixed at creation.
#include <re2/re2.h>

#include <array>

#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/clusters/providers/validation.h"
#include "serverinfra/apihandlers/validation.h"

namespace tq::server::cloudinfra::clusters::providers::eks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using apiserver::types::Error;

// Names are compared exactly, case included, so "al2_x86_64" is refused. The array's length is
// part of its type and has to grow with a new entry.
constexpr std::array<std::string_view, 8> kAllowedImages = {"AL2_x86_64",
                                                            "AL2_x86_64_GPU",
                                                            "AL2_ARM_64",
                                                            "CUSTOM",
                                                            "BOTTLEROCKET_ARM_64",
                                                            "BOTTLEROCKET_x86_64",
                                                            "BOTTLEROCKET_ARM_64_NVIDIA",
                                                            "BOTTLEROCKET_x86_64_NVIDIA"};

// Compiled once, on first use, and shared by later calls. The match is case-sensitive: "t3.micro"
// is caught and "t3.MICRO" is not.
const RE2& InstanceTypePattern() {
  static const RE2 re("^.*(nano|micro).*$");
  return re;
}

// This path both selects the field that IsUpdatable compares and appears as the field name in its
// error.
constexpr std::string_view kImmutableEncryption =
    "spec.providerDetails.eks.encryption.secretsEncryptionEnabled";

}  // namespace

bool eksValidator::IsInstanceTypeValid(const Context&, std::string_view machine_type) {
  return !RE2::FullMatch(machine_type, InstanceTypePattern());
}

// Failures of the general rules are returned alone, and so is missing networking. Pool errors are
// collected first and returned together, so that one answer names all of them.
Result<void> eksValidator::IsValid(const Context& ctx, const compute::Cluster& cluster) {
  TQ_TRY(IsValidCluster(cluster));
  Error out{400, "cluster has failed validation", {}};
  if (!cluster.spec.shared.networking) {
    out.AddFieldError("spec.networking", "mustExist", "no networking");
    return out.ToError();
  }
  const auto& pools = cluster.spec.shared.node_pools;
  for (size_t i = 0; i < pools.size(); ++i) {
    // Null pools are skipped but still counted, so the index in an error is the position in the
    // spec: a bad pool after a null one is reported as spec.nodepools[1].
    if (pools[i]) validateNodePool(ctx, fmt::format("spec.nodepools[{}].", i), *pools[i], out);
  }
  if (out.HasErrors()) return out.ToError();
  return Ok();
}

// The new cluster has to be valid by itself before it is compared with the old one. The general
// update rules come next and the encryption check last; the first stage that fails decides the
// error.
Result<void> eksValidator::IsUpdatable(const Context& ctx, kube::Client*,
                                       const compute::Cluster& old_cluster,
                                       const compute::Cluster& new_cluster) {
  TQ_TRY(IsValid(ctx, new_cluster));
  TQ_TRY(clusterproviders::IsUpdatable(old_cluster, new_cluster));
  if (auto e = apihandlers::Immutable("", old_cluster, new_cluster,
                                      {std::string(kImmutableEncryption)})) {
    return e->ToError();
  }
  return Ok();
}

// Adds its findings to out and returns nothing, so the caller has to check out. The prefix must
// end in a dot, because field names are appended directly.
void validateNodePool(const Context& ctx, const std::string& prefix,
                      const compute::NodePoolSpec& pool, Error& out) {
  eksValidator v;
  if (!v.IsInstanceTypeValid(ctx, pool.machine)) {
    out.AddFieldError(prefix + "machine", "invalidValue", "invalid machine type");
  }
  if (std::find(kAllowedImages.begin(), kAllowedImages.end(), pool.image) == kAllowedImages.end()) {
    out.AddFieldErrorf(prefix + "image", "invalidValue", "invalid image {}", pool.image);
  }
  // The extra types are checked whenever they are given, whether or not spot is enabled.
  if (pool.spot && pool.spot->eks) {
    const auto& types = pool.spot->eks->additional_instance_types;
    for (size_t j = 0; j < types.size(); ++j) {
      if (!v.IsInstanceTypeValid(ctx, types[j])) {
        out.AddFieldError(fmt::format("{}spot.eks.additionalInstanceTypes[{}]", prefix, j),
                          "invalidValue", "invalid machine type");
      }
    }
  }
}

std::unique_ptr<Validator> NewValidator() { return std::make_unique<eksValidator>(); }

}  // namespace tq::server::cloudinfra::clusters::providers::eks
