// One environment variable set (or, with nullopt, removed) for a scope and
// restored after it. Tests that use it must not run threads that read the
// environment meanwhile.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/os/env.h"

namespace tq::testing {

// An environment lookup over a fixed map, for code that takes one.
inline os::EnvLookup MapEnv(std::map<std::string, std::string> m) {
  return [m = std::move(m)](std::string_view k) -> std::optional<std::string> {
    auto it = m.find(std::string(k));
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = os::LookupEnv(name_);
    Set(value);
  }
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& v) {
    if (v) {
      (void)os::Setenv(name_, *v);
    } else {
      (void)os::Unsetenv(name_);
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Fake static AWS keys and a region, with no profile: the environment the
// moto-backed fixtures sign with.
struct ScopedFakeAwsKeys {
  ScopedEnv key{"AWS_ACCESS_KEY_ID", "AKIAFAKE"};
  ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", "fake"};
  ScopedEnv region{"AWS_REGION", "eu-west-2"};
  ScopedEnv profile{"AWS_PROFILE", nullptr};
};

}  // namespace tq::testing
