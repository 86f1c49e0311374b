/*
 * Checks cluster networks and typed address blocks, gathering findings in an
 * apiserver::types::Error instead of stopping at the first. IsValid fills an error of its own and
 * turns it into the Result, while the two block checks append to the caller's error and leave its
 * code and message alone. ValidateCIDRBlocksOfType pairs blocks with rules by type and passes each
 * first, supported block on to ValidateCIDRBlock. Overlap is a separate test for one pair of
 * networks.
 */
#include "server/cloudinfra/networks/clusternetwork/validation.h"

#include <set>
#include <vector>

#include "lib/base/gofmt.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/cidr.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::networks::clusternetwork {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
using apiserver::types::kErrCodeInvalidValue;
using apiserver::types::kErrCodeNotAllowed;
using apiserver::types::kErrCodeRequired;

constexpr std::string_view kMissing = "missing required field";

// The first overlap among the networks as a text, or "" when none.
std::string OverlapText(const std::vector<net::IPNet>& nets) {
  std::vector<net::IP> last;
  last.reserve(nets.size());
  for (const net::IPNet& n : nets) last.push_back(net::LastAddress(n));
  for (size_t i = 0; i < nets.size(); ++i) {
    if (!nets[i].ip.Is4() || !last[i].Is4()) {
      return fmt::format("0.0.0.0/0 does not fully contain {}", nets[i].String());
    }
    for (size_t j = 0; j < nets.size(); ++j) {
      if (i == j) continue;
      if (nets[i].Contains(nets[j].ip) || nets[i].Contains(last[j])) {
        return fmt::format("{} overlaps with {}", nets[j].String(), nets[i].String());
      }
    }
  }
  return "";
}

}  // namespace

Result<void> IsValid(const networking::ClusterNetwork* network) {
  apiserver::types::Error verr{
      .code = 400, .message = "invalid clusternetwork", .field_errors = {}};
  // Returns at once, since every later check reads the spec through this pointer.
  if (network == nullptr) {
    verr.AddFieldError("<root>", std::string(kErrCodeInvalidValue), "network not specified");
    return verr.ToError();
  }
  const networking::ClusterNetworkSpec& spec = network->spec;
  if (spec.cloud_resource_name.empty()) {
    verr.AddFieldError("spec.cloudResourceName", std::string(kErrCodeRequired),
                       std::string(kMissing));
  }
  if (spec.stage.empty()) {
    verr.AddFieldError("spec.stage", std::string(kErrCodeRequired), std::string(kMissing));
  }
  if (spec.provider.empty()) {
    // The comparison is case-sensitive, so "AWS" is unsupported. An empty provider gets only the
    // required finding.
    verr.AddFieldError("spec.provider", std::string(kErrCodeRequired), std::string(kMissing));
  } else if (spec.provider != "aws" && spec.provider != "gcp" && spec.provider != "azure") {
    verr.AddFieldErrorf("spec.provider", std::string(kErrCodeInvalidValue),
                        "unsupported provider {}", Quote(spec.provider));
  }
  std::vector<net::IPNet> nets;
  bool all_parsed = true;
  for (size_t i = 0; i < spec.ipv4.cidr_blocks.size(); ++i) {
    const auto& block = spec.ipv4.cidr_blocks[i];
    auto parsed = net::ParseCIDR(block.cidr);
    if (!parsed) {
      all_parsed = false;
      verr.AddFieldErrorf(fmt::format("spec.ipv4.cidrBlocks[{}]", i),
                          std::string(kErrCodeInvalidValue), "invalid IP address range {}",
                          Quote(block.cidr));
      // The block stays out of `nets`, whose positions may then differ from those in the spec; the
      // finding above therefore uses the spec's index.
      continue;
    }
    nets.push_back(parsed->second);
  }
  // A single unreadable range turns the overlap test off, so overlaps show up only once all ranges
  // parse. The test stops at its first hit and yields one finding for the whole list.
  if (all_parsed && nets.size() > 1) {
    if (std::string text = OverlapText(nets); !text.empty()) {
      verr.AddFieldError("spec.ipv4.cidrBlocks", std::string(kErrCodeInvalidValue),
                         std::move(text));
    }
  }
  const std::string& mode = spec.layout.mode;
  // Presence is what counts: a routes list that is set but empty is refused too. Findings keep the
  // order of these checks, so this one precedes those about the mode itself.
  if (mode == networking::kLayoutModeAuto && !spec.routes.IsNil()) {
    verr.AddFieldErrorf("spec.routes", std::string(kErrCodeNotAllowed), "not allowed in {} mode",
                        Quote(mode));
  }
  if (mode.empty()) {
    verr.AddFieldError("spec.layout.mode", std::string(kErrCodeRequired), std::string(kMissing));
  } else if (mode != networking::kLayoutModeAuto && mode != networking::kLayoutModeManual) {
    verr.AddFieldErrorf("spec.layout.mode", std::string(kErrCodeInvalidValue),
                        "unsupported mode {}", Quote(mode));
  }
  if (verr.HasErrors()) return verr.ToError();
  return Ok();
}

