// A progress reporter that keeps its lines, each with a short marker:
// "o " step, "v " success, "! " warning, "x " error, none for a plain line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/common/progress.h"

namespace tq::testing {

struct ProgressLines : common::ProgressReporter {
  void Report(common::ProgressLevel level, std::string_view text) override {
    std::string line;
    switch (level) {
      case common::ProgressLevel::kStep:
        line = "o ";
        break;
      case common::ProgressLevel::kSuccess:
        line = "v ";
        break;
      case common::ProgressLevel::kWarn:
        line = "! ";
        break;
      case common::ProgressLevel::kError:
        line = "x ";
        break;
      case common::ProgressLevel::kPlain:
        break;
    }
    line.append(text);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> lines;
};

}  // namespace tq::testing
