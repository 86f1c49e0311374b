/*
 * Sorts status strings into overlapping classes and reduces a list of conditions to one answer or
 * one error. The classes compare exact text, so an unknown or differently cased value belongs to
 * none. ToError() asks ConditionsError() first, which builds its text from MessageDetail(), and
 * uses the plain message only when no condition reports an error.
 */
#include "pkg/apis/core/v1alpha1/status.h"

#include <algorithm>

namespace tq::apis::core::v1alpha1 {

bool Status::IsSuccess() const { return *this == kSuccess; }
bool Status::IsFailed() const { return *this == kFailure || *this == kDeleteFailed; }
bool Status::IsError() const {
  return *this == kFailure || *this == kError || *this == kDeleteFailed || *this == kDeleteError;
}
// Covers the finished and the failed deletion too, so "DeleteFailed" is failed, an error and
// deleting at once.
bool Status::IsDeleting() const {
  return *this == kDeleting || *this == kDeleted || *this == kDeleteFailed || *this == kDeleteError;
}
bool Status::OneOf(std::initializer_list<std::string_view> values) const {
  return std::any_of(values.begin(), values.end(),
                     [&](std::string_view v) { return std::string_view(*this) == v; });
}

std::string Condition::MessageDetail() const {
  if (detail.empty()) return message;
  return message + ": " + detail;
}

bool Condition::IsDeleting() const {
  return status == "False" &&
         (reason == "Deleting" || reason == "Deleted" || reason == "ErrorDeleting");
}

std::optional<Error> ConditionsError(const Conditions& conditions) {
  std::string text;
  // Kept apart from `text`, because an erroring condition with an empty message must still count
  // as an error.
  bool any = false;
  for (const auto& c : conditions) {
    if (c.reason != "Error" && c.reason != "ErrorDeleting") continue;
    if (any) text += ", ";
    text += c.MessageDetail();
    any = true;
  }
  if (!any) return std::nullopt;
  return Error(std::move(text));
}

Condition* CommonStatus::GetCondition(std::string_view t) {
  for (auto& c : conditions) {
    if (c.type == t) return &c;
  }
  return nullptr;
}

const Condition* CommonStatus::GetCondition(std::string_view t) const {
  // The cast is sound because the other overload only reads, and the result becomes const again on
  // return.
  return const_cast<CommonStatus*>(this)->GetCondition(t);
}

bool CommonStatus::InCondition(std::string_view t) const {
  const Condition* c = GetCondition(t);
  // A missing condition does not hold, whatever polarity it would have had.
  if (c == nullptr) return false;
  return c->negative_polarity ? c->status == "False" : c->status == "True";
}

Error CommonStatus::ToError() const {
  if (auto e = ConditionsError(conditions)) return *e;
  return Error(message);
}

TQ_JSON_INSTANTIATE(Condition);
TQ_JSON_INSTANTIATE(LastReconcileStatus);
TQ_JSON_INSTANTIATE(ObsoleteResource);
TQ_JSON_INSTANTIATE(CommonStatus);

}  // namespace tq::apis::core::v1alpha1
