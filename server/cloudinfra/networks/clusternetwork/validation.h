// The cloud-independent checks of cluster networks and of the typed
// address blocks of their plans, shared by every cloud's validator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/net/ip.h"
#include "pkg/apiserver/types/validation.h"

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
struct IPv4CIDRBlock;
struct IPv4CIDRBlocks;
}  // namespace tq::apis::networking::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork {

// A prefix length p of a block is allowed when MaxMask <= p <= MinMask.
struct BlockValidationRule {
  int64_t MinMask = 0;  // the smallest network allowed, e.g. 24
  int64_t MaxMask = 0;  // the largest network allowed, e.g. 16
  bool MustBeFixed = false;
};

// By network type ("node", "pod", ...).
using BlockValidationRules = std::map<std::string, BlockValidationRule>;

// Nothing when the network passes, else a validation error (400, "invalid
// clusternetwork") with every finding. A null network is one finding.
Result<void> IsValid(const ::tq::apis::networking::v2beta1::ClusterNetwork* network);

// Adds the findings of the blocks at `path` against the cloud's rules.
void ValidateCIDRBlocksOfType(std::string_view cloud,
                              const ::tq::apis::networking::v2beta1::IPv4CIDRBlocks& blocks,
                              std::string_view path, apiserver::types::Error& verr,
                              const BlockValidationRules& rules);

// Adds the findings of one block at `path`.
void ValidateCIDRBlock(std::string_view type, std::string_view cidr, int64_t size,
                       std::string_view path, const BlockValidationRule& rule,
                       apiserver::types::Error& verr);

// Whether either network holds the other's network address.
bool Overlap(const std::optional<net::IPNet>& a, const std::optional<net::IPNet>& b);

}  // namespace tq::server::cloudinfra::networks::clusternetwork
