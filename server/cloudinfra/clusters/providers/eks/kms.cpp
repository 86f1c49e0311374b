// The customer-managed KMS key that encrypts a cluster's secrets: found
// through its alias, else through the cluster's tags; created with a policy
// for the cluster's role; scheduled for deletion with the cluster.
#include <nlohmann/json.hpp>

#include "lib/aws/iam.h"
#include "pkg/common/log.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

// Finds, creates, aliases and retires the KMS key of a cluster, with the alias as the quick way to
// it and the tags as the lasting one. ensureKMSKey tries the alias, then the tags, then creation,
// and points the alias at whatever the last two gave. deleteKMSKeys uses the same tag search, so
// the tags written at creation decide what is deleted later. Key states are checked on both ways,
// and keys that are not enabled are passed over. Each KMS operation runs inside Traced, which logs
// its outcome and passes the result on unchanged.
bool HasAll(const std::vector<awslib::KmsTag>& have,
            const std::map<std::string, std::string>& want) {
  for (const auto& [k, v] : want) {
    bool found = false;
    for (const auto& t : have) found = found || (t.TagKey == k && t.TagValue == v);
    if (!found) return false;
  }
  return true;
}

// The program has no tracer: a span is the context logger at debug level,
// every line carrying the span's name ("span") and the attributes set so
// far as fields.
class Span {
 public:
  Span(const Context& ctx, std::string_view op)
      : log_(common::Log(ctx).WithField("span", fmt::format("eksProvider.{}", op))) {}
  // The logger with the new field replaces the old one, so this line and the later lines of the
  // span carry the attribute; lines already written do not.
  void Set(const std::string& key, const std::string& value) {
    log_ = log_.WithField(key, value);
    log_.Debug("span attribute");
  }
  void Event(const std::string& text) const { log_.Debug(text); }
  // A failure the caller reads as "not yet", not as the span's own.
  void Unmarked() { unmarked_ = true; }
  // Unmarked changes the log line alone: the error still goes back to the caller through Traced.
  void End(const Error* err) const {
    if (err && !unmarked_) {
      log_.WithError(*err).Debug("span failed");
    } else {
      log_.Debug("span ended");
    }
  }

 private:
  Logger log_;
  bool unmarked_ = false;
};

// Runs `body` in the span of `op`; a returned error marks the span failed.
template <class F>
auto Traced(const Context& ctx, std::string_view op, F&& body) {
  Span span(ctx, op);
  // An early return inside `body`, also one from the TQ_ macros, leaves just the lambda, so End
  // below still runs for it.
  auto r = body(span);
  span.End(r ? nullptr : &r.error());
  return r;
}

}  // namespace

std::string eksProvider::getKMSKeyAliasName() const {
  return "alias/" + cluster->spec.cloud_resource_name + "-secrets";
}

std::string eksProvider::KeyPolicy(const std::string& principal) const {
  nlohmann::ordered_json statements = nlohmann::ordered_json::array();
  // In a key policy "*" as Resource means the key the policy is attached to, not all keys. The
  // double braces around "AWS" are needed as well: they make a JSON object, where a single pair
  // would become an array of two strings.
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
  // Names the account itself, for example arn:aws:iam::111122223333:root. KMS lets IAM policies
  // grant access to a key just when the key's policy admits the account, and without this
  // statement the key could be left with no one able to manage it.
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
  return Traced(ctx, "ensureKMSKey", [&](Span&) -> Result<std::string> {
    TQ_ASSIGN_OR_RETURN(std::optional<std::string> from_alias, getKMSKeyFromAlias(ctx));
    // An enabled key behind the alias ends the work here: no tags are read, and neither alias nor
    // policy is touched.
    if (from_alias) return *from_alias;
    // Catches a key whose alias is missing or points to a key that is not enabled. Without this
    // step such a cluster would get a second key.
    TQ_ASSIGN_OR_RETURN(std::vector<std::string> keys, findKMSKeys(ctx));
    std::string key;
    if (!keys.empty()) {
      // With several matching keys the first in the order KMS lists them is taken.
      key = keys.front();
    } else {
      observer.Progress(ctx, "InProgress", "Creating KMS key");
      TQ_ASSIGN_OR_RETURN(key, createKMSKey(ctx, principal));
    }
    // Runs for a found key as well as a new one, so that the next call gets the key from the alias
    // and need not scan the account's tags.
    TQ_TRY(ensureKMSKeyAlias(ctx, key, observer));
    return key;
  });
}

Result<std::optional<std::string>> eksProvider::getKMSKeyFromAlias(const Context& ctx) {
  return Traced(ctx, "getKMSKeyFromAlias", [&](Span&) -> Result<std::optional<std::string>> {
    TQ_ASSIGN_OR_RETURN(std::vector<awslib::AliasListEntry> aliases, kmsc->ListAliases(ctx));
    std::string name = getKMSKeyAliasName();
    for (const auto& a : aliases) {
      // KMS can list an alias without a target, as with predefined ones that have no key yet, and
      // there would be nothing to describe.
      if (a.AliasName != name || a.TargetKeyId.empty()) continue;
      TQ_ASSIGN_OR_RETURN(awslib::KeyMetadata m, kmsc->DescribeKey(ctx, a.TargetKeyId));
      // An alias can still point to a key that is disabled or awaiting deletion. Returning that
      // key would hand the cluster one that cannot encrypt; the empty result makes ensureKMSKey
      // look further.
      if (m.KeyState == "Enabled") return std::optional(a.TargetKeyId);
    }
    return std::optional<std::string>();
  });
}

