// The platform's customer-managed KMS key behind a fixed alias: created
// with the wanted key policy, kept at that policy, and scheduled for
// deletion. Keys without the managed tag are left as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/aws/kms.h"
#include "lib/base/clock.h"
#include "pkg/utils/cloud/aws/ownership.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::utils::cloud::aws {

inline constexpr std::string_view kKeyDescription =
    "Tessary KMS key used to encrypt secrets in the management cluster";
// CreateKey attempts while KMS does not accept the policy's principals yet.
inline constexpr int kMaxCreateKeyAttempts = 30;

struct KmsClient {
  AwsSession session;
  std::shared_ptr<::tq::aws::KMSAPI> svc;
  // The one-second waits between CreateKey attempts; null: the real clock.
  Clock* clock = nullptr;
  // Whose keys these are: a key behind the alias that is not the owner's
  // is neither changed nor scheduled for deletion.
  Owner owner{};

  struct EnsureKeyResult {
    std::string arn;
    bool created = false;
  };
  Result<EnsureKeyResult> EnsureKey(const std::string& name, const std::string& policy);
  struct Removal {
    TimePoint when{};  // the deletion time; zero when no key was removed
    std::string left;  // why a key behind the alias stays ("" when none)
  };
  Result<Removal> EnsureKeyRemoved(const std::string& name);
  // Whether the key is the owner's, from its tags; an earlier version's
  // key of the owner's gets the owner tag when `adopt` is set.
  Result<Claim> KeyClaim(const std::string& key_id, std::string_view alias_name, bool adopt,
                         std::string* why = nullptr);
};

}  // namespace tq::utils::cloud::aws
