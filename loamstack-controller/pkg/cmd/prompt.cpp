#include "loamstack-controller/pkg/cmd/prompt.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "lib/os/signal.h"

namespace tq::loamstack::cmd {
namespace {

// Reads one line. From the process's own standard input the read polls,
// so that an interrupt signal while waiting ends the question instead of
// the process.
Result<std::string> ReadLine(std::istream& in) {
  std::string line;
  if (&in != &std::cin) {
    if (!std::getline(in, line)) return Error(kErrEOF);
  } else {
    auto watcher = os::SignalWatcher::Start();
    std::atomic<bool> interrupted{false};
    std::jthread waiter;
    if (watcher.ok()) {
      waiter = std::jthread([&](std::stop_token stop) {
        if ((*watcher)->Wait(stop)) interrupted = true;
      });
    }
    while (true) {
      if (interrupted) return Error(kErrInterrupt);
      pollfd p{0, POLLIN, 0};
      int n = poll(&p, 1, 50);
      if (n <= 0) continue;
      char c;
      ssize_t got = read(0, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (line.empty()) return Error(kErrEOF);
        break;
      }
      if (c == '\n') break;
      line += c;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find('\x03') != std::string::npos) return Error(kErrInterrupt);
  if (line.find('\x04') != std::string::npos) return Error(kErrAbort);
  return line;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.size() < 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

class LinePrompter : public Prompter {
 public:
  LinePrompter(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  Result<std::string> Input(const InputQuestion& q) override {
    out_ << "? " << q.message;
    if (!q.default_value.empty()) out_ << " [" << q.default_value << "]";
    out_ << " " << std::flush;
    TQ_ASSIGN_OR_RETURN(std::string line, ReadLine(in_));
    return line.empty() ? q.default_value : line;
  }

  Result<std::string> Select(const SelectQuestion& q) override {
    out_ << "? " << q.message << "\n";
    for (size_t i = 0; i < q.options.size(); ++i) {
      out_ << (q.options[i] == q.default_value ? "> " : "  ") << i + 1 << ") " << q.options[i]
           << "\n";
    }
    out_ << "Choose a number [" << q.default_value << "]: " << std::flush;
    while (true) {
      TQ_ASSIGN_OR_RETURN(std::string line, ReadLine(in_));
      if (line.empty()) return q.default_value;
      if (IsNumber(line)) {
        size_t k = std::stoul(line);
        if (k >= 1 && k <= q.options.size()) return q.options[k - 1];
      }
      for (const auto& o : q.options) {
        if (o == line) return o;
      }
      out_ << "Choose a number between 1 and " << q.options.size() << ": " << std::flush;
    }
  }

  Result<size_t> Pick(const PickList& list) override {
    std::string filter;
    while (true) {
      std::vector<size_t> rows;
      for (size_t i = 0; i < list.active.size(); ++i) {
        if (filter.empty() || !list.searcher || list.searcher(filter, i)) rows.push_back(i);
      }
      out_ << list.heading << "\n";
      for (size_t k = 0; k < rows.size() && k < static_cast<size_t>(list.size); ++k) {
        out_ << (k == 0 ? list.active[rows[k]] : list.inactive[rows[k]]) << "\n";
      }
      if (!rows.empty() && rows[0] < list.details.size()) out_ << list.details[rows[0]];
      out_ << "Row number, text to filter, or empty for the first row: " << std::flush;
      TQ_ASSIGN_OR_RETURN(std::string line, ReadLine(in_));
      if (line.empty() && !rows.empty()) return rows[0];
      if (IsNumber(line)) {
        size_t k = std::stoul(line);
        if (k >= 1 && k <= rows.size()) return rows[k - 1];
      }
      filter = line;
    }
  }

 private:
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace

std::shared_ptr<Prompter> NewLinePrompter(std::istream& in, std::ostream& out) {
  return std::make_shared<LinePrompter>(in, out);
}

}  // namespace tq::loamstack::cmd