Result<std::string> eksProvider::createKMSKey(const Context& ctx, const std::string& principal) {
  return Traced(ctx, "createKMSKey", [&](Span& span) -> Result<std::string> {
    awslib::CreateKeyInput in;
    in.Policy = KeyPolicy(principal);
    span.Set("aws.kms.key.policy", in.Policy);
    // findKMSKeys later looks for this same set of tags. A key created without them could be found
    // through its alias but not be selected for deletion.
    for (const auto& [k, v] : GetCloudProviderTags(*cluster)) in.Tags.push_back({k, v});
    auto m = kmsc->CreateKey(ctx, in);
    if (!m) {
      if (isErrMalformedPolicyDocumentExceptionPrincipal(m.error())) span.Unmarked();
      return std::move(m).error();
    }
    span.Set("aws.kms.key.arn", m->Arn);
    return m->Arn;
  });
}

Result<void> eksProvider::ensureKMSKeyAlias(const Context& ctx, const std::string& key,
                                            observe::CondObserver& observer) {
  return Traced(ctx, "ensureKMSKeyAlias", [&](Span& span) -> Result<void> {
    std::string alias = getKMSKeyAliasName();
    observer.Progress(ctx, "InProgress", "Creating KMS alias",
                      {observe::WithDetailf("Creating KMS alias {} to ARN {}", alias, key)});
    auto created = kmsc->CreateAlias(Background(), alias, key);
    // Creating first and updating on "already exists" needs no lookup beforehand. The update is
    // what moves an alias left on a key that is no longer enabled.
    if (!created) {
      if (!IsError(created.error(), "AlreadyExistsException")) return created.error();
      observer.Progress(ctx, "InProgress", "Updating KMS alias",
                        {observe::WithDetailf("Setting KMS alias {} to ARN {}", alias, key)});
      TQ_TRY(Traced(ctx, "updateKMSKeyAlias",
                    [&](Span&) -> Result<void> { return kmsc->UpdateAlias(ctx, alias, key); }));
    }
    span.Set("aws.kms.key.arn", key);
    span.Set("aws.kms.key.alias", alias);
    return Ok();
  });
}

Result<std::vector<std::string>> eksProvider::findKMSKeys(const Context& ctx) {
  return Traced(ctx, "findKMSKeys", [&](Span&) -> Result<std::vector<std::string>> {
    std::map<std::string, std::string> wanted = GetCloudProviderTags(*cluster);
    // Without identity labels every key would match, and deletion would
    // schedule the whole account's keys.
    if (wanted.empty()) return std::vector<std::string>();
    TQ_ASSIGN_OR_RETURN(std::vector<awslib::KeyListEntry> keys, kmsc->ListKeys(ctx));
    std::vector<std::string> candidates;
    for (const auto& k : keys) {
      TQ_ASSIGN_OR_RETURN(std::vector<awslib::KmsTag> tags, getKMSKeyTags(ctx, k.KeyArn));
      // Extra tags on the key do no harm, but each wanted tag must be there with its exact value.
      if (HasAll(tags, wanted)) candidates.push_back(k.KeyArn);
    }
    std::vector<std::string> out;
    // The state is asked for after the tag match, so keys of others in the account cost no
    // DescribeKey call and cannot fail the search through one.
    for (const auto& arn : candidates) {
      TQ_ASSIGN_OR_RETURN(awslib::KeyMetadata m, kmsc->DescribeKey(ctx, arn));
      // Leaves out keys already awaiting deletion, so that a repeated deletion does not schedule
      // them again.
      if (m.KeyState == "Enabled") out.push_back(arn);
    }
    return out;
  });
}

Result<std::vector<awslib::KmsTag>> eksProvider::getKMSKeyTags(const Context& ctx,
                                                               const std::string& arn) {
  return Traced(ctx, "getKMSKeyTags", [&](Span& span) -> Result<std::vector<awslib::KmsTag>> {
    // Answers an empty ARN without a request.
    if (arn.empty()) return std::vector<awslib::KmsTag>();
    auto tags = kmsc->ListResourceTags(ctx, arn);
    if (!tags) {
      // The key then has no tags to match, so it is neither reused nor scheduled for deletion.
      // Other errors end the whole scan, since a partial list could pass for "no key" and lead to
      // a second one.
      if (isErrAccessDenied(tags.error())) {
        span.Event("no permission to list tags on the key, skipping: " + tags.error().Text());
        return std::vector<awslib::KmsTag>();
      }
      return std::move(tags).error();
    }
    return tags;
  });
}

Result<void> eksProvider::deleteKMSKeys(const Context& ctx) {
  return Traced(ctx, "deleteKMSKey", [&](Span& span) -> Result<void> {
    TQ_ASSIGN_OR_RETURN(std::vector<std::string> keys, findKMSKeys(ctx));
    for (const auto& arn : keys) {
      // KMS does not delete a key at once: it stays in PendingDeletion for a waiting period, here
      // 7 days, the shortest KMS accepts, in which the deletion can still be cancelled.
      auto r = kmsc->ScheduleKeyDeletion(ctx, arn, 7);
      if (!r) {
        if (IsError(r.error(), "KMSInvalidStateException")) {
          span.Event("kms key state: " + r.error().Text());
          return Ok();
        }
        return std::move(r).error();
      }
    }
    return Traced(ctx, "deleteKMSKeyAlias", [&](Span& alias_span) -> Result<void> {
      std::string alias = getKMSKeyAliasName();
      alias_span.Set("aws.kms.key.alias", alias);
      auto deleted = kmsc->DeleteAlias(ctx, alias);
      // An alias already gone is what this step wants.
      if (!deleted && !IsError(deleted.error(), "NotFoundException")) return deleted.error();
      return Ok();
    });
  });
}

}  // namespace tq::server::cloudinfra::clusters::providers::eks
