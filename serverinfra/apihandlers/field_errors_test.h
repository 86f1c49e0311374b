// The field errors an operation answered, for table tests of validators.
#pragma once

#include <vector>

#include "lib/base/result.h"
#include "pkg/apiserver/types/validation.h"

namespace tq::apihandlers::fieldcheck {

using FieldErrors = std::vector<apiserver::types::FieldError>;

// None for success; an error that is no validation error shows as one
// field error "?" with its text, so that a table row names it.
inline FieldErrors FieldErrorsOf(const Result<void>& r) {
  if (r.ok()) return {};
  const auto* verr = As<apiserver::types::Error>(r.error());
  if (verr == nullptr) return {{"?", "?", r.error().Text()}};
  return verr->field_errors;
}

}  // namespace tq::apihandlers::fieldcheck
