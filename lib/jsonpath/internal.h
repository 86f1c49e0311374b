// Scanning helpers shared by the query, modifier and set code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/jsonpath/gjson.h"

namespace tq::jsonpath::internal {

// Go's strconv.ParseFloat result, 0 on a syntax error.
double ParseFloat(std::string_view s);
// Go's strconv.FormatFloat(f, 'f', -1, 64).
std::string FormatFloat(double f);
bool ParseUint(std::string_view s, uint64_t* out);
bool ParseInt(std::string_view s, int64_t* out);
// Decodes the inside of a JSON string; stops at the first bad escape.
std::string Unescape(std::string_view s);

std::size_t ScanString(std::string_view json, std::size_t i, std::string_view* raw, bool* esc,
                       bool* ok);
std::size_t ScanSquash(std::string_view json, std::size_t i, std::string_view* raw);
std::size_t ScanNumber(std::string_view json, std::size_t i, std::string_view* raw);
std::size_t ScanLiteral(std::string_view json, std::size_t i, std::string_view* raw);
std::string_view Squash(std::string_view json);
bool IsNumberStart(char c);
// JSON whitespace.
inline bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The next value at or after *pos; `base` is added to its index.
bool ScanAny(std::string_view json, std::size_t* pos, Value* out, std::size_t base);

void AddBuiltinModifiers(std::unordered_map<std::string, Modifier>* table);

}  // namespace tq::jsonpath::internal
