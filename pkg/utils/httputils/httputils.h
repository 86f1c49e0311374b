// The shared HTTP clients of the platform client: made on first use, kept
// for the process so connections are reused.
#pragma once

#include "lib/http/client.h"

namespace tq::utils::httputils {

// Limits of every platform request: the whole request with its answer, and
// connecting (TCP and TLS handshake).
inline constexpr std::chrono::seconds kRequestTimeout{10};
inline constexpr std::chrono::seconds kConnectTimeout{5};

// The options of DefaultClient, for clients that add a certificate.
http::ClientOptions DefaultOptions();
// 10 s per request, 5 s to connect, no proxy from the environment.
const http::Client& DefaultClient();
// The same with certificate verification off; only for callers that must
// reach unverified peers on purpose.
const http::Client& InsecureClient();

}  // namespace tq::utils::httputils
