/*
 * Turns a Choice or a Prompt into questions of the term library and hands back the answer.
 * Choice::Run settles on one kind in a fixed order: a pick list if there are selections, then a
 * confirmation, then a password, then plain text. Prompt::Do asks for one string and writes it to
 * the caller's variable only once the question has succeeded. Errors from the questions go back to
 * the caller as they are.
 */
#include "cli/pkg/cmd/utils/choice.h"

#include "lib/base/strings.h"
#include "lib/net/ip.h"
#include "lib/template/gofmt.h"

namespace tq::cmd::utils {

Result<std::shared_ptr<Selection>> Choice::Run() {
  if (Label.empty()) return Error("no label defined");
  // Appends to a member that outlives the call, so running the same Choice twice lists its Options
  // twice. Entries the caller put in Selections come first.
  for (const auto& o : Options) {
    Selections.push_back(std::make_shared<Selection>(Selection{"", o, o, false}));
  }
  if (!Selections.empty()) {
    term::SelectQuestion q;
    q.Message = Label;
    for (const auto& s : Selections) q.Options.push_back(s->Name);
    q.PageSize = static_cast<int>(PageSize);
    q.Help = Help;
    q.Default = Default;
    TQ_ASSIGN_OR_RETURN(int index, term::AskSelect(q, Validate, Stdio));
    // The names were added in the order of Selections, so the answered index fits both lists.
    auto chosen = Selections[static_cast<std::size_t>(index)];
    // The test is on Value, so the entry may carry any Name. The free text is then checked by
    // OtherValidate instead of Validate.
    if (chosen->Value != kOtherValue) return chosen;
    term::InputQuestion other;
    other.Message = "Please specify a value";
    TQ_ASSIGN_OR_RETURN(std::string text, term::AskInput(other, OtherValidate, Stdio));
    return std::make_shared<Selection>(Selection{"", text, text, false});
  }
  if (Confirm) {
    term::ConfirmQuestion q;
    q.Message = Label;
    // Only these four spellings preselect yes; "YES" or "true" means no.
    q.Default = Default == "Y" || Default == "y" || Default == "yes" || Default == "Yes";
    TQ_ASSIGN_OR_RETURN(bool yes, term::AskConfirm(q, Validate, Stdio));
    std::string v = yes ? "yes" : "no";
    return std::make_shared<Selection>(Selection{"", v, v, false});
  }
  std::string text;
  if (Password) {
    term::PasswordQuestion q;
    q.Message = Label;
    TQ_ASSIGN_OR_RETURN(text, term::AskPassword(q, Validate, Stdio));
  } else {
    term::InputQuestion q;
    q.Message = Label;
    q.Help = Help;
    q.Default = Default;
    TQ_ASSIGN_OR_RETURN(text, term::AskInput(q, Validate, Stdio));
  }
  return std::make_shared<Selection>(Selection{"", text, text, false});
}

Result<void> Prompt::Do() {
  if (Value == nullptr) return Error("prompt has no value to fill");
  std::string msg = ErrMsg.empty() ? "%s cannot be blank" : ErrMsg;
  std::string text = Id + " " + LabelSuffix;
  // The blank check comes first, so Validate gets a non-empty string. It sees the raw answer:
  // three spaces pass here and are stored as an empty string after trimming.
  Validator check = [&](const std::any& answer) -> Result<void> {
    const auto* s = std::any_cast<std::string>(&answer);
    if (s == nullptr || s->empty()) return Error(tmpl::Sprintf(msg, {tmpl::Value(Id)}));
    if (Validate) return Validate(answer);
    return {};
  };
  std::string answer;
  if (Mask) {
    // The current value is not passed on, so a masked question neither shows nor offers it.
    TQ_ASSIGN_OR_RETURN(answer, term::AskPassword(term::PasswordQuestion{text, ""}, check, Stdio));
  } else {
    TQ_ASSIGN_OR_RETURN(answer,
                        term::AskInput(term::InputQuestion{text, *Value, ""}, check, Stdio));
  }
  *Value = std::string(strings::TrimSpace(answer));
  return {};
}

Result<void> CIDRValidator(const std::any& value) {
  // The cast needs the exact type: a std::string gets through, while an int such as 42 or a string
  // literal is refused.
  const auto* s = std::any_cast<std::string>(&value);
  if (s == nullptr) return Error("unexpected type passed to CIDRValidator");
  if (*s == "done") return {};
  if (!net::ParseCIDR(*s)) return Error("invalid network CIDR");
  return {};
}

}  // namespace tq::cmd::utils
