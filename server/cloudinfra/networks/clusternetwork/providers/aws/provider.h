// The AWS network provider: a VPC with public and private subnets, NAT and
// internet routing and the control-plane security group for one network,
// its peerings and its transit-gateway attachments.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pkg/common/ensure.h"
#include "pkg/observe/status.h"
#include "pkg/utils/cloud/aws/clients/peering/peering.h"
#include "pkg/utils/cloud/aws/clients/routing/routing.h"
#include "pkg/utils/cloud/aws/clients/transitgateway/transitgateway.h"
#include "pkg/utils/cloud/aws/session.h"
#include "pkg/utils/cloud/aws/vpc.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::apis::networking::v2beta1 {
// Forward declarations are enough here, because this header uses both types by reference or
// pointer.
struct ClusterNetwork;
struct Peering;
}  // namespace tq::apis::networking::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {

namespace networking = ::tq::apis::networking::v2beta1;
namespace awsutil = ::tq::utils::cloud::aws;
using common::EnsureFunc;
using common::ReconcileResult;

// The full name that Name() returns; the provider registry is asked for the shorter "aws" instead.
inline constexpr std::string_view kProviderName = "aws.clusternetwork.networking.corvane.io";

// The provider comes back unbound. Until Initialise has run, DescribeNetworkDetails and the steps
// on the VPC return errors.
std::unique_ptr<clusternetwork::Provider> NewProvider();

// Helpers of the provider's steps.
ReconcileResult After(std::chrono::seconds s);
// The Peering's "PeeringEstablished" condition.
observe::ConditionManager Cond(networking::Peering& peer);
// An error not worth retrying.
Error Critical(std::string text);

// Adds to each table the wanted CIDRs it does not yet send through the
// target: a peering connection, or else a transit gateway.
Result<void> AddMissingRoutes(const Context& ctx, awsutil::routing::Interface& routing,
                              const std::vector<::tq::aws::RouteTable>& tables,
                              const std::vector<std::string>& wanted, const std::string& peering_id,
                              const std::string& gateway_id);

// The working record of one peering or attachment call.
struct state {  // NOLINT(readability-identifier-naming)
  // Empty until an attachment is stored, so a reader has to test it before use. The steps take the
  // record by reference, which lets one step read what an earlier one wrote.
  std::optional<::tq::aws::TransitGatewayVpcAttachment> attachmentState;
  std::optional<::tq::aws::VpcPeeringConnection> peerState;
  std::string peerID;
  std::string peerAccount;
  std::string peerRegion;
  std::optional<awsutil::Session> session;
};

// Serves one network at a time and writes its results into that network's status. It is stateful:
// Initialise binds the network, and the Ensure steps build on what earlier ones left in the
// client, so one instance should be carried through a whole pass.
class awsProvider : public clusternetwork::Provider {  // NOLINT(readability-identifier-naming)
 public:
  // Returns a zero result when the network is gone, orphaned or not owned, and a delayed one while
  // peerings, attachments or the removal itself are pending. Without a known VPC id it looks the
  // VPC up first, and fails if there is none.
  Result<ReconcileResult> Delete(const Context& ctx) override;
  // Needs a bound network but no cloud access. Private subnets come first, then public ones, with
  // the zones numbered from 1 in both groups.
  Result<networking::ClusterNetworkDetail> DescribeNetworkDetails() override;
  // Must follow EnsureSubnets on the same instance, because it reads the subnets from the client's
  // memory and returns an error when there are none.
  Result<ReconcileResult> EnsureConnectivity(const Context& ctx) override;
  Result<ReconcileResult> EnsureGatewayAttachment(
      const Context& ctx, const clusternetwork::NetworkAttachmentRequest& req) override;
  Result<ReconcileResult> EnsureGatewayAttachmentDeleted(
      const Context& ctx, const clusternetwork::DeleteNetworkAttachmentRequest& req) override;
  // The first step of a build; on success the VPC id is in the network's status.
  Result<ReconcileResult> EnsureNetwork(const Context& ctx) override;
  Result<ReconcileResult> EnsureNetworkPeering(
      const Context& ctx, const clusternetwork::NetworkPeeringRequest& req) override;
  Result<ReconcileResult> EnsureNetworkPeeringDeleted(
      const Context& ctx, const clusternetwork::DeleteNetworkPeeringRequest& req) override;
  // Looks the VPC up by itself if EnsureNetwork did not run on this instance, and fails if there
  // is none. On success it replaces the subnet and zone lists in the status.
  Result<ReconcileResult> EnsureSubnets(const Context& ctx) override;
  // Besides answering, it records the VPC id in the client and in the status, so a call before
  // Delete spares Delete its own lookup.
  Result<bool> Exists(const Context& ctx) override;
  // Keeps a pointer to the network, so the caller must keep that object alive and in place for as
  // long as the provider is used.
  Result<void> Initialise(networking::ClusterNetwork& network,
                          const clusternetwork::ProviderOpts& opts) override;
  std::string Name() const override { return std::string(kProviderName); }

