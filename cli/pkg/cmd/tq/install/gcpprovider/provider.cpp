/*
 * Turns the operator's Google Cloud login and settings into what the installer needs: a checked
 * project and region, a network description, network and cluster providers, an ingress address and
 * a service account key stored as a cloud identity on the platform. Prepare has to succeed first,
 * since it fills the settings, owner, session and network that the other steps read; without a
 * session those steps fail at once. What gets created carries an owner string derived from the
 * instance id, and removal compares that string before deleting. The anonymous namespace holds the
 * work, while the functions at the end expose naming, validation and registration.
 */
#include "cli/pkg/cmd/tq/install/gcpprovider/provider.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/cloudidentity/identity.h"
#include "cli/pkg/cmd/tq/cloudidentity/login.h"
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/gcp/compute.h"
#include "lib/gcp/error.h"
#include "lib/gcp/service.h"
#include "pkg/client/tqclient.h"
#include "pkg/common/errors.h"
#include "pkg/utils/cloud/gcp/clients/cloudresource/cloudresource.h"
#include "pkg/utils/cloud/gcp/serviceaccounts.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "pkg/utils/retry/retry.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/gcp/provider.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::cmd::install::gcpprovider {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using namespace std::chrono_literals;

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
namespace ca = ::tq::apis::cloudaccess::v2beta1;
namespace gcplib = ::tq::gcp;
namespace gcputil = ::tq::utils::cloud::gcp;

inline constexpr std::string_view kIdentityAnnotation = "corvane.io/cloudIdentity";
// With a pause of 5 seconds, the wait for an address amounts to about 36 polls before the 180
// seconds run out.
inline constexpr auto kAddressWait = 180s;
inline constexpr auto kAddressPoll = 5s;
inline constexpr auto kCredentialsWait = 10s;

