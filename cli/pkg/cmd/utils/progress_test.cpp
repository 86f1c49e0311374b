/*
 * Checks the exact bytes a reporter writes, both through its own templated calls and through the
 * core's interface. Each case gets a fresh stream, so its output is compared in full.
 */
#include "cli/pkg/cmd/utils/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tq::cmd::utils {
namespace {

TEST(CliProgressReporter, Lines) {
  struct Case {
    // Takes the reporter by its concrete type; cases for the core's interface cast it to the base,
    // because the derived templates hide base methods of the same name.
    std::function<void(CliProgressReporter&)> write;
    std::string want;
  };
  const Case cases[] = {
      {[](CliProgressReporter& r) { r.Println("done\n\n"); }, "done\n"},
      {[](CliProgressReporter& r) { r.Println(""); }, "\n"},
      {[](CliProgressReporter& r) { r.Println("{} of {}", 1, 2); }, "1 of 2\n"},
      // A value's own line end stays: only the format's are dropped.
      {[](CliProgressReporter& r) { r.Println("{}", "v\n"); }, "v\n\n"},
      {[](CliProgressReporter& r) { r.Printf("no end {}", 3); }, "no end 3"},
      {[](CliProgressReporter& r) { r.Success("Edited content saved"); },
       "\x1b[32mv\x1b[0m Edited content saved\n"},
      {[](CliProgressReporter& r) { r.Step("working\n"); }, "o working\n"},
      {[](CliProgressReporter& r) { r.Warn("careful"); }, "\x1b[33m!\x1b[0m careful\n"},
      {[](CliProgressReporter& r) { r.Error("failed: {}", "x"); }, "\x1b[31mx\x1b[0m failed: x\n"},
      // Through the core's interface the markers are the same.
      {[](CliProgressReporter& r) { static_cast<common::ProgressReporter&>(r).Step("a {}", 1); },
       "o a 1\n"},
      {[](CliProgressReporter& r) {
         // The line ends sit in the value, yet they are dropped: Report receives finished text and
         // trims that, whereas Println above trims only its format and keeps them.
         static_cast<common::ProgressReporter&>(r).Success("{}", "ok\n\n");
       },
       "\x1b[32mv\x1b[0m ok\n"},
      {[](CliProgressReporter& r) { static_cast<common::ProgressReporter&>(r).Warn("w"); },
       "\x1b[33m!\x1b[0m w\n"},
      {[](CliProgressReporter& r) { static_cast<common::ProgressReporter&>(r).Error("e"); },
       "\x1b[31mx\x1b[0m e\n"},
      {[](CliProgressReporter& r) { static_cast<common::ProgressReporter&>(r).Println("p {}", 2); },
       "p 2\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // Passing a writer keeps the factory and standard output out of the test.
    CliProgressReporter r = Progress({WithWriter(&out)});
    c.write(r);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace tq::cmd::utils
