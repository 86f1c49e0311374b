// Process environment: lookup, change and Go-style $VAR / ${VAR} expansion.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::os {

// A source of variable values; nullopt means unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The value of `name`, or nullopt when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
// The value of `name`, empty when unset.
std::string Getenv(std::string_view name);
Result<void> Setenv(std::string_view name, std::string_view value);
Result<void> Unsetenv(std::string_view name);
// LookupEnv as an EnvLookup, for the pure rules below.
EnvLookup ProcessEnv();

// Replaces $name and ${name} in `s` with mapping(name), exactly as Go's
// os.Expand: shell special names ($1, $*, ...), "$" at the end or before a
// non-name character kept, malformed "${" and "${}" dropped.
std::string Expand(std::string_view s, const std::function<std::string(std::string_view)>& mapping);
// Expand over the process environment (unset variables become "").
std::string ExpandEnv(std::string_view s);

}  // namespace tq::os
