/*
 * Turns the operator's own AWS, GCP and Azure logins into clients and credentials, and settles
 * which Azure subscription and tenant a command works in. For Azure, an authorizer is made first
 * and then handed to the account selection, which lists and prompts if asked to choose and looks
 * up the tenant if it is still unknown. Nothing is kept between calls, and failures come back as
 * Result errors.
 */
#include "cli/pkg/cmd/tq/cloudidentity/login.h"

#include <nlohmann/json.hpp>

#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/aws/iam.h"
#include "lib/azure/environment.h"
#include "lib/gcp/auth.h"
#include "lib/gcp/service.h"
#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/cloud/aws/session.h"
#include "pkg/utils/cloud/azure/manager.h"

namespace tq::cmd::cloudidentity {

namespace awsutil = ::tq::utils::cloud::aws;
namespace gcputil = ::tq::utils::cloud::gcp;

Result<awsutil::IamClient> OperatorIamClient() {
  ::tq::aws::Config cfg;
  // A failed build is recorded inside the session, so BuildError has to be checked before a client
  // is made from it.
  awsutil::AwsSession session = awsutil::GetSessionFromConfig(cfg, false);
  if (session->BuildError()) return *session->BuildError();
  auto svc = std::make_shared<::tq::aws::IAM>(session);
  // The IAM service took its copy of the session above; moving the session any earlier would hand
  // that service an emptied one.
  return awsutil::IamClient{std::move(session), std::move(svc), ""};
}

Result<gcputil::Credentials> OperatorGCPSession(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(::tq::gcp::Credentials found,
                      ::tq::gcp::FindDefaultCredentials(
                          ctx, {.scopes = {std::string(::tq::gcp::kCloudPlatformScope),
                                           "https://www.googleapis.com/auth/userinfo.email"}}));
  gcputil::Credentials session;
  // The same token source goes into both fields, so direct token use and API clients act as one
  // login.
  session.TokenSource = found.token_source;
  session.AuthOptions = {::tq::gcp::WithTokenSource(found.token_source)};
  return session;
}

Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureAuth(const Context& ctx,
                                                                 utils::CliProgressReporter& r) {
  r.Println("{} Checking Azure access", utils::IconWaiting);
  TQ_ASSIGN_OR_RETURN(auto auth, ::tq::utils::cloud::azure::auth::NewAuthorizer());
  if (!auth) return Error("unexpected error - azure authorizer not set");
  // The authorizer signs in on first use: without a token here a missing
  // or refused login would pass as access. The token is kept for later use.
  TQ_TRY(auth->GetToken(ctx));
  r.Println("{} Azure access OK", utils::IconGood);
  return auth;
}

Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureGraphAuth() {
  auto env = ::tq::azure::EnvironmentFromSettings();
  // Missing settings, or an environment without a graph endpoint, fall back to the default
  // endpoint instead of failing.
  std::string resource = env && !env->graph_endpoint.empty()
                             ? env->graph_endpoint
                             : std::string(::tq::utils::cloud::azure::auth::kGraphEndpoint);
  return ::tq::utils::cloud::azure::auth::NewAuthorizerWithResource(resource);
}

namespace {

// A missing key or a value that is not a string, such as null, gives an empty string where a plain
// get would throw. Callers can therefore test with empty().
std::string Field(const nlohmann::json& sub, const char* key) {
  auto it = sub.find(key);
  return it != sub.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The match is exact: "YES" or an answer with a space around it counts as a refusal.
bool AcceptsSubscription(std::string_view answer) {
  return answer == "Y" || answer == "y" || answer == "yes" || answer == "Yes";
}

Result<std::vector<nlohmann::json>> GetAzureSubscriptionList(
    const Context& ctx, utils::CliProgressReporter&,
    ::tq::utils::cloud::azure::auth::Authorizer auth) {
  // Every page: a pick list that hid subscriptions past the first page
  // would leave the operator no way to choose them.
  auto subs = ::tq::utils::azureclient::ListSubscriptions(ctx, std::move(auth));
  if (!subs) return subs.error().Wrap("unable to list subscriptions");
  return *subs;
}

Result<nlohmann::json> SelectAzureSubscriptionFromList(
    const Context& ctx, utils::CliProgressReporter& r,
    ::tq::utils::cloud::azure::auth::Authorizer auth, std::string_view subscription,
    const term::Stdio& io) {
  TQ_ASSIGN_OR_RETURN(auto subs, GetAzureSubscriptionList(ctx, r, std::move(auth)));
  std::vector<std::string> options;
  // Points into `subs`, which must not change while this is in use; the return below copies the
  // entry out.
  const nlohmann::json* given = nullptr;
  for (const auto& s : subs) {
    // Options are added in the order of `subs`, so the index the prompt returns also picks the
    // entry there. The loop does not stop at a match, because the full list is needed if the
    // operator declines it.
    options.push_back(fmt::format("{}:{}", Field(s, "displayName"), Field(s, "subscriptionId")));
    if (Field(s, "subscriptionId") == subscription) given = &s;
  }
  if (given != nullptr) {
    utils::Choice confirm;
    confirm.Label = fmt::format("Use the subscription: {} ({})", Field(*given, "displayName"),
                                Field(*given, "subscriptionId"));
    confirm.Confirm = true;
    confirm.Default = "yes";
    confirm.Stdio = io;
    TQ_ASSIGN_OR_RETURN(auto answer, confirm.Run());
    // Any other answer falls through to the full list.
    if (AcceptsSubscription(answer->Value)) return *given;
  }
  if (options.empty()) return Error("no Azure subscriptions are visible to this login");
  TQ_ASSIGN_OR_RETURN(int index, utils::SelectionPrompt("Select a subscription", options, io));
  return subs[static_cast<size_t>(index)];
}

Result<std::string> GetAzureTenantIDFromSubscriptionOrError(
    const Context& ctx, ::tq::utils::cloud::azure::auth::Authorizer auth,
    std::string_view subscription) {
  ::tq::utils::cloud::azure::azureManager m;
  // An error and an empty tenant both end as a failure naming the subscription, so callers never
  // receive an empty tenant as success.
  auto tenant = m.GetTenantIDBySubscriptionID(ctx, std::move(auth), subscription);
  if (!tenant) {
    return tenant.error().Wrap(
        fmt::format("could not determine tenant ID for subscription {:?}", subscription));
  }
  if (tenant->empty()) {
    return Errorf("could not determine tenant ID for subscription {:?}", subscription);
  }
  return *tenant;
}

Result<AzureAccount> GetOrSelectAzureAccount(const Context& ctx, utils::CliProgressReporter& r,
                                             bool choose, std::string_view subscription,
                                             ::tq::utils::cloud::azure::auth::Authorizer auth,
                                             const term::Stdio& io) {
  AzureAccount out{std::string(subscription), ""};
  if (choose) {
    // `auth` is copied here, not moved, because the tenant lookup below may still need it.
    TQ_ASSIGN_OR_RETURN(auto chosen,
                        SelectAzureSubscriptionFromList(ctx, r, auth, subscription, io));
    // The pick replaces the given subscription, which may be a different one.
    out.subscription_id = Field(chosen, "subscriptionId");
    out.tenant_id = Field(chosen, "tenantId");
  }
  if (out.subscription_id.empty()) return Error("please specify an Azure subscription");
  // Reached with no tenant when nothing was chosen, or when the chosen entry lists none. For
  // example, "sub-1" without choosing arrives here with an empty tenant and is looked up.
  if (out.tenant_id.empty()) {
    TQ_ASSIGN_OR_RETURN(out.tenant_id,
                        GetAzureTenantIDFromSubscriptionOrError(ctx, auth, out.subscription_id));
  }
  return out;
}

}  // namespace tq::cmd::cloudidentity
