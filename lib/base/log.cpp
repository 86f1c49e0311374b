/*
 * Turns a log entry into one line of key=value text and sends it to a writer or to standard error.
 * A Logger holds its fields and a shared LogOutput; Emit and Die pass the message and fields to
 * Write, which builds the line, runs the redactors over it and delivers it. The level is checked
 * by the Logger methods in the header before Emit, not by Write. One mutex guards the writer,
 * redactors and clock, and Write holds it to the end, so a writer or redactor must not call back
 * into the same output.
 */
#include "lib/base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/base/clock.h"
#include "lib/base/time.h"

namespace tq {

struct LogOutputState {
  std::mutex mu;
  std::function<void(std::string_view)> writer;
  std::vector<std::function<std::string(std::string_view)>> redactors;
  const Clock* clock = nullptr;
};

namespace {

// Values are written bare when they hold only these characters, else
// quoted (the usual text form of field loggers).
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (char c : s) {
    // The equals sign is not in the set, so a value n=3 is quoted and cannot be taken for a field.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+' ||
              c == ':';
    if (!ok) return true;
  }
  return false;
}

void AppendValue(std::string& line, std::string_view v) {
  if (NeedsQuoting(v)) {
    line += Quote(v);
  } else {
    line += v;
  }
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kPanic:
      return "panic";
    case LogLevel::kFatal:
      return "fatal";
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kTrace:
      return "trace";
  }
  // Reached only by a number cast to LogLevel that matches no enumerator.
  return "unknown";
}

LogOutput::LogOutput() : state_(std::make_shared<LogOutputState>()) {
  state_->clock = &RealClock();
}

void LogOutput::SetWriter(std::function<void(std::string_view)> writer) {
  std::lock_guard lock(state_->mu);
  state_->writer = std::move(writer);
}

std::function<void(std::string_view)> LogOutput::Writer() const {
  std::lock_guard lock(state_->mu);
  return state_->writer;
}

void LogOutput::AddRedactor(std::function<std::string(std::string_view)> redact) {
  std::lock_guard lock(state_->mu);
  state_->redactors.push_back(std::move(redact));
}

// The pointer is kept but not owned: the clock must stay alive for as long as lines are written
// with it.
void LogOutput::SetClock(const Clock* clock) {
  std::lock_guard lock(state_->mu);
  state_->clock = clock;
}

void LogOutput::Write(LogLevel level, std::string_view msg,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
  std::lock_guard lock(state_->mu);
  std::string line;
  if (state_->clock) {
    line += "time=\"";
    line += FormatRFC3339(std::chrono::floor<std::chrono::seconds>(state_->clock->Now()));
    line += "\" ";
  }
  line += "level=";
  line += LogLevelName(level);
  line += " msg=";
  AppendValue(line, msg);
  for (const auto& [k, v] : fields) {
    line += ' ';
    line += k;
    line += '=';
    AppendValue(line, v);
  }
  // Each redactor gets the previous one's result, with values already quoted and no line feed yet.
  for (const auto& redact : state_->redactors) line = redact(line);
  if (state_->writer) {
    state_->writer(line);
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

Logger::Logger(std::shared_ptr<LogOutput> out) : out_(out ? std::move(out) : BaseLogOutput()) {}

Logger Logger::With(std::string key, std::string value) const {
  Logger l = *this;
  l.Set(key, std::move(value));
  return l;
}

// A repeated key keeps its place in the line and takes the new value; a new key goes to the end.
void Logger::Set(const std::string& key, std::string value) {
  for (auto& [k, v] : fields_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  fields_.emplace_back(key, std::move(value));
}

void Logger::Emit(LogLevel level, std::string_view msg) const { out_->Write(level, msg, fields_); }

// Skips the level check, so a fatal message is written even with the output set to kPanic.
void Logger::Die(LogLevel level, std::string_view msg) const {
  out_->Write(level, msg, fields_);
  // exit still runs atexit handlers and static destructors; abort runs neither.
  if (level == LogLevel::kFatal) std::exit(1);
  std::abort();
}

// Built on the first call, so code running in static initialisers can log too.
std::shared_ptr<LogOutput> BaseLogOutput() {
  static const std::shared_ptr<LogOutput> out = std::make_shared<LogOutput>();
  return out;
}

Logger& BaseLogger() {
  static Logger logger(BaseLogOutput());
  return logger;
}

}  // namespace tq
