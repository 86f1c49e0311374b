#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq::json::internal {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the
// bytes there are not valid UTF-8 (then *rune is U+FFFD).
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune);
void AppendRune(std::string& out, uint32_t r);

}  // namespace tq::json::internal
