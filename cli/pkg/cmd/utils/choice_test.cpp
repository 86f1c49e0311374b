/*
 * Drives Choice, Prompt and CIDRValidator without a real console: scripted key presses go in and
 * the terminal output is recorded. The question tests build a Keys, pass its io() as Stdio, and
 * then compare the answer, the validator calls or the text on screen. In the scripts "\r" is
 * Enter, "\x7f" is backspace and "\x03" is Ctrl-C.
 */
#include "cli/pkg/cmd/utils/choice.h"

#include <gtest/gtest.h>

#include "lib/term/fake.h"

namespace tq::cmd::utils {
namespace {

// The escape sequence a terminal sends for the down arrow.
constexpr const char* kDown = "\x1b[B";

// Owns both ends of a fake terminal. The Stdio from io() points into this object, so it has to
// live until the question has been answered.
struct Keys {
  explicit Keys(std::vector<std::string> k) : in(std::move(k)) {}
  term::Stdio io() { return term::Stdio{&in, &out}; }
  term::ScriptedKeys in;
  term::RecordingOutput out;
};

TEST(Choice, OptionsBecomeSelections) {
  // The list starts on "a"; one step down and Enter take "b".
  Keys k({kDown, "\r"});
  Choice c;
  c.Label = "Pick";
  c.Options = {"a", "b"};
  c.Stdio = k.io();
  auto got = c.Run();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Name, "b");
  EXPECT_EQ((*got)->Value, "b");
  // A second run appends the options again.
  Keys k2({"\r"});
  // The first script is used up, so the second run needs its own keys.
  c.Stdio = k2.io();
  ASSERT_TRUE(c.Run().ok());
  // Two options from each run make four entries, and index 2 is "a" once more.
  ASSERT_EQ(c.Selections.size(), 4u);
  EXPECT_EQ(c.Selections[2]->Name, "a");
}

TEST(Choice, ReturnsTheCallersSelection) {
  auto mine = std::make_shared<Selection>(Selection{"long", "Shown", "value", false});
  Keys k({kDown, "\r"});
  Choice c;
  c.Label = "Pick";
  c.Selections = {std::make_shared<Selection>(Selection{"", "x", "x", false}), mine};
  c.Stdio = k.io();
  auto got = c.Run();
  ASSERT_TRUE(got.ok());
  // Compares pointers, not contents: the caller gets its own record back, including the
  // Description that the list does not show.
  EXPECT_EQ(got->get(), mine.get());
}

TEST(Choice, OtherLeadsToFreeText) {
  // Down and Enter pick "Other", then "bad" is refused. The refused text stays in the input, so
  // three backspaces clear it; without them the next answer would be "badcustom".
  Keys k({kDown, "\r", "bad\r", "\x7f\x7f\x7f", "custom\r"});
  Choice c;
  c.Label = "Pick";
  c.Selections = {std::make_shared<Selection>(Selection{"", "x", "x", false}),
                  std::make_shared<Selection>(Selection{"", "Other", "_other_", false})};
  std::vector<std::string> validated, other_validated;
  c.Validate = [&](const std::any& v) -> Result<void> {
    // A list answer arrives as an OptionAnswer whose Value is the name on screen, "Other", and not
    // the selection's own "_other_".
    validated.push_back(std::any_cast<term::OptionAnswer>(v).Value);
    return {};
  };
  c.OtherValidate = [&](const std::any& v) -> Result<void> {
    auto s = std::any_cast<std::string>(v);
    other_validated.push_back(s);
    if (s == "bad") return Error("no bad values");
    return {};
  };
  c.Stdio = k.io();
  auto got = c.Run();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Name, "custom");
  EXPECT_EQ((*got)->Value, "custom");
  EXPECT_EQ(validated, std::vector<std::string>{"Other"});
  // The validator runs once for each submitted text, the refused one included.
  EXPECT_EQ(other_validated, (std::vector<std::string>{"bad", "custom"}));
  EXPECT_NE(k.out.Text().find("Please specify a value"), std::string::npos);
  EXPECT_NE(k.out.Text().find("no bad values"), std::string::npos);
}

TEST(Choice, ConfirmDefaults) {
  struct Case {
    std::string def;
    std::string want;
  };
  // Enter alone accepts the default, so the outcome shows how each spelling of Default is read.
  const Case cases[] = {{"yes", "yes"}, {"Yes", "yes"}, {"Y", "yes"}, {"y", "yes"},
                        {"YES", "no"},  {"true", "no"}, {"", "no"}};
  for (const auto& c : cases) {
    Keys k({"\r"});
    Choice ch;
    ch.Label = "Sure";
    ch.Confirm = true;
    ch.Password = true;  // a confirmation wins
    ch.Default = c.def;
    ch.Stdio = k.io();
    auto got = ch.Run();
    ASSERT_TRUE(got.ok()) << c.def;
    EXPECT_EQ((*got)->Value, c.want) << c.def;
    EXPECT_EQ((*got)->Name, c.want) << c.def;
  }
}

