// The system's trusted roots for a certificate store of our own; platform
// halves roots_posix.cpp and roots_win32.cpp.
#pragma once

#include <openssl/x509.h>

namespace tq::http::internal {

// Adds OpenSSL's default locations (which honour SSL_CERT_FILE and
// SSL_CERT_DIR) and, on Windows, the roots of the system's certificate
// store.
void AddSystemRoots(X509_STORE* store);

// Whether libcurl must be told to take the system store's roots itself
// (Windows: OpenSSL's default locations are empty there).
bool NeedsNativeRoots();

}  // namespace tq::http::internal
