// Sprig's functions on base64, base32, hashes, random bytes and identifiers.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include "lib/base/encoding.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

// Registers the template functions for base64 and base32 text, random bytes and version 4 UUIDs.
// Base64 comes from the encoding library, while base32 is done here by Base32 and Unbase32. Both
// decoders return the error's text as an ordinary result, so bad input does not stop the template.
// Base32 packs up to five bytes into a 40-bit number, zero-filled on the right, and reads it out
// as eight 5-bit characters.
std::string Base32(std::string_view s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 5) {
    unsigned char b[5] = {0, 0, 0, 0, 0};
    size_t n = std::min<size_t>(5, s.size() - i);
    for (size_t j = 0; j < n; ++j) b[j] = static_cast<unsigned char>(s[i + j]);
    std::uint64_t v = 0;
    for (int j = 0; j < 5; ++j) v = (v << 8) | b[j];
    // Characters that carry data for n input bytes, 8n/5 rounded up; the rest of the block is '='.
    // One byte, "f", gives two characters: "MY======".
    static constexpr int kChars[] = {0, 2, 4, 5, 7, 8};
    int chars = kChars[n];
    for (int j = 0; j < 8; ++j) {
      out.push_back(j < chars ? k[(v >> (35 - 5 * j)) & 31] : '=');
    }
  }
  return out;
}

Result<std::string> Unbase32(std::string_view s) {
  std::string out;
  std::uint64_t acc = 0;
  int bits = 0;
  size_t i = 0;
  size_t data = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return Errorf("illegal base32 data at input byte {}", i);
    acc = (acc << 5) | v;
    bits += 5;
    ++data;
    // At most 7 bits wait between characters, and the mask drops bits already written. "MY"
    // carries 10 bits: one byte comes out and the 2 filler bits are discarded.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  size_t total = 0;
  // Line breaks do not count but padding does, so "MY======" passes and a bare "MY" fails.
  for (char c : s) total += c != '\r' && c != '\n';
  if (total % 8 != 0) return Errorf("illegal base32 data at input byte {}", s.size());
  return out;
}

std::string UUIDv4() {
  unsigned char b[16];
  RAND_bytes(b, 16);
  // Sets the version digit to 4 and the top two bits of byte 8 to binary 10, as a version 4 UUID
  // requires.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

}  // namespace

void AddEncodingFuncs(const Registry& add) {
  // Encodings.
  add("b64enc", "s", [](Args& a) -> Result<Value> { return encoding::Base64Encode(Str(a[0])); });
  add("b64dec", "s", [](Args& a) -> Result<Value> {
    auto r = encoding::Base64Decode(Str(a[0]));
    return r ? *r : r.error().Text();
  });
  add("b32enc", "s", [](Args& a) -> Result<Value> { return Base32(Str(a[0])); });
  add("b32dec", "s", [](Args& a) -> Result<Value> {
    auto r = Unbase32(Str(a[0]));
    return r ? *r : r.error().Text();
  });

  // Crypto and identifiers.
  add("uuidv4", "", [](Args&) -> Result<Value> { return UUIDv4(); });
  add("randBytes", "i", [](Args& a) -> Result<Value> {
    std::int64_t n = Int(a[0]);
    // The upper bound of 1048576 limits the allocation and keeps the cast to int below in range.
    if (n < 0 || n > (1 << 20)) return Error("invalid length");
    std::string b(static_cast<size_t>(n), '\0');
    if (n > 0) RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n));
    return encoding::Base64Encode(b);
  });
}

}  // namespace tq::tmpl::sprig