// Yields the string under the key, or an empty string when the key is absent or holds another
// type. Calling get<std::string> on a non-string JSON value would throw, so callers treat "" as
// "not there yet" instead of handling exceptions.
std::string Text(const gcplib::compute::Resource& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

networking::ClusterNetwork GetNetworkFabric(const conf::InfrastructureOptions& opts) {
  networking::ClusterNetwork n;
  // The object's name is fixed, while the name used in the cloud comes from opts.NetworkName
  // further down; the two need not match.
  n.SetName("management");
  n.SetNamespace("ws-admin");
  n.SetLabels({{"name", "management"}, {"corvane.io/stage", "prod"}});
  n.spec.layout.mode = "manual";
  // These three blocks repeat the subnet's ranges below, so a change to one place has to be made
  // in the other as well.
  n.spec.ipv4.cidr_blocks = {{"node", networking::IPv4CIDR(opts.NetworkRange), 0},
                             {"service", networking::IPv4CIDR(opts.GCPServicesRange), 0},
                             {"pod", networking::IPv4CIDR(opts.GCPPodsRange), 0}};
  n.spec.location = "global";
  n.spec.cloud_resource_name = opts.NetworkName;
  n.spec.plan = "GKE";
  n.spec.provider = opts.Cloud;
  networking::ClusterNetworkGateway gw;
  // The gateway sits in the same region as the subnet, although the network itself is declared
  // global.
  gw.associate.location = opts.CloudRegion;
  gw.ipv4.mode = "allocate";
  n.spec.private_ = networking::ClusterNetworkPrivateOptions{true, {gw}};
  n.spec.stage = "prod";
  networking::ClusterNetworkSubnet subnet;
  subnet.name = opts.NetworkName;
  subnet.description = "Created by Tessary for controlplane";
  subnet.location = opts.CloudRegion;
  subnet.ipv4.cidr_block = networking::IPv4CIDR(opts.NetworkRange);
  subnet.ipv4.type = "private";
  networking::ProviderDetailsSubnetIPv4GCP secondary;
  // The labels here are the plurals "pods" and "services", unlike the singular block types above.
  secondary.secondary_ip_ranges = {{networking::IPv4CIDR(opts.GCPPodsRange), "pods"},
                                   {networking::IPv4CIDR(opts.GCPServicesRange), "services"}};
  subnet.ipv4.provider_details = networking::ProviderDetailsSubnetIPv4{secondary};
  n.spec.subnets = {std::move(subnet)};
  return n;
}

Result<std::vector<gcputil::cloudresource::Project>> GetProjects(
    const Context& ctx, const gcputil::Credentials& creds) {
  TQ_ASSIGN_OR_RETURN(auto crm, gcputil::cloudresource::New(ctx, creds.AuthOptions));
  return crm->ListProjects(ctx);
}

// Offers the current project first and falls back to the full list when it is declined, empty or
// not among the projects. An error from either prompt ends the selection.
Result<gcputil::cloudresource::Project> SelectProject(
    const std::vector<gcputil::cloudresource::Project>& projects, const std::string& current) {
  std::vector<std::string> options;
  // Options are pushed in the order of the projects, which lets the picked index address the
  // project list directly.
  for (const auto& p : projects) options.push_back(fmt::format("{} [{}]", p.name, p.project_id));
  for (const auto& p : projects) {
    if (p.project_id != current) continue;
    utils::Choice c;
    c.Label = fmt::format("Use the project: {} ({})", p.name, p.project_id);
    c.Default = "yes";
    c.Confirm = true;
    TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
    if (prompts::IsYes(answer->Value)) return p;
    // A declined project leaves the loop, so the question is asked once and the list prompt
    // follows.
    break;
  }
  TQ_ASSIGN_OR_RETURN(int picked, utils::SelectionPrompt("Select a project", options));
  // The checked access throws on an index outside the list, including a negative one that the cast
  // turns into a huge number, instead of reading past the end.
  return projects.at(static_cast<size_t>(picked));
}

// Collects the region names of creds.Project over all result pages. The project must therefore be
// set in the credentials beforehand, which Prepare does just before calling this.
Result<std::vector<std::string>> GetRegions(const Context& ctx, const gcputil::Credentials& creds) {
  TQ_ASSIGN_OR_RETURN(auto svc, gcplib::Service::New(ctx, gcplib::kCompute, creds.AuthOptions));
  std::vector<std::string> names;
  TQ_TRY(gcplib::ForEachPage(
      [&](const std::string& token) {
        return gcplib::compute::ListRegions(svc, ctx, creds.Project, {.page_token = token});
      },
      [&](const nlohmann::json& page) -> Result<void> {
        // A page without "items" counts as an empty page and adds nothing.
        for (const auto& region : page.value("items", nlohmann::json::array())) {
          names.push_back(Text(region, "name"));
        }
        return Ok();
      }));
  return names;
}

// Confirms a region that is already set, or asks for one from the list. The answer is not compared
// with the list here; Prepare does that for typed, confirmed and preset regions alike.
Result<std::string> SelectRegion(const std::vector<std::string>& regions,
                                 const std::string& current) {
  if (!current.empty()) {
    utils::Choice c;
    c.Label = fmt::format("Use the region: {}", current);
    c.Default = "yes";
    c.Confirm = true;
    TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
    if (prompts::IsYes(answer->Value)) return current;
  }
  utils::Choice c;
  c.Label = "Which GCP region do you want to use?";
  c.Options = regions;
  c.Default = current;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  return answer->Value;
}

// Asks for one CIDR range, offering the present value as default. The range is overwritten only
// after the prompt succeeded, so an aborted prompt leaves the old value.
Result<void> ChooseRange(const std::string& label, std::string& range) {
  utils::Choice c;
  c.Label = label;
  c.Default = range;
  c.Validate = utils::CIDRValidator;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  range = answer->Value;
  return Ok();
}

// Keeps the state of one installation between the installer's calls. Prepare may be called again:
// it drops the previous session, network and providers first, so pointers handed out by the
// accessors before that call must not be used after it.
class GCPProvider : public infra::Provider {
 public:
  // An empty login function selects the operator's application-default session. The reporter is
  // kept by reference and must outlive the provider.
  GCPProvider(utils::CliProgressReporter& r, SessionSource login)
      : r_(r),
        login_(login ? std::move(login) : SessionSource(cloudidentity::OperatorGCPSession)) {}

  // The three accessors return borrowed pointers, which are null until Prepare has got as far as
  // building the object in question.
  clusterproviders::Provider* ClusterProvider() override { return clus_provider_.get(); }
  clusternetwork::Provider* NetworkProvider() override { return net_provider_.get(); }
  networking::ClusterNetwork* Network() override { return net_ ? &*net_ : nullptr; }
  bool UseImplicitCredentials() override { return false; }

  Result<conf::InfrastructureOptions> Prepare(const Context& ctx,
                                              const conf::InfrastructureOptions& given,
                                              compute::Cluster& cluster,
                                              const std::string& instance_id,
                                              const conf::InstallType& type) override;
  // Valid even before Prepare, because opts_ starts out holding default settings. After a Prepare
  // that failed midway it shows the values worked out up to that point.
  const conf::InfrastructureOptions& Settings() const override { return *opts_; }

  // This step and the two after it have nothing to do here and report success, so a caller running
  // the whole sequence is not stopped.
  Result<void> EnsureIdentity(const Context&, const std::string&) override { return Ok(); }
  Result<void> EnsureNetworkTags(const Context&) override { return Ok(); }
  Result<void> EnsureIngressAddressesClusterAccess(const Context&) override { return Ok(); }
  // Reading the addresses without reserving them is refused with an error; EnsureIngressAddresses
  // returns an existing address as well.
  Result<infra::IngressAddresses> GetIngressAddresses(const Context&) override {
    return Error(common::ErrNotImplemented);
  }
  Result<infra::IngressAddresses> EnsureIngressAddresses(const Context& ctx) override;
  Result<void> EnsureIngressAddressesDeleted(const Context& ctx) override;
  Result<json::Value> EnsureManagementCredentials(const Context& ctx, client::Interface& client,
                                                  const std::string& instance_id) override;
  Result<void> RemoveCloudAccess(const Context& ctx,
                                 const std::vector<infra::CloudAccessRoleInfo>& roles,
                                 const std::string& instance_id) override;

 private:
  // The installation's own ingress address: the mark and this owner, or the
  // mark alone as earlier versions reserved it (found under its own name).
  bool ownAddress(const gcplib::compute::Resource& address) const {
    // With owner_ "Installation/inst-1", a marked address whose owner is "Installation/inst-2" is
    // refused, one owned by "Installation/inst-1" is accepted, and one with the mark but no owner
    // is accepted too.
    const std::string description = Text(address, "description");
    if (gcputil::DescriptionText(description) != kIngressAddressDescription) return false;
    auto owner = gcputil::DescribedOwner(description);
    return !owner || *owner == owner_;
  }
  // Set by Prepare from the instance id; it is both written into new addresses and compared on
  // removal.
  std::string owner_;
  // Guards the methods that dereference sess_, which is undefined while it is empty. They call
  // this before computeClient, which makes no check of its own.
  Result<void> requireSession() const {
    if (!sess_) return Error("invalid session type for GCP");
    return Ok();
  }
  Result<gcplib::Service> computeClient(const Context& ctx) const {
    return gcplib::Service::New(ctx, gcplib::kCompute, sess_->AuthOptions);
  }
  // Derived from the cluster name, for example "mgmt01-ingress". Lookup, reservation and deletion
  // share it, so a changed suffix would no longer find addresses reserved under the old one.
  std::string addressName() const { return opts_->ClusterName + "-ingress"; }
  // The address when it exists; none on a 404.
  Result<std::optional<gcplib::compute::Resource>> getIP(const Context& ctx,
                                                         const gcplib::Service& svc) const {
    // Three outcomes have to stay apart: a found address, an empty optional for a 404, and an
    // error for anything else. Folding other failures into "none" would make a failed read look
    // like a missing address, and the caller would try to reserve one.
    auto got = gcplib::compute::GetAddress(svc, ctx, opts_->CloudAccountID, opts_->CloudRegion,
                                           addressName());
    if (got) return std::optional<gcplib::compute::Resource>(std::move(*got));
    if (gcplib::IsNotFound(got.error())) return std::optional<gcplib::compute::Resource>();
    return got.error();
  }

  utils::CliProgressReporter& r_;
  SessionSource login_;
  // The provider's own copy of the settings, as Prepare worked them out.
  std::optional<conf::InfrastructureOptions> opts_{std::in_place};
  compute::Cluster* clus_ = nullptr;
  // Empty until the login in Prepare succeeds, and emptied again when a new Prepare starts.
  std::optional<gcputil::Credentials> sess_;
  // The cluster provider is given a pointer to this object. Being declared before both providers,
  // it is destroyed after them.
  std::optional<networking::ClusterNetwork> net_;
  std::unique_ptr<clusternetwork::Provider> net_provider_;
  std::unique_ptr<clusterproviders::Provider> clus_provider_;
};

// Works from cheap refusals to real requests: install type and cluster name, then login, project,
// region and ranges, and finally the network and both providers. Each stage relies on the one
// before it. The caller's options stay untouched; the completed copy is returned and also kept for
// the later steps, whereas the cluster passed in is modified.
Result<conf::InfrastructureOptions> GCPProvider::Prepare(const Context& ctx,
                                                         const conf::InfrastructureOptions& given,
                                                         compute::Cluster& cluster,
                                                         const std::string& instance_id,
                                                         const conf::InstallType& type) {
  if (type.UseExistingCluster) {
    return Error("using an existing cluster on GCP is not yet supported");
  }
  // Set ahead of the checks that can fail, so later address calls compare against this instance
  // and not an earlier one.
  owner_ = ManagementAccountOwner(instance_id);
  opts_ = given;
  // A reference into the stored copy: every choice made below lands directly in opts_, where
  // Settings and the later steps read it.
  conf::InfrastructureOptions& opts = *opts_;
  clus_ = &cluster;
  // Dropping the old session up front means that after a failed login requireSession refuses,
  // instead of letting later steps run with the previous operator's credentials.
  sess_.reset();
  net_.reset();
  net_provider_.reset();
  clus_provider_.reset();
  // The service account is made only once the platform is up, long after
  // the network and the cluster: a name GCP refuses must stop the run
  // first. A removal still goes on, to take down what an earlier run made.
  if (!type.Remove) TQ_TRY(ValidateServiceAccountID(opts.ClusterName));

  r_.Step("Verifying you have correct permissions to Google Cloud");
  auto session = login_(ctx);
  if (!session) {
    // Only missing or unusable application-default credentials get the login hint and the short
    // error; other login failures are passed on unchanged.
    if (errors::IsGCPApplicationDefaultCredentialsError(session.error())) {
      r_.Warn(
          "We were not able to validate application credentials.\n"
          "  Please run the command below to login with default application credentials and try "
          "again.\n"
          "  More about this: "
          "https://cloud.google.com/docs/authentication/application-default-credentials\n"
          "\n"
          "  gcloud --project=<project_id> auth application-default login\n");
      return Error("failed to validate application credentials");
    }
    return session.error();
  }
  sess_ = std::move(*session);
  r_.Success("Successfully verified permissions to Google Cloud API");

  // Listed for non-interactive runs too, because the check below needs the list to decide whether
  // the given project id is visible to this login.
  TQ_ASSIGN_OR_RETURN(auto projects, GetProjects(ctx, *sess_));
  if (!type.NonInteractive) {
    r_.Warn(
        "If you don't see the projects you expect, please make sure you are logged with the right "
        "application credentials.\n"
        "  This can be done by running the command below:\n"
        "\n"
        "  gcloud --project=<project_id> auth application-default login\n");
    TQ_ASSIGN_OR_RETURN(auto project, SelectProject(projects, opts.CloudAccountID));
    opts.CloudAccountID = project.project_id;
  }
  // The loop runs over the whole list, so a project on the last page is found just as well as the
  // first one.
  bool known = false;
  for (const auto& p : projects) known = known || p.project_id == opts.CloudAccountID;
  if (!known) return Errorf("unable to find specified project id {}", opts.CloudAccountID);
  r_.Step("Project ID verified as \"{}\"", opts.CloudAccountID);
  // GetRegions takes the project from the session, and the providers below receive the same
  // session, so the project has to be in place before either.
  sess_->Project = opts.CloudAccountID;

  TQ_ASSIGN_OR_RETURN(auto regions, GetRegions(ctx, *sess_));
  if (!type.NonInteractive) {
    TQ_ASSIGN_OR_RETURN(opts.CloudRegion, SelectRegion(regions, opts.CloudRegion));
  }
  // The region must equal a listed name exactly, which also catches a mistyped answer and, in a
  // non-interactive run, an option left empty.
  if (std::find(regions.begin(), regions.end(), opts.CloudRegion) == regions.end()) {
    return Errorf("invalid region - unable to find for project {}", opts.CloudAccountID);
  }

  // The ranges are asked for only in a full interactive installation. Removal, simple and
  // non-interactive runs use the values they were given.
  if (!type.NonInteractive && !type.Remove && !type.SimpleInstall) {
    TQ_ASSIGN_OR_RETURN(opts.NetworkRange,
                        prompts::ChooseNetworkRange(opts.Cloud, opts.NetworkRange));
    TQ_TRY(ChooseRange("The secondary address for pods range will be on:", opts.GCPPodsRange));
    TQ_TRY(
        ChooseRange("The secondary address for services range will be on:", opts.GCPServicesRange));
  }
  // Applies to every kind of run, removal included, because the network description below is built
  // from all three ranges in each case.
  if (opts.NetworkRange.empty() || opts.GCPPodsRange.empty() || opts.GCPServicesRange.empty()) {
    return Error("all three subnet ranges must be defined for GCP");
  }

  // Built only now, when project, region and ranges are settled: the description holds its own
  // values, so later changes to opts would not reach it.
  net_ = GetNetworkFabric(opts);
  // Written into the caller's cluster before the cluster provider is created from it.
  cluster.spec.shared.enable_private_cluster = true;
  infra::StartNetworkReconcile(ctx, *net_);
  TQ_ASSIGN_OR_RETURN(net_provider_,
                      clusternetwork::GetNetworkFabricProvider(
                          opts.Cloud, *net_, {clusternetwork::WithCloudSession(*sess_)}));
  TQ_ASSIGN_OR_RETURN(clus_provider_, clusterproviders::GetClusterProvider(
                                          cluster.spec.shared.provider, cluster,
                                          {clusterproviders::WithCloudSession(*sess_),
                                           clusterproviders::WithNetwork(&*net_)}));
  // Hands back a copy; the provider continues with its own.
  return opts;
}

// Returns the address that exists under the derived name, or reserves one and waits until it has
// an IP. Running it again therefore makes no second reservation. The result maps the IP to the
// address name.
Result<infra::IngressAddresses> GCPProvider::EnsureIngressAddresses(const Context& ctx) {
  r_.Step("Ensuring GCP Public IP for ingress exists...");
  TQ_TRY(requireSession());
  TQ_ASSIGN_OR_RETURN(auto svc, computeClient(ctx));
  TQ_ASSIGN_OR_RETURN(auto address, getIP(ctx, svc));
  if (address) {
    r_.Success("Public IP for Tessary already reserved, no new reservation needed ({})",
               Text(*address, "address"));
  } else {
    r_.Step("GCP Public IP reservation does not exist, creating...");
    // The description carries the mark and the owner together, and EnsureIngressAddressesDeleted
    // reads both back. An address written without them would be left in place on removal.
    gcplib::compute::Resource want = {
        {"name", addressName()},
        {"addressType", "EXTERNAL"},
        {"networkTier", "PREMIUM"},
        {"description", gcputil::DescribeOwned(kIngressAddressDescription, owner_)}};
    TQ_TRY(
        gcplib::compute::InsertAddress(svc, ctx, opts_->CloudAccountID, opts_->CloudRegion, want));
    // The lambda captures by reference and stores each read in the outer address, so the resource
    // seen by the last poll is what gets reported and returned. An address that exists but has no
    // IP yet counts as unfinished.
    auto waited = ::tq::utils::retry::WaitUntilComplete(
        ctx, kAddressWait, kAddressPoll, [&]() -> Result<bool> {
          TQ_ASSIGN_OR_RETURN(address, getIP(ctx, svc));
          return address && !Text(*address, "address").empty();
        });
    // The reservation is not undone when the wait fails; a later run finds it by name.
    if (!waited) {
      return waited.error().Within("unable to allocate an ip - " + waited.error().Text());
    }
    // Each poll replaces the optional, possibly with none, so it is checked again before being
    // dereferenced.
    if (!address) return Error("address not available after create");
    r_.Success("Public IP for Tessary successfully reserved ({})", Text(*address, "address"));
  }
  return infra::IngressAddresses{{Text(*address, "address"), Text(*address, "name")}};
}

// Deletes the address only after finding it, its mark and a matching owner. A missing address or
// one belonging to someone else produces a warning and success, so the rest of a removal can go
// on.
Result<void> GCPProvider::EnsureIngressAddressesDeleted(const Context& ctx) {
  r_.Step("Deleting GCP Public IP for ingress...");
  TQ_TRY(requireSession());
  TQ_ASSIGN_OR_RETURN(auto svc, computeClient(ctx));
  TQ_ASSIGN_OR_RETURN(auto address, getIP(ctx, svc));
  if (!address) {
    r_.Warn("GCP Public IP for ingress not found, nothing to delete");
    return Ok();
  }
  // An address of that name that this installer did not reserve stays.
  if (gcputil::DescriptionText(Text(*address, "description")) != kIngressAddressDescription) {
    r_.Warn("GCP Public IP {} was not reserved by Tessary, leaving it in place", addressName());
    return Ok();
  }
  // The mark was established above, so a refusal here can only mean a different owner, which is
  // why the warning names this installation's owner.
  if (!ownAddress(*address)) {
    r_.Warn("{}", gcputil::LeftInPlace("GCP Public IP " + addressName(), owner_));
    return Ok();
  }
  TQ_TRY(gcplib::compute::DeleteAddress(svc, ctx, opts_->CloudAccountID, opts_->CloudRegion,
                                        addressName()));
  r_.Success("GCP Public IP for ingress deleted");
  return Ok();
}

// Gives the platform a service account key as its cloud identity, unless it already reports
// success with a stored one. Otherwise it ensures the account, obtains a key, creates or updates
// the identity and waits for the platform's verdict. The client is borrowed and must stay alive
// for the duration of the call.
Result<json::Value> GCPProvider::EnsureManagementCredentials(const Context& ctx,
                                                             client::Interface& client,
                                                             const std::string& instance_id) {
  TQ_TRY(requireSession());
  ca::CloudIdentity identity;
  identity.SetName("cloudidentity-" + opts_->Cloud);
  identity.SetNamespace("ws-admin");
  // The caller keeps the client; the typed client only borrows it.
  auto typed = client::NewTQClient(
      std::shared_ptr<client::Interface>(std::shared_ptr<client::Interface>(), &client));

  ca::CloudIdentity stored;
  bool found = true;
  if (auto got = typed->Get(ctx, client::ObjectKeyFromObject(identity), stored); !got) {
    // Only "not found" leads on to a new identity; any other failure stops here, before an account
    // or key is made in the cloud.
    if (!cloudidentity::IsNotFound(got.error())) {
      return got.error().Within("unable to access Tessary to check for existing cred: " +
                                got.error().Text());
    }
    found = false;
  }
  // Nothing is requested from the cloud in this case. The JSON returned comes from the object
  // built above, with name and namespace only, not from the stored one.
  if (found && stored.GetStatus().IsSuccess()) return json::Value::parse(*identity.MarshalJSON());

  const std::string display = GetServiceAccountDisplayName(*opts_);
  gcputil::ServiceAcctMgr mgr = gcputil::NewServiceAcctMgr(sess_->AuthOptions);
  gcputil::ServiceAccountSpec spec;
  // The cluster name becomes the account id, which is why Prepare validates it long before this
  // step.
  spec.AccountID = opts_->ClusterName;
  spec.DisplayName = display;
  spec.Project = opts_->CloudAccountID;
  spec.ProjectRoles = {"roles/browser"};
  spec.Owner = ManagementAccountOwner(instance_id);
  auto account = mgr.EnsureServiceAccount(ctx, std::move(spec));
  if (!account) {
    return account.error().Within(
        fmt::format("error ensuring GCP service account {} - {}", display, account.error().Text()));
  }
  // The key is requested for the account's unique id, so this has to follow the account step.
  auto key = mgr.EnsureServiceAccountKey(ctx, opts_->CloudAccountID, account->unique_id);
  if (!key) {
    return key.error().Within(fmt::format("error ensuring GCP service account keys for {} - {}",
                                          display, key.error().Text()));
  }

  identity.metadata.annotations[std::string(kIdentityAnnotation)] = display;
  identity.spec.name = "Provide Tessary access to its own cluster";
  identity.spec.cloud = "gcp";
  identity.spec.implicit_identity = false;
  identity.spec.credentials_input_data["service_account_key"] = std::move(*key);
  if (!found) {
    if (auto made = typed->Create(ctx, identity); !made) {
      return made.error().Within("unable to create gcp credentials: " + made.error().Text());
    }
  } else {
    // An update carries the resource version read above, tying the replacement to the object that
    // was examined.
    identity.metadata.resource_version = stored.metadata.resource_version;
    if (auto put = typed->Update(ctx, identity); !put) {
      return put.error().Within("unable to replace gcp credentials: " + put.error().Text());
    }
  }
  // The key was sent once; nothing after this needs it in memory.
  identity.spec.credentials_input_data.clear();
  if (auto w = utils::WaitForObjectSuccess(
          ctx, &r_, *typed, identity,
          {utils::WithNoWait(false), utils::WithTimeout(kCredentialsWait),
           utils::WithContext(ctx)});
      !w) {
    return w.error().Within("GCP credentials not successfully applied: " + w.error().Text());
  }
  return json::Value::parse(*identity.MarshalJSON());
}

// Removes the management account and one account for each role given. The specs are collected
// first and then handled by one loop, so project, progress line and warning are the same for both
// kinds. A failed deletion ends the loop, leaving the remaining accounts untouched.
Result<void> GCPProvider::RemoveCloudAccess(const Context& ctx,
                                            const std::vector<infra::CloudAccessRoleInfo>& roles,
                                            const std::string& instance_id) {
  TQ_TRY(requireSession());
  std::vector<gcputil::ServiceAccountSpec> specs;
  gcputil::ServiceAccountSpec management;
  management.AccountID = opts_->ClusterName;
  management.DisplayName = GetServiceAccountDisplayName(*opts_);
  management.Owner = ManagementAccountOwner(instance_id);
  specs.push_back(std::move(management));
  for (const auto& role : roles) {
    gcputil::ServiceAccountSpec spec;
    // The role name serves as both account id and display name.
    spec.AccountID = spec.DisplayName = ::tq::server::cloudaccess::providers::gcp::GetCloudRoleName(
        nullptr, common::CloudAccessRole(role.Role), instance_id);
    // The role accounts of the admin workspace's configs and organisations.
    spec.Owner = "a cloud access config of the admin workspace";
    // A role account is owned by whichever config made it, so a prefix is accepted instead of one
    // exact owner: "CloudAccessConfig/ws-admin/a" passes, the same path in another workspace does
    // not.
    spec.AcceptOwner = [](std::string_view owner) {
      return owner.starts_with("CloudAccessConfig/ws-admin/");
    };
    specs.push_back(std::move(spec));
  }
  gcputil::ServiceAcctMgr mgr = gcputil::NewServiceAcctMgr(sess_->AuthOptions);
  for (gcputil::ServiceAccountSpec& spec : specs) {
    // The name has to be reported before the spec is moved into the call below.
    r_.Step("Ensuring the GCP service account is removed: {}", spec.DisplayName);
    spec.Project = opts_->CloudAccountID;
    TQ_ASSIGN_OR_RETURN(std::string left, mgr.EnsureServiceAccountDeleted(ctx, std::move(spec)));
    // A non-empty text tells why something was left behind; it is shown as a warning and the next
    // account follows.
    if (!left.empty()) r_.Warn("{}", left);
  }
  return Ok();
}

}  // namespace

