// The questions the search and the builder ask, behind a narrow interface
// so the flow can be driven by tests and the terminal can be swapped.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace tq::loamstack::cmd {

// The user pressed the interrupt key, or aborted the question.
inline constexpr Sentinel kErrInterrupt{"^C"};
inline constexpr Sentinel kErrAbort{"^D"};
// End of input while a question waited.
inline constexpr Sentinel kErrEOF{"EOF"};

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

// Questions over plain line input: the answer is the next line (empty
// takes the default); a pick list or selection is answered by a row
// number, or by a text that filters the rows and then asks again. End of
// input is kErrEOF; a line holding only the interrupt character (Ctrl-C
// as a byte) is kErrInterrupt.
std::shared_ptr<Prompter> NewLinePrompter(std::istream& in, std::ostream& out);

}  // namespace tq::loamstack::cmd
