/*
 * Builds, reports on and deletes one network's VPC through an AWS client, mirroring the outcome in
 * the network's status. Initialise must come first: it binds the caller's network, fills the plan
 * in vpc and, given a session, builds the clients; offline, the client stays null and the cloud
 * steps return an error. EnsureNetwork, EnsureSubnets and EnsureConnectivity then run in that
 * order through RunStep and share the client's State; a non-zero result asks to be called again.
 * Delete looks for peerings and gateway attachments before it removes the VPC.
 * DescribeNetworkDetails needs the plan alone.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/aws/provider.h"

#include <chrono>
#include <utility>

#include "pkg/common/keys.h"
#include "pkg/utils/misc/misc.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/validator.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {
namespace {

using std::chrono::seconds;

// EnsureNetwork and Delete both write this condition, so a deletion replaces the readiness
// reported at creation.
constexpr std::string_view kNetworkAvailable = "NetworkAvailable";
constexpr std::string_view kSubnetsAvailable = "SubnetsAvailable";
constexpr std::string_view kConnectivityEstablished = "ConnectivityEstablished";

// The messages of one Ensure step.
struct StepTexts {
  // RunStep shows start before the client's call, waiting while the call asks for a requeue,
  // failure on an error and success once the status fields are recorded. The views point at string
  // literals, so they stay valid for the whole run.
  std::string_view condition, start, failure, waiting, success;
};

constexpr StepTexts kNetworkStep{
    kNetworkAvailable, "Creating the network", "Failed to create the network",
    "Waiting for network to be provisioned in the cloud provider", "Network ready for use"};
constexpr StepTexts kSubnetsStep{
    kSubnetsAvailable, "Creating the subnets", "Failed to create the subnets",
    "Waiting for subnets to be provisioned in the cloud provider", "Subnets ready for use"};
constexpr StepTexts kConnectivityStep{
    kConnectivityEstablished, "Establishing network connectivity",
    "Failed to establish network connectivity",
    "Waiting for network connectivity to be established in the cloud provider",
    "Network connectivity has been established"};

}  // namespace

// The delay alone asks for the next call, so Requeue stays false. Delete waits 30 seconds while a
// peering or attachment is in the way and 10 while the removal is under way.
ReconcileResult After(std::chrono::seconds s) {
  return ReconcileResult{.Requeue = false, .RequeueAfter = s};
}

observe::ConditionManager Cond(networking::Peering& peer) {
  return observe::Status(peer).Condition("PeeringEstablished");
}

Error Critical(std::string text) { return utils::misc::NewCriticalError(Error(std::move(text))); }

std::unique_ptr<clusternetwork::Provider> NewProvider() { return std::make_unique<awsProvider>(); }

Result<void> awsProvider::Initialise(networking::ClusterNetwork& net,
                                     const clusternetwork::ProviderOpts& opts) {
  // Runs before a member is touched, so a network refused here leaves a new provider unbound, with
  // network still null.
  if (auto valid = NewValidator()->IsValid(Context(), net); !valid) return valid;
  // Bound ahead of the remaining checks: when one of those fails, DescribeNetworkDetails still
  // gets past its null check and answers from the plan.
  network = &net;
  // An AWS status that is already there is kept, with the VPC id it may hold. From here on the
  // steps dereference status.aws without checking it.
  if (!network->status.aws) network->status.aws.emplace();
  const networking::ClusterNetworkSpec& spec = network->spec;
  // Starts from an empty plan, so zone ids from an earlier call do not linger when this spec names
  // none.
  vpc = awsutil::VPC{};
  vpc.CidrBlock = spec.ipv4.cidr_blocks.GetFirstNetworkOfType("node");
  vpc.Name = spec.cloud_resource_name;
  vpc.AvailabilityZones.PrivateCount = static_cast<int>(spec.layout.private_subnets);
  vpc.AvailabilityZones.PublicCount = static_cast<int>(spec.layout.public_subnets);
  // Zone ids are optional at three levels; if one level is unset, the plan keeps its empty list.
  if (spec.provider_details && spec.provider_details->aws &&
      spec.provider_details->aws->availability_zone_ids.value) {
    vpc.AvailabilityZones.IDs = *spec.provider_details->aws->availability_zone_ids.value;
  }
  // Offline, the plan is still checked, but the return comes before the clients are built. A new
  // provider then has a null client, which the cloud steps test for.
  if (opts.NoCloud) return awsutil::Validate(nullptr, vpc);
  // The cast below would give null for an empty value too; testing first keeps the two error
  // messages apart.
  if (!opts.CloudSession.has_value()) {
    return Error("no cloud session specified for AWS provider");
  }
  // The pointer form of any_cast gives null for a wrong type where the value form would throw, so
  // a std::string passed as the session ends in an ordinary error.
  const auto* session = std::any_cast<awsutil::Session>(&opts.CloudSession);
  if (session == nullptr) return Error("only AWS sessions are supported for this provider");
  credentials = *session;
  // The clients work in the network's own location, while credentials keeps the session as it was
  // passed in, for the account id that EnsureSubnets records.
  awsutil::Session regional = credentials.ForRegion(spec.location);
  TQ_ASSIGN_OR_RETURN(client, awsutil::NewVPCClient(regional, vpc));
  transitFactory = awsutil::transitgateway::New;
  peerFactory = awsutil::peering::New;
  routeFactory = awsutil::routing::New;
  peercc = peerFactory(regional.session);
  routecc = routeFactory(regional.session);
  transitcc = transitFactory(regional.session);
  return Ok();
}

namespace {

Error NoCloud() { return Error("the AWS provider was initialised without cloud access"); }

// Steps after the first need the VPC the client found or made; a provider
// that did not run EnsureNetwork looks it up once.
Result<void> KnowVPC(const Context& ctx, awsutil::VPCClient& client) {
  TQ_ASSIGN_OR_RETURN(auto found, client.Get(ctx));
  // A missing VPC is an error and not a requeue, because waiting would not create it:
  // EnsureNetwork has to run.
  if (!found.found) return Error("the network does not exist yet: it must be created first");
  // EnsureConnectivity later copies this id from State into the network's status.
  client.State->VpcID = found.vpc->VpcId;
  return Ok();
}

}  // namespace

// Stores the id of a VPC it finds twice: in the client's State for the later steps and in the
// status, where Delete reads it. A missing VPC is the answer false, not an error, and leaves both
// ids as they were.
Result<bool> awsProvider::Exists(const Context& ctx) {
  if (!client) return NoCloud();
  TQ_ASSIGN_OR_RETURN(auto found, client->Get(ctx));
  if (!found.found) return false;
  client->State->VpcID = found.vpc->VpcId;
  network->status.aws->vpc_id = found.vpc->VpcId;
  return true;
}

namespace {

// The shape every Ensure step shares: report, run the client's step, then
// record what it built on success.
template <class Step, class Record>
Result<ReconcileResult> RunStep(const Context& ctx, networking::ClusterNetwork& network,
                                const StepTexts& texts, Step step, Record record) {
  observe::ConditionManager cond = observe::Status(network).Condition(texts.condition);
  cond.StartProgress(ctx, texts.start);
  Result<ReconcileResult> r = step();
  if (!r) {
    // The cause goes into the condition and is also returned unchanged, so the caller can judge
    // whether to retry.
    cond.Error(ctx, texts.failure, r.error());
    return r.error();
  }
  // A non-zero result means the step is unfinished. record is skipped, so the status keeps the
  // fields of the last completed pass instead of half-built lists.
  if (!r->IsZero()) {
    cond.Progress(ctx, "WaitingForProvision", texts.waiting);
    return *r;
  }
  // Recording comes before Success, so a condition that says Ready has its status fields filled.
  record();
  cond.Success(ctx, "Ready", texts.success);
  return ReconcileResult{};
}

}  // namespace

Result<ReconcileResult> awsProvider::EnsureNetwork(const Context& ctx) {
  if (!client) return NoCloud();
  return RunStep(
      ctx, *network, kNetworkStep, [&] { return client->EnsureVPC(ctx); },
      [&] { network->status.aws->vpc_id = client->State->VpcID; });
}

Result<ReconcileResult> awsProvider::EnsureSubnets(const Context& ctx) {
  if (!client) return NoCloud();
  return RunStep(
      ctx, *network, kSubnetsStep,
      [&]() -> Result<ReconcileResult> {
        // An empty awsObj means this client holds no VPC yet, as when a new provider starts at
        // this step; otherwise the lookup is spared.
        if (!client->VPC.awsObj) TQ_TRY(KnowVPC(ctx, *client));
        return client->EnsureSubnets(ctx);
      },
      [&] {
        networking::ClusterNetworkStatusAWS& s = *network->status.aws;
        s.account_id = credentials.credentials ? credentials.credentials->AccountID : "";
        // The step runs again on later passes, so the lists are emptied first; without this, a
        // second pass over 3 subnets would leave 6 entries.
        s.public_subnet_ids.clear();
        s.public_ipv4_addresses.clear();
        s.availability_zone_ids.clear();
        s.availability_zone_names.clear();
        // Index i of these four lists describes the same subnet, so the four pushes must stay
        // together. The zone lists follow the public subnets alone.
        for (const auto& subnet : client->State->PublicSubnets) {
          s.public_subnet_ids.push_back(subnet.SubnetId);
          s.public_ipv4_addresses.push_back(subnet.CidrBlock);
          s.availability_zone_ids.push_back(subnet.AvailabilityZoneId);
          s.availability_zone_names.push_back(subnet.AvailabilityZone);
        }
        s.private_subnet_ids.clear();
        s.private_ipv4_addresses.clear();
        for (const auto& subnet : client->State->PrivateSubnets) {
          s.private_subnet_ids.push_back(subnet.SubnetId);
          s.private_ipv4_addresses.push_back(subnet.CidrBlock);
        }
      });
}

Result<ReconcileResult> awsProvider::EnsureConnectivity(const Context& ctx) {
  if (!client) return NoCloud();
  return RunStep(
      ctx, *network, kConnectivityStep,
      [&]() -> Result<ReconcileResult> {
        if (!client->VPC.awsObj) TQ_TRY(KnowVPC(ctx, *client));
        // State belongs to this client, so a new provider must run EnsureSubnets even if the
        // subnets already exist in the cloud. One non-empty list is enough to go on.
        if (client->State->PublicSubnets.empty() && client->State->PrivateSubnets.empty()) {
          return Error("the subnets are not known yet: EnsureSubnets must run first");
        }
        return client->EnsureConnectivity(ctx);
      },
      [&] {
        networking::ClusterNetworkStatusAWS& s = *network->status.aws;
        s.vpc_id = client->State->VpcID;
        s.security_group_ids = {client->State->ControlPlaneSecurityGroupID};
        s.ipv4_egress_addresses.clear();
        // A NAT gateway can hold several addresses; they are flattened into one list in gateway
        // order.
        for (const auto& nat : client->State->NATGateways) {
          for (const auto& address : nat.NatGatewayAddresses) {
            s.ipv4_egress_addresses.push_back(address.PublicIp);
          }
        }
      });
}

Result<ReconcileResult> awsProvider::Delete(const Context& ctx) {
  if (!client) return NoCloud();
  observe::ConditionManager cond = observe::Status(*network).Condition(kNetworkAvailable);
  const auto& annotations = network->GetAnnotations();
  // The match is exact, so "Orphan" goes on to a normal deletion. An orphaned network returns
  // before a cloud call is made.
  if (auto it = annotations.find(std::string(common::kAnnotationDeletionPolicy));
      it != annotations.end() && it->second == "orphan") {
    cond.Deleted(ctx, "Network has been orphaned");
    return ReconcileResult{};
  }
  cond.Deleting(ctx, "Deleting the network");
  // Without the VPC's id the peering search would take in every peering
  // of the account: the VPC is looked up first, and when there is none the
  // attachment search below refuses the network.
  Result<std::vector<::tq::aws::VpcPeeringConnection>> peerings =
      std::vector<::tq::aws::VpcPeeringConnection>();
  if (network->status.aws->vpc_id.empty()) {
    // An answer of false needs no handling: vpc_id stays empty and the peering search is skipped.
    // An error takes the place of the empty list and is reported below.
    if (auto found = Exists(ctx); !found) peerings = std::move(found).error();
  }
  const std::string& vpc_id = network->status.aws->vpc_id;
  if (peerings && !vpc_id.empty()) {
    // Requests still awaiting acceptance count as peerings. Ended states such as "deleted" are
    // left out, since AWS goes on listing those for a while and they would hold the deletion back.
    peerings =
        peercc->FindPeeringConnections(ctx, {.NetworkID = vpc_id,
                                             .DestinationNetworkID = "",
                                             .PeeringID = "",
                                             .SourceNetworkID = "",
                                             .States = {"active", "deleting", "initiating-request",
                                                        "pending-acceptance", "provisioning"}});
  }
  if (!peerings) {
    cond.Error(ctx, "Failed to check for peering connections on network", peerings.error());
    return peerings.error();
  }
  if (!peerings->empty()) {
    cond.Progress(ctx, "ActionRequired",
                  "Network has peering associated, which needs to be deleted first");
    // Somebody has to remove the peering first, so this is a delayed retry and not an error.
    return After(seconds(30));
  }
  // Filters by excluded states, unlike the peering search: a state not named here, such as
  // pendingAcceptance, still blocks the deletion.
  auto attachments = transitcc->FindTransitAttachments(ctx, {.AttachmentID = "",
                                                             .GatewayID = "",
                                                             .NetworkID = vpc_id,
                                                             .NotStates = {"deleted", "rejected"},
                                                             .States = {}});
  if (!attachments) {
    cond.Error(ctx, "Failed to check for gateway attachments on network", attachments.error());
    return attachments.error();
  }
  if (!attachments->empty()) {
    cond.Progress(ctx, "ActionRequired",
                  "Network has transit gateway attachments, which need deleting first");
    return After(seconds(30));
  }
  // True means nothing is left to do, which includes a VPC left in place because it lacks the
  // ownership mark; false means the removal needs another pass.
  Result<bool> finished = client->Delete(ctx);
  if (!finished) {
    cond.Error(ctx, "Failed to delete the network", finished.error());
    return finished.error();
  }
  if (*finished) {
    client->VPC.awsObj.reset();  // a later Exists looks again
    cond.Deleted(ctx, "Deleted the network");
    return ReconcileResult{};
  }
  cond.Deleting(ctx, "Deleting the network");
  return After(seconds(10));
}

Result<networking::ClusterNetworkDetail> awsProvider::DescribeNetworkDetails() {
  if (network == nullptr) return Error("no network set, please initialise first");
  // Works from the plan and not from the client, so it also answers offline.
  auto described = awsutil::DescribeSubnets(vpc);
  if (!described) {
    return described.error().Within("error describing subnets - " + described.error().Text());
  }
  networking::ClusterNetworkDetail detail;
  auto& aws = detail.aws_vpc.emplace();
  aws.cidr = described->VPC.String();
  for (size_t i = 0; i < described->PrivateSubnets.size(); ++i) {
    networking::ClusterNetworkDetailSubnetAWS s;
    s.subnet = {std::string(networking::kDetailSubnetEKSPrivate),
                described->PrivateSubnets[i].String()};
    // The label is a position and not an AWS zone name: index 0 gives "az-1". The public loop
    // starts again at "az-1", so equal labels pair a private with a public subnet.
    s.availability_zone = fmt::format("az-{}", i + 1);
    s.nat_gateway = true;
    aws.subnets.push_back(std::move(s));
  }
  for (size_t i = 0; i < described->PublicSubnets.size(); ++i) {
    networking::ClusterNetworkDetailSubnetAWS s;
    s.subnet = {std::string(networking::kDetailSubnetEKSPublic),
                described->PublicSubnets[i].String()};
    s.availability_zone = fmt::format("az-{}", i + 1);
    aws.subnets.push_back(std::move(s));
  }
  return detail;
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
