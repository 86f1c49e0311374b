// The tool's questions on tq's terminal: the module pick list is the
// prompt component's pick list, with search and a details panel.
#pragma once

#include <memory>

#include "lib/term/term.h"
#include "loamstack-controller/pkg/cmd/prompt.h"

namespace tq::cmd::search::lmctl {

class TerminalPrompter : public loamstack::cmd::TermPrompter {
 public:
  using TermPrompter::TermPrompter;
  // The interrupt key and an abort end with the tool's kErrInterrupt and
  // kErrAbort; any other failure is returned as it is.
  Result<size_t> Pick(const loamstack::cmd::PickList& list) override;
};

}  // namespace tq::cmd::search::lmctl
