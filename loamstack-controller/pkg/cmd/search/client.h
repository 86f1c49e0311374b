// The HTTP client settings of the module sources.
#pragma once

#include "lib/http/client.h"

namespace tq::loamstack::search {

// No overall time limit (requests end with their context), proxies from
// the environment, the system's roots plus the certificates of the file
// named by SSL_CERT_FILE, as the Go runtime honours it.
http::ClientOptions ClientOptions();

}  // namespace tq::loamstack::search
