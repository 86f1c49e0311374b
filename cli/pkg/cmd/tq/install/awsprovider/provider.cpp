/*
 * Implements the installer's provider for AWS: it checks the account, describes the network and
 * EKS cluster, and manages the ingress addresses, IAM roles and KMS key around them. Prepare has
 * to succeed first, because it fills the session, settings, network description, child providers
 * and VPC client that the later steps use. Those steps read the provider's own settings copy, and
 * EnsureIdentity writes its results back there. Removal steps go by ownership: what belongs to
 * someone else is reported on the progress output and left, while real failures are returned as
 * errors.
 */
#include "cli/pkg/cmd/tq/install/awsprovider/provider.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/aws/iam.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "pkg/charts/aws-ebs-csi-driver/ebscsi.h"
#include "pkg/common/errors.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/session.h"
#include "pkg/utils/cloud/aws/vpc.h"
#include "server/cloudaccess/providers/aws/installer_identity.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

namespace tq::cmd::install::awsprovider {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
namespace awsutil = ::tq::utils::cloud::aws;
namespace awsaccess = ::tq::server::cloudaccess::providers::aws;

// The namespace and service account that EnsureIdentity names when it creates the implicit
// credential. They have to match what the platform runs under in the cluster.
inline constexpr std::string_view kPlatformNamespace = "tessary";
inline constexpr std::string_view kPlatformServiceAccount = "tessary-admin";

// Describes the management network from the settings alone, without calling AWS. The zone count is
// used for both layout counts, the availability zones and the NAT gateways, so 3 zones mean 3 of
// each. The ingress steps later loop over the layout's public subnet count and so handle one
// address per zone.
networking::ClusterNetwork GetNetworkFabric(const conf::InfrastructureOptions& opts, int zones,
                                            const std::string& region) {
  networking::ClusterNetwork n;
  n.SetName("management");
  n.SetNamespace("ws-admin");
  n.SetLabels({{"name", opts.NetworkName}, {"corvane.io/stage", "prod"}});
  n.spec.layout = {"auto", zones, zones};
  n.spec.ipv4.cidr_blocks = {{"node", networking::IPv4CIDR(opts.NetworkRange), 0}};
  n.spec.location = region;
  n.spec.cloud_resource_name = opts.NetworkName;
  n.spec.plan = "EKS";
  n.spec.provider = opts.Cloud;
  n.spec.stage = "prod";
  networking::ProviderDetails details;
  details.type = opts.Cloud;
  details.aws = networking::ProviderDetailsAWS{};
  details.aws->availability_zones = zones;
  details.aws->nat_gateways = zones;
  n.spec.provider_details = std::move(details);
  return n;
}

// A client of the VPC the settings name, in the session's region; the
// network built from the same settings describes the same VPC.
Result<std::unique_ptr<awsutil::VPCClient>> NewVPCClientFor(const conf::InfrastructureOptions& opts,
                                                            const awsutil::Session& session) {
  // A null session gives an empty region here instead of being dereferenced.
  std::string region = session.session ? session.session->Region() : std::string();
  awsutil::VPC vpc;
  vpc.CidrBlock = opts.NetworkRange;
  // Both counts come from the same setting that GetNetworkFabric uses; changing one place alone
  // would make the two descriptions of the network disagree.
  vpc.AvailabilityZones = {{}, opts.NumberOfAvailabilityZones, opts.NumberOfAvailabilityZones};
  vpc.Name = opts.NetworkName;
  return awsutil::NewVPCClient(session.ForRegion(region), std::move(vpc));
}

// Offers the current role as the default and replaces it only once an answer has passed
// ARNValidator. If the prompt fails, current keeps its old value.
Result<void> SelectAWSRoleARN(utils::CliProgressReporter& r, std::string& current) {
  r.Println("");
  r.Println("  An AWS role is required if you need another user to re-install Tessary");
  r.Println("  This may be created after the initial installation");
  utils::Choice c;
  c.Label = "Role ARN which will have admin access to the EKS cluster outside Tessary:";
  c.Default = current;
  c.Validate = ARNValidator;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  current = answer->Value;
  return Ok();
}

Result<int> SelectAwsAvailabilityZones(utils::CliProgressReporter& r) {
  r.Println("");
  r.Println("  Please select the number of availability zones.");
  r.Println("");
  r.Println("  Tessary will create two Elastic IPs and a NAT gateway for each availability zone.");
  r.Println("  Notes:");
  r.Println(
      "  - Maximum zone resilience will NOT work until service quotas are increased to at least 6 "
      "Elastic IPs");
  r.Println("  - See the AWS service quotas documentation for Amazon VPC (Elastic IP addresses)");
  r.Println("  - NAT gateways charges can be significant");
  r.Println("  - AWS EKS requires at least 2 avialability zones");
  r.Println("  - This value can NOT be changed after install");
  r.Println("");
  // The prompt returns an index into the options, which are built in this order, so the index also
  // picks the count: index 1 is "Maximum zone resilience (Production):3" and gives 3.
  const std::vector<std::pair<std::string, int>> choices = {
      {"Minimum zone resilience", 2}, {"Maximum zone resilience (Production)", 3}};
  std::vector<std::string> options;
  for (const auto& [label, n] : choices) options.push_back(fmt::format("{}:{}", label, n));
  TQ_ASSIGN_OR_RETURN(int picked,
                      utils::SelectionPrompt("Select the number of availability zones", options));
  return choices.at(static_cast<size_t>(picked)).second;
}

// Keeps the state of one installation between steps. Constructing it touches nothing in AWS;
// Prepare does the first calls, and running Prepare again discards the session, network and
// clients of the run before.
class AWSProvider : public infra::Provider {
 public:
  explicit AWSProvider(utils::CliProgressReporter& r) : r_(r) {}

