// Google API errors: an answer of 300 or more becomes an error carrying a
// GoogleError payload, with the text Google's Go clients give it
// ("googleapi: Error 404: message, reason").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tq::gcp {

struct GoogleError {
  int code = 0;                      // HTTP status
  std::string message;               // error.message
  std::string status;                // error.status, e.g. "ABORTED"
  std::vector<std::string> reasons;  // error.errors[].reason
  std::string Text() const;
};

// The error for an answer of `status` with `body` (the JSON error document,
// or anything else). Only the error's message travels in the text, never
// the rest of the body.
Error NewGoogleError(int status, std::string_view body);

// The first GoogleError along the chain, or nullptr.
const GoogleError* FindGoogleError(const Error& err);
// True when the chain holds a Google error of that HTTP status.
bool IsCode(const Error& err, int code);
inline bool IsNotFound(const Error& err) { return IsCode(err, 404); }

}  // namespace tq::gcp
