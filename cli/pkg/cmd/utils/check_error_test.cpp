/*
 * Checks the wording RewriteError gives to errors, and what CheckError prints and which exit
 * status it asks for. The wording table calls RewriteError directly; the other tests use a fixture
 * that catches the ExitRequest thrown by CheckError, so the test process lives on and can compare
 * the status and both output streams.
 */
#include "cli/pkg/cmd/utils/check_error.h"

#include <gtest/gtest.h>

#include "cli/pkg/cmd/errors/errors.h"
#include "lib/term/term.h"
#include "pkg/client/errors.h"
#include "testing/command_harness.h"
#include "veskel/veskel.h"

namespace tq::cmd::utils {
namespace {

client::APIError Api(int code, std::string message) {
  client::APIError e;
  e.code = code;
  e.message = std::move(message);
  return e;
}

// Covers both sides of the rule: 401, 405 and 501 get fixed wording and lose the server's message,
// while 403 and 404 fall to the default case and keep it.
TEST(CheckError, Rewrites) {
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {Api(401, "unauthorized").ToError(), "authorization required, ensure you have logged in"},
      {Api(405, "no").ToError(), "operation not permitted on the resource"},
      {Api(501, "no").ToError(), "operation not supported"},
      {Api(403, "forbidden by policy").ToError(), "forbidden by policy"},
      {Api(404, "cluster not found").ToError(), "cluster not found"},
      // Wrapped API errors keep their whole text.
      {Api(401, "unauthorized").ToError().Wrap("trying to retrieve serverinfo from api"),
       "trying to retrieve serverinfo from api: unauthorized"},
      {errors::ErrProfileInvalid{{"profile does not exist"}, "ci"}.ToError(),
       R"(invalid: "ci" profile does not exist)"},
      // The client's record of the same name is not reworded.
      {client::ErrProfileInvalid{"profile does not exist", "ci"}.ToError(),
       R"("ci" profile does not exist)"},
      {Error("plain"), "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteError(c.err).Text(), c.want);
}

// CheckError prints on the process-wide factory's stderr.
class CheckErrorExit : public tq::testing::CommandHarness {
 protected:
  // CheckError finds its stream through DefaultFactory, so without a process-wide factory it would
  // print nothing and err_ would stay empty.
  void SetUp() override { StartHarness({.process_wide = true}); }

  // Turns the thrown exit into a plain value. CheckError exits only with 0 or 1, so -1 can't be
  // mistaken for a status.
  int ExitCodeOf(const Result<void>& r) {
    try {
      CheckError(r);
    } catch (const ExitRequest& e) {
      return e.code;
    }
    return -1;  // returned
  }
};

TEST_F(CheckErrorExit, NoErrorReturns) {
  EXPECT_EQ(ExitCodeOf(Ok()), -1);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CheckErrorExit, PrintsOnFactoryStderrAndEndsWithOne) {
  // The message "x" does not show up in the output, because the rewording for 401 happens before
  // printing.
  EXPECT_EQ(ExitCodeOf(Api(401, "x").ToError()), 1);
  EXPECT_EQ(err_.str(), "Error: authorization required, ensure you have logged in\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(CheckErrorExit, TextIsPrintedAsItIs) {
  // CheckError adds its own newline without trimming the text, so an error that already ends in
  // one leaves a blank line.
  EXPECT_EQ(ExitCodeOf(Error("two lines\n")), 1);
  EXPECT_EQ(err_.str(), "Error: two lines\n\n");
}

TEST_F(CheckErrorExit, AbandonedQuestionsEndQuietly) {
  struct Case {
    Error err;
    int code;
    std::string printed;
  };
  const Case cases[] = {
      {Error(veskel::ErrAbort), 0, ""},
      {Error(veskel::ErrInterrupt), 0, ""},
      {Error(veskel::ErrEOF), 0, ""},
      // Only the very values: a wrapped one or an equal text prints.
      {Error(veskel::ErrInterrupt).Wrap("choosing a cluster"), 1,
       "Error: choosing a cluster: ^C\n"},
      {Error("^C"), 1, "Error: ^C\n"},
      {Error("^D"), 1, "Error: ^D\n"},
      // The question library's own interrupt is an ordinary error.
      {Error(term::ErrInterrupt), 1, "Error: interrupt\n"},
  };
  for (const auto& c : cases) {
    // The buffer belongs to the fixture and outlasts each row; without this reset, text from
    // earlier rows would pile up and break the comparison.
    err_.str("");
    EXPECT_EQ(ExitCodeOf(c.err), c.code) << c.err.Text();
    EXPECT_EQ(err_.str(), c.printed);
    EXPECT_EQ(out_.str(), "");
  }
}

}  // namespace
}  // namespace tq::cmd::utils
