// A bare TCP server on 127.0.0.1 that answers each connection with scripted
// bytes, for answers no HTTP library sends: a header block cut off, framing
// or compression made by hand. Connections are served one at a time and
// closed after the answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::testing {

class RawServer {
 public:
  // Gives the raw answer to one request (its head and any Content-Length
  // body, as read).
  using Script = std::function<std::string(const std::string& request)>;

  static Result<std::unique_ptr<RawServer>> Start(Script script);
  // Every request gets the same answer.
  static Result<std::unique_ptr<RawServer>> Start(std::string answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const;
  std::string Url() const;  // "http://127.0.0.1:PORT"
  std::vector<std::string> Requests() const;
  void Stop();

 private:
  RawServer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A gzip stream of `chunk` repeated `times` times, made without holding the
// whole plain text: a few hundred KiB can stand for gigabytes.
std::string GzipRepeated(std::string_view chunk, size_t times);

}  // namespace tq::testing
