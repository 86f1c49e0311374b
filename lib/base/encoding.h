// Base64 and hex as Go's encoding/base64 and encoding/hex write and read
// them, error texts included. The one copy used by tokens, signing, charts,
// kubeconfig data and the cloud layers.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::encoding {

enum class Base64 {
  kStd,     // StdEncoding: + / with = padding
  kRawStd,  // RawStdEncoding: no padding
  kURL,     // URLEncoding: - _ with = padding
  kRawURL,  // RawURLEncoding
};

std::string Base64Encode(std::string_view data, Base64 enc = Base64::kStd);
size_t Base64EncodedLen(size_t n, Base64 enc = Base64::kStd);
// Go's decoding: CR and LF are skipped; padding must match the encoding;
// errors read "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text, Base64 enc = Base64::kStd);
// Accepts padded and unpadded text of the alphabet (JWT segments, kubeconfig
// data written by hand).
Result<std::string> Base64DecodeLenient(std::string_view text, bool url_alphabet);

std::string HexEncode(std::string_view data);  // lower case
std::string HexEncodeUpper(std::string_view data);
// Errors: "encoding/hex: invalid byte: U+0067 'g'",
// "encoding/hex: odd length hex string".
Result<std::string> HexDecode(std::string_view text);
// One hexadecimal digit's value, -1 for any other character.
int HexValue(char c);

// The inside of a JSON string literal already checked as valid (no quotes),
// its escapes decoded onto out; a \uD800-\uDBFF escape followed by a
// \uDC00-\uDFFF one is joined into one rune.
void AppendJsonUnescaped(std::string& out, std::string_view checked);

}  // namespace tq::encoding
