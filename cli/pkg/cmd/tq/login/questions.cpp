/*
 * Puts the session commands' questions to the user through the shared prompt helpers and returns
 * the answer as a string, or the prompt's error, which IsInterruptOrEOF can then classify.
 */
#include "cli/pkg/cmd/tq/login/questions.h"

#include "cli/pkg/cmd/utils/choice.h"
#include "lib/term/term.h"

namespace tq::cmd::login {

Result<std::string> AskText(utils::Factory&, const TextQuestion& q) {
  std::string value = q.value;
  utils::Prompt p;
  p.Id = q.id;
  p.ErrMsg = q.err_msg;
  // The prompt works on this local copy: it holds the default beforehand and the answer once Do
  // succeeds, while q stays unchanged.
  p.Value = &value;
  p.Mask = q.mask;
  if (q.validate) {
    p.Validate = [v = q.validate](const std::any& answer) -> Result<void> {
      const auto* s = std::any_cast<std::string>(&answer);
      if (s == nullptr) return Error("unexpected type passed to API validator");
      return v(*s);
    };
  }
  TQ_TRY(p.Do());
  return value;
}

Result<std::string> AskChoice(utils::Factory&, const std::string& label,
                              const std::vector<std::string>& options) {
  utils::Choice c;
  c.Label = label;
  c.Options = options;
  TQ_ASSIGN_OR_RETURN(auto picked, c.Run());
  return picked ? picked->Value : std::string();
}

bool IsInterruptOrEOF(const Error& err) {
  return Is(err, term::ErrInterrupt) || Is(err, term::ErrEndOfInput);
}

}  // namespace tq::cmd::login
