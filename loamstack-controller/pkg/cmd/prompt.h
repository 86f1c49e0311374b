// The questions the search and the builder ask, behind a narrow interface
// so the flow can be driven by tests and the terminal can be swapped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/term/term.h"

namespace tq::loamstack::cmd {

// The user pressed the interrupt key, or aborted the question.
inline constexpr Sentinel kErrInterrupt{"^C"};
inline constexpr Sentinel kErrAbort{"^D"};

struct InputQuestion {
  std::string message;
  std::string help;
  std::string default_value;
  std::vector<std::string> suggestions;  // offered on the completion key
};

struct SelectQuestion {
  std::string message;
  std::string help;
  std::vector<std::string> options;
  std::string default_value;
  int page_size = 15;
};

struct PickList {
  std::string heading;
  int size = 15;
  // Each row as shown under the cursor and elsewhere, and its details.
  std::vector<std::string> active;
  std::vector<std::string> inactive;
  std::vector<std::string> details;
  // Whether row i matches the typed filter text.
  std::function<bool(const std::string& input, size_t row)> searcher;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual Result<std::string> Input(const InputQuestion& q) = 0;
  virtual Result<std::string> Select(const SelectQuestion& q) = 0;
  // The index of the chosen row.
  virtual Result<size_t> Pick(const PickList& list) = 0;
};

// Questions on the terminal through the question library: text inputs
// and selections as the library draws them; the pick list as a plain
// selection over its rows (no search, no details), for hosts without a
// richer pick list, which override Pick. Without a terminal on standard
// input every question fails with "standard input is not a terminal".
class TermPrompter : public Prompter {
 public:
  explicit TermPrompter(const term::Stdio& io = {}) : io_(io) {}
  Result<std::string> Input(const InputQuestion& q) override;
  Result<std::string> Select(const SelectQuestion& q) override;
  Result<size_t> Pick(const PickList& list) override;

 protected:
  term::Stdio io_;
};

}  // namespace tq::loamstack::cmd
