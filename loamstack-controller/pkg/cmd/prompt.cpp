#include "loamstack-controller/pkg/cmd/prompt.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "lib/os/signal.h"

namespace tq::loamstack::cmd {
namespace {

// While a question waits on the process's own standard input, an
// interrupt signal ends the question instead of the process. It is in
// force from before the question is printed, so a quick Ctrl-C is caught.
class Interrupts {
 public:
  explicit Interrupts(std::istream& in) {
    if (&in != &std::cin) return;
    auto w = os::SignalWatcher::Start();
    if (!w.ok()) return;
    watcher_ = std::move(*w);
    waiter_ = std::jthread([this](std::stop_token stop) {
      if (watcher_->Wait(stop)) interrupted_ = true;
    });
  }
  ~Interrupts() {
    if (waiter_.joinable()) {
      waiter_.request_stop();
      waiter_.join();
    }
  }
  bool active() const { return watcher_ != nullptr; }
  bool interrupted() const { return interrupted_; }

 private:
  std::unique_ptr<os::SignalWatcher> watcher_;
  std::atomic<bool> interrupted_{false};
  std::jthread waiter_;
};

// Reads one line; from standard input by polling, so that an interrupt is
// noticed while waiting.
Result<std::string> ReadLine(std::istream& in, const Interrupts& interrupts) {
  std::string line;
  if (!interrupts.active()) {
    if (!std::getline(in, line)) return Error(kErrEOF);
  } else {
    while (true) {
      if (interrupts.interrupted()) return Error(kErrInterrupt);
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
    Interrupts interrupts(in_);
    out_ << "? " << q.message;
    if (!q.default_value.empty()) out_ << " [" << q.default_value << "]";
    out_ << " " << std::flush;
    TQ_ASSIGN_OR_RETURN(std::string line, ReadLine(in_, interrupts));
    return line.empty() ? q.default_value : line;
  }

  Result<std::string> Select(const SelectQuestion& q) override {
    Interrupts interrupts(in_);
    out_ << "? " << q.message << "\n";
    for (size_t i = 0; i < q.options.size(); ++i) {
      out_ << (q.options[i] == q.default_value ? "> " : "  ") << i + 1 << ") " << q.options[i]
           << "\n";
    }
    out_ << "Choose a number [" << q.default_value << "]: " << std::flush;
    while (true) {
      TQ_ASSIGN_OR_RETURN(std::string line, ReadLine(in_, interrupts));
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
    Interrupts interrupts(in_);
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
      TQ_ASSIGN_OR_RETURN(std::string line, ReadLine(in_, interrupts));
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
