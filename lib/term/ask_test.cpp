/*
 * Runs the questions without a terminal: scripted keys go in, and the recorded output is checked
 * either as raw bytes or as the picture a virtual screen makes of it. The raw bytes show whatever
 * was drawn at some time, the screen only what is left at the end, and tests choose between them
 * for that reason. A Console serves one question, as its keys are used up.
 */
#include "lib/term/ask.h"

#include <gtest/gtest.h>

#include "lib/term/fake.h"
#include "testing/pty_screen.h"

namespace tq::term {
namespace {

struct Console {
  explicit Console(std::vector<std::string> keys, int width = 80)
      : in(std::move(keys)), out(width) {}
  // Points into this object, so the Console must outlive the question that uses it.
  Stdio io() { return Stdio{&in, &out}; }
  // The screen after everything written so far.
  std::string Screen(int cols = 80) const {
    tq::testing::VtScreen s(24, cols, false);
    s.Feed(out.Text());
    return s.Text();
  }
  ScriptedKeys in;
  RecordingOutput out;
};

const char* kDown = "\x1b[B";

TEST(AskSelect, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    std::string def;
    int want;
  };
  // Three Ctrl-N (\x0e) go from 0 to 1, 2 and round to 0. "mm" leaves gamma alone at position 0,
  // yet its index 2 is returned. "zz" matches nothing, so that Enter is ignored; two Backspaces
  // bring the list back and Down leads to 1.
  const Case cases[] = {
      {"enter takes the first", {"\r"}, "", 0},
      {"arrow down", {kDown, "\r"}, "", 1},
      {"ctrl-n and wrap-around up", {"\x0e\x0e\x0e", "\r"}, "", 0},
      {"default preselected", {"\r"}, "gamma", 2},
      {"filter gives the index among all", {"mm", "\r"}, "", 2},
      {"enter on an empty filter does nothing", {"zz\r", "\x7f\x7f", kDown, "\r"}, "", 1},
  };
  for (const auto& c : cases) {
    Console con(c.keys);
    auto got = AskSelect({"Pick", {"alpha", "beta", "gamma"}, c.def, 0, ""}, {}, con.io());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(AskSelect, PagesAndFinalLine) {
  std::vector<std::string> opts;
  for (int i = 1; i <= 10; ++i) opts.push_back("o" + std::to_string(i));
  // Without an Enter the question fails after the fourth Down, which allows a look at the list as
  // it stood then.
  Console con({kDown, kDown, kDown, kDown});
  auto got = AskSelect({"Pick", opts, "", 3, ""}, {}, con.io());
  EXPECT_FALSE(got.ok());  // the keys ran out
  EXPECT_EQ(con.Screen(), "? Pick");
  // The last drawing before the end (the final line, its line end and the
  // shown cursor) had rows 3 to 5 with the cursor on 5.
  auto writes = con.out.Writes();
  tq::testing::VtScreen before(24, 80, false);
  // Leaves out the last three writes: the final line, its line end and the cursor sequence.
  for (std::size_t i = 0; i + 3 < writes.size(); ++i) before.Feed(writes[i]);
  EXPECT_EQ(before.Text(), "? Pick  [Use arrows to move, type to filter]\n  o3\n  o4\n> o5");
  Console con2({kDown, kDown, kDown, kDown, "\r"});
  ASSERT_EQ(*AskSelect({"Pick", opts, "", 3, ""}, {}, con2.io()), 4);
  EXPECT_EQ(con2.Screen(), "? Pick o5");
  // The cursor must come back after the final line, as the very last output.
  EXPECT_TRUE(con2.out.Text().ends_with(std::string(kShowCursor)));
}

// The first Enter picks "a", which is refused, and the list stays open. Down and Enter then pick
// "b", so the validator runs twice. The any_cast throws unless the list passes an OptionAnswer.
TEST(AskSelect, ValidatorAsksAgain) {
  Console con({"\r", kDown, "\r"});
  int calls = 0;
  auto got = AskSelect(
      {"Pick", {"a", "b"}, "", 0, ""},
      [&](const std::any& v) -> Result<void> {
        ++calls;
        if (std::any_cast<OptionAnswer>(v).Value == "a") return Error("not a");
        return {};
      },
      con.io());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 1);
  EXPECT_EQ(calls, 2);
  EXPECT_NE(con.out.Text().find("Sorry, your reply was invalid: not a"), std::string::npos);
}

TEST(AskSelect, EmptyOptionsRefused) {
  Console con({"\r"});
  auto got = AskSelect({"Pick", {}, "", 0, ""}, {}, con.io());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "please provide options to select from");
}

TEST(AskConfirm, Table) {
  struct Case {
    std::vector<std::string> keys;
    bool def;
    bool want;
  };
  // In the "maybe" case the second reply must be read as "y" alone, which shows that the refused
  // text was cleared.
  const Case cases[] = {
      {{"\r"}, false, false},   {{"\r"}, true, true},   {{"y\r"}, false, true},
      {{"YES\r"}, false, true}, {{"n\r"}, true, false}, {{"maybe\r", "y\r"}, false, true},
  };
  for (const auto& c : cases) {
    Console con(c.keys);
    auto got = AskConfirm({"Sure", c.def, ""}, {}, con.io());
    ASSERT_TRUE(got.ok()) << c.keys[0];
    EXPECT_EQ(*got, c.want) << c.keys[0];
  }
}

TEST(AskPassword, NeverDrawsTheText) {
  Console con({"s3", "cret", "\r"});
  auto got = AskPassword({"Password", ""}, {}, con.io());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "s3cret");
  // Searches the raw output, since text drawn once and erased later would not show on the final
  // screen.
  EXPECT_EQ(con.out.Text().find("s3"), std::string::npos);
  EXPECT_EQ(con.out.Text().find("cret"), std::string::npos);
  EXPECT_NE(con.out.Text().find("******"), std::string::npos);
  EXPECT_EQ(con.Screen(), "? Password");
}

