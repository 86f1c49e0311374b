// The operator's own cloud logins, through which the onboarding commands
// make the platform's principals and roles.
#pragma once

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/azure/auth/auth.h"
#include "pkg/utils/cloud/gcp/session.h"

namespace tq::cmd::utils {
class ProgressReporter;
}

namespace tq::cmd::cloudidentity {

// The standard AWS credential chain and shared configuration.
Result<::tq::utils::cloud::aws::IamClient> OperatorIamClient();
// The application-default GCP credentials for the whole platform and the
// operator's e-mail.
Result<::tq::utils::cloud::gcp::Credentials> OperatorGCPSession(const Context& ctx);

// A Resource Manager authorizer from the AZURE_ variables or the Azure
// command-line login, with the access check's two progress lines.
Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureAuth(utils::ProgressReporter& r);
// An authorizer for the Azure AD Graph endpoint of the configured cloud.
Result<::tq::utils::cloud::azure::auth::Authorizer> GetAzureGraphAuth();

}  // namespace tq::cmd::cloudidentity
