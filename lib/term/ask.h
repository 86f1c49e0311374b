// A small question library on the key reader: a pick list with paging,
// filtering and help, a yes/no confirmation, a masked password and a text
// input with a default and help. Every question runs its validator on the
// answer before accepting it and asks again, showing the message, when it
// fails. Ctrl-C ends a question with ErrInterrupt ("interrupt"), Ctrl-D and
// the end of input with ErrEndOfInput ("EOF").
#pragma once

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/term/term.h"

namespace tq::term {

// The answer of a pick list as its validator sees it.
struct OptionAnswer {
  std::string Value;
  int Index = 0;
};

// Gets the answer: std::string (input, password), bool (confirmation) or
// OptionAnswer (pick list).
using Validator = std::function<Result<void>(const std::any& answer)>;

struct SelectQuestion {
  std::string Message;
  std::vector<std::string> Options;
  std::string Default;  // the option first under the cursor, when not empty
  int PageSize = 0;     // rows shown at once; 0 means 7
  std::string Help;
};
// The index of the chosen option among all options.
Result<int> AskSelect(const SelectQuestion& q, const Validator& validate = {},
                      const Stdio& io = {});

struct ConfirmQuestion {
  std::string Message;
  bool Default = false;
  std::string Help;
};
Result<bool> AskConfirm(const ConfirmQuestion& q, const Validator& validate = {},
                        const Stdio& io = {});

struct PasswordQuestion {
  std::string Message;
  std::string Help;
};
// The typed text is never drawn: one '*' stands for each character.
Result<std::string> AskPassword(const PasswordQuestion& q, const Validator& validate = {},
                                const Stdio& io = {});

struct InputQuestion {
  std::string Message;
  std::string Default;  // the answer to an empty line
  std::string Help;
};
Result<std::string> AskInput(const InputQuestion& q, const Validator& validate = {},
                             const Stdio& io = {});

// Draws a block of lines and redraws it in place: the next drawing moves up
// over the rows of the last one (counted at the console's width, 80 when
// unknown) and clears them. Each drawing is one write.
class Frame {
 public:
  explicit Frame(Output& out) : out_(out) {}
  // The cursor stays at the end of the last line.
  Result<void> Draw(const std::vector<std::string>& lines);
  // Draws the last state and moves below it.
  Result<void> Finish(const std::vector<std::string>& lines);

 private:
  std::string Erase() const;
  Output& out_;
  int rows_ = 0;  // rows of the last drawing
};

}  // namespace tq::term
