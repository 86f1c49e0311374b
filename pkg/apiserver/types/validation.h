// Validation errors and dependency violations: the structured bodies of
// failed API answers, with the texts the client prints for them.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::apiserver::types {

using ErrorCode = std::string;
inline constexpr std::string_view kErrCodeInvalidValue = "invalidValue";
inline constexpr std::string_view kErrCodeRequired = "required";
inline constexpr std::string_view kErrCodeNotAllowed = "notAllowed";
// The field of an error about the object as a whole.
inline constexpr std::string_view kRootField = "(root)";

struct FieldError {
  std::string field;
  ErrorCode err_code;
  std::string message;
  static constexpr auto kJsonFields = json::Fields{json::Req("field", &FieldError::field),
                                                   json::Req("errCode", &FieldError::err_code),
                                                   json::Req("message", &FieldError::message)};
  bool operator==(const FieldError&) const = default;
};

// A validation error listing every offending field. The builders change
// the error they are called on.
struct Error {
  int code = 0;
  std::string message;
  std::vector<FieldError> field_errors;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("code", &Error::code), json::Req("message", &Error::message),
                   json::Req("fieldErrors", &Error::field_errors)};
  bool operator==(const Error&) const = default;

  // The message, ":\n" and one " * field: message\n" line per field error.
  // Without field errors the message alone, so the error never reads empty.
  std::string Text() const;
  // This error as an error value carrying it (found again with As<Error>).
  ::tq::Error ToError() const;

  bool HasErrors() const { return !field_errors.empty(); }
  bool HasValidationError(const FieldError& fe) const;
  bool IsPresent(const FieldError& fe) const { return HasValidationError(fe); }
  bool ContainsFieldError(std::string_view field) const;

  void AddNewFieldError(FieldError fe);
  void AddNewFieldErrors(const std::vector<FieldError>& fes);
  Error& AddFieldError(std::string field, ErrorCode code, std::string message);
  Error& WithFieldError(std::string field, ErrorCode code, std::string message) {
    return AddFieldError(std::move(field), std::move(code), std::move(message));
  }
  // Appends without looking for an equal field error.
  template <class... Args>
  Error& AddFieldErrorf(std::string field, ErrorCode code, fmt::format_string<Args...> f,
                        Args&&... args) {
    field_errors.push_back(
        {std::move(field), std::move(code), fmt::format(f, std::forward<Args>(args)...)});
    return *this;
  }
  template <class... Args>
  Error& WithFieldErrorf(std::string field, ErrorCode code, fmt::format_string<Args...> f,
                         Args&&... args) {
    return AddFieldErrorf(std::move(field), std::move(code), f, std::forward<Args>(args)...);
  }
  // Appends the other's field errors that are not present yet.
  void Append(const Error* other);
  // When `err` carries a validation error with field errors, appends them
  // all (no de-duplication) and returns true.
  bool AddFieldErrorsIfPresent(const ::tq::Error& err);
};

// Code 400, "operations on this resource can only be performed by Tessary".
Error ErrPlatformOnlyOperation();

struct DependentReference {
  std::string kind;
  std::string name;
  apis::core::v1alpha1::WorkspaceKey workspace;
  bool system = false;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("kind", &DependentReference::kind), json::Req("name", &DependentReference::name),
      json::Req("workspace", &DependentReference::workspace),
      json::Req("system", &DependentReference::system)};
  bool operator==(const DependentReference&) const = default;

  // "kind/workspace/name", or "kind/name" without a workspace.
  std::string String() const;
};

struct ErrDependencyViolation {
  std::string message;
  std::vector<DependentReference> dependents;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("message", &ErrDependencyViolation::message),
                   json::Req("dependents", &ErrDependencyViolation::dependents)};
  bool operator==(const ErrDependencyViolation&) const = default;

  std::string Text() const;
  ::tq::Error ToError() const;
};

}  // namespace tq::apiserver::types
