// Bearer tokens for the Kubernetes API of an EKS cluster: a presigned STS
// GetCallerIdentity URL, bound to the cluster by a signed header, and the
// exec-credential document a credential plug-in prints. Tokens are
// credentials: nothing here logs one.
//
//   auto gen = token::NewGenerator(false, false);
//   token::GetTokenOptions o{.ClusterID = "prod", .Session = session};
//   TQ_ASSIGN_OR_RETURN(token::Token t, gen->GetWithOptions(ctx, o));
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/os/env.h"

namespace tq::aws {
class Session;
class STS;
}  // namespace tq::aws

namespace tq::authenticator::token {

inline constexpr std::string_view kTokenPrefix = "k8s-aws-v1.";
inline constexpr std::string_view kClusterIDHeader = "x-k8s-aws-id";
inline constexpr std::string_view kExecCredentialKind = "ExecCredential";
inline constexpr std::string_view kDefaultExecAPIVersion = "client.authentication.k8s.io/v1beta1";
inline constexpr std::string_view kMfaPrompt = "Assume Role MFA token code: ";
inline constexpr std::string_view kUserAgentHandler = "authenticatorUserAgent";

struct Token {
  std::string Token;
  TimePoint Expiration;
};

struct GetTokenOptions {
  std::string Region;  // empty: the session's own
  std::string ClusterID;
  std::string AssumeRoleARN;  // empty: no role
  std::string AssumeRoleExternalID;
  std::string SessionName;
  // Absent: GetWithOptions makes one and stores it here.
  std::shared_ptr<aws::Session> Session;
};

// Where a generator reads its environment and talks to the user; the
// process's own when left empty.
struct Environment {
  os::EnvLookup env;
  std::istream* in = nullptr;
  std::ostream* err = nullptr;
};

class Generator {
 public:
  virtual ~Generator() = default;
  virtual std::string FormatJSON(const Token& token) const = 0;
  virtual Result<Token> Get(const Context& ctx, const std::string& cluster_id) const = 0;
  virtual Result<Token> GetWithOptions(const Context& ctx, GetTokenOptions& options) const = 0;
  virtual Result<Token> GetWithRole(const Context& ctx, const std::string& cluster_id,
                                    const std::string& role_arn) const = 0;
  virtual Result<Token> GetWithRoleForSession(const Context& ctx, const std::string& cluster_id,
                                              const std::string& role_arn,
                                              std::shared_ptr<aws::Session> session) const = 0;
  virtual Result<Token> GetWithSTS(const Context& ctx, const std::string& cluster_id,
                                   const aws::STS& client) const = 0;
};

std::unique_ptr<Generator> NewGenerator(bool forward_session_name, bool cache,
                                        Environment environment = {});

// Prompts on `err` and reads one line from `in`: the single word on it.
// An empty line or several words are an error (given with the first word).
Result<std::string> StdinStderrTokenProvider(std::istream& in, std::ostream& err);

}  // namespace tq::authenticator::token
