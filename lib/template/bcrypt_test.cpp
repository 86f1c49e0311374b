/*
 * BcryptHash is checked against fixed strings, then by comparing its own results for related
 * inputs. Salt builds a repeatable 16-byte salt from one seed byte, so no case needs a random
 * source.
 */
#include "lib/template/bcrypt.h"

#include <gtest/gtest.h>

namespace tq::tmpl {
namespace {

std::array<unsigned char, 16> Salt(unsigned char seed) {
  std::array<unsigned char, 16> s;
  // The sum wraps at 256: with seed 0, byte 7 is 259 and is kept as 3.
  for (int i = 0; i < 16; ++i) s[i] = static_cast<unsigned char>(i * 37 + seed);
  return s;
}

// Hashes from the system's crypt library (libxcrypt) for the same salts:
// empty, short, 73 bytes (cut at 72), the 8-bit run that gets the "$2a$"
// adjustment, UTF-8, and lone 8-bit bytes.
TEST(Bcrypt, MatchesTheCryptLibrary) {
  struct Case {
    std::string password;
    std::string want;
  } cases[] = {
      {"", "$2a$05$.ATIZ3Q31eKmRVIVtMCEIurtCqpLuP0ZSbGUvWLqIGDcisLVaUns."},
      {"s3cret", "$2a$05$a3g72eaqSVYZuMSIJzP3le8J2VCd1mN5H6rq2PxwSeX/f4joaJlYO"},
      {"0123456789012345678901234567890123456789012345678901234567890123456789012",
       "$2a$05$KDT4l6RnBhLWdYJF5/C0Uuf0ZyE1w9wdArsguLLyH128CzjLIKaU."},
      {"\xff\xff\xff\x80", "$2a$05$9wPHZnM21OGlRFEUs8.DIeGoBNyc/dWXkZ1T5bWg290i2eLtbMoKy"},
      {"h\xc3\xa9llo", "$2a$05$YG0wz9ufPksOrbp9HCjsiud/fCsqDyCwnHcQRB3yYXOc3X736xZe6"},
      {"\xff\xa3"
       "345",
       "$2a$05$9wPHZnM21OGlRFEUs8.DIeSO8sk5J5/GFkkYOpKsfKoOsCKBq2r6e"},
  };
  for (const auto& c : cases) {
    // The wanted hashes hold only for this seed rule: the password's first byte, or 0 when it is
    // empty.
    auto seed = static_cast<unsigned char>(c.password.empty() ? 0 : c.password[0]);
    EXPECT_EQ(BcryptHash(c.password, 5, Salt(seed)), c.want) << c.password;
  }
}

TEST(Bcrypt, OnlyTheFirst72BytesAndNothingAfterAZeroCount) {
  std::string base(72, 'x');
  EXPECT_EQ(BcryptHash(base, 4, Salt(1)), BcryptHash(base + "tail", 4, Salt(1)));
  EXPECT_NE(BcryptHash(base.substr(0, 71), 4, Salt(1)), BcryptHash(base, 4, Salt(1)));
  // The explicit length 5 keeps the zero and "cd" in the string; a plain literal would end at "ab"
  // and prove nothing.
  EXPECT_EQ(BcryptHash(std::string("ab\0cd", 5), 4, Salt(1)), BcryptHash("ab", 4, Salt(1)));
  EXPECT_NE(BcryptHash("ab", 4, Salt(1)), BcryptHash("ab", 4, Salt(2)));
  EXPECT_EQ(BcryptHash("ab", 4, Salt(1)).substr(0, 7), "$2a$04$");
}

}  // namespace
}  // namespace tq::tmpl
