// Go's fmt and strconv text forms over template values: what Sprint,
// Sprintln, Sprintf and %v print for values decoded from JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/template/value.h"

namespace tq::tmpl {

// strconv.FormatFloat(f, fmt, prec, 64) for fmt 'e', 'E', 'f', 'g', 'G';
// prec -1 is the shortest text that reads back as f.
std::string FormatFloat(double f, char fmt, int prec);
// strconv.Quote: double-quoted with Go escapes.
std::string Quote(std::string_view s);
// The value as fmt's %v prints it (strings bare, maps "map[k:v]", lists
// "[a b]", null "<nil>", floats in shortest 'g' form).
std::string FormatValue(const Value& v);

std::string Sprint(const std::vector<Value>& args);
std::string Sprintln(const std::vector<Value>& args);
std::string Sprintf(std::string_view format, const std::vector<Value>& args);

// encoding/json's text of a value: compact, map keys sorted, floats in the
// encoder's form, "<", ">" and "&" escaped when escape_html.
std::string GoJson(const Value& v, bool escape_html);
// json.MarshalIndent(v, "", indent).
std::string GoJsonIndent(const Value& v, std::string_view indent, bool escape_html);

// The template code's view of lib/base's UTF-8: a rune (0xFFFD for a bad
// byte) and its length, at least 1, so loops always advance.
inline char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  uint32_t r;
  size_t n = utf8::DecodeRune(s, i, &r);
  *len = n == 0 ? 1 : n;
  return r;
}
inline void AppendRune(std::string* out, char32_t r) { utf8::AppendRune(*out, r); }
inline size_t RuneCount(std::string_view s) { return utf8::RuneCount(s); }

}  // namespace tq::tmpl