// The id "inst-1" gives "Installation/inst-1", and an empty id gives "Installation/". The string
// is stored with the created resources and compared on removal, so a new format would make
// existing ones look like another installation's.
std::string ManagementAccountOwner(std::string_view instance_id) {
  return fmt::format("Installation/{}", instance_id);
}

// Creation, the identity's annotation and removal all use this one name, which keeps them in
// agreement.
std::string GetServiceAccountDisplayName(const conf::InfrastructureOptions& opts) {
  return "tq-" + opts.ClusterName + "-sa-for-management-cluster";
}

Result<void> ValidateServiceAccountID(std::string_view cluster_name) {
  // One leading letter, 4 to 28 characters in the middle and one closing letter or digit add up to
  // 6 to 30. "mgmt01" splits into "m", "gmt0" and "1" and just fits, while "mgmt1" leaves only
  // three for the middle. FullMatch covers the whole name, so the pattern needs no anchors.
  static const RE2 kAccountID("[a-z][-a-z0-9]{4,28}[a-z0-9]");
  if (RE2::FullMatch(cluster_name, kAccountID)) return Ok();
  return Errorf(
      "cluster name \"{}\" cannot be used on GCP: it names the platform's service account, "
      "which needs 6 to 30 lower-case letters, digits or hyphens, starting with a letter and not "
      "ending with a hyphen",
      cluster_name);
}

// Passes the login on; left empty, it makes the constructor choose the default session.
std::unique_ptr<infra::Provider> NewGCPProvider(utils::CliProgressReporter& r,
                                                SessionSource login) {
  return std::make_unique<GCPProvider>(r, std::move(login));
}

void Register() {
  // The factory supplies no login, so a provider made through the registry uses the operator's own
  // credentials.
  infra::RegisterProvider("gcp", [](utils::CliProgressReporter& r) { return NewGCPProvider(r); });
}

}  // namespace tq::cmd::install::gcpprovider