  // These three hand out pointers the provider still owns. They are null until Prepare has built
  // the object, and the next Prepare makes earlier ones dangle.
  clusterproviders::Provider* ClusterProvider() override { return clus_provider_.get(); }
  clusternetwork::Provider* NetworkProvider() override { return net_provider_.get(); }
  networking::ClusterNetwork* Network() override { return net_ ? &*net_ : nullptr; }
  bool UseImplicitCredentials() override { return true; }

  Result<conf::InfrastructureOptions> Prepare(const Context& ctx,
                                              const conf::InfrastructureOptions& given,
                                              compute::Cluster& cluster,
                                              const std::string& instance_id,
                                              const conf::InstallType& type) override;
  // Usable even before Prepare, since opts_ starts out holding default settings. After
  // EnsureIdentity it also carries the role, OIDC and KMS values, which the copy returned by
  // Prepare lacks.
  const conf::InfrastructureOptions& Settings() const override { return *opts_; }

  // Records the zone count on the VPC itself. A later Prepare reads this tag and refuses settings
  // that disagree with it.
  Result<void> EnsureNetworkTags(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(auto vpc, getVPCClient());
    awsutil::Tags tags{
        {std::string(kAvailabilityZonesTag), std::to_string(opts_->NumberOfAvailabilityZones)}};
    return vpc->AddOrReplaceTags(ctx, tags);
  }

  Result<infra::IngressAddresses> EnsureIngressAddresses(const Context& ctx) override;
  Result<void> EnsureIngressAddressesClusterAccess(const Context&) override { return Ok(); }
  Result<void> EnsureIngressAddressesDeleted(const Context& ctx) override;
  Result<infra::IngressAddresses> GetIngressAddresses(const Context&) override {
    return Error(common::ErrNotImplemented);
  }
  Result<void> EnsureIdentity(const Context& ctx, const std::string& instance_id) override;
  Result<json::Value> EnsureManagementCredentials(const Context&, client::Interface&,
                                                  const std::string&) override {
    return Error(common::ErrNotImplemented);
  }
  Result<void> RemoveCloudAccess(const Context& ctx,
                                 const std::vector<infra::CloudAccessRoleInfo>& roles,
                                 const std::string& instance_id) override;
  std::vector<std::string> ReportLeftInPlace(const Context& ctx) override;

