// bcrypt from the system's crypt library.
#include <crypt.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

Result<std::string> Bcrypt(const std::string& password) {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return Error("bcrypt: no random bytes");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", 10, reinterpret_cast<const char*>(random), sizeof random, setting,
                       sizeof setting) == nullptr) {
    return Error("bcrypt: cannot make a salt");
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hash = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  if (hash == nullptr || hash[0] == '*') return Error("bcrypt: hashing failed");
  return std::string(hash);
}

}  // namespace tq::tmpl::sprig