TEST(Choice, PasswordAndText) {
  Keys p({"pw1\r"});
  Choice pc;
  pc.Label = "Password";
  pc.Password = true;
  // A password question takes no default, so this text must not come back as the answer.
  pc.Default = "ignored";
  pc.Stdio = p.io();
  EXPECT_EQ((*pc.Run())->Value, "pw1");
  // The typed password must not be echoed.
  EXPECT_EQ(p.out.Text().find("pw1"), std::string::npos);

  Keys t({"\r"});
  Choice tc;
  tc.Label = "Name";
  tc.Default = "dflt";
  // Counts calls to show that a plain text question leaves OtherValidate alone, even when one is
  // set.
  int other_calls = 0;
  tc.OtherValidate = [&](const std::any&) -> Result<void> {
    ++other_calls;
    return {};
  };
  tc.Stdio = t.io();
  EXPECT_EQ((*tc.Run())->Value, "dflt");
  EXPECT_EQ(other_calls, 0);
}

TEST(Choice, Errors) {
  Choice none;
  // The missing label is caught before any question is asked, so this case needs no scripted keys.
  auto a = none.Run();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Text(), "no label defined");

  // Ctrl-C at the list comes back as an error result rather than a selection.
  Keys k({"\x03"});
  Choice c;
  c.Label = "Pick";
  c.Options = {"a"};
  c.Stdio = k.io();
  auto b = c.Run();
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Text(), "interrupt");
}

// `start` is what the variable holds beforehand and doubles as the default, so Enter alone keeps
// "abc". The first row shows the trimming: " x " is stored as "x".
TEST(PromptDo, Table) {
  struct Case {
    std::string start;
    std::vector<std::string> keys;
    std::string want;
  };
  const Case cases[] = {
      {"", {" x \r"}, "x"},
      {"", {"   \r"}, ""},  // blanks pass the blank check
      {"abc", {"\r"}, "abc"},
      {"", {"\r", "v\r"}, "v"},  // blank: asked again
  };
  for (const auto& c : cases) {
    Keys k(c.keys);
    std::string value = c.start;
    Prompt p{.Id = "Name", .Value = &value};
    p.Stdio = k.io();
    ASSERT_TRUE(p.Do().ok()) << c.keys[0];
    EXPECT_EQ(value, c.want) << c.keys[0];
  }
}

TEST(PromptDo, MessagesAndValidator) {
  // Each refusal asks again: the bare Enter fails the blank check, "no" fails the validator, and
  // two backspaces remove it before "ok" is typed.
  Keys k({"\r", "no\r", "\x7f\x7f", "ok\r"});
  std::string value;
  Prompt p{.Id = "Cluster", .LabelSuffix = "name", .Value = &value};
  p.Validate = [](const std::any& v) -> Result<void> {
    if (std::any_cast<std::string>(v) == "no") return Error("not that one");
    return {};
  };
  p.Stdio = k.io();
  ASSERT_TRUE(p.Do().ok());
  EXPECT_EQ(value, "ok");
  EXPECT_NE(k.out.Text().find("Cluster cannot be blank"), std::string::npos);
  EXPECT_NE(k.out.Text().find("not that one"), std::string::npos);
  EXPECT_NE(k.out.Text().find("Cluster name"), std::string::npos);

  Keys m({"s3cr3t\r"});
  // Starts with a value so that the test can tell whether a masked question would reveal it.
  std::string secret = "old";
  Prompt mp{.Id = "Token", .ErrMsg = "%s is required", .Value = &secret, .Mask = true};
  mp.Stdio = m.io();
  ASSERT_TRUE(mp.Do().ok());
  EXPECT_EQ(secret, "s3cr3t");
  EXPECT_EQ(m.out.Text().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(m.out.Text().find("old"), std::string::npos);  // no default shown

  Keys c({"\x03"});
  std::string kept = "kept";
  Prompt cp{.Id = "X", .Value = &kept};
  cp.Stdio = c.io();
  auto r = cp.Do();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "interrupt");
  // The variable is assigned only after a successful answer, so an interrupted question leaves it
  // alone.
  EXPECT_EQ(kept, "kept");
}

TEST(CIDRValidator, Table) {
  struct Case {
    std::any value;
    std::string err;  // empty: accepted
  };
  // An address without a prefix length is refused, and "done" is matched by exact case, so "Done"
  // is parsed as a range and fails.
  const Case cases[] = {
      {std::string("10.0.0.0/16"), ""},
      {std::string("fd00::/8"), ""},
      {std::string("done"), ""},
      {std::string("10.0.0.0"), "invalid network CIDR"},
      {std::string("Done"), "invalid network CIDR"},
      {42, "unexpected type passed to CIDRValidator"},
  };
  for (const auto& c : cases) {
    auto r = CIDRValidator(c.value);
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace tq::cmd::utils
