#include "loamstack-controller/pkg/cmd/search/client.h"

#include <fstream>
#include <sstream>

#include "lib/os/env.h"

namespace tq::loamstack::search {

http::ClientOptions ClientOptions() {
  http::ClientOptions o;
  o.timeout = std::chrono::milliseconds(0);
  if (std::string file = os::Getenv("SSL_CERT_FILE"); !file.empty()) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    o.extra_ca_pem = ss.str();
  }
  return o;
}

}  // namespace tq::loamstack::search
