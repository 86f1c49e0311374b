// Redaction of secrets in traced requests and answers: credentials must
// never reach a log, whatever the verbosity, and whatever a server sends.
//
// Bodies are redacted by structure (JSON, form, XML) with a text scan over
// every value that needs no valid document (private keys, bearer tokens and
// JWTs, URL user information, secret "name=value" pairs). A body that claims
// a structure it does not have is shown only as its size. Every pass is
// iterative and linear in the input, whatever its nesting.
#pragma once

#include <string>
#include <string_view>

#include "lib/http/client.h"

namespace tq::http {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// True for header, query, JSON, form and XML names that hold secrets:
// Authorization, cookies, any *token, *password, *passphrase, *secret, *key,
// *auth, *bearer, credentials, kubeconfigs, credentialsInputData. Case, "-",
// "_" and "." are ignored.
bool IsSecretName(std::string_view name);

// A copy with the values of secret headers replaced and URL user
// information masked in the others.
Headers RedactHeaders(const Headers& headers);

// What is known of a body besides its bytes.
struct BodyInfo {
  // The Content-Type of the body; empty: guessed from the text.
  std::string_view content_type;
  // The URL the body went to or came from: answers of secret endpoints lose
  // all their data.
  std::string_view url;
};

// The body with secrets replaced: in JSON the values of secret fields, the
// "data"/"stringData" of Secret objects (also as items of a list) and a bare
// string answer; in form text the values of secret parameters; in XML the
// text of secret elements and secret attributes; in any text private key
// blocks, bearer tokens, JWTs, URL user information and secret "name=value"
// pairs. A body that is not valid in its format (or not UTF-8 text) becomes
// a note of its size.
std::string RedactBody(std::string_view body, const BodyInfo& info = {});

// Text of unknown shape (an error message, a log field) with private keys,
// bearer tokens, JWTs, URL user information and secret "name=value" pairs
// replaced.
std::string RedactText(std::string_view text);

// The URL with the values of secret query parameters and any user
// information replaced.
std::string RedactUrl(std::string_view url);

}  // namespace tq::http
