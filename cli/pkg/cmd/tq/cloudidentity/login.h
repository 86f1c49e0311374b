// The operator's own cloud logins, through which the onboarding commands
// make the platform's principals and roles.
#pragma once

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/gcp/session.h"

namespace tq::cmd::cloudidentity {

// The standard AWS credential chain and shared configuration.
Result<::tq::utils::cloud::aws::IamClient> OperatorIamClient();
// The application-default GCP credentials for the whole platform and the
// operator's e-mail.
Result<::tq::utils::cloud::gcp::Credentials> OperatorGCPSession(const Context& ctx);

}  // namespace tq::cmd::cloudidentity
