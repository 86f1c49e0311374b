/*
 * Turns a failed HTTP answer into an Error whose payload keeps the status, message and reasons
 * apart. NewGoogleError reads the JSON error document leniently, skipping fields of the wrong
 * type, and Text renders the result. Callers then test errors through FindGoogleError and IsCode,
 * which look at the payload and not at the text.
 */
#include "lib/gcp/error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tq::gcp {

std::string GoogleError::Text() const {
  std::string s = fmt::format("googleapi: Error {}: {}", code, message);
  // Only the first reason is shown: 404, "not found" and {"notFound"} give "googleapi: Error 404:
  // not found, notFound".
  if (!reasons.empty() && !reasons.front().empty()) s += ", " + reasons.front();
  return s;
}

Error NewGoogleError(int status, std::string_view body) {
  GoogleError e;
  e.code = status;
  // With exceptions off, a body that is not JSON gives a discarded value, which fails is_object()
  // below.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) {
    const nlohmann::json& err = doc["error"];
    if (err.contains("message") && err["message"].is_string()) e.message = err["message"];
    if (err.contains("status") && err["status"].is_string()) e.status = err["status"];
    if (err.contains("errors") && err["errors"].is_array()) {
      for (const auto& item : err["errors"]) {
        if (item.is_object() && item.contains("reason") && item["reason"].is_string()) {
          e.reasons.push_back(item["reason"]);
        }
      }
    }
  }
  if (e.message.empty()) {
    // No error document: the status alone, so that an odd body (which may
    // echo a request) never reaches a log.
    e.message = fmt::format("unexpected answer with status {}", status);
  }
  // The text is built first because `e` is moved from in the next statement.
  std::string text = e.Text();
  return Error::WithPayload(std::move(text), std::move(e));
}

const GoogleError* FindGoogleError(const Error& err) { return As<GoogleError>(err); }

bool IsCode(const Error& err, int code) {
  const GoogleError* e = FindGoogleError(err);
  return e != nullptr && e->code == code;
}

}  // namespace tq::gcp
