/*
 * Turns failures reported by the server into text for the user. The validation and dependency
 * records become a heading with one bulleted line per field or object, and SanitizeServerText
 * escapes what a terminal might act on.
 */
#include "pkg/client/errors.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/base/gofmt.h"
#include "lib/base/utf8.h"

namespace tq::client {

std::string ValidationError::Text() const {
  if (field_errors.empty()) return "";
  std::string out = message + ":\n";
  for (const auto& f : field_errors) {
    if (f.field == "(root)") {
      out += " * " + f.message + "\n";
    } else {
      out += " * " + f.field + ": " + f.message + "\n";
    }
  }
  return out;
}

std::string DependentReference::Text() const {
  if (workspace.empty()) return kind + "/" + name;
  return kind + "/" + workspace + "/" + name;
}

std::string DependencyViolation::Text() const {
  // As long as one dependent is not a system one, the list shows just the non-system ones; system
  // ones appear only when no others are left.
  bool user_dependents =
      std::any_of(dependents.begin(), dependents.end(), [](const auto& d) { return !d.system; });
  std::string out;
  if (user_dependents) {
    std::string msg = message.empty() ? "the following objects need to be deleted first" : message;
    // A colon is added below, so one already at the end is dropped to avoid two.
    if (!msg.empty() && msg.back() == ':') msg.pop_back();
    out = msg + ":\n";
    for (const auto& d : dependents) {
      if (!d.system) out += " * " + d.Text() + "\n";
    }
    return out;
  }
  out = "waiting for the following objects to be deleted by Tessary:\n";
  for (const auto& d : dependents) out += " * " + d.Text() + "\n";
  return out;
}

std::string SanitizeServerText(std::string_view text, size_t limit, LineEnds line_ends) {
  std::string out;
  size_t i = 0;
  // The limit counts input bytes, and a character that starts below it is copied whole, so the
  // kept part may pass it by up to three bytes.
  while (i < text.size() && i < limit) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c == '\n' && line_ends == LineEnds::kKeep) || c == '\t' || (c >= 0x20 && c < 0x7f)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    uint32_t rune = 0;
    size_t n = utf8::DecodeRune(text, i, &rune);
    // Not valid UTF-8 at this point: escape one byte and try again from the next.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (rune < 0xa0) {
      // The C1 controls: terminals obey some of them too.
      out += fmt::format("\\u{:04x}", rune);
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  if (i < text.size()) {
    out += fmt::format("... ({} more bytes not shown)", text.size() - i);
  }
  return out;
}

std::string ErrProfileInvalid::Text() const { return Quote(profile) + " " + message; }

}  // namespace tq::client
