// The prompt component's console markers and style codes, kept apart so
// that progress lines can share the very bytes without the rest.
#pragma once

#include <string_view>

namespace tq::veskel {

// Style codes of the console's SGR sequence.
using attribute = int;
inline constexpr attribute reset = 0;
inline constexpr attribute FGBold = 1, FGFaint = 2, FGItalic = 3, FGUnderline = 4;
inline constexpr attribute FGBlack = 30, FGRed = 31, FGGreen = 32, FGYellow = 33, FGBlue = 34,
                           FGMagenta = 35, FGCyan = 36, FGWhite = 37;
inline constexpr attribute BGBlack = 40, BGRed = 41, BGGreen = 42, BGYellow = 43, BGBlue = 44,
                           BGMagenta = 45, BGCyan = 46, BGWhite = 47;

inline constexpr std::string_view ResetCode = "\x1b[0m";

// The markers, as Styler makes them (a test holds them to that); fixed at
// compile time so that nothing runs at start-up.
inline constexpr std::string_view IconInitial = "\x1b[34m?\x1b[0m";
inline constexpr std::string_view IconGood = "\x1b[32mv\x1b[0m";
inline constexpr std::string_view IconWarn = "\x1b[33m!\x1b[0m";
inline constexpr std::string_view IconBad = "\x1b[31mx\x1b[0m";
inline constexpr std::string_view IconSelect = "\x1b[1m>\x1b[0m";

}  // namespace tq::veskel
