/*
 * Keeps at most one KMS key in use behind an alias, and the alias is the only handle by which a
 * key is found again. EnsureKey and EnsureKeyRemoved both begin with DescribeKey on the alias,
 * then hand the key's id to KeyClaim, which reads the tags and settles whose key it is. For a key
 * that already exists, policy writes, deletion and alias removal come only after that check.
 * Creation makes the key first and the alias second.
 */
#include "pkg/utils/cloud/aws/kms.h"

#include "lib/base/log.h"
#include "lib/base/retry.h"
#include "pkg/utils/cloud/aws/iam.h"

namespace tq::utils::cloud::aws {
namespace awslib = ::tq::aws;

namespace {

// Leaves off the closing period that the message carries in the tests, so the match must not
// require equal text.
constexpr std::string_view kInvalidPrincipals =
    "Policy contains a statement with one or more invalid principals";

std::string Alias(const std::string& name) { return "alias/" + name; }

}  // namespace

// Returns the claim as judged before any tagging: a key adopted here still reports kOursLegacy,
// and kOurs-style results appear on a later call at the earliest.
Result<Claim> KmsClient::KeyClaim(const std::string& key_id, std::string_view alias_name,
                                  bool adopt, std::string* why) {
  TQ_ASSIGN_OR_RETURN(auto listed, svc->ListResourceTags(Background(), key_id));
  std::map<std::string, std::string> tags;
  for (const auto& t : listed) tags[t.TagKey] = t.TagValue;
  Claim claim = Decide(tags, alias_name, owner);
  if (why) *why = WhyLeft(tags, claim);
  if (adopt && claim == Claim::kOursLegacy) {
    TQ_TRY(svc->TagResource(Background(), key_id, {{std::string(kOwnerTagKey), owner.id}}));
  }
  return claim;
}

Result<KmsClient::EnsureKeyResult> KmsClient::EnsureKey(const std::string& name,
                                                        const std::string& policy) {
  const Context bg = Background();
  std::string alias = Alias(name);
  auto key = svc->DescribeKey(bg, alias);
  // Only NotFoundException means the alias is free. Treating another failure, such as a denied
  // call, the same way would create a second key.
  if (!key && !IsAWSErr(key.error(), "NotFoundException")) return key.error();
  if (key) {
    // A key the caller does not own keeps its policy.
    std::string why;
    TQ_ASSIGN_OR_RETURN(Claim claim, KeyClaim(key->KeyId, name, true, &why));
    if (claim == Claim::kUnmarked) {
      return Errorf("KMS key with alias {} already exists, but not managed by Tessary",
                    Quote(alias));
    }
    if (!Mine(claim)) {
      return Errorf("KMS key with alias {} already exists, but was {}, not by this caller",
                    Quote(alias), why);
    }
    TQ_ASSIGN_OR_RETURN(std::string current, svc->GetKeyPolicy(bg, key->KeyId, "default"));
    if (current != policy) TQ_TRY(svc->PutKeyPolicy(bg, key->KeyId, "default", policy));
    return EnsureKeyResult{key->Arn, false};
  }
  awslib::CreateKeyInput in{std::string(kKeyDescription), "ENCRYPT_DECRYPT", policy, {}};
  // The tags travel in the create request itself, so the key is at no point without its owner's
  // mark, even if a later step fails.
  for (const auto& [k, v] : OwnedTags(owner)) in.Tags.push_back({k, v});
  Clock& c = clock ? *clock : RealClock();
  // A new role in the policy takes a moment to be seen by KMS.
  Result<awslib::KeyMetadata> created = Error("no attempt");
  RetryPolicy retry{
      .attempts = kMaxCreateKeyAttempts,
      .permanent =
          [](const Error& e) {
            // Code and message must both match for another attempt; the same code with other text
            // ends the loop after one call.
            return !IsAWSErrWithMessage(e, "MalformedPolicyDocumentException", kInvalidPrincipals);
          },
      .backoff = BackoffPolicy::Constant(std::chrono::seconds(1)),
  };
  bool cut = false;
  auto tried = RetryWithPolicy(bg, c, retry,
                               [&](int) -> Result<void> {
                                 // Stored outside the lambda because the key's metadata, or the
                                 // last refusal, is needed after the loop.
                                 created = svc->CreateKey(bg, in);
                                 if (!created) return created.error();
                                 return Ok();
                               },
                               {.wait_cut = [&](const Error& slept, int) {
                                 cut = true;
                                 return slept;
                               }});
  if (!tried) {
    // An interrupted wait returns its own error, since the policy was not what ended the attempts.
    if (cut) return tried.error();
    return Errorf("unable to create key with policy {} - {}", policy, created.error().Text());
  }
  if (auto r = svc->CreateAlias(bg, alias, created->Arn); !r) {
    // Without its alias the key would never be found again: schedule it.
    if (auto s = svc->ScheduleKeyDeletion(bg, created->KeyId, std::nullopt); !s) {
      BaseLogger().Warningf("KMS key {} without alias could not be scheduled for deletion: {}",
                            created->KeyId, s.error().Text());
    }
    return r.error();
  }
  return EnsureKeyResult{created->Arn, true};
}

Result<KmsClient::Removal> KmsClient::EnsureKeyRemoved(const std::string& name) {
  const Context bg = Background();
  std::string alias = Alias(name);
  auto key = svc->DescribeKey(bg, alias);
  if (!key) {
    if (IsAWSErr(key.error(), "NotFoundException")) return Removal{};
    return key.error();
  }
  std::string why;
  TQ_ASSIGN_OR_RETURN(Claim claim, KeyClaim(key->KeyId, name, false, &why));
  // Someone else's key is a normal result, not an error: zero time, with the reason in `left`.
  if (!Mine(claim)) return Removal{TimePoint{}, why};
  TimePoint when{};
  if (key->KeyState == "PendingDeletion") {
    // Scheduled already (an earlier removal stopped before the alias went).
    when = key->DeletionDate.value_or(TimePoint{});
  } else {
    // By key id: the ARN form is not accepted everywhere.
    TQ_ASSIGN_OR_RETURN(auto scheduled, svc->ScheduleKeyDeletion(bg, key->KeyId, std::nullopt));
    when = scheduled.DeletionDate.value_or(TimePoint{});
  }
  // The alias goes last. If scheduling fails, the next call can still find the key through it.
  TQ_TRY(svc->DeleteAlias(bg, alias));
  return Removal{when, ""};
}

}  // namespace tq::utils::cloud::aws
