/*
 * Builds validation errors field by field and turns them, and dependency violations, into text a
 * user can read. AddFieldError, AddNewFieldErrors and Append go through AddNewFieldError, which
 * drops exact repeats, while AddFieldErrorsIfPresent takes another error's list as it stands.
 * ToError packs the text with the structure as payload, and AddFieldErrorsIfPresent reads such a
 * payload back out of a general error.
 */
#include "pkg/apiserver/types/validation.h"

#include <algorithm>

namespace tq::apiserver::types {

std::string Error::Text() const {
  if (field_errors.empty()) {
    // An error that says nothing would print as a bare "Error: ".
    return message.empty() ? fmt::format("validation failed (code {})", code) : message;
  }
  std::string out = message + ":\n";
  for (const auto& fe : field_errors) {
    // An error about the whole object has no field name worth showing, so only its message is
    // listed.
    if (fe.field == kRootField) {
      out += fmt::format(" * {}\n", fe.message);
    } else {
      out += fmt::format(" * {}: {}\n", fe.field, fe.message);
    }
  }
  return out;
}

::tq::Error Error::ToError() const { return ::tq::Error::WithPayload(Text(), *this); }

bool Error::HasValidationError(const FieldError& fe) const {
  return std::find(field_errors.begin(), field_errors.end(), fe) != field_errors.end();
}

bool Error::ContainsFieldError(std::string_view field) const {
  return std::any_of(field_errors.begin(), field_errors.end(),
                     [&](const FieldError& fe) { return fe.field == field; });
}

// Equality covers field, code and message, so "required" and "invalidValue" on the same field both
// stay.
void Error::AddNewFieldError(FieldError fe) {
  if (!HasValidationError(fe)) field_errors.push_back(std::move(fe));
}

void Error::AddNewFieldErrors(const std::vector<FieldError>& fes) {
  for (const auto& fe : fes) AddNewFieldError(fe);
}

Error& Error::AddFieldError(std::string field, ErrorCode code, std::string message) {
  AddNewFieldError({std::move(field), std::move(code), std::move(message)});
  return *this;
}

void Error::Append(const Error* other) {
  if (other == nullptr) return;
  // Copy first: `other` may be this error.
  auto fes = other->field_errors;
  AddNewFieldErrors(fes);
}

bool Error::AddFieldErrorsIfPresent(const ::tq::Error& err) {
  // Only the error itself counts, not its causes.
  const Error* v = err.Payload<Error>();
  if (v == nullptr || v->field_errors.empty()) return false;
  // Inserting a vector's own range into itself is undefined, so the list is copied in case v is
  // this error.
  auto fes = v->field_errors;
  field_errors.insert(field_errors.end(), fes.begin(), fes.end());
  return true;
}

Error ErrPlatformOnlyOperation() {
  return Error{400, "operations on this resource can only be performed by Tessary", {}};
}

std::string DependentReference::String() const {
  if (!workspace.empty()) return fmt::format("{}/{}/{}", kind, workspace, name);
  return fmt::format("{}/{}", kind, name);
}

std::string ErrDependencyViolation::Text() const {
  std::string lines;
  for (const auto& d : dependents) {
    // System dependents are left out here; one other dependent is enough to choose this first
    // form.
    if (!d.system) lines += " * " + d.String() + "\n";
  }
  if (!lines.empty()) {
    std::string msg = message.empty() ? "the following objects need to be deleted first" : message;
    while (!msg.empty() && msg.back() == ':') msg.pop_back();
    // With trailing colons stripped, "delete first::" and "delete first" both give "delete
    // first:".
    return msg + ":\n" + lines;
  }
  // Reached when every dependent is a system one or the list is empty; message is not used here.
  std::string out = "waiting for the following objects to be deleted by Tessary:\n";
  for (const auto& d : dependents) out += " * " + d.String() + "\n";
  return out;
}

::tq::Error ErrDependencyViolation::ToError() const {
  return ::tq::Error::WithPayload(Text(), *this);
}

}  // namespace tq::apiserver::types
