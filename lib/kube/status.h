// metav1.Status, the body of a failed Kubernetes API answer, and the
// classification of errors that carry one (apierrors.IsNotFound and kin).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/json/record.h"
#include "lib/kube/meta.h"

namespace tq::kube {

using StatusReason = std::string;

inline constexpr std::string_view kStatusSuccess = "Success";
inline constexpr std::string_view kStatusFailure = "Failure";

inline constexpr std::string_view kReasonUnknown = "";
inline constexpr std::string_view kReasonUnauthorized = "Unauthorized";
inline constexpr std::string_view kReasonForbidden = "Forbidden";
inline constexpr std::string_view kReasonNotFound = "NotFound";
inline constexpr std::string_view kReasonAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kReasonConflict = "Conflict";
inline constexpr std::string_view kReasonGone = "Gone";
inline constexpr std::string_view kReasonInvalid = "Invalid";
inline constexpr std::string_view kReasonServerTimeout = "ServerTimeout";
inline constexpr std::string_view kReasonTimeout = "Timeout";
inline constexpr std::string_view kReasonTooManyRequests = "TooManyRequests";
inline constexpr std::string_view kReasonBadRequest = "BadRequest";
inline constexpr std::string_view kReasonMethodNotAllowed = "MethodNotAllowed";
inline constexpr std::string_view kReasonNotAcceptable = "NotAcceptable";
inline constexpr std::string_view kReasonRequestEntityTooLarge = "RequestEntityTooLarge";
inline constexpr std::string_view kReasonUnsupportedMediaType = "UnsupportedMediaType";
inline constexpr std::string_view kReasonInternalError = "InternalError";
inline constexpr std::string_view kReasonExpired = "Expired";
inline constexpr std::string_view kReasonServiceUnavailable = "ServiceUnavailable";

struct StatusCause {
  std::string type;  // JSON "reason"
  std::string message;
  std::string field;
  static constexpr auto kJsonFields = json::Fields{json::Opt("reason", &StatusCause::type),
                                                   json::Opt("message", &StatusCause::message),
                                                   json::Opt("field", &StatusCause::field)};
  bool operator==(const StatusCause&) const = default;
};

struct StatusDetails {
  std::string name;
  std::string group;
  std::string kind;
  std::string uid;
  std::vector<StatusCause> causes;
  int32_t retry_after_seconds = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &StatusDetails::name),
                   json::Opt("group", &StatusDetails::group),
                   json::Opt("kind", &StatusDetails::kind),
                   json::Opt("uid", &StatusDetails::uid),
                   json::Opt("causes", &StatusDetails::causes),
                   json::Opt("retryAfterSeconds", &StatusDetails::retry_after_seconds)};
  bool operator==(const StatusDetails&) const = default;
};

struct Status {
  TypeMeta type_meta;
  ListMeta metadata;
  std::string status;
  std::string message;
  StatusReason reason;
  std::optional<StatusDetails> details;
  int32_t code = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&Status::type_meta),     json::Opt("metadata", &Status::metadata),
                   json::Opt("status", &Status::status), json::Opt("message", &Status::message),
                   json::Opt("reason", &Status::reason), json::Opt("details", &Status::details),
                   json::Opt("code", &Status::code)};
  bool operator==(const Status&) const = default;
};

// The payload of an error that came from a Status answer.
struct StatusError {
  Status status;
};

// A Status from its JSON text, and back (the codec lives in status.cpp).
Result<Status> DecodeStatus(std::string_view json);
std::string EncodeStatus(const Status& status);

// An error whose text is the status message and that carries the status.
Error NewStatusError(Status status);
// The status carried anywhere along the error's chain, or nullptr.
const Status* StatusOf(const Error& err);

// The reason of a status error; "" for other errors.
std::string_view ReasonForError(const Error& err);

// Constructors in the API server's words, e.g. `widgets.x.io "a" not found`.
Error NewNotFound(std::string_view group, std::string_view resource, std::string_view name);
Error NewAlreadyExists(std::string_view group, std::string_view resource, std::string_view name);
Error NewConflict(std::string_view group, std::string_view resource, std::string_view name,
                  std::string_view why);

// Classification by reason; where the API server may answer without a
// known reason, an answer code of the matching HTTP status counts too.
bool IsNotFound(const Error& err);
bool IsAlreadyExists(const Error& err);
bool IsConflict(const Error& err);
bool IsInvalid(const Error& err);
bool IsGone(const Error& err);
bool IsResourceExpired(const Error& err);
bool IsNotAcceptable(const Error& err);
bool IsUnsupportedMediaType(const Error& err);
bool IsMethodNotSupported(const Error& err);
bool IsServiceUnavailable(const Error& err);
bool IsBadRequest(const Error& err);
bool IsUnauthorized(const Error& err);
bool IsForbidden(const Error& err);
bool IsTimeout(const Error& err);
bool IsServerTimeout(const Error& err);
bool IsInternalError(const Error& err);
bool IsTooManyRequests(const Error& err);
bool IsRequestEntityTooLarge(const Error& err);

}  // namespace tq::kube
