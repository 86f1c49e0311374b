// Failures of platform API calls: the error record built from an answer,
// the validation and dependency records the server sends in its bodies,
// and an unusable profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/record.h"

namespace tq::client {

// The conflict message of an update made against a stale version.
inline constexpr std::string_view kObjectModified =
    "the object has been modified, please try again";

// One rejected field of a validation answer.
struct FieldError {
  std::string field;
  std::string err_code;
  std::string message;
  static constexpr auto kJsonFields = json::Fields{json::Req("field", &FieldError::field),
                                                   json::Req("errCode", &FieldError::err_code),
                                                   json::Req("message", &FieldError::message)};
};

// The body of a 400 answer.
struct ValidationError {
  int64_t code = 0;
  std::string message;
  std::vector<FieldError> field_errors;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("code", &ValidationError::code), json::Req("message", &ValidationError::message),
      json::Req("fieldErrors", &ValidationError::field_errors)};
  // Empty without field errors; else the message and one line per field.
  std::string Text() const;
};

struct DependentReference {
  std::string kind;
  std::string name;
  std::string workspace;
  bool system = false;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("kind", &DependentReference::kind), json::Req("name", &DependentReference::name),
      json::Req("workspace", &DependentReference::workspace),
      json::Req("system", &DependentReference::system)};
  // kind/workspace/name, or kind/name without a workspace.
  std::string Text() const;
};

// The body of a 409 answer that is not an object-modified conflict.
struct DependencyViolation {
  std::string message;
  std::vector<DependentReference> dependents;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("message", &DependencyViolation::message),
                   json::Req("dependents", &DependencyViolation::dependents)};
  std::string Text() const;
};

// A failed API call. Its error text is `message`.
struct APIError {
  int64_t code = 0;
  std::string detail;
  std::string message;
  std::string uri;
  std::string verb;
  std::optional<ValidationError> validation;
  std::optional<DependencyViolation> dependency_violation;

  static constexpr auto kJsonFields =
      json::Fields{json::Opt("code", &APIError::code), json::Opt("detail", &APIError::detail),
                   json::Opt("message", &APIError::message), json::Opt("uri", &APIError::uri),
                   json::Opt("verb", &APIError::verb)};

  // The error value carrying this record as its payload.
  Error ToError() const { return Error::WithPayload(message, *this); }
  // Another error is this one when its text is the message.
  bool Is(const Error& other) const { return other.Text() == message; }
};

// The APIError anywhere along the chain, or nullptr.
inline const APIError* AsAPIError(const Error& err) { return As<APIError>(err); }
// The APIError of the outermost error only.
inline const APIError* TopAPIError(const Error& err) { return err.Payload<APIError>(); }

// The longest server message shown; the rest is left out with a note.
inline constexpr size_t kMaxServerMessage = 4096;

// Text from a server made safe for a terminal: control characters other
// than tabs, line ends included (so a message cannot forge a line of its
// own), and bytes that are not UTF-8 shown escaped as \xNN or \uNNNN, and
// anything past `limit` bytes replaced by a note of how much was left out.
// kKeep keeps line feeds, for a text the client composed of lines whose
// server parts were made safe already.
enum class LineEnds { kEscape, kKeep };
std::string SanitizeServerText(std::string_view text, size_t limit = kMaxServerMessage,
                               LineEnds line_ends = LineEnds::kEscape);

// A profile the client cannot use. Text: the profile quoted, a blank, the
// message.
struct ErrProfileInvalid {
  std::string message;
  std::string profile;
  const std::string& Profile() const { return profile; }
  std::string Text() const;
  Error ToError() const { return Error::WithPayload(Text(), *this); }
};

}  // namespace tq::client
