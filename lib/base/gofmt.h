// Text forms of values as the Go standard library prints and reads them:
// strconv.Quote (fmt %q), fmt %v of scalars, lists and maps, and
// time.Duration's String and ParseDuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/result.h"

namespace tq {

// strconv.Quote: double-quoted, Go escapes, \x for bytes that are not valid
// UTF-8, \u / \U for runes that are not printable by Go's rules.
std::string Quote(std::string_view s);

// fmt %v of a float64 / float32: strconv 'g' with the shortest digits that
// read back, exponent form for exponents below -4 or from 6 on ("1e+06"),
// "+Inf", "-Inf", "NaN".
std::string FormatFloat(double v);
std::string FormatFloat32(float v);

// time.Duration.String: "1h2m3.5s", "1.5s", "100ms", "2µs", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);
// time.ParseDuration: "300ms", "-1.5h", "2h45m", units ns us µs ms s m h.
// Errors read as Go's: time: invalid duration "x".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// fmt %v. Overloads for the common value kinds; lists print "[a b]", maps
// "map[k:v k2:v2]" in key order.
inline std::string FormatV(std::string_view s) { return std::string(s); }
inline std::string FormatV(const std::string& s) { return s; }
inline std::string FormatV(const char* s) { return s; }
inline std::string FormatV(bool b) { return b ? "true" : "false"; }
inline std::string FormatV(double v) { return FormatFloat(v); }
inline std::string FormatV(float v) { return FormatFloat32(v); }
inline std::string FormatV(const Error& e) { return e.Text(); }
inline std::string FormatV(std::chrono::nanoseconds d) { return FormatDuration(d); }
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) std::string
    FormatV(T v) {
  return std::to_string(v);
}
template <class T>
std::string FormatV(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += FormatV(v[i]);
  }
  out += ']';
  return out;
}
template <class K, class V, class C>
std::string FormatV(const std::map<K, V, C>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += FormatV(k);
    out += ':';
    out += FormatV(v);
  }
  out += ']';
  return out;
}

// True for the operands fmt.Sprint treats as strings (no spaces added
// around them).
template <class T>
constexpr bool kIsGoString = std::is_convertible_v<const T&, std::string_view>;

// fmt.Sprint: operands joined, a space between two that are not strings.
template <class... Args>
std::string Sprint(const Args&... args) {
  std::string out;
  bool prev_string = true;
  bool first = true;
  auto one = [&](const auto& a) {
    bool is_string = kIsGoString<std::decay_t<decltype(a)>>;
    if (!first && !is_string && !prev_string) out += ' ';
    out += FormatV(a);
    prev_string = is_string;
    first = false;
  };
  (one(args), ...);
  return out;
}
// fmt.Sprintln without the final line feed: operands always space-separated.
template <class... Args>
std::string Sprintln(const Args&... args) {
  std::string out;
  bool first = true;
  auto one = [&](const auto& a) {
    if (!first) out += ' ';
    out += FormatV(a);
    first = false;
  };
  (one(args), ...);
  return out;
}

}  // namespace tq
