// The status block every platform kind's status embeds inline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"

namespace tq::apis::core::v1alpha1 {

// The overall state of an object; values compared exactly.
struct Status : std::string {
  using std::string::string;
  Status() = default;
  Status(std::string s) : std::string(std::move(s)) {}  // NOLINT

  bool IsSuccess() const;
  bool IsFailed() const;
  bool IsError() const;
  bool IsDeleting() const;
  // True when the status equals one of `values` exactly.
  bool OneOf(std::initializer_list<std::string_view> values) const;
};

inline const Status kSuccess{"Success"};
inline const Status kFailure{"Failure"};
inline const Status kWarning{"Warning"};
inline const Status kActionRequired{"ActionRequired"};
inline const Status kError{"Error"};
inline const Status kPending{"Pending"};
inline const Status kUnknown{"Unknown"};
inline const Status kDeleting{"Deleting"};
inline const Status kDeleted{"Deleted"};
inline const Status kDeleteFailed{"DeleteFailed"};
inline const Status kDeleteError{"DeleteError"};

using ConditionType = std::string;

struct Condition {
  ConditionType type;
  std::string status;
  int64_t observed_generation = 0;
  kube::Time last_transition_time;
  std::string reason;
  std::string message;
  std::string name;
  std::string detail;
  bool negative_polarity = false;

  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &Condition::type),
                   json::Req("status", &Condition::status),
                   json::Opt("observedGeneration", &Condition::observed_generation),
                   json::Req("lastTransitionTime", &Condition::last_transition_time),
                   json::Req("reason", &Condition::reason),
                   json::Opt("message", &Condition::message),
                   json::Req("name", &Condition::name),
                   json::Opt("detail", &Condition::detail),
                   json::Opt("negativePolarity", &Condition::negative_polarity)};

  // The message alone, or "message: detail".
  std::string MessageDetail() const;
  // Status "False" with reason "Deleting", "Deleted" or "ErrorDeleting".
  bool IsDeleting() const;
};
TQ_JSON_EXTERN(Condition);

using Conditions = std::vector<Condition>;

// The messages of the conditions whose reason is "Error" or
// "ErrorDeleting", joined with ", "; none when there are none.
std::optional<Error> ConditionsError(const Conditions& conditions);

struct LastReconcileStatus {
  kube::Time time;
  int64_t generation = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("time", &LastReconcileStatus::time),
                   json::Req("generation", &LastReconcileStatus::generation)};
};
TQ_JSON_EXTERN(LastReconcileStatus);

struct ObsoleteResource {
  std::string kind;
  std::string name;
  static constexpr auto kJsonFields = json::Fields{json::Req("kind", &ObsoleteResource::kind),
                                                   json::Req("name", &ObsoleteResource::name)};
};
TQ_JSON_EXTERN(ObsoleteResource);

using ObsoleteResourceList = std::vector<ObsoleteResource>;

struct CommonStatus {
  Status status;
  std::string message;
  std::string detail;
  Conditions conditions;
  std::optional<LastReconcileStatus> last_reconcile;
  std::optional<LastReconcileStatus> last_success;
  bool cloud_resources_created = false;
  ObsoleteResourceList obsolete_resources;
  std::string tessary_version;

  static constexpr auto kJsonFields =
      json::Fields{json::Req("status", &CommonStatus::status),
                   json::Opt("message", &CommonStatus::message),
                   json::Opt("detail", &CommonStatus::detail),
                   json::Opt("conditions", &CommonStatus::conditions),
                   json::Opt("lastReconcile", &CommonStatus::last_reconcile),
                   json::Opt("lastSuccess", &CommonStatus::last_success),
                   json::Opt("cloudResourcesCreated", &CommonStatus::cloud_resources_created),
                   json::Opt("obsoleteResources", &CommonStatus::obsolete_resources),
                   json::Opt("tessaryVersion", &CommonStatus::tessary_version)};

  std::pair<Status, std::string> GetStatus() const { return {status, message}; }
  void SetStatus(Status s) { status = std::move(s); }
  void SetStatusIfNotSet(Status s) {
    if (status.empty()) status = std::move(s);
  }
  const Conditions& GetConditions() const { return conditions; }
  // The first condition of type `t`, or nullptr.
  Condition* GetCondition(std::string_view t);
  const Condition* GetCondition(std::string_view t) const;
  // Whether the first condition of type `t` holds ("True", or "False" for
  // a condition of negative polarity).
  bool InCondition(std::string_view t) const;
  int64_t LastReconcileGeneration() const {
    return last_reconcile ? last_reconcile->generation : 0;
  }
  CommonStatus* GetCommonStatus() { return this; }
  // The erroring conditions, else the status message as an error.
  Error ToError() const;
};
TQ_JSON_EXTERN(CommonStatus);

}  // namespace tq::apis::core::v1alpha1
