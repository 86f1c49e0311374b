#include "cli/pkg/cmd/tq/cloudaccess/roles.h"

#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/aws/iam.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/session.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/roles/awsroles/roles.h"

namespace tq::cmd::cloudaccess {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
namespace awsroles = ::tq::server::cloudaccess::roles::awsroles;
using ::tq::server::cloudaccess::roles::RolesResult;

std::string WorkspaceOf(std::string_view ns) {
  return std::string(ns.starts_with("ws-") ? ns.substr(3) : ns);
}

Result<client::RestInterface> WorkspaceRequest(client::Interface& c, std::string_view ns,
                                               std::string_view kind) {
  TQ_ASSIGN_OR_RETURN(utils::Resource row, utils::LookupResource(kind));
  return utils::ClientWithWorkspaceResource(c, WorkspaceOf(ns), row);
}

// The operator's own AWS login: the standard credential chain and shared
// configuration.
Result<awsutil::IamClient> OperatorIamClient() {
  ::tq::aws::Config cfg;
  awsutil::AwsSession session = awsutil::GetSessionFromConfig(cfg, false);
  if (session->BuildError()) return *session->BuildError();
  auto svc = std::make_shared<::tq::aws::IAM>(session);
  return awsutil::IamClient{std::move(session), std::move(svc), ""};
}

RolesResult RemoveAWSRoles(const Context& ctx, utils::ProgressReporter& r,
                           ca::CloudAccessConfig& config) {
  auto iam = OperatorIamClient();
  if (!iam) return RolesResult{false, iam.error()};
  return awsroles::RemoveRoles(ctx, r, *iam, config);
}

}  // namespace

Result<void> PreRemovalChecks(client::Interface& c, const ca::CloudAccessConfig& config) {
  TQ_ASSIGN_OR_RETURN(auto req, WorkspaceRequest(c, config.GetNamespace(), "CloudAccessConfig"));
  return req.Name(config.GetName()).Parameters({client::DryRunParameter()}).Delete().Error();
}

Result<ca::CloudIdentity> GetCloudIdentity(client::Interface& c,
                                           const ca::CloudAccessConfig& config) {
  const auto& ref = config.spec.identity_cred;
  std::string ns = ref.namespace_, name = ref.name;
  if (ns.empty() || name.empty()) {
    ns = "ws-admin";
    name = "cloudidentity-" + config.spec.cloud;
  }
  ca::CloudIdentity identity;
  TQ_ASSIGN_OR_RETURN(auto req, WorkspaceRequest(c, ns, "CloudIdentity"));
  if (auto got = req.Result(&identity).Name(name).Get().Error(); !got) {
    return got.error().Within(fmt::format(
        "unable to get cloud credential {}/{} required for account {}/{}: {}", ref.namespace_,
        ref.name, config.GetNamespace(), config.GetName(), got.error().Text()));
  }
  if (identity.status.identity.empty()) {
    return Errorf(
        "cannot retrieve identity from cloudidentity {}/{} status - please try again later",
        identity.GetNamespace(), identity.GetName());
  }
  return identity;
}

Result<void> UpdateCloudAccount(client::Interface& c, utils::ProgressReporter& r,
                                const ca::CloudAccessConfig& config) {
  r.Println("{} Updating CloudAccount \"{}\" in namespace \"{}\"", utils::IconWaiting,
            config.GetName(), config.GetNamespace());
  TQ_ASSIGN_OR_RETURN(auto req, WorkspaceRequest(c, config.GetNamespace(), "CloudAccessConfig"));
  return req.Name(config.GetName()).Payload(config).Update().Error();
}

Result<void> RemoveRoles(const Context& ctx, client::Interface& c, utils::ProgressReporter& r,
                         ca::CloudAccessConfig& config, const apiserver::types::ServerInfo& info) {
  (void)info;
  TQ_TRY(PreRemovalChecks(c, config));
  TQ_ASSIGN_OR_RETURN(ca::CloudIdentity identity, GetCloudIdentity(c, config));
  (void)identity;
  RolesResult removed;
  const std::string& cloud = config.spec.cloud;
  if (cloud == "aws") {
    removed = RemoveAWSRoles(ctx, r, config);
  } else if (cloud == "gcp" || cloud == "azure") {
    return Errorf("removing the roles of a {} cloud access config is not supported by this client",
                  cloud);
  }
  if (removed.changed) {
    if (auto written = UpdateCloudAccount(c, r, config); !written) {
      if (removed.error) r.Error("{}", removed.error->Text());
      return written;
    }
  }
  if (removed.error) return *removed.error;
  r.Success("SUCCESS - All roles have been removed");
  return Ok();
}

}  // namespace tq::cmd::cloudaccess
