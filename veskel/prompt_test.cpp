/*
 * Runs prompts against scripted keys and checks the answer or error, the raw bytes drawn and what
 * an emulated console shows at the end. Ask ties these together: it points a copy of the prompt at
 * the fakes, runs it, then replays the recorded bytes on a screen of the same width. The bytes
 * tell whether something was ever drawn, the screen only what redraws left behind. Styler and
 * cursor editing are tested directly, without a run.
 */
#include "veskel/prompt.h"

#include <gtest/gtest.h>

#include "lib/term/fake.h"
#include "testing/pty_screen.h"
#include "veskel/veskel.h"

namespace tq::veskel {
namespace {

struct PromptRun {
  Result<std::string> answer = std::string();
  std::string bytes;   // everything drawn
  std::string screen;  // what the console shows at the end
};

// The prompt is taken by value because it is pointed at key and output objects that live only
// inside this call; the caller's prompt keeps its own streams.
PromptRun Ask(Prompt p, std::vector<std::string> keys, int width = 80) {
  term::ScriptedKeys in(std::move(keys));
  term::RecordingOutput out(width);
  p.stdin_ = &in;
  p.stdout_ = &out;
  PromptRun r;
  r.answer = p.Run();
  r.bytes = out.Text();
  tq::testing::VtScreen s(24, width);
  s.Feed(r.bytes);
  r.screen = s.Text();
  return r;
}

Prompt Text(std::string label, std::string def = "") {
  Prompt p;
  p.Label = std::move(label);
  p.Default = std::move(def);
  return p;
}

TEST(Styler, MarkersAndReset) {
  EXPECT_EQ(Styler({FGBlue})("?"), IconInitial);
  EXPECT_EQ(Styler({FGGreen})("v"), IconGood);
  EXPECT_EQ(Styler({FGYellow})("!"), IconWarn);
  EXPECT_EQ(Styler({FGRed})("x"), IconBad);
  EXPECT_EQ(Styler({FGBold})(">"), IconSelect);
  EXPECT_EQ(Styler({FGBold, FGRed})("a"), "\x1b[1;31ma\x1b[0m");
  EXPECT_EQ(Styler({FGGreen})(IconGood), "\x1b[32m" + std::string(IconGood));  // no second reset
  EXPECT_EQ(Styler({FGFaint}).Any(tmpl::Value(12)), "\x1b[2m12\x1b[0m");
  EXPECT_EQ(Error(ErrAbort).Text(), "");
  EXPECT_EQ(Error(ErrInterrupt).Text(), "^C");
  EXPECT_EQ(Error(ErrEOF).Text(), "^D");
}

TEST(Cursor, FormatAndEdit) {
  auto c = NewCursor("abc", nullptr, false);
  EXPECT_EQ(c.Position, 3);
  EXPECT_EQ(c.Format(), "abc\u2588");
  c.Move(-2);
  EXPECT_EQ(c.Format(), "a\u2588c");
  EXPECT_EQ(c.FormatMask(U'*'), "*\u2588*");
  // Insertion happens before the cursor: at position 1 of abc, XY gives aXYbc with the cursor at
  // 3, so the backspace removes Y. Moves past either end are clamped, and a backspace at 0 changes
  // nothing.
  c.Update(U"XY");
  EXPECT_EQ(c.Get(), "aXYbc");
  c.Backspace();
  EXPECT_EQ(c.Get(), "aXbc");
  c.Move(-10);
  c.Backspace();
  EXPECT_EQ(c.Position, 0);
  c.Move(10);
  EXPECT_EQ(c.Position, 4);
  // The cursor steps over whole characters, though each accented letter takes two bytes in UTF-8.
  // The pointer function gets the character under the cursor, or an empty text at the end.
  auto p = NewCursor(
      "\u00e9t\u00e9",
      [](std::u32string_view u) { return u.empty() ? U"_" : U"[" + std::u32string(u) + U"]"; },
      true);
  EXPECT_EQ(p.Position, 0);
  EXPECT_EQ(p.Format(), "[\u00e9]t\u00e9");
  p.End();
  EXPECT_EQ(p.Format(), "\u00e9t\u00e9_");
}

TEST(Prompt, PendingDefault) {
  struct Case {
    std::vector<std::string> keys;
    std::string want;
  };
  // While the default is pending, x replaces all of abc. After the right arrow the cursor stands
  // at 1 and x is inserted there, giving axbc.
  const Case cases[] = {
      {{"x\r"}, "x"},
      {{"\x7f\r"}, ""},
      {{"\x1b[C", "x\r"}, "axbc"},  // right arrow keeps the default for editing
      {{"\x1b[D", "x\r"}, "x"},     // left arrow keeps it pending
      {{"\r"}, "abc"},
      {{"\x1b[A\r"}, ""},  // the up arrow clears it and never reaches the answer
      {{"\x0e", "\r"}, ""},
  };
  for (const auto& c : cases) {
    auto r = Ask(Text("Name", "abc"), c.keys);
    ASSERT_TRUE(r.answer.ok()) << c.keys[0];
    EXPECT_EQ(*r.answer, c.want) << ::testing::PrintToString(c.keys);
  }
  Prompt edit = Text("Name", "abc");
  edit.AllowEdit = true;
  EXPECT_EQ(*Ask(edit, {"x\r"}).answer, "abcx");
}

TEST(Prompt, Confirm) {
  struct Case {
    std::string def;
    std::string keys;
    bool ok;
    std::string hint;
  };
  const Case cases[] = {
      {"y", "\r", true, "[Y/n]"}, {"Y", "\r", true, "[Y/n]"},  {"y", "n\r", false, "[Y/n]"},
      {"", "y\r", true, "[y/N]"}, {"n", "Y\r", true, "[y/N]"}, {"", "yes\r", false, "[y/N]"},
      {"", "\r", false, "[y/N]"}, {"n", "\r", false, "[y/N]"},
  };
  for (const auto& c : cases) {
    Prompt p = Text("Delete everything", c.def);
    p.IsConfirm = true;
    auto r = Ask(p, {c.keys});
    EXPECT_EQ(r.answer.ok(), c.ok) << c.def << " " << c.keys;
    if (!r.answer.ok()) {
      EXPECT_TRUE(IsTop(r.answer.error(), ErrAbort));
    } else {
      // The accepted answer is the typed text without its Enter, so a default of y confirmed by
      // Enter alone returns an empty string, not y.
      EXPECT_EQ(*r.answer, c.keys.substr(0, c.keys.size() - 1));
    }
    EXPECT_NE(r.bytes.find(c.hint), std::string::npos) << c.def;
  }
}

TEST(Prompt, MaskNeverShowsTheText) {
  Prompt p = Text("Password");
  p.Mask = U'*';
  auto r = Ask(p, {"hun", "ter2", "\r"});
  ASSERT_TRUE(r.answer.ok());
  EXPECT_EQ(*r.answer, "hunter2");
  // Each piece is searched for on its own, since a drawing made after the first chunk would not
  // yet hold the whole password.
  EXPECT_EQ(r.bytes.find("hun"), std::string::npos);
  EXPECT_EQ(r.bytes.find("ter2"), std::string::npos);
  EXPECT_EQ(r.screen, "Password: *******");
}

TEST(Prompt, ValidationMessageShownOnceAfterEnter) {
  Prompt p = Text("Name");
  p.Validate = [](const std::string& s) -> Result<void> {
    if (s.size() < 2) return Error("too short");
    return {};
  };
  // The first Enter finds one character and is refused, but the run goes on with a still in the
  // line, so b completes it to ab. The redraw after b must not repeat the message.
  auto r = Ask(p, {"a\r", "b", "\r"});
  ASSERT_TRUE(r.answer.ok());
  EXPECT_EQ(*r.answer, "ab");
  std::size_t first = r.bytes.find(">>");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(r.bytes.find(">>", first + 1), std::string::npos);
  EXPECT_NE(r.bytes.find("too short"), std::string::npos);
  EXPECT_NE(r.bytes.find(std::string(IconBad)), std::string::npos);  // invalid while short
  EXPECT_EQ(r.screen, "Name: ab");
}

TEST(Prompt, EndsAndEarlyFailures) {
  auto c = Ask(Text("Name"), {"ab\x03"});
  ASSERT_FALSE(c.answer.ok());
  EXPECT_TRUE(IsTop(c.answer.error(), ErrInterrupt));
  EXPECT_TRUE(c.bytes.ends_with(std::string(term::kShowCursor)));
  EXPECT_EQ(c.screen, "v Name: ab\u2588");  // the last drawing stays

  auto d = Ask(Text("Name"), {"\x04"});
  ASSERT_FALSE(d.answer.ok());
  EXPECT_TRUE(IsTop(d.answer.error(), ErrEOF));

  Prompt n;
  n.Label = 42;
  auto r = Ask(n, {"\r"});
  ASSERT_FALSE(r.answer.ok());
  EXPECT_TRUE(IsTop(r.answer.error(), ErrAbort));
  EXPECT_EQ(r.bytes, "");

  Prompt bad = Text("Name");
  bad.Templates = std::make_shared<PromptTemplates>();
  bad.Templates->Prompt = "{{ .";
  auto b = Ask(bad, {"\r"});
  ASSERT_FALSE(b.answer.ok());
  EXPECT_EQ(b.bytes, "");
}

TEST(Prompt, WrappedLineRedrawsInPlace) {
  // 60 characters on a 20-column console take several rows; every redraw
  // erases them all.
  auto r = Ask(Text("Name"), {std::string(60, 'z'), std::string(58, '\x7f'), "\r"}, 20);
  ASSERT_TRUE(r.answer.ok());
  EXPECT_EQ(*r.answer, "zz");
  EXPECT_EQ(r.screen, "Name: zz");
}

}  // namespace
}  // namespace tq::veskel
