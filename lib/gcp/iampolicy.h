// IAM policy records shared by Resource Manager and IAM, and the calls of
// Resource Manager v1, IAM v1 and IAM Credentials v1 the cloud layer makes.
// Each call is one request (lists: one page) on a Service of the right API.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/auth.h"
#include "lib/gcp/service.h"

namespace tq::gcp {

struct Binding {
  std::string role;
  std::vector<std::string> members;
  nlohmann::json condition;  // null: none; kept as read
};

struct Policy {
  int version = 0;
  std::vector<Binding> bindings;
  std::string etag;
  nlohmann::json other = nlohmann::json::object();  // auditConfigs and the rest, kept
};

nlohmann::json PolicyToJson(const Policy& p);
Result<Policy> PolicyFromJson(const nlohmann::json& doc);

struct Project {
  std::string project_id;
  std::string name;
  std::string project_number;
  std::string lifecycle_state;
};

struct ServiceAccount {
  std::string name;
  std::string project_id;
  std::string unique_id;
  std::string email;
  std::string display_name;
  std::string description;
  bool disabled = false;
};
nlohmann::json ServiceAccountToJson(const ServiceAccount& a);
ServiceAccount ServiceAccountFromJson(const nlohmann::json& doc);

// A key. `private_key_data` is filled only in the answer of a create; it is
// secret and never printed.
struct ServiceAccountKey {
  std::string name;
  std::string key_algorithm;
  std::string private_key_type;
  std::string private_key_data;
  std::string valid_after_time;
  std::string valid_before_time;
  std::string key_type;  // "USER_MANAGED", "SYSTEM_MANAGED"
  bool disabled = false;
};
ServiceAccountKey ServiceAccountKeyFromJson(const nlohmann::json& doc);

// The version of policy to ask for: 3 keeps conditional bindings whole.
inline constexpr int kPolicyVersion = 3;

// Resource Manager v1. `resource` is a project id or "organizations/<id>".
Result<Policy> GetIamPolicy(const Service& crm, const Context& ctx, const std::string& resource,
                            int requested_version = kPolicyVersion);
Result<Policy> SetIamPolicy(const Service& crm, const Context& ctx, const std::string& resource,
                            const Policy& policy);
// The permissions of the list that the caller holds.
Result<std::vector<std::string>> TestIamPermissions(const Service& crm, const Context& ctx,
                                                    const std::string& project,
                                                    const std::vector<std::string>& permissions);
struct ProjectsPage {
  std::vector<Project> projects;
  std::string next_page_token;
};
Result<ProjectsPage> ListProjects(const Service& crm, const Context& ctx,
                                  const std::string& page_token);

// IAM v1. `parent` is "projects/<id>"; account and key names are full
// resource names ("projects/p/serviceAccounts/a", ".../keys/k").
struct ServiceAccountsPage {
  std::vector<ServiceAccount> accounts;
  std::string next_page_token;
};
Result<ServiceAccountsPage> ListServiceAccounts(const Service& iam, const Context& ctx,
                                                const std::string& parent,
                                                const std::string& page_token);
Result<ServiceAccount> CreateServiceAccount(const Service& iam, const Context& ctx,
                                            const std::string& parent,
                                            const std::string& account_id,
                                            const ServiceAccount& account);
Result<void> DeleteServiceAccount(const Service& iam, const Context& ctx, const std::string& name);
// Changes the fields `update_mask` names ("description", comma-separated).
Result<ServiceAccount> PatchServiceAccount(const Service& iam, const Context& ctx,
                                           const ServiceAccount& account,
                                           const std::string& update_mask);
Result<Policy> GetServiceAccountIamPolicy(const Service& iam, const Context& ctx,
                                          const std::string& name,
                                          int requested_version = kPolicyVersion);
Result<Policy> SetServiceAccountIamPolicy(const Service& iam, const Context& ctx,
                                          const std::string& name, const Policy& policy);
Result<std::vector<ServiceAccountKey>> ListServiceAccountKeys(const Service& iam,
                                                              const Context& ctx,
                                                              const std::string& name);
Result<ServiceAccountKey> CreateServiceAccountKey(const Service& iam, const Context& ctx,
                                                  const std::string& name,
                                                  const std::string& key_algorithm,
                                                  const std::string& private_key_type);
Result<void> DeleteServiceAccountKey(const Service& iam, const Context& ctx,
                                     const std::string& key_name);

// IAM Credentials v1: a token of the service account `email` for the
// scopes (no lifetime, no delegates: the service's defaults).
Result<Token> GenerateAccessToken(const Service& iamcredentials, const Context& ctx,
                                  const std::string& email, const std::vector<std::string>& scopes);

}  // namespace tq::gcp
