// The Loamstack controller's own status block and conditions: smaller than
// the platform's (no status value, message or polarity).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"

namespace tq::loamstack::core::v1alpha1 {

using ConditionType = std::string;

struct Condition {
  ConditionType type;
  std::string status;
  // Stays 0 when nothing sets it; IsComplete and IsFailed then hold for no generation but 0.
  int64_t observed_generation = 0;
  kube::Time last_transition_time;
  std::string reason;
  std::string message;
  std::string name;
  std::string detail;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &Condition::type),
                   json::Req("status", &Condition::status),
                   json::Opt("observedGeneration", &Condition::observed_generation),
                   json::Req("lastTransitionTime", &Condition::last_transition_time),
                   json::Req("reason", &Condition::reason),
                   json::Opt("message", &Condition::message),
                   json::Req("name", &Condition::name),
                   json::Opt("detail", &Condition::detail)};

  bool IsComplete(int64_t generation) const {
    return status == "True" && observed_generation == generation;
  }
  // Judges by reason and generation and does not look at status. CommonStatus::IsFailed differs:
  // it demands "False", accepts four reasons and takes no generation.
  bool IsFailed(int64_t generation) const {
    return reason == "Error" && observed_generation == generation;
  }
  bool InProgress() const { return reason == "InProgress"; }
};
// Pairs with the TQ_JSON_INSTANTIATE line for the same type in status.cpp; keep the two lists
// alike.
TQ_JSON_EXTERN(Condition);

// False for an absent condition.
bool IsDeleting(const Condition* c);

using Conditions = std::vector<Condition>;

struct LastReconcileStatus {
  kube::Time time;
  int64_t generation = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("time", &LastReconcileStatus::time),
                   json::Req("generation", &LastReconcileStatus::generation)};
};
TQ_JSON_EXTERN(LastReconcileStatus);

// Embedded in the status of each Terraform kind. Nothing here keeps condition types unique: when
// two entries share a type, lookups see the first, while IsFailed sees both.
struct CommonStatus {
  Conditions conditions;
  // Absent is distinct from a record with generation 0, so test it before reading.
  std::optional<LastReconcileStatus> last_reconcile;
  std::optional<LastReconcileStatus> last_success;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("conditions", &CommonStatus::conditions),
                   json::Opt("lastReconcile", &CommonStatus::last_reconcile),
                   json::Opt("lastSuccess", &CommonStatus::last_success)};

  CommonStatus* GetCommonStatus() { return this; }
  const Conditions& GetConditions() const { return conditions; }
  // The first condition of type `t`, or nullptr.
  Condition* GetCondition(std::string_view t);
  // The pointer leads into the conditions vector, so adding or removing conditions can leave it
  // dangling.
  const Condition* GetCondition(std::string_view t) const;
  // Tells only that the condition is present, even if its status is "False".
  bool HasCondition(std::string_view t) const { return GetCondition(t) != nullptr; }
  // Needs "True" but accepts a condition observed for an older generation; IsComplete is the
  // stricter test.
  bool InCondition(std::string_view t) const;
  bool IsComplete(std::string_view t, int64_t generation) const;
  // Some condition is "False" with a reason of "Error", "Warning",
  // "ErrorDeleting" or "ActionRequired".
  bool IsFailed() const;
};
TQ_JSON_EXTERN(CommonStatus);

}  // namespace tq::loamstack::core::v1alpha1
