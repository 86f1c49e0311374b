// The program's own prompt component: console markers, styles and the end
// errors of its questions. The questions are in prompt.h (text, masked,
// confirmation) and select.h (pick list).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/template/value.h"
#include "veskel/markers.h"

namespace tq::veskel {

// How a question ended without an answer; callers compare by identity.
inline constexpr Sentinel ErrInterrupt{"^C"};
inline constexpr Sentinel ErrEOF{"^D"};
inline constexpr Sentinel ErrAbort{""};

// An error of the key reader in the component's own words: an interrupt
// becomes ErrInterrupt, the end of input ErrEOF.
Error ReaderEndError(const Error& err);

// A style: the value between the style's sequence and the reset sequence;
// a text already ending in the reset sequence gets no second one.
class Style {
 public:
  explicit Style(std::string sequence) : seq_(std::move(sequence)) {}
  std::string operator()(std::string_view text) const;
  // Any value, printed as Go's %v prints it.
  std::string Any(const tmpl::Value& value) const;

 private:
  std::string seq_;
};

Style Styler(std::initializer_list<attribute> attrs);

}  // namespace tq::veskel
