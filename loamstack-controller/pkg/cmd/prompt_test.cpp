/*
 * Drives the terminal prompter with scripted keys and a recording output, so whole questions run
 * without a person at a terminal. A test builds a question, hands the prompter pointers to a key
 * script and an output, asks, and checks the answer or error that comes back. The script and
 * output must outlive the prompter, which works through those pointers. The last test leaves both
 * out and expects the error for standard input that is not a terminal.
 */
#include "loamstack-controller/pkg/cmd/prompt.h"

#include <gtest/gtest.h>

#include "lib/term/fake.h"

namespace tq::loamstack::cmd {
namespace {

// The ANSI escape sequences a terminal sends for the up and down arrows.
constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";

// The default is the middle option, so one step up or down lands on a different neighbour.
SelectQuestion Versions() {
  SelectQuestion q;
  q.message = "Which version of the module do you want to use?";
  q.help = "the help";
  q.options = {"1.0.0", "1.1.0", "2.0.0"};
  q.default_value = "1.1.0";
  q.page_size = 15;
  return q;
}

TEST(TermPrompter, SelectStartsOnTheDefaultAndReturnsTheOption) {
  struct Case {
    std::vector<std::string> keys;
    std::string want;  // empty: the interrupt
  } cases[] = {
      {{"\r"}, "1.1.0"},
      {{kUp, "\r"}, "1.0.0"},
      {{kDown, "\r"}, "2.0.0"},
      {{"\x03"}, ""},
  };
  for (const auto& c : cases) {
    term::ScriptedKeys keys(c.keys);
    term::RecordingOutput out;
    TermPrompter p({&keys, &out});
    auto got = p.Select(Versions());
    // The last case sends byte 0x03, which is Ctrl-C.
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.error(), term::ErrInterrupt)) << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_NE(out.Text().find("Which version of the module do you want to use?"),
              std::string::npos);
  }
}

TEST(TermPrompter, InputTakesTheDefaultOnAnEmptyLine) {
  InputQuestion q;
  q.message = "What should the name of the configuration resource be?";
  q.default_value = "vpc";
  for (const auto& [typed, want] :
       std::vector<std::pair<std::string, std::string>>{{"\r", "vpc"}, {"net\r", "net"}}) {
    term::ScriptedKeys keys({typed});
    term::RecordingOutput out;
    TermPrompter p({&keys, &out});
    auto got = p.Input(q);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, want);
  }
  // The end of input is an error, never an empty answer.
  term::ScriptedKeys keys({"ne"});
  // The script stops after "ne" without a carriage return, so the line is never finished.
  term::RecordingOutput out;
  TermPrompter p({&keys, &out});
  EXPECT_FALSE(p.Input(q).ok());
}

TEST(TermPrompter, PickAndEmptyLists) {
  PickList list;
  list.heading = "Which resource do you want to provision?";
  list.active = {">a", ">b"};
  list.inactive = {" a", " b"};
  // The cursor starts on row 0, so one step down gives index 1.
  term::ScriptedKeys keys({kDown, "\r"});
  term::RecordingOutput out;
  TermPrompter p({&keys, &out});
  auto got = p.Pick(list);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, 1u);

  SelectQuestion none;
  EXPECT_FALSE(p.Select(none).ok());
  EXPECT_FALSE(p.Pick(PickList{}).ok());
}

TEST(TermPrompter, NoTerminalOnStandardInput) {
  // On a real terminal the question would wait for somebody's keys.
  if (term::StdinIsTerminal()) GTEST_SKIP() << "standard input is a terminal";
  TermPrompter p;
  auto got = p.Select(Versions());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "standard input is not a terminal");
  EXPECT_FALSE(p.Input(InputQuestion{}).ok());
}

}  // namespace
}  // namespace tq::loamstack::cmd
