/*
 * Converts bytes to and from base64 and hex text, and decodes the escapes of JSON strings. Both
 * base64 directions choose one of two alphabets and a padding rule from the same enum value;
 * decoding looks characters up in tables built at compile time. The decoders stop at the first
 * fault and return only the error, without the bytes decoded so far. The JSON part reports no
 * errors and relies on input that was checked before.
 */
#include "lib/base/encoding.h"

#include <fmt/format.h>

#include <array>

#include "lib/base/utf8.h"

namespace tq::encoding {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsURL(Base64 e) { return e == Base64::kURL || e == Base64::kRawURL; }
bool IsPadded(Base64 e) { return e == Base64::kStd || e == Base64::kURL; }

using DecodeMap = std::array<uint8_t, 256>;

constexpr DecodeMap MakeMap(std::string_view alphabet) {
  DecodeMap m{};
  // 0xFF marks a character outside the alphabet; real values end at 63, so the two cannot clash.
  for (auto& v : m) v = 0xFF;
  for (size_t i = 0; i < alphabet.size(); ++i)
    m[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  return m;
}
constexpr DecodeMap kStdMap = MakeMap(kStdAlphabet);
constexpr DecodeMap kURLMap = MakeMap(kURLAlphabet);

Error Corrupt(size_t at) { return Errorf("illegal base64 data at input byte {}", at); }

}  // namespace

size_t Base64EncodedLen(size_t n, Base64 enc) {
  // Padded text rounds up to whole groups, unpadded text to whole characters: 4 bytes give 8
  // characters with padding and (32 + 5) / 6 = 6 without.
  if (IsPadded(enc)) return (n + 2) / 3 * 4;
  return (n * 8 + 5) / 6;
}

std::string Base64Encode(std::string_view data, Base64 enc) {
  std::string_view a = IsURL(enc) ? kURLAlphabet : kStdAlphabet;
  std::string out;
  out.reserve(Base64EncodedLen(data.size(), enc));
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += a[n & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 0) return out;
  // One or two bytes are left, placed at the top of the 24 bits with zeros below. For "a" (0x61)
  // the first two 6-bit parts are 24 and 16, which gives "YQ", then "==" when padded.
  uint32_t n = byte(i) << 16;
  if (rest == 2) n |= byte(i + 1) << 8;
  out += a[(n >> 18) & 63];
  out += a[(n >> 12) & 63];
  if (rest == 2) out += a[(n >> 6) & 63];
  if (IsPadded(enc)) out.append(rest == 2 ? 1 : 2, '=');
  return out;
}

Result<std::string> Base64Decode(std::string_view src, Base64 enc) {
  const DecodeMap& map = IsURL(enc) ? kURLMap : kStdMap;
  const bool padded = IsPadded(enc);
  std::string out;
  out.reserve(src.size() / 4 * 3 + 3);
  size_t si = 0;
  auto newline = [&](size_t k) { return src[k] == '\n' || src[k] == '\r'; };
  for (;;) {
    uint8_t dbuf[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    bool end = false;
    std::optional<Error> err;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        // A single character holds only 6 bits, less than a byte, and padded text must fill its
        // last group. The position is that of the group's start: 4 for "YWJjZA".
        if (j == 1 || padded) return Corrupt(si - j);
        dlen = j;
        end = true;
        break;
      }
      unsigned char in = static_cast<unsigned char>(src[si]);
      ++si;
      uint8_t v = map[in];
      if (v != 0xFF) {
        dbuf[j] = v;
        continue;
      }
      if (in == '\n' || in == '\r') {
        // Repeats the same slot after a line break. At slot 0 the unsigned j wraps round and the
        // loop's ++j brings it back to 0.
        --j;
        continue;
      }
      if (!padded || in != '=') return Corrupt(si - 1);
      if (j == 0 || j == 1) return Corrupt(si - 1);
      // Two characters so far need a second '=', which may follow line breaks; three need only the
      // one just read.
      if (j == 2) {
        while (si < src.size() && newline(si)) ++si;
        if (si == src.size()) return Corrupt(src.size());
        if (src[si] != '=') return Corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && newline(si)) ++si;
      if (si < src.size()) err = Corrupt(si);
      dlen = j;
      end = true;
      break;
    }
    uint32_t val = (uint32_t{dbuf[0]} << 18) | (uint32_t{dbuf[1]} << 12) |
                   (uint32_t{dbuf[2]} << 6) | uint32_t{dbuf[3]};
    // A group of n characters gives n - 1 bytes. Leftover low bits are dropped unchecked: "YWJ="
    // has 01 left over after 16 bits and still decodes to "ab".
    if (dlen >= 2) out += static_cast<char>((val >> 16) & 0xFF);
    if (dlen >= 3) out += static_cast<char>((val >> 8) & 0xFF);
    if (dlen >= 4) out += static_cast<char>(val & 0xFF);
    if (err) return *err;
    if (end) return out;
  }
}

