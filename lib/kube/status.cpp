/*
 * Builds errors that carry a Kubernetes Status and sorts such errors into kinds. The constructors
 * compose a message, fill in a failure Status and wrap it through NewStatusError. The predicates
 * go the other way: they fetch the Status with StatusOf and compare its reason, and many fall back
 * to the HTTP code when the reason is missing or unfamiliar. An error without a Status fits none
 * of them.
 */
#include "lib/kube/status.h"

#include <fmt/format.h>

#include <array>

namespace tq::kube {
namespace {

// A reason listed here is taken at its word and switches off the code fallback in ReasonOrCode.
// The empty kReasonUnknown is not listed, so an answer without a reason is still judged by its
// code. A new reason constant needs an entry here and a larger array size.
constexpr std::array<std::string_view, 18> kKnownReasons = {kReasonUnauthorized,
                                                            kReasonForbidden,
                                                            kReasonNotFound,
                                                            kReasonAlreadyExists,
                                                            kReasonConflict,
                                                            kReasonGone,
                                                            kReasonInvalid,
                                                            kReasonServerTimeout,
                                                            kReasonTimeout,
                                                            kReasonTooManyRequests,
                                                            kReasonBadRequest,
                                                            kReasonMethodNotAllowed,
                                                            kReasonNotAcceptable,
                                                            kReasonRequestEntityTooLarge,
                                                            kReasonUnsupportedMediaType,
                                                            kReasonInternalError,
                                                            kReasonExpired,
                                                            kReasonServiceUnavailable};

bool Known(std::string_view reason) {
  for (auto r : kKnownReasons) {
    if (r == reason) return true;
  }
  return false;
}

// The reason matches, or the reason is not a known one and the code does.
bool ReasonOrCode(const Error& err, std::string_view reason, int32_t code) {
  const Status* s = StatusOf(err);
  if (s == nullptr) return false;
  if (s->reason == reason) return true;
  // With reason "" and code 404, IsNotFound holds. With reason AlreadyExists and code 409,
  // IsConflict does not, because the known reason outranks the code.
  return code != 0 && !Known(s->reason) && s->code == code;
}

bool ReasonIs(const Error& err, std::string_view reason) {
  const Status* s = StatusOf(err);
  return s != nullptr && s->reason == reason;
}

// The resource comes before the group, as in deployments.apps; the core group is empty and leaves
// just the resource, as in pods.
std::string Qualified(std::string_view group, std::string_view resource) {
  if (group.empty()) return std::string(resource);
  return fmt::format("{}.{}", resource, group);
}

Status Failure(int32_t code, std::string_view reason, std::string message, std::string_view group,
               std::string_view resource, std::string_view name) {
  Status s;
  s.type_meta = {"Status", "v1"};
  s.status = kStatusFailure;
  s.code = code;
  s.reason = reason;
  s.message = std::move(message);
  // The resource name goes into the `kind` member. The initializer is positional, so it depends on
  // the order in which StatusDetails declares its members.
  s.details =
      StatusDetails{std::string(name), std::string(group), std::string(resource), {}, {}, 0};
  return s;
}

}  // namespace

Result<Status> DecodeStatus(std::string_view json) { return json::DecodeAs<Status>(json); }

// An encoding failure comes back as an empty string, and its cause is dropped.
std::string EncodeStatus(const Status& status) {
  auto r = json::Encode(status);
  return r ? *r : std::string();
}

Error NewStatusError(Status status) {
  // The message is copied before the status is moved into the payload; reading it afterwards would
  // find a moved-from string.
  std::string msg = status.message;
  return Error::WithPayload(std::move(msg), StatusError{std::move(status)});
}

// The pointer leads into the payload the error holds, so it must not be kept longer than the
// error. The same goes for the view ReasonForError returns.
const Status* StatusOf(const Error& err) {
  const StatusError* e = As<StatusError>(err);
  return e ? &e->status : nullptr;
}

std::string_view ReasonForError(const Error& err) {
  const Status* s = StatusOf(err);
  return s ? std::string_view(s->reason) : kReasonUnknown;
}

Error NewNotFound(std::string_view group, std::string_view resource, std::string_view name) {
  return NewStatusError(Failure(
      404, kReasonNotFound, fmt::format("{} \"{}\" not found", Qualified(group, resource), name),
      group, resource, name));
}

Error NewAlreadyExists(std::string_view group, std::string_view resource, std::string_view name) {
  return NewStatusError(
      Failure(409, kReasonAlreadyExists,
              fmt::format("{} \"{}\" already exists", Qualified(group, resource), name), group,
              resource, name));
}

Error NewConflict(std::string_view group, std::string_view resource, std::string_view name,
                  std::string_view why) {
  return NewStatusError(Failure(409, kReasonConflict,
                                fmt::format("Operation cannot be fulfilled on {} \"{}\": {}",
                                            Qualified(group, resource), name, why),
                                group, resource, name));
}

bool IsNotFound(const Error& err) { return ReasonOrCode(err, kReasonNotFound, 404); }
// Goes by the reason alone: 409 is also the code of a conflict and cannot tell the two apart.
bool IsAlreadyExists(const Error& err) { return ReasonIs(err, kReasonAlreadyExists); }
bool IsConflict(const Error& err) { return ReasonOrCode(err, kReasonConflict, 409); }
bool IsInvalid(const Error& err) { return ReasonOrCode(err, kReasonInvalid, 422); }
bool IsGone(const Error& err) { return ReasonOrCode(err, kReasonGone, 410); }
// Goes by the reason alone; a 410 without a known reason counts as IsGone instead.
bool IsResourceExpired(const Error& err) { return ReasonIs(err, kReasonExpired); }
bool IsNotAcceptable(const Error& err) { return ReasonOrCode(err, kReasonNotAcceptable, 406); }
bool IsUnsupportedMediaType(const Error& err) {
  return ReasonOrCode(err, kReasonUnsupportedMediaType, 415);
}
bool IsMethodNotSupported(const Error& err) {
  return ReasonOrCode(err, kReasonMethodNotAllowed, 405);
}
bool IsServiceUnavailable(const Error& err) {
  return ReasonOrCode(err, kReasonServiceUnavailable, 503);
}
bool IsBadRequest(const Error& err) { return ReasonOrCode(err, kReasonBadRequest, 400); }
bool IsUnauthorized(const Error& err) { return ReasonOrCode(err, kReasonUnauthorized, 401); }
bool IsForbidden(const Error& err) { return ReasonOrCode(err, kReasonForbidden, 403); }
bool IsTimeout(const Error& err) { return ReasonOrCode(err, kReasonTimeout, 504); }
// Has no code fallback; a 504 without a known reason is classed as IsTimeout.
bool IsServerTimeout(const Error& err) { return ReasonIs(err, kReasonServerTimeout); }
bool IsInternalError(const Error& err) { return ReasonOrCode(err, kReasonInternalError, 500); }
bool IsTooManyRequests(const Error& err) {
  if (ReasonIs(err, kReasonTooManyRequests)) return true;
  const Status* s = StatusOf(err);
  // Code 429 counts even beside another known reason, which ReasonOrCode would not allow.
  return s != nullptr && s->code == 429;
}
bool IsRequestEntityTooLarge(const Error& err) {
  return ReasonOrCode(err, kReasonRequestEntityTooLarge, 413);
}

}  // namespace tq::kube
