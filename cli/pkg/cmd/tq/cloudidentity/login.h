// The operator's own cloud logins, through which the onboarding commands
// make the platform's principals and roles.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/term/term.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/azure/auth/auth.h"
#include "pkg/utils/cloud/gcp/session.h"

namespace tq::cmd::utils {
class CliProgressReporter;
}

namespace tq::cmd::cloudidentity {

// The standard AWS credential chain and shared configuration.
Result<::tq::utils::cloud::aws::IamClient> OperatorIamClient();
// The application-default GCP credentials for the whole platform and the
// operator's e-mail.
Result<::tq::utils::cloud::gcp::Credentials> OperatorGCPSession(const Context& ctx);

// A Resource Manager authorizer from the AZURE_ variables or the Azure
// command-line login, with the access check's two progress lines. Access
// is reported only once the login has given a token; else the error is
// the login's own.
Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureAuth(const Context& ctx,
                                                                 utils::CliProgressReporter& r);
// An authorizer for the Azure AD Graph endpoint of the configured cloud.
Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureGraphAuth();

// The subscription an Azure command works in, and its tenant.
struct AzureAccount {
  std::string subscription_id;
  std::string tenant_id;
};

// With `choose`, the operator confirms the given subscription or picks one
// of those the login sees; without it the given one is used as it is. The
// tenant comes from the chosen subscription or is looked up.
Result<AzureAccount> GetOrSelectAzureAccount(const Context& ctx, utils::CliProgressReporter& r,
                                             bool choose, std::string_view subscription,
                                             ::tq::utils::cloud::azure::auth::Authorizer auth,
                                             const term::Stdio& io = {});
// Confirms the listed subscription of that id, else asks for one from the
// list; the chosen subscription as listed.
Result<nlohmann::json> SelectAzureSubscriptionFromList(
    const Context& ctx, utils::CliProgressReporter& r,
    ::tq::utils::cloud::azure::auth::Authorizer auth, std::string_view subscription,
    const term::Stdio& io = {});
Result<std::vector<nlohmann::json>> GetAzureSubscriptionList(
    const Context& ctx, utils::CliProgressReporter& r,
    ::tq::utils::cloud::azure::auth::Authorizer auth);
Result<std::string> GetAzureTenantIDFromSubscriptionOrError(
    const Context& ctx, ::tq::utils::cloud::azure::auth::Authorizer auth,
    std::string_view subscription);
// The answers that accept an offered subscription.
bool AcceptsSubscription(std::string_view answer);

}  // namespace tq::cmd::cloudidentity
