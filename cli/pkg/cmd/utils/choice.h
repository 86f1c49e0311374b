// Questions that commands ask for missing values: Choice (a pick list, a
// yes/no confirmation, a masked password or a text input, with the
// "_other_" entry leading to a free-text question), Prompt (one text value
// stored into a variable) and CIDRValidator. They never look at whether the
// console is interactive: callers that honour NonInteractive check first.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/term/ask.h"
#include "lib/term/term.h"

namespace tq::cmd::utils {

// Gets the answer as the question library hands it over: std::string,
// bool or term::OptionAnswer.
using Validator = term::Validator;

struct Selection {
  std::string Description;  // not shown by Choice
  std::string Name;         // shown in a pick list
  std::string Value;        // returned to the caller
  bool Multiple = false;    // not used by Choice
};

// The pick-list value that leads on to a free-text question.
inline constexpr std::string_view kOtherValue = "_other_";

struct Choice {
  std::string Default;
  std::string Help;
  std::string Label;
  bool Confirm = false;
  bool Password = false;
  std::vector<std::string> Options;
  Validator Validate;
  Validator OtherValidate;
  std::vector<std::shared_ptr<Selection>> Selections;
  std::int64_t PageSize = 0;
  term::Stdio Stdio;  // the console when empty

  // The chosen entry of Selections itself, or a new record.
  Result<std::shared_ptr<Selection>> Run();
};

struct Prompt {
  std::string Id;
  std::string LabelSuffix{};
  std::string ErrMsg{};          // one "%s" for Id; "%s cannot be blank" when empty
  std::string* Value = nullptr;  // the default, and where the answer goes
  bool AllowEdit = false;        // not used by Do
  bool Mask = false;
  Validator Validate{};
  term::Stdio Stdio{};

  Result<void> Do();
};

// Accepts "done" and IPv4 or IPv6 ranges in prefix notation.
Result<void> CIDRValidator(const std::any& value);

}  // namespace tq::cmd::utils
