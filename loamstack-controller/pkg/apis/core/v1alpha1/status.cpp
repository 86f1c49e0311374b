/*
 * Answers questions about a status block by comparing the status and reason strings of its
 * conditions. InCondition and IsComplete look up one type through GetCondition, while IsFailed
 * scans the whole list.
 */
#include "loamstack-controller/pkg/apis/core/v1alpha1/status.h"

namespace tq::loamstack::core::v1alpha1 {

bool IsDeleting(const Condition* c) {
  if (c == nullptr) return false;
  return c->status == "False" &&
         (c->reason == "Deleting" || c->reason == "Deleted" || c->reason == "ErrorDeleting");
}

Condition* CommonStatus::GetCondition(std::string_view t) {
  for (auto& c : conditions) {
    if (c.type == t) return &c;
  }
  return nullptr;
}

// The cast lets both overloads share one search, which itself modifies nothing.
const Condition* CommonStatus::GetCondition(std::string_view t) const {
  return const_cast<CommonStatus*>(this)->GetCondition(t);
}

bool CommonStatus::InCondition(std::string_view t) const {
  const Condition* c = GetCondition(t);
  return c != nullptr && c->status == "True";
}

// A condition that is "True" for generation 3 does not count when the caller asks about generation
// 4.
bool CommonStatus::IsComplete(std::string_view t, int64_t generation) const {
  const Condition* c = GetCondition(t);
  if (c == nullptr || c->observed_generation != generation) return false;
  return c->status == "True";
}

// Ignores type and observed generation, so a failure recorded for an older generation still
// counts.
bool CommonStatus::IsFailed() const {
  for (const auto& c : conditions) {
    if (c.status != "False") continue;
    if (c.reason == "Error" || c.reason == "Warning" || c.reason == "ErrorDeleting" ||
        c.reason == "ActionRequired") {
      return true;
    }
  }
  return false;
}

TQ_JSON_INSTANTIATE(Condition);
TQ_JSON_INSTANTIATE(LastReconcileStatus);
TQ_JSON_INSTANTIATE(CommonStatus);

}  // namespace tq::loamstack::core::v1alpha1
