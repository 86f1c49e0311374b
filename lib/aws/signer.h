// AWS Signature Version 4: signing a request in its headers, and presigning
// a URL whose query carries the signature (for tokens handed to a third
// party that replays the request).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/http/client.h"

namespace tq::aws {

// A set of AWS keys; the session token is empty for long-term keys.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token{};
  // When temporary credentials stop working; absent: never.
  std::optional<TimePoint> expires{};
  // Which source gave them ("EnvConfigCredentials", ...), for messages.
  std::string provider{};

  bool HasKeys() const { return !access_key_id.empty() && !secret_access_key.empty(); }
};

// "20060102T150405Z".
std::string AmzDate(TimePoint t);

// The percent-encoding AWS expects: everything but letters, digits and
// "-_.~" becomes %XX (upper case), spaces included.
std::string UriEncode(std::string_view text, bool keep_slash = false);

// The canonical request of a request as it would be signed (the URL's path
// normalised and encoded again, the query sorted, signed headers in lower
// case with "host" added). Headers named in `skip` are not signed.
struct CanonicalForm {
  std::string request;
  std::string signed_headers;
};
CanonicalForm Canonicalize(const http::Request& req, std::string_view payload_hash);

// Lower-case hex SHA-256 of the data.
std::string Sha256Hex(std::string_view data);

// Signs `req` in place: sets X-Amz-Date, X-Amz-Security-Token (when the
// credentials carry one) and Authorization. User-Agent, Expect and
// X-Amzn-Trace-Id are not signed, so later changes to them keep the
// signature valid.
void SignV4(http::Request& req, const Credentials& creds, std::string_view service,
            std::string_view region, TimePoint now);

// The request's URL with the query-string signature: the request's own
// query, then X-Amz-Algorithm, X-Amz-Credential, X-Amz-Date, X-Amz-Expires,
// X-Amz-SignedHeaders, X-Amz-Security-Token (when there is one) and last
// X-Amz-Signature. Every header of the request is signed (with "host"), so
// whoever replays the URL must send them too.
std::string PresignV4(const http::Request& req, const Credentials& creds, std::string_view service,
                      std::string_view region, TimePoint now, std::chrono::seconds expires);

}  // namespace tq::aws
