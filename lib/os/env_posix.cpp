/*
 * Reads and changes the environment through the C library, copying each view to a string first
 * because those calls need a terminating null.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/os/env.h"

namespace tq::os {

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  // Copied at once, since a later setenv or unsetenv may invalidate the pointer. A variable set to
  // nothing gives an empty string, not nullopt.
  return std::string(v);
}

Result<void> Setenv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return Errorf("setenv {}: {}", name, std::strerror(errno));
  }
  return Ok();
}

Result<void> Unsetenv(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return Errorf("unsetenv {}: {}", name, std::strerror(errno));
  }
  return Ok();
}

}  // namespace tq::os