void ValidateCIDRBlocksOfType(std::string_view cloud, const networking::IPv4CIDRBlocks& blocks,
                              std::string_view path, apiserver::types::Error& verr,
                              const BlockValidationRules& rules) {
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const networking::IPv4CIDRBlock& block = blocks[i];
    std::string block_path = fmt::format("{}[{}]", path, i);
    // The type is recorded before its rule is looked up. Two "pod" blocks under rules without
    // "pod" give one unsupported finding and one duplicate finding, and the duplicate's range is
    // not examined.
    if (!seen.insert(block.type).second) {
      verr.AddFieldErrorf(block_path, std::string(kErrCodeInvalidValue), "duplicate {} network",
                          block.type);
      continue;
    }
    auto rule = rules.find(block.type);
    if (rule == rules.end()) {
      verr.AddFieldErrorf(block_path, std::string(kErrCodeInvalidValue),
                          "{} does not support network type {}", cloud, Quote(block.type));
      continue;
    }
    // No `continue` follows, so the size is still checked: an unfixed block of size 30 under {24,
    // 16, true} gets this finding and a "too small" one.
    if (rule->second.MustBeFixed && block.cidr.empty()) {
      verr.AddFieldErrorf(block_path, std::string(kErrCodeInvalidValue),
                          "{} network must be fixed for type {}", cloud, Quote(block.type));
    }
    ValidateCIDRBlock(block.type, block.cidr, block.size, block_path, rule->second, verr);
  }
  // std::map iterates in ascending byte order of the type.
  for (const auto& [type, rule] : rules) {
    // A block that was present but failed its checks is in `seen`, so it is not reported as
    // missing as well.
    if (!seen.contains(type)) {
      verr.AddFieldErrorf(std::string(path), std::string(kErrCodeRequired),
                          "{} requires missing network type {}", cloud, Quote(type));
    }
  }
}

void ValidateCIDRBlock(std::string_view /*type*/, std::string_view cidr, int64_t size,
                       std::string_view path, const BlockValidationRule& rule,
                       apiserver::types::Error& verr) {
  const std::string code(kErrCodeInvalidValue);
  // A given CIDR takes precedence, and the size is then ignored even when the CIDR is invalid.
  if (!cidr.empty()) {
    std::string field = fmt::format("{}.cidr", path);
    networking::IPv4CIDR text(cidr.data(), cidr.size());
    int64_t mask = text.MaskSize();
    if (text.IsValid() && mask != 0) {
      // A longer prefix means a smaller network, hence the crossed names. With MinMask 24 and
      // MaxMask 16, /28 is too small (28 > 24), /12 is too large (12 < 16), and /16 and /24 both
      // pass.
      if (mask > rule.MinMask) {
        verr.AddFieldErrorf(field, code,
                            "CIDR {} specifies a network that is too small, must be at least /{}",
                            Quote(cidr), rule.MinMask);
      }
      if (mask < rule.MaxMask) {
        verr.AddFieldErrorf(field, code,
                            "CIDR {} specifies a network that is too large, must be at most /{}",
                            Quote(cidr), rule.MaxMask);
      }
    } else {
      verr.AddFieldErrorf(field, code, "invalid CIDR {}", Quote(cidr));
    }
    return;
  }
  std::string field = fmt::format("{}.size", path);
  // The size is a prefix length, not a number of addresses. An unset size of 0 is therefore "too
  // large" under any rule whose MaxMask is above 0.
  if (size > rule.MinMask) {
    verr.AddFieldErrorf(field, code,
                        "size /{} specifies a network that is too small, must be at least /{}",
                        size, rule.MinMask);
  }
  if (size < rule.MaxMask) {
    verr.AddFieldErrorf(field, code,
                        "size /{} specifies a network that is too large, must be at most /{}", size,
                        rule.MaxMask);
  }
}

// CIDR ranges are either nested or disjoint, so looking for each network address in the other
// range is enough. An absent network overlaps nothing.
bool Overlap(const std::optional<net::IPNet>& a, const std::optional<net::IPNet>& b) {
  if (!a || !b) return false;
  return a->Contains(b->ip) || b->Contains(a->ip);
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork
