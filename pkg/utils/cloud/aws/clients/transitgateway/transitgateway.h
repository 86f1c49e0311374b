// Transit-gateway attachments of a VPC: attach, accept (through a client
// for the gateway owner's account), find by state and detach; and reading
// transit gateways.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/ec2.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::utils::cloud::aws::transitgateway {

// Returned by FindTransitAttachment when nothing matches, so callers can tell "none" from a failed
// request by testing for this sentinel.
inline constexpr Sentinel ErrNoTransitGatewayAttachment("no transit gateway attachment found");

// Every state of a transit-gateway attachment, as the EC2 API lists them.
const std::vector<std::string>& AttachmentStates();

struct AcceptTransitGatewayAttachmentOptions {
  std::string AttachmentID;
};

// The tests fill these structs by position, so reordering fields changes what such callers pass.
struct AttachTransitGatewayOptions {
  // False is an explicit "disable" in the request, not a fallback to the EC2 default.
  bool EnableDNS = false;
  std::string NetworkID;
  // At least one is required; this is checked ahead of the two ids.
  std::vector<std::string> SubnetIDs;
  std::map<std::string, std::string> Tags;
  std::string GatewayID;
};

// At least one id must be set, and the ids given are combined, so more ids mean fewer matches.
// NetworkID stands before GatewayID here but after it in FindTransitAttachmentOptions; all are
// strings, so a swapped positional initializer still compiles.
struct DetachTransitGatewayOptions {
  std::string AttachmentID;
  std::string NetworkID;
  std::string GatewayID;
};

// Needs at least one id; a state list alone is refused. The ids given must all match.
struct FindTransitAttachmentOptions {
  std::string AttachmentID;
  std::string GatewayID;
  std::string NetworkID;
  // Excludes these states. It cannot be combined with States; when both are empty, "deleted" alone
  // is excluded.
  std::vector<std::string> NotStates;
  std::vector<std::string> States;
};

struct FindTransitGatewayOptions {
  std::string GatewayID;
};

class Interface {
 public:
  // New hands out the implementation as a pointer to this base, so deleting through it needs a
  // virtual destructor.
  virtual ~Interface() = default;
  virtual Result<void> AcceptTransitGatewayAttachment(
      const Context& ctx, const AcceptTransitGatewayAttachmentOptions& o) = 0;
  virtual Result<::tq::aws::TransitGatewayVpcAttachment> AttachTransitGateway(
      const Context& ctx, const AttachTransitGatewayOptions& o) = 0;
  virtual Result<void> DetachTransitGateway(const Context& ctx,
                                            const DetachTransitGatewayOptions& o) = 0;
  // Expects exactly one match: none gives ErrNoTransitGatewayAttachment, several give a different
  // error.
  virtual Result<::tq::aws::TransitGatewayVpcAttachment> FindTransitAttachment(
      const Context& ctx, const FindTransitAttachmentOptions& o) = 0;
  virtual Result<std::vector<::tq::aws::TransitGatewayVpcAttachment>> FindTransitAttachments(
      const Context& ctx, const FindTransitAttachmentOptions& o) = 0;
  virtual Result<std::vector<::tq::aws::TransitGateway>> FindTransitGateways(
      const Context& ctx) = 0;
  // Has three outcomes: the gateway, an empty optional when EC2 answers with none, or an error.
  virtual Result<std::optional<::tq::aws::TransitGateway>> GetTransitGateway(
      const Context& ctx, const FindTransitGatewayOptions& o) = 0;
};

class cc : public Interface {  // NOLINT
 public:
  // The methods use the pointer without checking it, so it must not be null.
  explicit cc(std::shared_ptr<::tq::aws::EC2> client) : client(std::move(client)) {}
  Result<void> AcceptTransitGatewayAttachment(
      const Context& ctx, const AcceptTransitGatewayAttachmentOptions& o) override;
  Result<::tq::aws::TransitGatewayVpcAttachment> AttachTransitGateway(
      const Context& ctx, const AttachTransitGatewayOptions& o) override;
  Result<void> DetachTransitGateway(const Context& ctx,
                                    const DetachTransitGatewayOptions& o) override;
  Result<::tq::aws::TransitGatewayVpcAttachment> FindTransitAttachment(
      const Context& ctx, const FindTransitAttachmentOptions& o) override;
  Result<std::vector<::tq::aws::TransitGatewayVpcAttachment>> FindTransitAttachments(
      const Context& ctx, const FindTransitAttachmentOptions& o) override;
  Result<std::vector<::tq::aws::TransitGateway>> FindTransitGateways(const Context& ctx) override;
  Result<std::optional<::tq::aws::TransitGateway>> GetTransitGateway(
      const Context& ctx, const FindTransitGatewayOptions& o) override;

  std::shared_ptr<::tq::aws::EC2> client;
};

// Matches the Constructor type below, so it can be passed wherever a replaceable factory is taken.
std::unique_ptr<Interface> New(const AwsSession& session);
using Constructor = std::function<std::unique_ptr<Interface>(const AwsSession&)>;

// The error itself (not a wrapped cause) is an AWS error of that code.
bool IsDuplicateAttachmentErr(const Error& err);
bool IsTransitGatewayNotFoundErr(const Error& err);

}  // namespace tq::utils::cloud::aws::transitgateway
