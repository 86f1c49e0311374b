// Our bcrypt against the system's crypt library for random passwords and
// salts.
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "lib/template/bcrypt.h"

namespace tq::tmpl {
namespace {

TEST(Bcrypt, AgreesWithCryptOnRandomInput) {
  // The fixed seed makes a failing case repeat; its number n is printed.
  std::mt19937 rng(7);
  for (int n = 0; n < 40; ++n) {
    // Lengths run from 0 to 79, past the 72 bytes that count. The bytes are 1 to 255, as crypt_rn
    // takes a C string and would stop at a zero.
    std::string password(rng() % 80, '\0');
    for (char& c : password) c = static_cast<char>(1 + rng() % 255);
    std::array<unsigned char, 16> salt;
    for (auto& b : salt) b = static_cast<unsigned char>(rng());
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Both sides hash at cost 4 from the same 16 raw salt bytes.
    ASSERT_NE(crypt_gensalt_rn("$2a$", 4, reinterpret_cast<const char*>(salt.data()), 16, setting,
                               sizeof setting),
              nullptr);
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* want = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(BcryptHash(password, 4, salt), want) << n;
  }
}

}  // namespace
}  // namespace tq::tmpl
