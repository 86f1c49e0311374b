// The platform's customer-managed KMS key behind a fixed alias: created
// with the wanted key policy, kept at that policy, and scheduled for
// deletion. Keys without the managed tag are left as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/aws/kms.h"
#include "lib/base/clock.h"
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

  struct EnsureKeyResult {
    std::string arn;
    bool created = false;
  };
  Result<EnsureKeyResult> EnsureKey(const std::string& name, const std::string& policy);
  // The deletion time; the zero time when there was no key.
  Result<TimePoint> EnsureKeyRemoved(const std::string& name);
};

}  // namespace tq::utils::cloud::aws
