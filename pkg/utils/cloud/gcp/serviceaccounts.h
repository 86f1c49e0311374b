// The GCP service-account manager: idempotent creation with bindings on the
// account, the project and the organisation, key rotation that never leaves
// the account without a working key, and deletion with the account's
// project and organisation bindings withdrawn. Policies are changed by
// read, merge and write with the read etag, retried on concurrent changes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/iampolicy.h"
#include "lib/gcp/service.h"
#include "pkg/utils/cloud/gcp/clients/cloudresource/cloudresource.h"
#include "pkg/utils/cloud/gcp/clients/iam/iam.h"
#include "pkg/utils/cloud/gcp/ownership.h"

namespace tq::utils::cloud::gcp {

namespace gcplib = ::tq::gcp;
using Binding = gcplib::Binding;
using Policy = gcplib::Policy;

inline constexpr const char* kTokenCreatorRole = "roles/iam.serviceAccountTokenCreator";
// Attempts of a policy amendment, and the user-managed keys kept per account.
inline constexpr int kPolicyAttempts = 5;
inline constexpr size_t kKeysKept = 3;

struct ServiceAccountSpec {
  std::string AccountID;
  std::string DisplayName;
  std::string Project;
  std::vector<std::string> ProjectRoles;
  std::vector<std::string> OrgRoles;
  std::string OrgID;
  std::vector<std::string> TokenCreators;
  std::vector<Binding> ExtraBindings;
  // Who the account is made for (ownership.h); written into its
  // description. `AcceptOwner`, when set, decides instead of equality
  // which recorded owners count as this caller.
  std::string Owner;
  std::function<bool(std::string_view owner)> AcceptOwner;
};

struct EnsuredServiceAccount {
  std::string email;
  std::string unique_id;
  bool changed = false;
};

using ResourceManagerFactory = std::function<Result<std::shared_ptr<cloudresource::Interface>>(
    const Context&, const gcplib::ClientOptions&)>;
using IAMFactory = std::function<Result<std::shared_ptr<iam::Interface>>(
    const Context&, const gcplib::ClientOptions&)>;

// A plain record the caller fills; it keeps nothing between calls and
// makes its clients afresh on each.
struct ServiceAcctMgr {
  gcplib::ClientOptions ClientOptions;
  ResourceManagerFactory NewResourceManagerClient;
  IAMFactory NewIAMClient;

  Result<EnsuredServiceAccount> EnsureServiceAccount(const Context& ctx,
                                                     ServiceAccountSpec spec) const;
  // The bytes of a new JSON key file. The new key is made first; then the
  // oldest user-managed keys go while more than kKeysKept remain.
  // System-managed keys neither count nor go.
  Result<std::string> EnsureServiceAccountKey(const Context& ctx, const std::string& project,
                                              const std::string& account) const;
  // Withdraws one key (a new one nobody stored).
  Result<void> DeleteServiceAccountKey(const Context& ctx, const std::string& project,
                                       const std::string& account, const std::string& key_id) const;
  // Reads only Project, AccountID, DisplayName, OrgID and the owner. An
  // account that is not the caller's stays: the answer is then the line
  // saying so (LeftInPlace), else empty.
  Result<std::string> EnsureServiceAccountDeleted(const Context& ctx,
                                                  ServiceAccountSpec spec) const;
};

// A manager over the Resource Manager and IAM clients' New.
ServiceAcctMgr NewServiceAcctMgr(gcplib::ClientOptions options);

// Whose the account is: a description starting with the mark, or none at
// all (earlier versions wrote none), counts as marked; the legacy name is
// "<AccountID>@<Project>.iam.gserviceaccount.com".
Ownership DecideServiceAccount(const ServiceAccountSpec& spec, const iam::ServiceAccount& account);

// One token-creator binding for the e-mails, none for an empty list.
std::vector<Binding> GetSABindings(const std::vector<std::string>& emails);
// A text attribute of a key file; empty for a missing or non-text one.
Result<std::string> GetServiceAccountKeyAttribute(std::string_view key_file,
                                                  std::string_view attribute);

// The steps the manager is built of.
Result<bool> addBindingsToProjectIAM(const Context& ctx, cloudresource::IAM& client,
                                     const std::vector<Binding>& bindings,
                                     const std::string& project);
Result<bool> removeServiceAccountBindingsFromProjectIAM(const Context& ctx,
                                                        cloudresource::IAM& client,
                                                        const std::string& email,
                                                        const std::string& project);
Result<bool> addBindingsToOrgIAM(const Context& ctx, cloudresource::IAM& client,
                                 const std::vector<Binding>& bindings, const std::string& org);
Result<bool> removeServiceAccountBindingsFromOrgIAM(const Context& ctx, cloudresource::IAM& client,
                                                    const std::string& email,
                                                    const std::string& org);
Result<bool> addBindingsToServiceAccountIAM(const Context& ctx, iam::Interface& client,
                                            const std::vector<Binding>& bindings,
                                            const std::string& project, const std::string& account);
using PolicyChange = std::function<bool(Policy&)>;
Result<bool> modifyProjectIAMPolicy(const Context& ctx, cloudresource::IAM& client,
                                    const std::string& project, const PolicyChange& change);
Result<bool> modifyOrgIAMPolicy(const Context& ctx, cloudresource::IAM& client,
                                const std::string& org, const PolicyChange& change);
// The merge: members join the first binding of the same role and the same
// condition (none for the platform's own); a conditional binding is never
// widened for an unconditional wish.
bool addBindingsToCloudResourcePolicy(Policy& policy, const std::vector<Binding>& bindings);
bool addBindingsToIAMPolicy(Policy& policy, const std::vector<Binding>& bindings);
bool removeServiceAccountFromPolicy(const std::string& email, Policy& policy);

}  // namespace tq::utils::cloud::gcp
