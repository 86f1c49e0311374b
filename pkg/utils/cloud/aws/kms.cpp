#include "pkg/utils/cloud/aws/kms.h"

#include "lib/base/log.h"
#include "lib/base/retry.h"
#include "pkg/utils/cloud/aws/iam.h"

namespace tq::utils::cloud::aws {
namespace awslib = ::tq::aws;

namespace {

constexpr std::string_view kInvalidPrincipals =
    "Policy contains a statement with one or more invalid principals";

std::string Alias(const std::string& name) { return "alias/" + name; }

Result<bool> KeyIsManaged(awslib::KMSAPI& svc, const std::string& key_id) {
  TQ_ASSIGN_OR_RETURN(auto tags, svc.ListResourceTags(Background(), key_id));
  for (const auto& t : tags) {
    if (t.TagKey == kManagedTagKey && t.TagValue == kManagedTagValue) return true;
  }
  return false;
}

}  // namespace

Result<KmsClient::EnsureKeyResult> KmsClient::EnsureKey(const std::string& name,
                                                        const std::string& policy) {
  const Context bg = Background();
  std::string alias = Alias(name);
  auto key = svc->DescribeKey(bg, alias);
  if (!key && !IsAWSErr(key.error(), "NotFoundException")) return key.error();
  if (key) {
    // A key the platform does not own keeps its policy.
    TQ_ASSIGN_OR_RETURN(bool managed, KeyIsManaged(*svc, key->KeyId));
    if (!managed) {
      return Errorf("KMS key with alias {} already exists, but not managed by Tessary",
                    Quote(alias));
    }
    TQ_ASSIGN_OR_RETURN(std::string current, svc->GetKeyPolicy(bg, key->KeyId, "default"));
    if (current != policy) TQ_TRY(svc->PutKeyPolicy(bg, key->KeyId, "default", policy));
    return EnsureKeyResult{key->Arn, false};
  }
  awslib::CreateKeyInput in{std::string(kKeyDescription),
                            "ENCRYPT_DECRYPT",
                            policy,
                            {{std::string(kManagedTagKey), std::string(kManagedTagValue)}}};
  Clock& c = clock ? *clock : RealClock();
  // A new role in the policy takes a moment to be seen by KMS.
  Result<awslib::KeyMetadata> created = Error("no attempt");
  RetryPolicy retry{
      .attempts = kMaxCreateKeyAttempts,
      .permanent =
          [](const Error& e) {
            return !IsAWSErrWithMessage(e, "MalformedPolicyDocumentException", kInvalidPrincipals);
          },
      .backoff = BackoffPolicy::Constant(std::chrono::seconds(1)),
  };
  bool cut = false;
  auto tried = RetryWithPolicy(bg, c, retry,
                               [&](int) -> Result<void> {
                                 created = svc->CreateKey(bg, in);
                                 if (!created) return created.error();
                                 return Ok();
                               },
                               {.wait_cut = [&](const Error& slept, int) {
                                 cut = true;
                                 return slept;
                               }});
  if (!tried) {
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

Result<TimePoint> KmsClient::EnsureKeyRemoved(const std::string& name) {
  const Context bg = Background();
  std::string alias = Alias(name);
  auto key = svc->DescribeKey(bg, alias);
  if (!key) {
    if (IsAWSErr(key.error(), "NotFoundException")) return TimePoint{};
    return key.error();
  }
  TQ_ASSIGN_OR_RETURN(bool managed, KeyIsManaged(*svc, key->KeyId));
  if (!managed) {
    BaseLogger().Infof("KMS key behind {} is not managed by Tessary, leaving it in place", alias);
    return TimePoint{};
  }
  TimePoint when{};
  if (key->KeyState == "PendingDeletion") {
    // Scheduled already (an earlier removal stopped before the alias went).
    when = key->DeletionDate.value_or(TimePoint{});
  } else {
    // By key id: the ARN form is not accepted everywhere.
    TQ_ASSIGN_OR_RETURN(auto scheduled, svc->ScheduleKeyDeletion(bg, key->KeyId, std::nullopt));
    when = scheduled.DeletionDate.value_or(TimePoint{});
  }
  TQ_TRY(svc->DeleteAlias(bg, alias));
  return when;
}

}  // namespace tq::utils::cloud::aws
