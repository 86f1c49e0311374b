// bcrypt ("$2a$") written out, for systems without a crypt library that has
// it (Windows). Hashes equal those of the common crypt libraries, the
// "$2a$" safety adjustment for 8-bit passwords included; passwords count up
// to their first 72 bytes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tq::tmpl {

// "$2a$" + cost (two digits) + "$" + the salt and the hash in bcrypt's
// base64. `cost` is 4 to 31.
std::string BcryptHash(std::string_view password, int cost,
                       const std::array<unsigned char, 16>& salt);

}  // namespace tq::tmpl
