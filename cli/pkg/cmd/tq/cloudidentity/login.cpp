#include "cli/pkg/cmd/tq/cloudidentity/login.h"

#include "cli/pkg/cmd/utils/progress.h"
#include "lib/aws/iam.h"
#include "lib/azure/environment.h"
#include "lib/gcp/auth.h"
#include "lib/gcp/service.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::cmd::cloudidentity {

namespace awsutil = ::tq::utils::cloud::aws;
namespace gcputil = ::tq::utils::cloud::gcp;

Result<awsutil::IamClient> OperatorIamClient() {
  ::tq::aws::Config cfg;
  awsutil::AwsSession session = awsutil::GetSessionFromConfig(cfg, false);
  if (session->BuildError()) return *session->BuildError();
  auto svc = std::make_shared<::tq::aws::IAM>(session);
  return awsutil::IamClient{std::move(session), std::move(svc), ""};
}

Result<gcputil::Credentials> OperatorGCPSession(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(::tq::gcp::Credentials found,
                      ::tq::gcp::FindDefaultCredentials(
                          ctx, {.scopes = {std::string(::tq::gcp::kCloudPlatformScope),
                                           "https://www.googleapis.com/auth/userinfo.email"}}));
  gcputil::Credentials session;
  session.TokenSource = found.token_source;
  session.AuthOptions = {::tq::gcp::WithTokenSource(found.token_source)};
  return session;
}

Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureAuth(utils::ProgressReporter& r) {
  r.Println("{} Checking Azure access", utils::IconWaiting);
  TQ_ASSIGN_OR_RETURN(auto auth, ::tq::utils::cloud::azure::auth::NewAuthorizer());
  if (!auth) return Error("unexpected error - azure authorizer not set");
  r.Println("{} Azure access OK", utils::IconGood);
  return auth;
}

Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureGraphAuth() {
  auto env = ::tq::azure::EnvironmentFromSettings();
  std::string resource = env && !env->graph_endpoint.empty()
                             ? env->graph_endpoint
                             : std::string(::tq::utils::cloud::azure::auth::kGraphEndpoint);
  return ::tq::utils::cloud::azure::auth::NewAuthorizerWithResource(resource);
}

}  // namespace tq::cmd::cloudidentity
