// The questions the session commands ask, over the terminal question
// library.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/base/result.h"

namespace tq::cmd::login {

struct TextQuestion {
  std::string id;       // the label
  std::string value;    // the default answer
  std::string err_msg;  // shown when the answer is refused
  std::function<Result<void>(std::string_view)> validate;
  bool mask = false;  // the answer is not echoed
};

inline TextQuestion Question(std::string id, std::string value, std::string err_msg,
                             std::function<Result<void>(std::string_view)> validate = nullptr,
                             bool mask = false) {
  TextQuestion q;
  q.id = std::move(id);
  q.value = std::move(value);
  q.err_msg = std::move(err_msg);
  q.validate = std::move(validate);
  q.mask = mask;
  return q;
}

Result<std::string> AskText(utils::Factory& f, const TextQuestion& q);
// The picked option's text.
Result<std::string> AskChoice(utils::Factory& f, const std::string& label,
                              const std::vector<std::string>& options);
// The user interrupted the question or its input ended.
bool IsInterruptOrEOF(const Error& err);

}  // namespace tq::cmd::login
