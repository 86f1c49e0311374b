// The caller's file, line and function, as std::source_location gives them;
// ours so the same code also builds with clang 14, which lacks it.
#pragma once

#include <cstdint>

namespace tq {

class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return SourceLocation(file, line, function);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr uint_least32_t line() const { return static_cast<uint_least32_t>(line_); }
  constexpr const char* function_name() const { return function_; }

 private:
  constexpr SourceLocation(const char* f, int l, const char* fn)
      : file_(f), line_(l), function_(fn) {}
  const char* file_;
  int line_;
  const char* function_;
};

}  // namespace tq
