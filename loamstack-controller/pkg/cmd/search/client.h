// The HTTP client settings of the module sources.
#pragma once

#include "lib/http/client.h"

namespace tq::loamstack::search {

// No overall time limit (requests end with their context), proxies from
// the environment, the system's roots (which SSL_CERT_FILE and SSL_CERT_DIR
// name when set, as the Go runtime honours them).
http::ClientOptions ClientOptions();

}  // namespace tq::loamstack::search
