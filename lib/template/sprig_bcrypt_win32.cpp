// bcrypt of our own: Windows has no crypt library.
#include <openssl/rand.h>

#include "lib/template/bcrypt.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

Result<std::string> Bcrypt(const std::string& password) {
  std::array<unsigned char, 16> salt;
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return Error("bcrypt: no random bytes");
  }
  return BcryptHash(password, 10, salt);
}

}  // namespace tq::tmpl::sprig
