/*
 * Wraps text in console style sequences and translates the ways reading can end into this
 * package's errors. Styler builds the opening sequence once; the resulting Style puts it before
 * each text.
 */
#include "veskel/veskel.h"

#include <fmt/format.h>

#include "lib/template/gofmt.h"
#include "lib/term/reader.h"

namespace tq::veskel {

std::string Style::operator()(std::string_view text) const {
  std::string out = seq_;
  out += text;
  // Nested styles, such as cyan and then faint, already end in a reset and need no second one.
  if (!text.ends_with(ResetCode)) out += ResetCode;
  return out;
}

std::string Style::Any(const tmpl::Value& value) const {
  if (value.is_string()) return (*this)(value.get_ref<const std::string&>());
  std::string out = seq_ + tmpl::FormatValue(value);
  out += ResetCode;
  return out;
}

Style Styler(std::initializer_list<attribute> attrs) {
  std::string s = "\x1b[";
  bool first = true;
  // Codes are joined by semicolons: bold and red become 1;31 between the bracket and the m.
  for (attribute a : attrs) {
    if (!first) s += ';';
    s += fmt::to_string(a);
    first = false;
  }
  s += 'm';
  return Style(std::move(s));
}

Error ReaderEndError(const Error& err) {
  if (IsTop(err, term::ErrInterrupt) || err.Text() == "Interrupt") return Error(ErrInterrupt);
  if (IsTop(err, term::ErrEndOfInput)) return Error(ErrEOF);
  return err;
}

}  // namespace tq::veskel
