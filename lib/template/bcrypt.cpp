#include "lib/template/bcrypt.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tq::tmpl {
namespace {

constexpr int kWords = 18 + 4 * 256;  // the P-array, then the four S-boxes

// Blowfish starts from the fractional digits of pi. They are computed once
// (Machin's formula in 32-bit fixed point, a few milliseconds) rather than
// kept as a table.
class PiDigits {
 public:
  PiDigits() {
    // Guard words absorb the rounding of the divisions.
    const size_t n = 1 + kWords + 4;
    std::vector<uint32_t> pi(n, 0), t(n, 0);
    Atan(5, 16, pi, t, true);
    Atan(239, 4, pi, t, false);
    for (int i = 0; i < kWords; ++i) words_[i] = pi[1 + i];
  }
  const std::array<uint32_t, kWords>& Words() const { return words_; }

 private:
  // sum += or -= factor * atan(1/x), with x*x small enough for one division.
  static void Atan(uint32_t x, uint32_t factor, std::vector<uint32_t>& sum,
                   std::vector<uint32_t>& term, bool add) {
    std::fill(term.begin(), term.end(), 0);
    term[0] = factor;
    Divide(term, x, 0);
    std::vector<uint32_t> part(term.size());
    size_t first = 0;  // words before this one are zero in `term`
    for (uint32_t k = 0;; ++k) {
      while (first < term.size() && term[first] == 0) ++first;
      if (first == term.size()) break;
      part = term;
      Divide(part, 2 * k + 1, first);
      bool plus = (k % 2 == 0) == add;
      plus ? Add(sum, part) : Subtract(sum, part);
      Divide(term, x * x, first);
    }
  }
  static void Divide(std::vector<uint32_t>& v, uint32_t d, size_t from) {
    uint64_t rem = 0;
    for (size_t i = from; i < v.size(); ++i) {
      uint64_t cur = (rem << 32) | v[i];
      v[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
  }
  static void Add(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    uint64_t carry = 0;
    for (size_t i = a.size(); i-- > 0;) {
      uint64_t s = uint64_t{a[i]} + b[i] + carry;
      a[i] = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
  }
  static void Subtract(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int64_t borrow = 0;
    for (size_t i = a.size(); i-- > 0;) {
      int64_t s = int64_t{a[i]} - b[i] - borrow;
      borrow = s < 0 ? 1 : 0;
      a[i] = static_cast<uint32_t>(s + (borrow << 32));
    }
  }
  std::array<uint32_t, kWords> words_{};
};

const std::array<uint32_t, kWords>& InitialState() {
  static const PiDigits digits;
  return digits.Words();
}

struct Blowfish {
  uint32_t p[18];
  uint32_t s[4][256];

  uint32_t F(uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void Encrypt(uint32_t& xl, uint32_t& xr) const {
    uint32_t l = xl, r = xr;
    for (int i = 0; i < 16; i += 2) {
      l ^= p[i];
      r ^= F(l);
      r ^= p[i + 1];
      l ^= F(r);
    }
    xl = r ^ p[17];
    xr = l ^ p[16];
  }
  // Re-keys P and the S-boxes by encrypting a running block through them,
  // the block mixed with the salt's words when there is a salt.
  void Mix(const uint32_t* salt) {
    uint32_t l = 0, r = 0;
    for (int i = 0; i < kWords; i += 2) {
      if (salt != nullptr) {
        l ^= salt[i & 2];
        r ^= salt[(i & 2) + 1];
      }
      Encrypt(l, r);
      // P and the S-boxes are one run of words.
      uint32_t* at = i < 18 ? &p[i] : &s[0][0] + (i - 18);
      at[0] = l;
      at[1] = r;
    }
  }
};

constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string Encode(const unsigned char* data, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    unsigned c1 = data[i++];
    out.push_back(kAlphabet[c1 >> 2]);
    c1 = (c1 & 0x03) << 4;
    if (i >= n) {
      out.push_back(kAlphabet[c1]);
      break;
    }
    unsigned c2 = data[i++];
    out.push_back(kAlphabet[c1 | (c2 >> 4)]);
    c1 = (c2 & 0x0f) << 2;
    if (i >= n) {
      out.push_back(kAlphabet[c1]);
      break;
    }
    c2 = data[i++];
    out.push_back(kAlphabet[c1 | (c2 >> 6)]);
    out.push_back(kAlphabet[c2 & 0x3f]);
  }
  return out;
}

}  // namespace

std::string BcryptHash(std::string_view password, int cost,
                       const std::array<unsigned char, 16>& salt) {
  // The key is the password and its terminating zero, repeated to 18
  // words. The "$2a$" rule of the crypt libraries: when a run of 8-bit
  // bytes would give the same words with their sign extended (the old
  // bug), the first word is changed so that such hashes cannot collide.
  // A C string ends at its first zero byte.
  std::string key(password.substr(0, std::min<size_t>(password.find('\0'), 72)));
  key.push_back('\0');
  uint32_t expanded[18];
  uint32_t sign = 0, diff = 0;
  size_t at = 0;
  for (auto& word : expanded) {
    uint32_t correct = 0, buggy = 0;
    for (int j = 0; j < 4; ++j) {
      auto c = static_cast<unsigned char>(key[at]);
      correct = (correct << 8) | c;
      buggy =
          (buggy << 8) | static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
      if (j != 0) sign |= buggy & 0x80;
      at = (at + 1) % key.size();
    }
    diff |= correct ^ buggy;
    word = correct;
  }
  diff |= diff >> 16;
  diff &= 0xffff;
  diff += 0xffff;  // bit 16 set when diff was not zero
  sign = (sign << 9) & ~diff & 0x10000;

  uint32_t salt_words[4];
  for (int i = 0; i < 4; ++i) {
    salt_words[i] = (uint32_t{salt[4 * i]} << 24) | (uint32_t{salt[4 * i + 1]} << 16) |
                    (uint32_t{salt[4 * i + 2]} << 8) | salt[4 * i + 3];
  }

  Blowfish bf;
  const auto& init = InitialState();
  std::copy(init.begin(), init.begin() + 18, bf.p);
  std::copy(init.begin() + 18, init.end(), &bf.s[0][0]);
  for (int i = 0; i < 18; ++i) bf.p[i] ^= expanded[i];
  bf.p[0] ^= sign;
  bf.Mix(salt_words);
  for (uint64_t rounds = uint64_t{1} << cost; rounds > 0; --rounds) {
    for (int i = 0; i < 18; ++i) bf.p[i] ^= expanded[i];
    bf.Mix(nullptr);
    for (int i = 0; i < 18; ++i) bf.p[i] ^= salt_words[i % 4];
    bf.Mix(nullptr);
  }

  constexpr std::string_view kText = "OrpheanBeholderScryDoubt";
  uint32_t block[6];
  for (int i = 0; i < 6; ++i) {
    block[i] = (uint32_t{static_cast<unsigned char>(kText[4 * i])} << 24) |
               (uint32_t{static_cast<unsigned char>(kText[4 * i + 1])} << 16) |
               (uint32_t{static_cast<unsigned char>(kText[4 * i + 2])} << 8) |
               static_cast<unsigned char>(kText[4 * i + 3]);
  }
  for (int n = 0; n < 64; ++n) {
    for (int i = 0; i < 6; i += 2) bf.Encrypt(block[i], block[i + 1]);
  }
  unsigned char bytes[24];
  for (int i = 0; i < 6; ++i) {
    bytes[4 * i] = static_cast<unsigned char>(block[i] >> 24);
    bytes[4 * i + 1] = static_cast<unsigned char>(block[i] >> 16);
    bytes[4 * i + 2] = static_cast<unsigned char>(block[i] >> 8);
    bytes[4 * i + 3] = static_cast<unsigned char>(block[i]);
  }
  std::string out = "$2a$";
  out.push_back(static_cast<char>('0' + cost / 10));
  out.push_back(static_cast<char>('0' + cost % 10));
  out.push_back('$');
  out += Encode(salt.data(), salt.size());
  out += Encode(bytes, 23);  // the last byte is left out, as in every bcrypt
  return out;
}

}  // namespace tq::tmpl
