// The errors commands return, so that every command words the same failure
// the same way and the error exit can recognise some of them.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tq::cmd::errors {

inline constexpr Sentinel ErrAuthorizationRequired{
    "authorization required, ensure you have logged in"};
inline constexpr Sentinel ErrMissingResource{"resource is missing"};
inline constexpr Sentinel ErrMissingName{"name is missing"};
inline constexpr Sentinel ErrMissingKind{"resource missing api kind"};
inline constexpr Sentinel ErrMissingAPIVersion{"resource is missing api version"};
inline constexpr Sentinel ErrWorkspaceRequired{
    "resource is workspace scoped and requires a workspace name"};
inline constexpr Sentinel ErrOperationNotPermitted{"operation not permitted on the resource"};
inline constexpr Sentinel ErrOperationNotSupported{"operation not supported"};
inline constexpr Sentinel ErrProfileNotFound{"profile does not exist"};
inline constexpr Sentinel ErrMissingResourceFile{"no resource file defined"};
inline constexpr Sentinel ErrUnknownResourceType{"unknown resource type"};
inline constexpr Sentinel ErrUnknownAccountType{"unknown account type"};
inline constexpr Sentinel ErrMissingCapabilityName{"capability name is missing"};

// A failure worded by the caller.
struct ErrCustom {
  std::string message;
  std::string Text() const { return message; }
  Error ToError() const { return Error::WithPayload(Text(), *this); }
};

struct ErrConflict {
  ErrCustom custom;
  std::string Text() const { return "conflict: " + custom.message; }
  Error ToError() const { return Error::WithPayload(Text(), *this); }
};

struct ErrConfigInvalid {
  ErrCustom custom;
  std::string Text() const { return custom.message; }
  Error ToError() const { return Error::WithPayload(Text(), *this); }
};

// `kind: "name" not found`.
struct ErrResourceNotFound {
  std::string resource;  // the object's name
  std::string kind;
  std::string Text() const;
  Error ToError() const { return Error::WithPayload(Text(), *this); }
};

struct ErrInvalidParameter {
  std::string field;
  std::string value;
  std::string message;
  std::string Text() const;
  Error ToError() const { return Error::WithPayload(Text(), *this); }
};

// A profile this command cannot use: `"name" message`. The error exit
// rewrites it to `invalid: "name" message`.
struct ErrProfileInvalid {
  ErrCustom custom;
  std::string profile;
  const std::string& Profile() const { return profile; }
  std::string Text() const;
  Error ToError() const { return Error::WithPayload(Text(), *this); }
};

// The error text of the cloud library when no application-default
// credentials exist.
bool IsGCPApplicationDefaultCredentialsError(const Error& err);

}  // namespace tq::cmd::errors
