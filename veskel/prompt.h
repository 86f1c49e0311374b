// A one-line text question: an editing cursor, a default answer, a
// validator run on every key, an optional mask for secrets and a yes/no
// confirmation mode. It redraws on every key and ends with ErrInterrupt
// (Ctrl-C), ErrEOF (Ctrl-D) or, for a confirmation not answered yes,
// ErrAbort.
//
//   veskel::Prompt p;
//   p.Label = "Name";
//   p.Validate = NotEmpty;
//   auto answer = p.Run();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/result.h"
#include "lib/template/template.h"
#include "lib/term/term.h"
#include "veskel/cursor.h"

namespace tq::veskel {

using ValidateFunc = std::function<Result<void>(const std::string& input)>;

struct PromptTemplates {
  std::string Prompt;
  std::string Confirm;
  std::string Valid;
  std::string Invalid;
  std::string Success;
  std::string ValidationError;
  std::optional<tmpl::FuncMap> FuncMap;  // the default styles when absent

  // Compiled by Run.
  std::optional<tmpl::Template> prompt, valid, invalid, validation, success;
};

struct Prompt {
  tmpl::Value Label;  // must hold a string
  std::string Default;
  bool AllowEdit = false;
  ValidateFunc Validate;
  char32_t Mask = 0;
  std::shared_ptr<PromptTemplates> Templates;
  bool IsConfirm = false;
  bool IsVimMode = false;  // vi key bindings are not offered; kept for callers
  veskel::Pointer Pointer;
  term::KeySource* stdin_ = nullptr;  // the console when null
  term::Output* stdout_ = nullptr;

  Result<std::string> Run();

  Result<void> prepareTemplates();
};

}  // namespace tq::veskel
