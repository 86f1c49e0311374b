// AWS client sessions of the cloud layer: from static keys or the
// credential chain, with logged retries and the product's User-Agent token;
// role assumption, region switches, and the tests on AWS errors and ARNs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/aws/client.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/common/cloudaccess.h"

namespace tq::utils::cloud::aws {

// An AWS client session; service clients made from it share it.
using AwsSession = std::shared_ptr<::tq::aws::Session>;

inline constexpr Sentinel ErrAccountNotReady("Account not ready");

// Static AWS keys.
struct Credentials {
  std::string SecretAccessKey;
  std::string AccessKeyID;
  std::string AccountID;  // filled by the cloud-access layer; not read here
};

// A session as the cloud-access layer hands it on.
struct Session {
  std::optional<Credentials> credentials;  // absent: from the credential chain
  AwsSession session;
  std::string role_arn;  // empty when no role is assumed

  // This record when its session targets `region` already, else a record
  // over a copy of the session for that region.
  Session ForRegion(const std::string& region) const;
};

// Logs a retry of `r` after `delay` as a warning; with retries on, sessions
// take the standard policy with 13 retries and log each this way.
void LogRetry(const ::tq::aws::Request& r, Duration delay);

// A session over the static keys (no session token) in `region`, even an
// empty one.
AwsSession GetSession(const Credentials& credentials, const std::string& region, bool retries);

// A session over the configuration, with the credential chain and shared
// files for whatever it leaves open. Writes the retry policy and logger into
// `config`. A failure to build the session is kept in it: BuildError()
// gives it and its first call returns it.
AwsSession GetSessionFromConfig(::tq::aws::Config& config, bool retries);

// A copy of `session` for `region` whose credentials are those of the
// role, fetched with STS AssumeRole on first use.
AwsSession AssumeRoleFromSession(const AwsSession& session, const std::string& region,
                                 const std::string& role_arn);

// The session of a cloud access config and role from the provider.
Result<Session> GetAWSSession(const Context& ctx, common::CloudAccessSessionProvider& provider,
                              std::string_view namespace_, std::string_view name,
                              const common::CloudAccessRole& role,
                              const std::vector<common::CloudAccessSessionOptionFunc>& opts = {});

// Error tests (along the chain of causes).
bool IsAWSErr(const Error& err, std::string_view code);
bool IsAWSErrWithMessage(const Error& err, std::string_view code, std::string_view message);
bool isAWSErr(const Error& err, std::string_view code, std::string_view message);  // NOLINT
bool IsAWSErrRequestFailureStatusCode(const Error& err, int status);

// arn:partition:service:region:account:resource.
struct ARN {
  std::string Partition;
  std::string Service;
  std::string Region;
  std::string AccountID;
  std::string Resource;
  std::string String() const;
};
Result<ARN> ParseARN(std::string_view arn);

std::string GetNameFromARN(std::string_view arn);
bool IsARNRole(std::string_view arn);
Result<std::string> GetAccountIDFromARN(std::string_view arn);

}  // namespace tq::utils::cloud::aws
