#include "cli/pkg/cmd/tq/login/questions.h"

namespace tq::cmd::login {

Result<std::string> AskText(utils::Factory&, const TextQuestion&) { return Error("interrupt"); }

Result<std::string> AskChoice(utils::Factory&, const std::string&,
                              const std::vector<std::string>&) {
  return Error("interrupt");
}

bool IsInterruptOrEOF(const Error& err) { return err.Text() == "interrupt" || err.Text() == "EOF"; }

}  // namespace tq::cmd::login
