// The customer-managed KMS key that encrypts a cluster's secrets: found
// through its alias, else through the cluster's tags; created with a policy
// for the cluster's role; scheduled for deletion with the cluster.
#include <nlohmann/json.hpp>

#include "lib/aws/iam.h"
#include "pkg/common/log.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"

namespace tq::clusterproviders::eks {
namespace {

bool HasAll(const std::vector<awslib::KmsTag>& have,
            const std::map<std::string, std::string>& want) {
  for (const auto& [k, v] : want) {
    bool found = false;
    for (const auto& t : have) found = found || (t.TagKey == k && t.TagValue == v);
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::string eksProvider::getKMSKeyAliasName() const {
  return "alias/" + cluster->spec.cloud_resource_name + "-secrets";
}

std::string eksProvider::KeyPolicy(const std::string& principal) const {
  nlohmann::ordered_json statements = nlohmann::ordered_json::array();
  statements.push_back(
      {{"Sid", "TessaryKeyUsage"},
       {"Effect", "Allow"},
       {"Principal", {{"AWS", principal}}},
       {"Action",
        {"kms:Encrypt", "kms:Decrypt", "kms:ReEncrypt", "kms:GenerateDataKey", "kms:DescribeKey",
         "kms:PutKeyPolicy", "kms:GetKeyPolicy", "kms:ListKeys", "kms:ListResourceTags"}},
       {"Resource", "*"}});
  // An empty principal is refused as not yet known, which the caller
  // reads as "retry later" for ever: without an assumed role there is no
  // such statement.
  if (!sess.role_arn.empty()) {
    statements.push_back({{"Sid", "KeyAdmin"},
                          {"Effect", "Allow"},
                          {"Principal", {{"AWS", sess.role_arn}}},
                          {"Action", "kms:*"},
                          {"Resource", "*"}});
  }
  std::string account = sess.credentials ? sess.credentials->AccountID : "";
  statements.push_back({{"Sid", "RootKeyAdmin"},
                        {"Effect", "Allow"},
                        {"Principal", {{"AWS", fmt::format("arn:aws:iam::{}:root", account)}}},
                        {"Action", "kms:*"},
                        {"Resource", "*"}});
  nlohmann::ordered_json doc = {{"Version", "2012-10-17"}, {"Statement", statements}};
  return doc.dump();
}

Result<std::string> eksProvider::ensureKMSKey(const Context& ctx, const std::string& principal,
                                              observe::CondObserver& observer) {
  TQ_ASSIGN_OR_RETURN(std::optional<std::string> from_alias, getKMSKeyFromAlias(ctx));
  if (from_alias) return *from_alias;
  TQ_ASSIGN_OR_RETURN(std::vector<std::string> keys, findKMSKeys(ctx));
  std::string key;
  if (!keys.empty()) {
    key = keys.front();
  } else {
    observer.Progress(ctx, "InProgress", "Creating KMS key");
    TQ_ASSIGN_OR_RETURN(key, createKMSKey(ctx, principal));
  }
  TQ_TRY(ensureKMSKeyAlias(ctx, key, observer));
  return key;
}

Result<std::optional<std::string>> eksProvider::getKMSKeyFromAlias(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(std::vector<awslib::AliasListEntry> aliases, kmsc->ListAliases(ctx));
  std::string name = getKMSKeyAliasName();
  for (const auto& a : aliases) {
    if (a.AliasName != name || a.TargetKeyId.empty()) continue;
    TQ_ASSIGN_OR_RETURN(awslib::KeyMetadata m, kmsc->DescribeKey(ctx, a.TargetKeyId));
    if (m.KeyState == "Enabled") return std::optional(a.TargetKeyId);
  }
  return std::optional<std::string>();
}

Result<std::string> eksProvider::createKMSKey(const Context& ctx, const std::string& principal) {
  awslib::CreateKeyInput in;
  in.Policy = KeyPolicy(principal);
  for (const auto& [k, v] : GetCloudProviderTags(*cluster)) in.Tags.push_back({k, v});
  TQ_ASSIGN_OR_RETURN(awslib::KeyMetadata m, kmsc->CreateKey(ctx, in));
  return m.Arn;
}

Result<void> eksProvider::ensureKMSKeyAlias(const Context& ctx, const std::string& key,
                                            observe::CondObserver& observer) {
  std::string alias = getKMSKeyAliasName();
  observer.Progress(ctx, "InProgress", "Creating KMS alias",
                    {observe::WithDetailf("Creating KMS alias {} to ARN {}", alias, key)});
  auto created = kmsc->CreateAlias(Background(), alias, key);
  if (!created) {
    if (!IsError(created.error(), "AlreadyExistsException")) return created.error();
    observer.Progress(ctx, "InProgress", "Updating KMS alias",
                      {observe::WithDetailf("Setting KMS alias {} to ARN {}", alias, key)});
    return kmsc->UpdateAlias(ctx, alias, key);
  }
  return Ok();
}

Result<std::vector<std::string>> eksProvider::findKMSKeys(const Context& ctx) {
  std::map<std::string, std::string> wanted = GetCloudProviderTags(*cluster);
  // Without identity labels every key would match, and deletion would
  // schedule the whole account's keys.
  if (wanted.empty()) return std::vector<std::string>();
  TQ_ASSIGN_OR_RETURN(std::vector<awslib::KeyListEntry> keys, kmsc->ListKeys(ctx));
  std::vector<std::string> candidates;
  for (const auto& k : keys) {
    TQ_ASSIGN_OR_RETURN(std::vector<awslib::KmsTag> tags, getKMSKeyTags(ctx, k.KeyArn));
    if (HasAll(tags, wanted)) candidates.push_back(k.KeyArn);
  }
  std::vector<std::string> out;
  for (const auto& arn : candidates) {
    TQ_ASSIGN_OR_RETURN(awslib::KeyMetadata m, kmsc->DescribeKey(ctx, arn));
    if (m.KeyState == "Enabled") out.push_back(arn);
  }
  return out;
}

Result<std::vector<awslib::KmsTag>> eksProvider::getKMSKeyTags(const Context& ctx,
                                                               const std::string& arn) {
  if (arn.empty()) return std::vector<awslib::KmsTag>();
  auto tags = kmsc->ListResourceTags(ctx, arn);
  if (!tags) {
    if (isErrAccessDenied(tags.error())) {
      common::Log(ctx).Debug("no permission to list tags on the key, skipping: " +
                             tags.error().Text());
      return std::vector<awslib::KmsTag>();
    }
    return std::move(tags).error();
  }
  return tags;
}

Result<void> eksProvider::deleteKMSKeys(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(std::vector<std::string> keys, findKMSKeys(ctx));
  for (const auto& arn : keys) {
    auto r = kmsc->ScheduleKeyDeletion(ctx, arn, 7);
    if (!r) {
      if (IsError(r.error(), "KMSInvalidStateException")) {
        common::Log(ctx).Debug("kms key state: " + r.error().Text());
        return Ok();
      }
      return std::move(r).error();
    }
  }
  auto deleted = kmsc->DeleteAlias(ctx, getKMSKeyAliasName());
  // An alias already gone is what this step wants.
  if (!deleted && !IsError(deleted.error(), "NotFoundException")) return deleted.error();
  return Ok();
}

}  // namespace tq::clusterproviders::eks
