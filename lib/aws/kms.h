// KMS service client (JSON 1.1), behind an interface so that tests can put
// a fake in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/client.h"

namespace tq::aws {

struct KeyMetadata {
  std::string KeyId;
  std::string Arn;
  std::string KeyState;  // Enabled, PendingDeletion, ...
  std::string Description;
  // No value unless the answer carries a date, as it does for a key that is waiting to be deleted.
  std::optional<TimePoint> DeletionDate;
};

// Separate from the IAM client's Tag: KMS spells the fields TagKey and TagValue in its JSON, both
// when tags are sent and when they are listed.
struct KmsTag {
  std::string TagKey;
  std::string TagValue;
};

struct AliasListEntry {
  std::string AliasName;
  std::string AliasArn;
  // Empty when the answer names no key for the alias, so check it before using it as a key id.
  std::string TargetKeyId;
};

struct KeyListEntry {
  std::string KeyId;
  std::string KeyArn;
};

// Empty fields are not sent (the service's defaults apply).
struct CreateKeyInput {
  std::string Description;
  std::string KeyUsage;
  std::string Policy;
  std::vector<KmsTag> Tags;
};

struct ScheduleKeyDeletionOutput {
  std::string KeyId;
  std::optional<TimePoint> DeletionDate;
};

// Code that takes a KMSAPI runs against either KMS or a fake. A new operation has to be added here
// and in KMS, and another implementation stays abstract until it has it as well.
class KMSAPI {
 public:
  // Virtual so that deleting an implementation through a KMSAPI pointer runs its destructor.
  virtual ~KMSAPI() = default;
  virtual Result<KeyMetadata> DescribeKey(const Context& ctx, const std::string& key_id) = 0;
  virtual Result<KeyMetadata> CreateKey(const Context& ctx, const CreateKeyInput& in) = 0;
  virtual Result<void> CreateAlias(const Context& ctx, const std::string& alias,
                                   const std::string& target_key_id) = 0;
  // Takes away the name; the key behind it stays.
  virtual Result<void> DeleteAlias(const Context& ctx, const std::string& alias) = 0;
  // Repoints an existing alias in one call, so the name is not gone for a moment as it would be
  // with DeleteAlias and CreateAlias.
  virtual Result<void> UpdateAlias(const Context& ctx, const std::string& alias,
                                   const std::string& target_key_id) = 0;
  // Every page, in the order received.
  virtual Result<std::vector<AliasListEntry>> ListAliases(const Context& ctx) = 0;
  virtual Result<std::vector<KeyListEntry>> ListKeys(const Context& ctx) = 0;
  virtual Result<std::string> GetKeyPolicy(const Context& ctx, const std::string& key_id,
                                           const std::string& policy_name) = 0;
  // policy_name comes before policy; both are strings, so a swap compiles.
  virtual Result<void> PutKeyPolicy(const Context& ctx, const std::string& key_id,
                                    const std::string& policy_name, const std::string& policy) = 0;
  // Without a waiting period KMS's default applies.
  virtual Result<ScheduleKeyDeletionOutput> ScheduleKeyDeletion(
      const Context& ctx, const std::string& key_id, std::optional<int> pending_days) = 0;
  virtual Result<std::vector<KmsTag>> ListResourceTags(const Context& ctx,
                                                       const std::string& key_id) = 0;
  // Adds tags or overwrites the values of keys already there; other tags stay.
  virtual Result<void> TagResource(const Context& ctx, const std::string& key_id,
                                   const std::vector<KmsTag>& tags) = 0;
};

// Sends an operation as one JSON request, or one per page for the lists, through the session it
// shares.
class KMS : public KMSAPI {
 public:
  explicit KMS(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Result<KeyMetadata> DescribeKey(const Context& ctx, const std::string& key_id) override;
  Result<KeyMetadata> CreateKey(const Context& ctx, const CreateKeyInput& in) override;
  Result<void> CreateAlias(const Context& ctx, const std::string& alias,
                           const std::string& target_key_id) override;
  Result<void> DeleteAlias(const Context& ctx, const std::string& alias) override;
  Result<void> UpdateAlias(const Context& ctx, const std::string& alias,
                           const std::string& target_key_id) override;
  Result<std::vector<AliasListEntry>> ListAliases(const Context& ctx) override;
  Result<std::vector<KeyListEntry>> ListKeys(const Context& ctx) override;
  Result<std::string> GetKeyPolicy(const Context& ctx, const std::string& key_id,
                                   const std::string& policy_name) override;
  Result<void> PutKeyPolicy(const Context& ctx, const std::string& key_id,
                            const std::string& policy_name, const std::string& policy) override;
  Result<ScheduleKeyDeletionOutput> ScheduleKeyDeletion(const Context& ctx,
                                                        const std::string& key_id,
                                                        std::optional<int> pending_days) override;
  Result<std::vector<KmsTag>> ListResourceTags(const Context& ctx,
                                               const std::string& key_id) override;
  Result<void> TagResource(const Context& ctx, const std::string& key_id,
                           const std::vector<KmsTag>& tags) override;

 private:
  // Shared, so the session lives at least as long as this client.
  std::shared_ptr<Session> session_;
};

// Organizations (JSON 1.1).
struct OrganizationalUnit {
  std::string Id;
  std::string Arn;
  std::string Name;
};
struct Root {
  std::string Id;
  std::string Arn;
  std::string Name;
};

class Organizations {
 public:
  explicit Organizations(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // The first page only.
  Result<std::vector<Root>> ListRoots(const Context& ctx) const;
  // Every page, in the order received.
  Result<std::vector<OrganizationalUnit>> ListOrganizationalUnitsForParent(
      const Context& ctx, const std::string& parent_id, std::optional<int> page_size = {}) const;

 private:
  std::shared_ptr<Session> session_;
};

// CloudFormation stack sets (query protocol).
struct Parameter {
  std::string ParameterKey;
  std::string ParameterValue;
};

// Held as an optional in StackSetInput, since false is a choice that gets sent and absence leaves
// the matter out of the request.
struct AutoDeploymentSettings {
  bool Enabled = false;
  bool RetainStacksOnAccountRemoval = false;
};

// DescribeStackSet fills this by position, so a new field must be added there at the same place.
struct StackSet {
  std::string StackSetName;
  std::string StackSetId;
  std::string StackSetARN;
  std::string Description;
  std::string TemplateBody;
  std::string PermissionModel;
  std::vector<Parameter> Parameters;
};

// Used for create and update alike, since StackSetParams reads the same fields for both.
// StackSetName, Description and TemplateBody are sent even when empty; an empty PermissionModel or
// list is left out.
struct StackSetInput {
  std::string StackSetName;
  std::string Description;
  std::string TemplateBody;
  std::vector<Parameter> Parameters;
  std::string PermissionModel;
  std::optional<AutoDeploymentSettings> AutoDeployment;
  // Sent in this order as Capabilities.member.1, Capabilities.member.2 and so on. A template that
  // creates named IAM resources needs CAPABILITY_NAMED_IAM here.
  std::vector<std::string> Capabilities;
  std::string ClientRequestToken;  // create only
};

class CloudFormation {
 public:
  explicit CloudFormation(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Result<StackSet> DescribeStackSet(const Context& ctx, const std::string& name) const;
  Result<std::string> CreateStackSet(const Context& ctx, const StackSetInput& in) const;
  Result<std::string> UpdateStackSet(const Context& ctx, const StackSetInput& in) const;

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace tq::aws
