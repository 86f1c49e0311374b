// Random texts, passwords and identifiers, and the object name of a user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::utils::random {

// A text of `length` characters, each drawn uniformly and independently
// from `charset` with the cryptographically secure random source.
Result<std::string> RandomWithCharset(size_t length, std::string_view charset);

// A password of `length` characters from letters and digits (and, with
// `symbols`, 32 punctuation characters) holding at least one lower-case
// letter, one capital, one digit and (with symbols) one symbol. A length
// too short to hold every required class is an error.
Result<std::string> GeneratePassword(size_t length, bool symbols);

// A client-made object name in the Kubernetes generated-name form: `base`
// cut to its first 58 bytes, then five characters drawn from
// "bcdfghjklmnpqrstvwxz2456789".
Result<std::string> GenerateName(std::string_view base);

// A new random (version 4) UUID in its 36-character lower-case form.
Result<std::string> RandomUUID();

// A new globally unique, time-ordered identifier in its 20-character
// base-32 form (seconds, machine, process id, counter).
std::string GenerateIdentifier();

// The name of a user's API object: lower case, "@" as "-at-", other
// characters outside [a-z0-9.-] as "-", and "u" added at either end that
// does not hold a letter or digit.
std::string UserObjectName(std::string_view user_name);

}  // namespace tq::utils::random
