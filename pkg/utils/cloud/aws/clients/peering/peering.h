// VPC peering connections: request, accept (through a client for the
// peer's account and region), find and delete.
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

namespace tq::utils::cloud::aws::peering {

// AcceptPeeringConnection returns this when its lookup comes back empty. GetPeeringConnection
// reports the same situation as an empty optional, not as an error.
inline constexpr Sentinel ErrPeeringConnectionNotFound("peering connection not found");
// Comes from GetPeeringConnection when more than one connection passes the filter.
inline constexpr Sentinel ErrMultipleConnectionsFound("multiple connections found by filter");

struct AcceptPeeringConnectionOptions {
  std::string PeeringID;
};

// NetworkID is the requesting side, and the Peer fields describe the accepting side. The tests
// fill this record by position and its first four fields are all strings, so reordering them would
// still compile but swap their meaning.
struct CreatePeeringConnectionOptions {
  std::string NetworkID;
  std::string PeerAccountID;  // empty: the caller's account
  std::string PeerNetworkID;
  std::string PeerRegion;  // empty: the caller's region
  // Set on the connection in the create request itself, so no separate tagging call follows.
  std::map<std::string, std::string> Tags;
};

struct DeletePeeringConnectionOptions {
  std::string PeeringID;
};

// The fields narrow the result together, and an empty field sets no limit. A default record
// matches every connection except deleted ones.
struct FindPeeringConnectionOptions {
  std::string NetworkID;             // either side
  std::string DestinationNetworkID;  // the accepter
  std::string PeeringID;
  std::string SourceNetworkID;  // the requester
  // Status codes, of which one has to match; {"active", "pending-acceptance"} keeps connections in
  // either state.
  std::vector<std::string> States;
};

class Interface {
 public:
  // Virtual because New hands out a unique_ptr to this base, and the cc behind it is destroyed
  // through that pointer.
  virtual ~Interface() = default;
  virtual Result<void> AcceptPeeringConnection(const Context& ctx,
                                               const AcceptPeeringConnectionOptions& o) = 0;
  virtual Result<::tq::aws::VpcPeeringConnection> CreatePeeringConnection(
      const Context& ctx, const CreatePeeringConnectionOptions& o) = 0;
  virtual Result<void> DeletePeeringConnection(const Context& ctx,
                                               const DeletePeeringConnectionOptions& o) = 0;
  // No match gives an empty vector, not an error.
  virtual Result<std::vector<::tq::aws::VpcPeeringConnection>> FindPeeringConnections(
      const Context& ctx, const FindPeeringConnectionOptions& o) = 0;
  // Three outcomes: an empty optional for no match, the connection for exactly one, and
  // ErrMultipleConnectionsFound for more.
  virtual Result<std::optional<::tq::aws::VpcPeeringConnection>> GetPeeringConnection(
      const Context& ctx, const FindPeeringConnectionOptions& o) = 0;
};

class cc : public Interface {  // NOLINT
 public:
  // Shares ownership of the client. It must not be null, as the methods dereference it without a
  // check.
  explicit cc(std::shared_ptr<::tq::aws::EC2> client) : client(std::move(client)) {}
  Result<void> AcceptPeeringConnection(const Context& ctx,
                                       const AcceptPeeringConnectionOptions& o) override;
  Result<::tq::aws::VpcPeeringConnection> CreatePeeringConnection(
      const Context& ctx, const CreatePeeringConnectionOptions& o) override;
  Result<void> DeletePeeringConnection(const Context& ctx,
                                       const DeletePeeringConnectionOptions& o) override;
  Result<std::vector<::tq::aws::VpcPeeringConnection>> FindPeeringConnections(
      const Context& ctx, const FindPeeringConnectionOptions& o) override;
  Result<std::optional<::tq::aws::VpcPeeringConnection>> GetPeeringConnection(
      const Context& ctx, const FindPeeringConnectionOptions& o) override;

  std::shared_ptr<::tq::aws::EC2> client;
};

// The session fixes the account and region of the EC2 client built here, so working on both sides
// of a peering takes two instances, one for each session.
std::unique_ptr<Interface> New(const AwsSession& session);
using Constructor = std::function<std::unique_ptr<Interface>(const AwsSession&)>;

}  // namespace tq::utils::cloud::aws::peering
