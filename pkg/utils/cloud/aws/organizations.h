// The organisational unit of an AWS organisation found by name, and the
// service-managed stack set that gives its member accounts the platform's
// role.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/kms.h"
#include "lib/base/context.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::utils::cloud::aws {

inline constexpr Sentinel ErrControlTowerRegionNotSpecified("control tower region not specified");
inline constexpr Sentinel ErrInvalidOU("invalid OU Specified");

inline constexpr std::string_view kStackSetPrefix = "tq-roles-for-member-accounts";
inline constexpr std::string_view kStackSetDescription =
    "Tessary managed stackset to enable provision an admin role to managed accounts";

struct Account {
  std::string AccountEmail;
  std::string SSOUserEmail;
  std::string SSOUserFirstName;
  std::string SSOUserLastName;
  std::string ManagedOrganizationalUnit;
  std::string NewAccountName;
  std::string PrimaryResourceRegion;
  std::optional<std::string> id;
};

struct AccountClient {
  AwsSession session;
  std::string roleARN;
  Account account;
  std::string region;
  std::shared_ptr<::tq::aws::CloudFormation> cfSvc;
  std::string tessaryAccessStackTemplate;
  std::map<std::string, std::string> templateParams;

  Result<std::string> EnsureTessaryAccessStackSet(const Context& ctx);
  Result<bool> VerifyOU();
  Result<std::string> EnsureStackSetForIAM(const Context& ctx, const std::string& name,
                                           const std::string& description,
                                           const std::string& template_body,
                                           const std::map<std::string, std::string>& params,
                                           bool self_managed);
};

// The client works in `region` on its own copy of the session; the
// caller's session is not changed.
AccountClient NewAccountClientFromSession(const AwsSession& session, std::string role_arn,
                                          std::string region, std::string template_body,
                                          std::map<std::string, std::string> params,
                                          Account account);

// A client request token: a number below 99999999999 in decimal.
std::string getAwsStringToken();  // NOLINT

Result<std::string> GetOUID(const AwsSession& session, const std::string& name);
Result<std::vector<::tq::aws::OrganizationalUnit>> ListOUsFromParent(const AwsSession& session,
                                                                     const std::string& parent_id);
Result<std::vector<::tq::aws::Root>> GetRoots(const AwsSession& session);

}  // namespace tq::utils::cloud::aws
