// ASCII string helpers: the one copy of case folding, splitting and
// trimming that every library uses. Only ASCII letters change case; other
// bytes pass through, so UTF-8 text stays intact.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tq::strings {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Case-insensitive equality over ASCII letters (Go's strings.EqualFold
// restricted to ASCII, which is what header names and keys need).
bool EqualFold(std::string_view a, std::string_view b);
bool HasPrefixFold(std::string_view s, std::string_view prefix);
bool HasSuffixFold(std::string_view s, std::string_view suffix);
// Three-way comparison ignoring ASCII case.
int CompareFold(std::string_view a, std::string_view b);

std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);

// Go's strings.Split: an empty separator splits into bytes; an empty input
// gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Go's strings.SplitN: n < 0 means all pieces, n == 0 none.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
// Go's strings.Fields: pieces between runs of ASCII space.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Go's strings.Cut: before and after the first sep, and whether it was found.
struct CutResult {
  std::string_view before;
  std::string_view after;
  bool found = false;
};
CutResult Cut(std::string_view s, std::string_view sep);

// An empty `from` returns s unchanged (Go would insert `to` between runes).
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace tq::strings