 private:
  // Says on the progress output what a removal step left as not this
  // installation's.
  void Leave(const std::string& what) { r_.Println("left in place: {}", what); }
  Result<void> verifyAWSAccountAndRegion(const std::string& account, const std::string& region,
                                         const conf::InstallType& type);
  // The client Prepare made of the network's VPC, handed to every later step.
  Result<awsutil::VPCClient*> getVPCClient() {
    // Prepare clears both members at its start and sets vpc_ last, so a Prepare that failed part
    // way also ends here, not with a half-built client.
    if (!sess_ || !vpc_) return Error("invalid session type for AWS");
    return vpc_.get();
  }
  Result<void> migrateEIPTag(const Context& ctx, awsutil::VPCClient& vpc, const std::string& n);
  Result<std::unique_ptr<clusternetwork::Provider>> getNetworkFabricProvider(const Context& ctx);

  // Held by reference, so the reporter must outlive the provider.
  utils::CliProgressReporter& r_;
  // The provider's own copy of the settings, as Prepare and the steps since
  // worked them out.
  std::optional<conf::InfrastructureOptions> opts_{std::in_place};
  // Not owned: points at the cluster passed to Prepare, which the caller must keep alive.
  // EnsureIdentity reads the status from it after the cluster has been created.
  compute::Cluster* clus_ = nullptr;
  std::optional<awsutil::Session> sess_;
  std::optional<networking::ClusterNetwork> net_;
  std::unique_ptr<clusternetwork::Provider> net_provider_;
  // Given a pointer to the network in net_. Being declared after net_, it is destroyed before the
  // network it points to.
  std::unique_ptr<clusterproviders::Provider> clus_provider_;
  std::unique_ptr<awsutil::VPCClient> vpc_;
};

// Works in a fixed order: verify the account, settle the admin role, look up the VPC, ask about or
// check the network settings, then build the network and its providers. Each stage uses values the
// one before has filled in. It also edits the caller's cluster, setting the size of the first node
// pool and the provider details, and an error part way leaves those edits in place.
Result<conf::InfrastructureOptions> AWSProvider::Prepare(const Context& ctx,
                                                         const conf::InfrastructureOptions& given,
                                                         compute::Cluster& cluster,
                                                         const std::string& instance_id,
                                                         const conf::InstallType& type) {
  if (type.UseExistingCluster) {
    return Error("using an existing cluster on AWS is not yet supported");
  }
  opts_ = given;
  // A reference into opts_, not a second copy, so what verifyAWSAccountAndRegion fills in is seen
  // here and in the returned settings.
  conf::InfrastructureOptions& opts = *opts_;
  clus_ = &cluster;
  sess_.reset();
  net_.reset();
  net_provider_.reset();
  clus_provider_.reset();
  vpc_.reset();
  auto& pools = cluster.spec.shared.node_pools;
  // The first pool is written to below, so both an empty list and a null first entry have to be
  // refused.
  if (pools.empty() || !pools.front()) {
    return Error("invalid number of nodepools set in cluster spec for installer");
  }
  pools.front()->size = 3;

  r_.Step("Checking AWS access...");
  ::tq::aws::Config config;
  awsutil::AwsSession session = awsutil::GetSessionFromConfig(config, false);
  awsutil::IamClient iam{session, std::make_shared<::tq::aws::IAM>(session), ""};
  auto account = iam.GetAWSAccountID();
  if (!account) {
    r_.Error("Invalid AWS profile - please set correct environment");
    return account.error().Within(
        fmt::format("unable to check current aws account - {}", account.error().Text()));
  }
  awsutil::Session s;
  s.credentials.emplace();
  s.credentials->AccountID = *account;
  s.session = session;
  sess_ = s;

  TQ_TRY(verifyAWSAccountAndRegion(*account, session->Region(), type));
  r_.Success("Successfully validated AWS API access");

  // A role already in the settings wins and no identity lookup is made. Otherwise the caller's ARN
  // is used if it is a role; for any other kind, such as a user, a role name is made up from the
  // cluster, so the resource name "demo" gives a role called "tq-demo" in the current account.
  if (opts.AWSClusterAdminRoleARN.empty()) {
    auto arn = iam.GetARNIdentity();
    if (!arn) {
      return Error("need aws access to be able to identify the current user (get-sts-identity)");
    }
    opts.AWSClusterAdminRoleARN =
        awsutil::IsARNRole(*arn)
            ? *arn
            : fmt::format("arn:aws:iam::{}:role/tq-{}", *account, cluster.spec.cloud_resource_name);
  }
  if (!type.NonInteractive && !type.Remove && !type.SimpleInstall) {
    TQ_TRY(SelectAWSRoleARN(r_, opts.AWSClusterAdminRoleARN));
  }

  compute::ClusterProviderDetails details;
  details.type = "EKS";
  details.eks = compute::EKSSpec{};
  details.eks->admin_arns = {opts.AWSClusterAdminRoleARN};
  // Adds the installation's ClusterManager role as a second cluster admin. The ARN uses
  // CloudAccountID, which may have been empty until verifyAWSAccountAndRegion filled it, so this
  // must stay after that call.
  if (!instance_id.empty()) {
    details.eks->admin_arns.push_back(
        fmt::format("arn:aws:iam::{}:role/{}", opts.CloudAccountID,
                    awsaccess::GetCloudRoleName(nullptr, common::CloudAccessRole("ClusterManager"),
                                                instance_id)));
  }
  cluster.spec.shared.provider_details = std::move(details);

  // Zero stands for not set. The default has to be in place before the VPC client is made, because
  // the count goes into the client's description of the VPC.
  if (opts.NumberOfAvailabilityZones == 0) opts.NumberOfAvailabilityZones = 2;

  // Looked up with the settings as they came: whether it exists decides the
  // questions below.
  TQ_ASSIGN_OR_RETURN(auto vpc_client, NewVPCClientFor(opts, *sess_));
  TQ_ASSIGN_OR_RETURN(auto found, vpc_client->Get(ctx));

  // Zones and address range are open questions only while the VPC does not exist; for one that
  // does, they are compared with it below.
  if (!type.NonInteractive && !type.SimpleInstall && !found.found) {
    TQ_ASSIGN_OR_RETURN(opts.NumberOfAvailabilityZones, SelectAwsAvailabilityZones(r_));
    TQ_ASSIGN_OR_RETURN(opts.NetworkRange,
                        prompts::ChooseNetworkRange(opts.Cloud, opts.NetworkRange));
  }
  if (found.found && found.vpc && !type.Remove) {
    r_.Step("Network exists - validating loaded values");
    // The tag is missing or unreadable when this gives 0, and then there is nothing to compare, so
    // the setting stands. A tag of "3" with a setting of 2 is an error. The address range is
    // compared in either case, and a removal skips both checks.
    int zones =
        GetNumberOfAZsFromTags(awsutil::VPCClient::GetTag(*found.vpc, kAvailabilityZonesTag));
    if (zones == 0) {
      r_.Step("Using previously saved {} value ({})", "numberOfAvailabilityZones",
              opts.NumberOfAvailabilityZones);
    } else if (zones != opts.NumberOfAvailabilityZones) {
      return Errorf("specified value for {} ({}) does NOT match the VPC ({})",
                    "numberOfAvailabilityZones", opts.NumberOfAvailabilityZones, zones);
    }
    if (found.vpc->CidrBlock != opts.NetworkRange) {
      return Errorf("specified value for {} ({}) does NOT match the VPC ({})", "networkRange",
                    opts.NetworkRange, found.vpc->CidrBlock);
    }
  }

  // Built only now because the answers above may have changed the zone count and range. Both
  // providers below take this object, so it must be set before them.
  net_ = GetNetworkFabric(opts, opts.NumberOfAvailabilityZones, session->Region());
  TQ_ASSIGN_OR_RETURN(net_provider_, getNetworkFabricProvider(ctx));
  TQ_ASSIGN_OR_RETURN(clus_provider_, clusterproviders::GetClusterProvider(
                                          cluster.spec.shared.provider, cluster,
                                          {clusterproviders::WithCloudSession(*sess_),
                                           clusterproviders::WithNetwork(&*net_)}));
  // A fresh client, since the one used for the lookup was made before the questions and may
  // describe the old zone count and range.
  TQ_ASSIGN_OR_RETURN(vpc_, NewVPCClientFor(opts, *sess_));
  return opts;
}

// Empty settings take the session's values, and filled ones must equal them. With the region set
// to "us-east-1" and a session that has none, the first check passes and the comparison then
// fails. With both empty, the first check already stops the run.
Result<void> AWSProvider::verifyAWSAccountAndRegion(const std::string& account,
                                                    const std::string& region,
                                                    const conf::InstallType& type) {
  if (opts_->CloudAccountID.empty()) opts_->CloudAccountID = account;
  if (opts_->CloudRegion.empty()) opts_->CloudRegion = region;
  if (opts_->CloudAccountID.empty() || opts_->CloudRegion.empty()) {
    r_.Warn("Invalid AWS profile please set correct environment");
    return Error("missing AWS account ID or region");
  }
  r_.Printf("\n   - Account: {}\n   - Region:  {}\n \n ", account, region);
  if (opts_->CloudAccountID != account || opts_->CloudRegion != region) {
    r_.Error("Current AWS account ID or region does not match expected values:");
    r_.Println(" - Expected Account: {}", opts_->CloudAccountID);
    r_.Println(" - Expected Region:  {}", opts_->CloudRegion);
    r_.Error("Update your AWS profile or edit previous value");
    return Error("unexpected AWS Account ID or region");
  }
  // The last stop before anything is built on these details; a refusal or a failed prompt ends
  // Prepare.
  TQ_TRY(prompts::ChooseYesOrExit(
      type.NonInteractive,
      "Are the AWS details above correct to use for the Tessary EKS cluster and VPC?"));
  opts_->CloudRegion = region;
  opts_->CloudAccountID = account;
  return Ok();
}

Result<std::unique_ptr<clusternetwork::Provider>> AWSProvider::getNetworkFabricProvider(
    const Context& ctx) {
  infra::StartNetworkReconcile(ctx, *net_);
  return clusternetwork::GetNetworkFabricProvider(opts_->Cloud, *net_,
                                                  {clusternetwork::WithCloudSession(*sess_)});
}

// Renames an address that an earlier installer tagged under one of two older schemes. For cluster
// "demo" and number 2 these are "management-demo-ingress-2" and "demo-demo-ingress-2". The first
// one that exists and is owned is retagged and the search ends; finding none is a success.
Result<void> AWSProvider::migrateEIPTag(const Context& ctx, awsutil::VPCClient& vpc,
                                        const std::string& n) {
  const std::string& c = opts_->ClusterName;
  for (const std::string& legacy :
       {fmt::format("management-{}-ingress-{}", c, n), fmt::format("{}-{}-ingress-{}", c, c, n)}) {
    auto found = vpc.GetAnyEIP(ctx, legacy);
    if (!found) return Error("unable to find old IPs");
    // Only an earlier installer's own address is renamed; someone else's
    // of that name stays as it is, and the installation gets its own.
    if (*found && vpc.Owns((*found)->Tags)) return vpc.RetagEIPForVPC(ctx, **found, "ingress", n);
  }
  return Ok();
}

// Returns a map from public address to allocation ID, with one entry per public subnet. An error
// stops at once and does not release addresses already acquired.
Result<infra::IngressAddresses> AWSProvider::EnsureIngressAddresses(const Context& ctx) {
  r_.Step("Creating or updating AWS Elastic IPs for ingress...");
  if (!net_provider_) return Error("tessary error - networking not present");
  TQ_ASSIGN_OR_RETURN(auto vpc, getVPCClient());
  infra::IngressAddresses out;
  // Numbers start at 1 and form part of the address name. EnsureIngressAddressesDeleted must count
  // the same way to find them again.
  for (int64_t i = 1; i <= net_->spec.layout.public_subnets; ++i) {
    std::string n = std::to_string(i);
    // Has to run before EnsureEIP, so that an older address already carries the current tag when
    // EnsureEIP looks at that number.
    if (auto m = migrateEIPTag(ctx, *vpc, n); !m) {
      return m.error().Within(fmt::format("unable to migrate legacy EIP - {}", m.error().Text()));
    }
    TQ_ASSIGN_OR_RETURN(auto address, vpc->EnsureEIP(ctx, "ingress", n));
    out[address.PublicIp] = address.AllocationId;
  }
  r_.Success("Successfully acquired AWS Elastic IPs");
  return out;
}

// Tries every address even after a failure and returns all failure texts joined together, so that
// one stuck address does not keep the others from being released.
Result<void> AWSProvider::EnsureIngressAddressesDeleted(const Context& ctx) {
  r_.Step("Removing AWS Elastic IPs (for ingress)...");
  if (!net_provider_) return Error("networking not present");
  TQ_ASSIGN_OR_RETURN(auto vpc, getVPCClient());
  std::vector<std::string> failures;
  bool left = false;
  for (int64_t i = 1; i <= net_->spec.layout.public_subnets; ++i) {
    std::string why;
    // Three outcomes: an error, a success with an empty reason, or a success with a reason why the
    // address was not deleted. The last is reported but is no failure; it only holds back the
    // final success message.
    if (auto d = vpc->DeleteEIP(ctx, "ingress", std::to_string(i), &why); !d) {
      failures.push_back(d.error().Text());
    } else if (!why.empty()) {
      left = true;
      Leave(fmt::format("Elastic IP {}, {}",
                        awsutil::getEIPName(vpc->VPC.Name, "ingress", std::to_string(i)), why));
    }
  }
  if (!failures.empty()) return Error(strings::Join(failures, ", "));
  if (!left) r_.Success("AWS Elastic IPs Removed");
  return Ok();
}

Result<void> AWSProvider::EnsureIdentity(const Context&, const std::string& instance_id) {
  // Also covers clus_: Prepare sets the cluster pointer before the session, so a session being
  // present means the pointer is set.
  if (!sess_) return Error("invalid session type for AWS");
  const auto& eks = clus_->status.provider_status.eks;
  // The OIDC details come from the status of the running cluster, so this step can only follow the
  // cluster's creation.
  if (!eks)
    return Error("unable to create an Identity for Tessary in AWS - no EKS provider status");
  auto made = awsaccess::CreateImplicitCredentialInAWS(
      r_, sess_->session, true, sess_->credentials->AccountID, clus_->spec.cloud_resource_name,
      instance_id, eks->oidc, kPlatformNamespace, kPlatformServiceAccount);
  if (!made) {
    return made.error().Within(
        fmt::format("unable to create an Identity for Tessary in AWS - {}", made.error().Text()));
  }
  // Kept in the provider's settings only; callers see them through Settings().
  opts_->AWSTessaryIAMIdentity = made->role_arn;
  opts_->AWSTessaryClusterOIDCProvider = made->oidc_provider_path;
  opts_->AWSSecretsEncryptionKMSARN = made->kms_key_arn;
  return Ok();
}

// Removes one role for each entry in roles, plus the EBS CSI driver's and the installer's own, and
// then the KMS key. The names are derived again from the instance ID and settings, so both must be
// the ones used at installation.
Result<void> AWSProvider::RemoveCloudAccess(const Context& ctx,
                                            const std::vector<infra::CloudAccessRoleInfo>& roles,
                                            const std::string& instance_id) {
  if (!sess_) return Error("invalid session type for AWS");
  awsutil::IamClient iam{sess_->session, std::make_shared<::tq::aws::IAM>(sess_->session), ""};
  std::vector<std::string> names;
  for (const auto& role : roles) {
    names.push_back(
        awsaccess::GetCloudRoleName(nullptr, common::CloudAccessRole(role.Role), instance_id));
  }
  // The EBS CSI driver's role is made with the cluster's dependencies as a
  // workload identity, so it names that identity as its owner.
  ::tq::apis::cloudaccess::v2beta1::WorkloadIdentity ebs;
  ebs.spec.cloud_resource_name = std::string(charts::ebscsi::kIdentityName);
  const std::string ebs_name = awsaccess::WorkloadIdentityRoleName(ebs);
  names.push_back(ebs_name);
  names.push_back(awsaccess::GetIamRoleName(opts_->ClusterName, instance_id));
  // Earlier versions' roles count as this installation's under exactly
  // these names.
  iam.owner = {awsutil::InstallerOwner(opts_->ClusterName, instance_id),
               [names](std::string_view n) {
                 return std::find(names.begin(), names.end(), n) != names.end();
               }};
  // Same session, different owner: the driver's role is marked with its workload identity, so the
  // installer's ownership test would not fit it.
  awsutil::IamClient ebs_iam = iam;
  ebs_iam.owner = awsaccess::WorkloadIdentityOwner(ebs);
  std::vector<std::string> failures;
  for (const std::string& name : names) {
    r_.Step("Removing role: {}", name);
    auto d = (name == ebs_name ? ebs_iam : iam).RemoveRole(ctx, name);
    if (!d) {
      failures.push_back(
          fmt::format("unable to ensure role is removed - {} - {}", name, d.error().Text()));
      continue;
    }
    // A non-empty text is the reason the role was left. That counts neither as a failure nor as a
    // removal.
    if (!d->empty()) {
      Leave(fmt::format("role {}, {}", name, *d));
      continue;
    }
    r_.Success("AWS IAM role removed: {}", name);
  }
  // The key is removed only if no role failed. After an error the key is still there, and the step
  // can be run again. Roles left as someone else's do not hold it back.
  if (!failures.empty()) {
    r_.Error("Error removing roles:\n{}", strings::Join(failures, "\n"));
    return Error("error removing roles");
  }
  // A key left as another's is said on the progress output.
  TQ_TRY(awsaccess::RemoveKMSKey(r_, sess_->session, opts_->CloudAccountID, opts_->ClusterName,
                                 instance_id));
  return Ok();
}

std::vector<std::string> AWSProvider::ReportLeftInPlace(const Context& ctx) {
  // What a step could not remove of the installation's own is that step's
  // error; what stays here is only others'.
  std::vector<std::string> out;
  // A VPC still there after the network's removal is one it found, not made.
  if (net_provider_ && sess_) {
    // Reports the VPC only if its tags do not mark it as this installation's. A failed lookup or a
    // VPC that is gone says nothing.
    if (auto vpc = getVPCClient(); vpc) {
      auto found = (*vpc)->Get(ctx);
      if (found && found->found) {
        const auto& tags = found->vpc->Tags;
        auto claim = awsutil::DecideTags(tags, (*vpc)->VPC.Name, (*vpc)->NetworkOwnership());
        if (!awsutil::Mine(claim)) {
          Leave(fmt::format("VPC {} ({}), {}", (*vpc)->VPC.Name, found->vpc->VpcId,
                            awsutil::WhyLeftTags(tags, claim)));
        }
      }
    }
  }
  return out;
}

}  // namespace

