// The IAM client: service accounts (found by display name over every page),
// their own IAM policies and their keys. Thin and stateless.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/iampolicy.h"
#include "lib/gcp/service.h"

namespace tq::utils::cloud::gcp::iam {

using Policy = ::tq::gcp::Policy;
using ServiceAccount = ::tq::gcp::ServiceAccount;
using ServiceAccountKey = ::tq::gcp::ServiceAccountKey;

struct CreateServiceAccountRequest {
  std::string account_id;
  ServiceAccount service_account;
};

// What a key is asked for with; the client always asks for an RSA 2048
// key in a Google credentials file, whatever is given here.
struct CreateServiceAccountKeyRequest {
  std::string key_algorithm;
  std::string private_key_type;
};

inline constexpr const char* kKeyAlgorithm = "KEY_ALG_RSA_2048";
inline constexpr const char* kPrivateKeyType = "TYPE_GOOGLE_CREDENTIALS_FILE";

// "account" is any identifier the API takes in a resource name; callers
// pass the account's unique id.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual Result<ServiceAccount> CreateServiceAccount(const Context& ctx,
                                                      const std::string& project,
                                                      const CreateServiceAccountRequest& req) = 0;
  virtual Result<ServiceAccountKey> CreateServiceAccountKey(
      const Context& ctx, const std::string& project, const std::string& account,
      const CreateServiceAccountKeyRequest& req) = 0;
  virtual Result<void> DeleteServiceAccount(const Context& ctx, const ServiceAccount& account) = 0;
  // Writes the account's description.
  virtual Result<ServiceAccount> SetServiceAccountDescription(const Context& ctx,
                                                              const ServiceAccount& account) = 0;
  virtual Result<void> DeleteServiceAccountKey(const Context& ctx, const std::string& project,
                                               const std::string& account,
                                               const std::string& key_id) = 0;
  // The account whose display name is `display_name`, or none.
  virtual Result<std::optional<ServiceAccount>> GetServiceAccount(
      const Context& ctx, const std::string& project, const std::string& display_name) = 0;
  virtual Result<Policy> GetServiceAccountIAMPolicy(const Context& ctx, const std::string& project,
                                                    const std::string& account) = 0;
  virtual Result<std::vector<ServiceAccountKey>> ListServiceAccountKeys(
      const Context& ctx, const std::string& project, const std::string& account) = 0;
  virtual Result<void> SetServiceAccountIAMPolicy(const Context& ctx, const std::string& project,
                                                  const std::string& account,
                                                  const Policy& policy) = 0;
};

Result<std::shared_ptr<Interface>> New(const Context& ctx, const ::tq::gcp::ClientOptions& opts);

}  // namespace tq::utils::cloud::gcp::iam