 private:
  // Shared by peering and transit attachments.
  EnsureFunc ensureDestinationSession(networking::Peering& peer, const std::any& session,
                                      state& st);
  EnsureFunc ensureSourceNetworkReady(networking::Peering& peer);
  // The source network's route tables that carry the ownership mark.
  Result<std::vector<::tq::aws::RouteTable>> managedRouteTables(
      const Context& ctx, awsutil::routing::Interface& client,
      const networking::ClusterNetwork& network);

  // Peering.
  EnsureFunc ensurePeerDestinationDetails(networking::Peering& peer,
                                          const networking::ClusterNetwork* destination, state& st);
  EnsureFunc ensurePeerConnection(const clusternetwork::NetworkPeeringRequest& req, state& st);
  // Takes no state record, so its input is the request and the provider's own members.
  EnsureFunc ensurePeerSourceRouting(const clusternetwork::NetworkPeeringRequest& req);
  EnsureFunc ensurePeerDestinationAccepted(const clusternetwork::NetworkPeeringRequest& req,
                                           state& st);
  EnsureFunc ensurePeerDestinationRouting(const clusternetwork::NetworkPeeringRequest& req,
                                          state& st);
  EnsureFunc ensurePeerSourceRoutingDeleted(const clusternetwork::DeleteNetworkPeeringRequest& req);
  EnsureFunc ensurePeerDestinationRoutingDeleted(
      const clusternetwork::DeleteNetworkPeeringRequest& req, state& st);
  EnsureFunc ensurePeerDeleted(const clusternetwork::DeleteNetworkPeeringRequest& req, state& st);
  Result<std::vector<::tq::aws::RouteTable>> destinationRouteTables(
      const Context& ctx, awsutil::routing::Interface& client, const networking::Peering& peer,
      const networking::ClusterNetwork* destination);

  // Transit gateways.
  EnsureFunc ensureGatewayDetails(networking::Peering& peer);
  EnsureFunc ensureGatewayAttachment(const clusternetwork::NetworkAttachmentRequest& req,
                                     state& st);
  EnsureFunc ensureGatewayAcceptance(const clusternetwork::NetworkAttachmentRequest& req,
                                     state& st);
  EnsureFunc ensureGatewaySourceRouting(const clusternetwork::NetworkAttachmentRequest& req);
  EnsureFunc ensureGatewayDestinationRouting(const clusternetwork::NetworkAttachmentRequest& req,
                                             state& st);
  EnsureFunc ensureGatewaySourceRoutingDeleted(
      const clusternetwork::DeleteNetworkAttachmentRequest& req);
  EnsureFunc ensureGatewayDestinationRoutingDeleted(
      const clusternetwork::DeleteNetworkAttachmentRequest& req, state& st);
  EnsureFunc ensureGatewayAttachmentDeleted(
      const clusternetwork::DeleteNetworkAttachmentRequest& req);

  // Null before Initialise and after an offline one; the steps on the VPC test it first to refuse
  // work without cloud access.
  std::unique_ptr<awsutil::VPCClient> client;
  // The plan made from the spec. It is filled before the offline return, which is why the layout
  // can be described without a client.
  awsutil::VPC vpc;
  // The session as the caller gave it, before the switch to the network's region.
  awsutil::Session credentials;
  // Not owned. Null means that Initialise has not yet accepted a network.
  networking::ClusterNetwork* network = nullptr;
  // The three factories are set by an Initialise with a session, which then makes the three
  // clients below from them.
  awsutil::transitgateway::Constructor transitFactory;
  awsutil::peering::Constructor peerFactory;
  awsutil::routing::Constructor routeFactory;
  // Set after client in the same Initialise, so Delete can rely on its check of client before it
  // uses this one.
  std::unique_ptr<awsutil::peering::Interface> peercc;
  std::unique_ptr<awsutil::routing::Interface> routecc;
  // Delete uses it to find gateway attachments that still hold on to the VPC.
  std::unique_ptr<awsutil::transitgateway::Interface> transitcc;
};

// The wanted CIDRs that no route of the table sends through the target
// (a peering connection, or a transit gateway), in the wanted order.
std::vector<std::string> findMissingPeeringRoutes(const std::vector<::tq::aws::Route>& routes,
                                                  const std::vector<std::string>& wanted,
                                                  std::string_view peering_id);
std::vector<std::string> findMissingTransitRoutes(const std::vector<::tq::aws::Route>& routes,
                                                  const std::vector<std::string>& wanted,
                                                  std::string_view gateway_id);

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
