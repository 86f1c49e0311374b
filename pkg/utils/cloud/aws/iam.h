// The one way the program reads and changes AWS IAM: idempotent steps over
// roles, customer-managed policies, users and their keys, and the caller's
// identity. Objects created here carry the managed and created-at tags;
// objects without the managed tag are never taken over or deleted.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/aws/iam.h"
#include "lib/base/context.h"
#include "pkg/utils/cloud/aws/ownership.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::utils::cloud::aws {

inline constexpr std::string_view kManagedTagKey = "corvane.io/managed";
inline constexpr std::string_view kManagedTagValue = "true";
inline constexpr std::string_view kCreatedAtTagKey = "tessary-created-at";

using Tags = std::map<std::string, std::string>;

// Customer-managed policies that could not be deleted because they are
// still attached.
struct DeleteRolePoliciesError {
  std::vector<std::string> policyNames;
  std::string Text() const;
};
Error MakeDeleteRolePoliciesError(std::vector<std::string> names);

// The created-at tag added to `tags` (or to a new map), which is returned.
Tags& WithDefaultTags(Tags& tags);
Tags WithDefaultTags();
// Replaces the clock of the created-at tag (null: the real clock).
void SetTagClock(Clock* clock);

// How an access key due for replacement is replaced.
enum class KeyRotation {
  // The new key is created first and the replaced key deleted next; with
  // two keys already (the IAM limit) the replaced key goes first.
  kReplace,
  // The new key is created and the replaced key kept; its id comes back in
  // NewAccessKey::replaced_key_id for the caller to delete once the new key
  // is stored (DeleteAccessKey). Needs a free key slot.
  kDeferDelete,
};

struct NewAccessKey {
  ::tq::aws::AccessKey key;
  std::string replaced_key_id;  // kDeferDelete: the key still to delete
};

struct IamClient {
  AwsSession session;
  std::shared_ptr<::tq::aws::IAM> svc;
  std::string accountID;
  // The partition of the caller's ARN, found with the first policy ARN.
  std::string partition{};
  // Whose roles, policies and users these steps make, change and delete.
  Owner owner{};

  // Identity.
  Result<std::string> GetAWSAccountID();
  Result<std::string> getARN();  // NOLINT
  Result<std::string> GetARNIdentity();
  Result<std::string> GetResourceNameFromARN(std::string_view arn, std::string_view type);
  // The name of a name or ARN; an ARN of another account than the
  // session's is refused before any call is made with it.
  Result<std::string> NameIn(std::string_view name_or_arn);

  // Roles.
  Result<std::optional<::tq::aws::Role>> RoleExists(const Context& ctx, std::string_view name);
  Result<::tq::aws::Role> EnsureRole(const Context& ctx, std::string_view name,
                                     const std::vector<std::string>& policy_arns, Tags& tags,
                                     const std::string& trust_policy);
  Result<void> EnsureRolePolicyAttachments(const Context& ctx, const std::string& role,
                                           const std::vector<std::string>& policy_arns);
  Result<::tq::aws::Role> EnsureEKSClusterRole(const Context& ctx, const std::string& name);
  Result<::tq::aws::Role> EnsureEKSNodePoolRole(const Context& ctx, const std::string& name,
                                                Tags tags);
  Result<::tq::aws::Role> EnsureIAMRoleWithEmbeddedPolicy(std::string_view name,
                                                          const std::string& description,
                                                          const std::string& trust_policy,
                                                          const std::string& policy, bool wanted,
                                                          const std::string& boundary_arn);
  Result<void> DeleteRole(const Context& ctx, std::string_view name);
  // Refuses a role that is not the owner's; tags an earlier version's.
  Result<void> ClaimRole(const Context& ctx, const ::tq::aws::Role& role);
  // As DeleteRole; a role that is not the owner's stays, and the answer
  // says why ("" when it is gone or was never there).
  Result<std::string> RemoveRole(const Context& ctx, std::string_view name);

  // Customer-managed policies.
  struct PolicyLookup {
    bool exists = false;
    ::tq::aws::Policy policy;
  };
  Result<PolicyLookup> policyExists(const Context& ctx, const std::string& account,  // NOLINT
                                    const std::string& name);
  Result<::tq::aws::Policy> EnsurePolicy(const Context& ctx, const std::string& name,
                                         const std::string& document,
                                         const std::string& description,
                                         const std::string& account);
  Result<::tq::aws::Policy> createPolicy(const Context& ctx, const std::string& name,  // NOLINT
                                         const std::string& description,
                                         const std::string& document);
  Result<void> pruneIAMPolicyVersions(const Context& ctx, const std::string& arn,  // NOLINT
                                      size_t keep);
  Result<void> DeletePolicy(const Context& ctx, const std::string& account,
                            const std::string& name);
  // As DeletePolicy, with why a policy that stays was left ("" when gone).
  Result<std::string> RemovePolicy(const Context& ctx, const std::string& account,
                                   const std::string& name);
  // "arn:<partition>:iam::<account>:policy/<name>", the partition of the
  // caller's own ARN.
  std::string PolicyARN(const std::string& account, const std::string& name);

  // Users.
  Result<std::optional<NewAccessKey>> EnsureIAMUserWithEmbeddedPolicy(
      std::string_view name, const std::string& policy_name, const std::string& document,
      std::optional<TimePoint> replace_after, KeyRotation rotation = KeyRotation::kReplace);
  Result<std::optional<NewAccessKey>> createAccessKeyIfNotPresent(  // NOLINT
      const std::string& user, std::optional<TimePoint> replace_after,
      KeyRotation rotation = KeyRotation::kReplace);
  Result<void> DeleteAccessKey(const std::string& user, const std::string& key_id);
  // Why a user that is not the owner's was left ("" when it is gone).
  Result<std::string> DeleteIAMUserWithPolicies(std::string_view name, bool only_when_managed,
                                                std::vector<std::string> inline_policies,
                                                std::vector<std::string> managed_policy_arns);
  Result<void> deleteEmbededPolicies(const std::string& user,  // NOLINT
                                     std::vector<std::string> names);
  Result<void> removeAttachedPolicies(const std::string& user,  // NOLINT
                                      std::vector<std::string> arns);
};

// Whether the tags hold the managed tag exactly.
bool IsManaged(const std::vector<::tq::aws::Tag>& tags);

// IAM documents compared after URL-decoding and compaction: an error when
// either is not valid JSON, else whether they are equal.
Result<bool> SameDocument(const std::string& stored, const std::string& wanted);

}  // namespace tq::utils::cloud::aws
