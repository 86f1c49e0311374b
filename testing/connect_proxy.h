// An HTTPS proxy on 127.0.0.1 that takes CONNECT requests for the host
// names it was given to loopback ports, so a program that honours
// HTTPS_PROXY reaches names such as "api.tessary.example" without DNS.
// Names it was not given are refused with 403. POSIX only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace tq::testing {

class ConnectProxy {
 public:
  // `routes`: host name (without port) -> loopback port it stands for.
  static Result<std::unique_ptr<ConnectProxy>> Start(std::map<std::string, int> routes);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string Url() const;  // "http://127.0.0.1:PORT", for HTTPS_PROXY
  // The "host:port" of every CONNECT received, refused ones included.
  std::vector<std::string> Targets() const;

 private:
  ConnectProxy();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::testing