Result<std::string> Base64DecodeLenient(std::string_view text, bool url_alphabet) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // With the trailing '=' gone, padded and unpadded text can both go through the unpadded
  // decoding.
  return Base64Decode(text, url_alphabet ? Base64::kRawURL : Base64::kRawStd);
}

namespace {
constexpr std::string_view kHexLower = "0123456789abcdef";
constexpr std::string_view kHexUpper = "0123456789ABCDEF";

std::string Hex(std::string_view data, std::string_view digits) {
  std::string out;
  out.resize(data.size() * 2);
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    out[2 * i] = digits[c >> 4];
    out[2 * i + 1] = digits[c & 15];
  }
  return out;
}

Error InvalidByte(unsigned char c) {
  // %#U of the byte as a rune: the character is shown when printable.
  bool printable = (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c != 0xAD);
  if (!printable) return Errorf("encoding/hex: invalid byte: U+{:04X}", c);
  std::string ch;
  if (c < 0x80) {
    ch = static_cast<char>(c);
  } else {
    // Bytes from 0x80 up are shown as the character of that number, which takes two bytes in
    // UTF-8: 0xFF becomes C3 BF.
    ch += static_cast<char>(0xC0 | (c >> 6));
    ch += static_cast<char>(0x80 | (c & 0x3F));
  }
  return Errorf("encoding/hex: invalid byte: U+{:04X} '{}'", c, ch);
}
}  // namespace

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexEncode(std::string_view data) { return Hex(data, kHexLower); }
std::string HexEncodeUpper(std::string_view data) { return Hex(data, kHexUpper); }

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // j stands on the second digit of a pair, so a lone last digit is left at j - 1.
  size_t j = 1;
  for (; j < text.size(); j += 2) {
    int a = HexValue(text[j - 1]);
    if (a < 0) return InvalidByte(static_cast<unsigned char>(text[j - 1]));
    int b = HexValue(text[j]);
    if (b < 0) return InvalidByte(static_cast<unsigned char>(text[j]));
    out += static_cast<char>((a << 4) | b);
  }
  if (text.size() % 2 == 1) {
    // A bad last character is reported in preference to the odd length.
    if (HexValue(text[j - 1]) < 0) return InvalidByte(static_cast<unsigned char>(text[j - 1]));
    return Error("encoding/hex: odd length hex string");
  }
  return out;
}

void AppendJsonUnescaped(std::string& out, std::string_view s) {
  auto hex4 = [&](size_t at) {
    uint32_t r = 0;
    for (size_t k = at; k < at + 4; ++k) r = r * 16 + static_cast<uint32_t>(HexValue(s[k]));
    return r;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t r = hex4(i + 1);
        i += 4;
        // i is on the last digit of the first escape, so i + 6 is the last digit of a second one.
        if (r >= 0xD800 && r < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
          uint32_t lo = hex4(i + 3);
          if (lo >= 0xDC00 && lo < 0xE000) {
            // Each half gives 10 bits: D83D and DE00 become 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // Without a matching second half, r is passed on alone and the next escape is read by
            // itself.
            r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        utf8::AppendRune(out, r);
        break;
      }
      default:  // '"', '\\', '/'
        out += e;
    }
  }
}

}  // namespace tq::encoding