// Reads a whole decimal number and gives 0 for everything else: "3" is 3, while "3a", " 3", an
// out-of-range number and an empty tag are 0. Prepare takes 0 to mean that no count was saved.
int GetNumberOfAZsFromTags(const std::string& tag_value) {
  int n = 0;
  const char* end = tag_value.data() + tag_value.size();
  auto [ptr, ec] = std::from_chars(tag_value.data(), end, n);
  if (ec != std::errc() || ptr != end || tag_value.empty()) return 0;
  return n;
}

// Public because prompts take it as a validator. It expects the std::any to hold a std::string;
// any other type is reported as an error and does not throw, since the pointer form of any_cast
// returns null.
Result<void> ARNValidator(const std::any& answer) {
  const auto* s = std::any_cast<std::string>(&answer);
  if (s == nullptr) return Error("unexpected type passed to ARNValidator");
  if (awsutil::IsARNRole(*s)) return Ok();
  return Error("invalid arn - expecting a valid role arn");
}

std::unique_ptr<infra::Provider> NewAWSProvider(utils::CliProgressReporter& r) {
  return std::make_unique<AWSProvider>(r);
}

// Makes the provider available under the name "aws", and has to be called before a provider is
// looked up by that name.
void Register() { infra::RegisterProvider("aws", NewAWSProvider); }

}  // namespace tq::cmd::install::awsprovider
