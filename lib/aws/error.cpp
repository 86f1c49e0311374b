/*
 * Turns failed AWS answers into AwsError values and wraps those in the general Error type.
 * ParseErrorAnswer reads the code, message and request id from a JSON or XML body and falls back
 * on the HTTP status when no code turns up. MakeError then renders the text and stores the struct
 * as the payload, which FindAwsError later looks up again.
 */
#include "lib/aws/error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace tq::aws {

std::string AwsError::Text() const {
  std::string text = code + ": " + message;
  if (IsRequestFailure()) {
    text += fmt::format("\n\tstatus code: {}, request id: {}", status_code, request_id);
  }
  if (!cause.empty()) text += "\ncaused by: " + cause;
  return text;
}

Error MakeError(AwsError e) {
  // Rendered before the move below: done inside that call's arguments, the text could be taken
  // from an already emptied e.
  std::string text = e.Text();
  return Error::WithPayload(std::move(text), std::move(e));
}

Error MakeError(std::string code, std::string message, std::string cause) {
  AwsError e;
  e.code = std::move(code);
  e.message = std::move(message);
  e.cause = std::move(cause);
  return MakeError(std::move(e));
}

const AwsError* FindAwsError(const Error& err) { return As<AwsError>(err); }

namespace {

std::string StatusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return fmt::format("Status{}", status);
  }
}

// "prefix#Code:extra" -> "Code".
std::string TrimErrorType(std::string_view t) {
  // The colon is cut first, so a '#' in the tail cannot mislead rfind: "a#B:c#d" becomes "a#B",
  // then "B".
  if (auto colon = t.find(':'); colon != std::string_view::npos) t = t.substr(0, colon);
  if (auto hash = t.rfind('#'); hash != std::string_view::npos) t = t.substr(hash + 1);
  return std::string(t);
}

}  // namespace

AwsError ParseErrorAnswer(const ProtocolAnswer& a) {
  AwsError e;
  e.status_code = a.status;
  e.request_id = std::string(a.request_id_header);
  if (a.json) {
    // With exceptions switched off, malformed JSON gives a discarded value, which is no object,
    // and the status fallback below takes over.
    auto doc = nlohmann::json::parse(a.body, nullptr, false);
    if (doc.is_object()) {
      for (const char* k : {"__type", "code", "Code"}) {
        if (auto it = doc.find(k); it != doc.end() && it->is_string() && e.code.empty()) {
          e.code = TrimErrorType(it->get<std::string>());
        }
      }
      for (const char* k : {"message", "Message", "errorMessage"}) {
        if (auto it = doc.find(k); it != doc.end() && it->is_string() && e.message.empty()) {
          e.message = it->get<std::string>();
        }
      }
    }
    // The header wins over a code found in the body.
    if (!a.error_type_header.empty()) e.code = TrimErrorType(a.error_type_header);
  } else {
    pugi::xml_document doc;
    if (!a.body.empty() && doc.load_buffer(a.body.data(), a.body.size())) {
      // Query: ErrorResponse/Error/{Code,Message}; EC2: Response/Errors/Error.
      pugi::xml_node err = doc.select_node("//Error").node();
      if (err) {
        e.code = err.child_value("Code");
        e.message = err.child_value("Message");
      }
      // A request id in the body replaces the one from the header. The two spellings are tried in
      // turn because XPath names are case-sensitive.
      std::string rid = doc.select_node("//RequestId").node().child_value();
      if (rid.empty()) rid = doc.select_node("//RequestID").node().child_value();
      if (!rid.empty()) e.request_id = rid;
    }
  }
  // A 503 with the plain body "busy" ends up as code "Service Unavailable" and message "busy". The
  // copied body is cut at 512 bytes.
  if (e.code.empty()) {
    e.code = StatusText(a.status);
    if (e.message.empty()) e.message = std::string(a.body.substr(0, 512));
  }
  return e;
}

}  // namespace tq::aws
