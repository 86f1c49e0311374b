// AWS service errors as error payloads: the code and message a service
// answers with, and for failed requests the HTTP status and request id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tq::aws {

struct AwsError {
  std::string code;
  std::string message;
  // The HTTP status of the answer; 0 when no answer came (a client-side
  // error such as a missing region, or a transport failure).
  int status_code = 0;
  std::string request_id;
  // The text of the underlying failure, when there is one.
  std::string cause;
  // The underlying failure itself (a transport error keeps its OS error
  // number there), when there is one.
  std::optional<Error> orig_err;

  bool IsRequestFailure() const { return status_code != 0; }
  // "Code: message", then "\n\tstatus code: N, request id: ID" for a
  // request failure and "\ncaused by: ..." for a cause.
  std::string Text() const;
};

// An error carrying `e` as its payload, whose text is e.Text().
Error MakeError(AwsError e);
Error MakeError(std::string code, std::string message, std::string cause = "");

// The first AWS error along the chain, or nullptr.
const AwsError* FindAwsError(const Error& err);

// Client-side codes.
inline constexpr std::string_view kMissingRegion = "MissingRegion";
inline constexpr std::string_view kRequestError = "RequestError";
inline constexpr std::string_view kRequestCanceled = "RequestCanceled";
inline constexpr std::string_view kNoCredentialProviders = "NoCredentialProviders";
inline constexpr std::string_view kSerializationError = "SerializationError";

// The error of an answer with a status of 300 or more, from its body in
// the service's protocol (XML for query and EC2, JSON for the others) and
// its headers; a body that says nothing gives the status text as the code.
struct ProtocolAnswer {
  int status = 0;
  std::string_view body;
  std::string_view error_type_header;  // x-amzn-ErrorType
  std::string_view request_id_header;  // x-amzn-RequestId / x-amz-request-id
  bool json = false;
};
AwsError ParseErrorAnswer(const ProtocolAnswer& answer);

}  // namespace tq::aws
