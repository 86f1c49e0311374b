// Redaction of secrets in traced requests and answers: credentials must
// never reach a log, whatever the verbosity.
#pragma once

#include <string>
#include <string_view>

#include "lib/http/client.h"

namespace tq::http {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// True for header, query and JSON field names that hold secrets:
// Authorization, cookies, any *token, *password, *secret, private keys,
// credentialsInputData. Case, "-" and "_" are ignored.
bool IsSecretName(std::string_view name);

// A copy with the values of secret headers replaced.
Headers RedactHeaders(const Headers& headers);

// The body with secrets replaced: in JSON the values of secret fields (and
// the "data"/"stringData" of Secret objects), in form or query text the
// values of secret parameters, and PEM private key blocks anywhere.
std::string RedactBody(std::string_view body);

// The URL with the values of secret query parameters and any user
// information replaced.
std::string RedactUrl(std::string_view url);

}  // namespace tq::http