TEST(AskInput, DefaultHelpAndRedraw) {
  {
    Console con({"\r"});
    EXPECT_EQ(*AskInput({"Name", "abc", ""}, {}, con.io()), "abc");
  }
  {
    // "?" on the empty line opens the help and is not typed, so the answer is "x" and not "?x".
    Console con({"?", "x\r"});
    EXPECT_EQ(*AskInput({"Name", "abc", "the name"}, {}, con.io()), "x");
    EXPECT_NE(con.out.Text().find("the name"), std::string::npos);
  }
  {
    // Wrapped lines are erased whole on a narrow console.
    Console con({std::string(35, 'q'), std::string(30, '\x7f'), "\r"}, 20);
    // The prompt takes 7 columns, so 35 letters make 42, or 3 rows of 20. After 30 Backspaces one
    // row is left, and remains of the others would show on the screen.
    EXPECT_EQ(*AskInput({"Name", "", ""}, {}, con.io()), "qqqqq");
    EXPECT_EQ(con.Screen(20), "? Name qqqqq");
  }
}

TEST(Ask, EndErrors) {
  struct Case {
    std::string key;
    const Sentinel* want;
  };
  for (const Case& c : {Case{"\x03", &ErrInterrupt}, Case{"\x04", &ErrEndOfInput}}) {
    // A separate console for each question, because the single key ends the question that reads
    // it.
    Console a({c.key}), b({c.key}), d({c.key});
    auto s = AskSelect({"Pick", {"a"}, "", 0, ""}, {}, a.io());
    auto i = AskInput({"Name", "", ""}, {}, b.io());
    auto p = AskConfirm({"Sure", false, ""}, {}, d.io());
    ASSERT_FALSE(s.ok());
    ASSERT_FALSE(i.ok());
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(IsTop(s.error(), *c.want));
    EXPECT_TRUE(IsTop(i.error(), *c.want));
    EXPECT_TRUE(IsTop(p.error(), *c.want));
  }
}

}  // namespace
}  // namespace tq::term
