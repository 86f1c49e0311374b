#include "cli/pkg/cmd/tq/login/questions.h"

namespace tq::cmd::login {

// Until the terminal question library is linked in, a question that would
// have been asked is answered as ended input: choices are skipped where the
// caller allows it, text questions fail naming the way around them.
Result<std::string> AskText(utils::Factory&, const TextQuestion& q) {
  return Errorf("cannot ask {:?} here: give the value with its flag", q.id);
}

Result<std::string> AskChoice(utils::Factory&, const std::string&,
                              const std::vector<std::string>&) {
  return Error("EOF");
}

bool IsInterruptOrEOF(const Error& err) { return err.Text() == "interrupt" || err.Text() == "EOF"; }

}  // namespace tq::cmd::login
