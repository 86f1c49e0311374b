// A levelled logger with named fields. Entries are cheap values: WithField
// and friends return a new entry sharing the same output. The process-wide
// base logger writes to standard error at level info until told otherwise.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/gofmt.h"

namespace tq {

class Clock;

// From the most to the least severe.
enum class LogLevel { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

std::string_view LogLevelName(LogLevel level);

// Where log lines go, and how secrets are masked on the way.
class LogOutput {
 public:
  // Standard error, level info.
  LogOutput();

  LogLevel Level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
  bool Enabled(LogLevel level) const { return level <= Level(); }

  // Replaces the destination of whole lines (without line feed).
  void SetWriter(std::function<void(std::string_view)> writer);
  // The destination set last; empty for standard error.
  std::function<void(std::string_view)> Writer() const;
  // Applied to each finished line before it is written, e.g. to mask
  // tokens. Several hooks run in the order they were added.
  void AddRedactor(std::function<std::string(std::string_view)> redact);
  // The clock for the "time" field; nullptr leaves the field out.
  void SetClock(const Clock* clock);

  void Write(LogLevel level, std::string_view msg,
             const std::vector<std::pair<std::string, std::string>>& fields);

 private:
  std::atomic<LogLevel> level_{LogLevel::kInfo};
  std::shared_ptr<struct LogOutputState> state_;
};

class Logger {
 public:
  // An entry writing to `out` (the base logger's output when null).
  explicit Logger(std::shared_ptr<LogOutput> out = nullptr);

  template <class V>
  Logger WithField(std::string key, const V& value) const {
    return With(std::move(key), FormatV(value));
  }
  template <class V>
  Logger WithFields(const std::map<std::string, V>& fields) const {
    Logger l = *this;
    for (const auto& [k, v] : fields) l.Set(k, FormatV(v));
    return l;
  }
  Logger WithError(const ::tq::Error& err) const { return With("error", err.Text()); }

  // Plain forms join like fmt.Sprint, ln forms like fmt.Sprintln; f forms
  // take a fmt format text.
#define TQ_LOG_LEVEL_METHODS(Name, level)                                   \
  template <class... A>                                                     \
  void Name(const A&... a) const {                                          \
    if (Enabled(level)) Emit(level, Sprint(a...));                          \
  }                                                                         \
  template <class... A>                                                     \
  void Name##ln(const A&... a) const {                                      \
    if (Enabled(level)) Emit(level, Sprintln(a...));                        \
  }                                                                         \
  template <class... A>                                                     \
  void Name##f(fmt::format_string<A...> f, A&&... a) const {                \
    if (Enabled(level)) Emit(level, fmt::format(f, std::forward<A>(a)...)); \
  }
  TQ_LOG_LEVEL_METHODS(Trace, LogLevel::kTrace)
  TQ_LOG_LEVEL_METHODS(Debug, LogLevel::kDebug)
  TQ_LOG_LEVEL_METHODS(Info, LogLevel::kInfo)
  TQ_LOG_LEVEL_METHODS(Print, LogLevel::kInfo)
  TQ_LOG_LEVEL_METHODS(Warn, LogLevel::kWarning)
  TQ_LOG_LEVEL_METHODS(Warning, LogLevel::kWarning)
  TQ_LOG_LEVEL_METHODS(Error, LogLevel::kError)
#undef TQ_LOG_LEVEL_METHODS

  // Fatal logs and ends the process with status 1; Panic logs and aborts.
  template <class... A>
  [[noreturn]] void Fatal(const A&... a) const {
    Die(LogLevel::kFatal, Sprint(a...));
  }
  template <class... A>
  [[noreturn]] void Fatalln(const A&... a) const {
    Die(LogLevel::kFatal, Sprintln(a...));
  }
  template <class... A>
  [[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) const {
    Die(LogLevel::kFatal, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  [[noreturn]] void Panic(const A&... a) const {
    Die(LogLevel::kPanic, Sprint(a...));
  }
  template <class... A>
  [[noreturn]] void Panicln(const A&... a) const {
    Die(LogLevel::kPanic, Sprintln(a...));
  }
  template <class... A>
  [[noreturn]] void Panicf(fmt::format_string<A...> f, A&&... a) const {
    Die(LogLevel::kPanic, fmt::format(f, std::forward<A>(a)...));
  }

  bool Enabled(LogLevel level) const { return out_->Enabled(level); }
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  LogOutput& Output() const { return *out_; }

 private:
  Logger With(std::string key, std::string value) const;
  void Set(const std::string& key, std::string value);
  void Emit(LogLevel level, std::string_view msg) const;
  [[noreturn]] void Die(LogLevel level, std::string_view msg) const;

  std::shared_ptr<LogOutput> out_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The process-wide base logger and its output.
Logger& BaseLogger();
std::shared_ptr<LogOutput> BaseLogOutput();
inline void SetLogLevel(LogLevel level) { BaseLogOutput()->SetLevel(level); }

}  // namespace tq
