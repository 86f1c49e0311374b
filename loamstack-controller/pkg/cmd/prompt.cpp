/*
 * Translates the command's question types into those of the terminal library and asks them on the
 * prompter's own streams. Errors from the library pass through unchanged.
 */
#include "loamstack-controller/pkg/cmd/prompt.h"

#include "lib/term/ask.h"

namespace tq::loamstack::cmd {

Result<std::string> TermPrompter::Input(const InputQuestion& q) {
  // The library has no completion key: the suggestions are not offered.
  term::InputQuestion t;
  t.Message = q.message;
  t.Default = q.default_value;
  t.Help = q.help;
  return term::AskInput(t, {}, io_);
}

Result<std::string> TermPrompter::Select(const SelectQuestion& q) {
  // Refused here, so the index used below always comes from a list with entries.
  if (q.options.empty()) return Error("please provide options to select from");
  term::SelectQuestion t;
  t.Message = q.message;
  t.Options = q.options;
  t.Default = q.default_value;
  t.PageSize = q.page_size;
  t.Help = q.help;
  TQ_ASSIGN_OR_RETURN(int index, term::AskSelect(t, {}, io_));
  return q.options.at(static_cast<size_t>(index));
}

// Shows the inactive rows as a plain selection and returns the chosen position, which callers use
// to index their own data.
Result<size_t> TermPrompter::Pick(const PickList& list) {
  if (list.inactive.empty()) return Error("please provide options to select from");
  term::SelectQuestion t;
  t.Message = list.heading;
  t.Options = list.inactive;
  t.PageSize = list.size;
  TQ_ASSIGN_OR_RETURN(int index, term::AskSelect(t, {}, io_));
  return static_cast<size_t>(index);
}

}  // namespace tq::loamstack::cmd
