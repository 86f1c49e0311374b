/*
 * Builds both shared HTTP clients from one set of options, so a limit changed in DefaultOptions
 * reaches both.
 */
#include "pkg/utils/httputils/httputils.h"

namespace tq::utils::httputils {

http::ClientOptions DefaultOptions() {
  http::ClientOptions o;
  o.timeout = kRequestTimeout;
  o.connect_timeout = kConnectTimeout;
  o.proxy_from_environment = false;
  return o;
}

const http::Client& DefaultClient() {
  // C++ initialises a function static once, even when first calls run concurrently.
  static const http::Client client(DefaultOptions());
  return client;
}

const http::Client& InsecureClient() {
  static const http::Client client([] {
    http::ClientOptions o = DefaultOptions();
    o.insecure_skip_verify = true;
    return o;
  }());
  return client;
}

}  // namespace tq::utils::httputils
