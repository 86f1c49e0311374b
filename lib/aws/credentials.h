// Where AWS credentials come from: static keys, the environment, the shared
// configuration and credentials files with their profiles (role_arn with
// source_profile, credential_process, web identity, SSO), container credentials
// and the instance metadata service (IMDSv2).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/aws/signer.h"
#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/os/env.h"

namespace tq::aws {

class Session;

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual Result<Credentials> Retrieve(const Context& ctx) = 0;
};

class StaticProvider : public CredentialsProvider {
 public:
  explicit StaticProvider(Credentials c) : creds_(std::move(c)) {}
  Result<Credentials> Retrieve(const Context&) override;

 private:
  Credentials creds_;
};

// Always fails with the error given (a session whose set-up failed).
class FailingProvider : public CredentialsProvider {
 public:
  explicit FailingProvider(Error e) : err_(std::move(e)) {}
  Result<Credentials> Retrieve(const Context&) override { return err_; }

 private:
  Error err_;
};

// Keeps what another provider gave until five minutes before it expires.
class CachingProvider : public CredentialsProvider {
 public:
  CachingProvider(std::shared_ptr<CredentialsProvider> inner, Clock* clock = nullptr)
      : inner_(std::move(inner)), clock_(clock) {}
  Result<Credentials> Retrieve(const Context& ctx) override;

 private:
  std::shared_ptr<CredentialsProvider> inner_;
  Clock* clock_;
  std::mutex mu_;
  std::optional<Credentials> cached_;
};

// Gives the code of an MFA device when a role assumption needs one.
using MfaTokenProvider = std::function<Result<std::string>()>;

// STS AssumeRole with the credentials of `source`; with `mfa_serial`, the
// device's serial number and a code from `mfa` go with the request.
std::shared_ptr<CredentialsProvider> NewAssumeRoleProvider(
    const Session& source, std::string role_arn, std::string session_name,
    std::chrono::seconds duration, std::string external_id = "", std::string mfa_serial = "",
    MfaTokenProvider mfa = nullptr);

// An INI file of the AWS tools: section name to keys; the config file's
// "[profile name]" sections are named "name". Sub-sections (indented keys
// under "key =") are skipped.
using IniFile = std::map<std::string, std::map<std::string, std::string>>;
Result<IniFile> ParseIni(std::string_view text, bool config_file);

// What the environment and the shared files say.
struct SharedConfig {
  std::string profile;
  std::string region;
  // The chain's providers in order; empty when none applies.
  std::shared_ptr<CredentialsProvider> credentials;
};

struct ChainOptions {
  os::EnvLookup env;    // null: the process environment
  std::string profile;  // empty: AWS_PROFILE, AWS_DEFAULT_PROFILE, "default"
  Clock* clock = nullptr;
  std::shared_ptr<const http::Client> http;
  // Asked for a code when a profile's role names an mfa_serial; without
  // it such a profile's credentials fail.
  MfaTokenProvider mfa_token_provider;
};

// Reads the files (AWS_CONFIG_FILE, AWS_SHARED_CREDENTIALS_FILE, else
// ~/.aws/config and ~/.aws/credentials) and builds the credential chain:
// environment keys; the profile's role_arn (source_profile, credential_source
// or web_identity_token_file); web identity from AWS_WEB_IDENTITY_TOKEN_FILE
// and AWS_ROLE_ARN; the profile's SSO settings (sso_session or
// sso_start_url: the cached token at the portal); the profile's static keys; its
// credential_process; container credentials; IMDSv2 (unless AWS_EC2_METADATA_DISABLED). A malformed
// file, a profile that was asked for and exists in neither file, or a source_profile loop is an
// error.
Result<SharedConfig> LoadSharedConfig(const ChainOptions& options);

}  // namespace tq::aws
