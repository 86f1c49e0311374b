/*
 * Drives the pick list with scripted keys and checks the chosen item, the final screen and single
 * drawings on the way. Pick runs a copy of the list to its end and only then replays the recorded
 * writes one by one, saving the screen after each. This relies on each drawing going out in one
 * write, which lets a test find the drawing that belongs to a certain key.
 */
#include "veskel/select.h"

#include <gtest/gtest.h>

#include "lib/term/fake.h"
#include "testing/pty_screen.h"
#include "veskel/veskel.h"

namespace tq::veskel {
namespace {

constexpr const char* kDown = "\x1b[B";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kRight = "\x1b[C";

tmpl::Value Words(std::initializer_list<const char*> w) {
  tmpl::Value v = tmpl::Value::array();
  for (auto* s : w) v.push_back(s);
  return v;
}

tmpl::Value Numbered(int n) {
  tmpl::Value v = tmpl::Value::array();
  for (int i = 1; i <= n; ++i) v.push_back("item" + std::to_string(i));
  return v;
}

// The lambda holds its own copy of the items and gets an index into the full list, so it works
// whatever part of the list is shown.
list::Searcher ContainsIn(const tmpl::Value& items) {
  return [items](std::string_view in, std::int64_t i) {
    return items[static_cast<std::size_t>(i)].get<std::string>().find(in) != std::string::npos;
  };
}

struct PickRun {
  Result<Select::Chosen> chosen = Select::Chosen{};
  std::string bytes;
  std::string screen;
  // The first entry comes from hiding the cursor, so frames[1] is the drawing before any key and
  // frames[n + 1] the one after the nth key.
  std::vector<std::string> frames;  // the screen after each drawing
};

PickRun Pick(Select s, std::vector<std::string> keys, std::int64_t cursor = 0,
             std::int64_t scroll = 0) {
  term::ScriptedKeys in(std::move(keys));
  term::RecordingOutput out;
  s.Stdin = &in;
  s.Stdout = &out;
  PickRun r;
  r.chosen = s.RunCursorAt(cursor, scroll);
  tq::testing::VtScreen screen(30, 80, false);
  for (const auto& w : out.Writes()) {
    screen.Feed(w);
    r.frames.push_back(screen.Text());
  }
  r.bytes = out.Text();
  r.screen = screen.Text();
  return r;
}

// A frame's rows without the help line.
std::string Body(const std::string& frame) { return frame.substr(frame.find('\n') + 1); }

TEST(Select, PagesByFiveAndMarksHiddenRows) {
  Select s;
  s.Label = "Pick";
  s.Items = Numbered(7);
  // Six steps down from index 0 reach index 6. The page of five then has to start at item3 for
  // item7 to be its last row.
  auto r = Pick(s, {kDown, kDown, kDown, kDown, kDown, kDown, "\r"});
  ASSERT_TRUE(r.chosen.ok());
  EXPECT_EQ(r.chosen->Index, 6);
  EXPECT_EQ(r.chosen->Text, "item7");
  // First drawing: rows hidden below only.
  EXPECT_EQ(Body(r.frames[1]),
            "? Pick:\n  > item1\n    item2\n    item3\n    item4\n\u2193   item5");
  // Cursor on the last item: rows hidden above only.
  EXPECT_EQ(Body(r.frames[7]),
            "? Pick:\n\u2191   item3\n    item4\n    item5\n    item6\n  > item7");
  EXPECT_EQ(r.screen, "v item7");
}

TEST(Select, HelpLine) {
  Select s;
  s.Label = "Pick";
  s.Items = Words({"a", "b"});
  auto plain = Pick(s, {"\r"});
  EXPECT_EQ(plain.frames[1].substr(0, plain.frames[1].find('\n')),
            "Use the arrow keys to navigate: j k l h");
  s.Searcher = ContainsIn(s.Items);
  auto searchable = Pick(s, {"\r"});
  // Two blanks stand before "and" because the template has one ahead of its condition and one
  // inside it.
  EXPECT_EQ(searchable.frames[1].substr(0, searchable.frames[1].find('\n')),
            "Use the arrow keys to navigate: j k l h  and / toggles search");
  s.HideHelp = true;
  auto hidden = Pick(s, {"\r"});
  EXPECT_EQ(hidden.frames[1], "? Pick:\n  > a\n    b");
}

TEST(Select, CursorAndScrollStart) {
  Select s;
  s.Label = "Pick";
  s.Items = Words({"a", "b", "c"});
  struct Case {
    std::int64_t cursor, scroll, want;
  };
  // A cursor of 10 is held at the last of three items and -1 at the first; a scroll start of 5,
  // beyond the list, does not change the chosen item.
  for (const Case& c : {Case{10, 0, 2}, Case{-1, 0, 0}, Case{1, 5, 1}}) {
    auto r = Pick(s, {"\r"}, c.cursor, c.scroll);
    ASSERT_TRUE(r.chosen.ok());
    EXPECT_EQ(r.chosen->Index, c.want) << c.cursor;
  }
}

TEST(Select, SearchMode) {
  Select s;
  s.Label = "Pick";
  s.Items = Words({"alpha", "jolly", "kilo", "help", "lima"});
  s.Searcher = ContainsIn(s.Items);
  // j, k, h and l are typed in search mode; arrows still move.
  auto typed = Pick(s, {"/", "l", "o", "\r"});
  ASSERT_TRUE(typed.chosen.ok());
  EXPECT_EQ(typed.chosen->Index, 2);  // "kilo": its index among all items
  EXPECT_EQ(typed.frames[3].substr(0, typed.frames[3].find('\n')), "Search: l\u2588");
  // Every word contains an l, so the filter keeps all five and two steps down reach index 2.
  auto arrows = Pick(s, {"/", "l", kDown, kDown, "\r"});
  EXPECT_EQ(arrows.chosen->Index, 2);

  // No match: "No results", Enter does nothing, "/" shows everything again.
  auto none = Pick(s, {"/", "zz", "\r", "/", kDown, "\r"});
  ASSERT_TRUE(none.chosen.ok());
  EXPECT_EQ(none.chosen->Index, 1);
  bool saw_no_results = false;
  for (const auto& f : none.frames) saw_no_results |= f.ends_with("\nNo results");
  EXPECT_TRUE(saw_no_results);

  // Blanks around the search text are not searched for.
  auto blanks = Pick(s, {"/", " kil ", "\r"});
  ASSERT_TRUE(blanks.chosen.ok());
  EXPECT_EQ(blanks.chosen->Index, 2);

  // Backspace to nothing shows all items.
  auto back = Pick(s, {"/", "ki", "\x7f\x7f", kDown, "\r"});
  EXPECT_EQ(back.chosen->Index, 1);

  // Outside search mode j and k move, l pages.
  auto keys = Pick(s, {"j", "j", "k", "\r"});
  EXPECT_EQ(keys.chosen->Index, 1);

  // Without a searcher "/" does nothing and letters do not filter.
  Select plain;
  plain.Label = "Pick";
  plain.Items = s.Items;
  // At the top k has nowhere to go, so only j moves, from 0 to 1. Typed as a search, these letters
  // would have filtered the list instead.
  auto p = Pick(plain, {"/", "k", "j", "\r"});
  EXPECT_EQ(p.chosen->Index, 1);

  Select start = s;
  // The text is typed without a leading "/", and "hel" leaves only help, index 3 in the full list.
  start.StartInSearchMode = true;
  auto st = Pick(start, {"hel", "\r"});
  EXPECT_EQ(st.chosen->Index, 3);
}

TEST(Select, PageKeys) {
  Select s;
  s.Label = "Pick";
  s.Items = Numbered(12);
  s.Size = 5;
  auto r = Pick(s, {kRight, "\r"});
  EXPECT_EQ(r.chosen->Index, 5);
  // The last full page of 12 items starts at 7, so paging back by five from there ends at 2.
  auto l = Pick(s, {"l", "l", "h", "\r"});
  EXPECT_EQ(l.chosen->Index, 2);
}

TEST(Select, HideSelectedAndEnds) {
  Select s;
  s.Label = "Pick";
  s.Items = Words({"a", "b"});
  s.HideSelected = true;
  auto hidden = Pick(s, {kDown, "\r"});
  ASSERT_TRUE(hidden.chosen.ok());
  EXPECT_EQ(hidden.screen, "");
  EXPECT_TRUE(hidden.bytes.ends_with(std::string(term::kShowCursor)));

  // The failure path ignores HideSelected: the list is erased there in any case, and the error
  // tells how the run ended.
  auto c = Pick(s, {kUp, "\x03"});
  ASSERT_FALSE(c.chosen.ok());
  EXPECT_TRUE(IsTop(c.chosen.error(), ErrInterrupt));
  EXPECT_EQ(c.screen, "");  // one empty row in place of the list
  EXPECT_TRUE(c.bytes.ends_with(std::string(term::kShowCursor)));

  auto d = Pick(s, {"\x04"});
  ASSERT_FALSE(d.chosen.ok());
  EXPECT_TRUE(IsTop(d.chosen.error(), ErrEOF));
}

TEST(Select, Errors) {
  Select s;
  s.Label = "Pick";
  s.Items = Words({"a"});
  // Only 0 is replaced by the default size, so -1 reaches the list and is refused there before any
  // output.
  s.Size = -1;
  auto a = Pick(s, {"\r"});
  ASSERT_FALSE(a.chosen.ok());
  EXPECT_EQ(a.chosen.error().Text(), "list size -1 must be greater than 0");
  EXPECT_EQ(a.bytes, "");
  s.Size = 0;
  s.Items = "one";
  auto b = Pick(s, {"\r"});
  ASSERT_FALSE(b.chosen.ok());
  EXPECT_EQ(b.chosen.error().Text(), "items one is not a slice");
}

TEST(Select, DetailsPanelAndFieldNames) {
  Select s;
  s.Label = "Which";
  s.Items = tmpl::Value::parse(
      R"([{"metadata":{"name":"c1","namespace":"ws-a"},"spec":{"name":"team-a"}},
          {"metadata":{"name":"c2","namespace":"ws-a"},"spec":{"name":"team-b"}}])");
  s.Templates = std::make_shared<SelectTemplates>();
  // The templates use Go field names while the items are JSON: .ObjectMeta.Name reads
  // metadata.name and .Spec.Name reads spec.name.
  s.Templates->Active = "> {{ .ObjectMeta.Name | cyan }}";
  s.Templates->Inactive = "  {{ .ObjectMeta.Name | cyan | faint }}";
  // The tab ends a cell. The widest one, "Owner:", has 6 characters and gets 8 blanks, so the
  // second column starts at 14 and "NS:" is followed by 11 blanks.
  s.Templates->Details = "Owner:\t{{ .ObjectMeta.Namespace }}\nNS:\t{{ .Spec.Name }}\n";
  s.HideHelp = true;
  auto r = Pick(s, {kDown, "\r"});
  ASSERT_TRUE(r.chosen.ok());
  EXPECT_EQ(r.chosen->Index, 1);
  EXPECT_EQ(r.frames[2], "? Which:\n    c1\n  > c2\nOwner:        ws-a\nNS:           team-b");
  // A colour directly followed by a reset would mean that an empty name had been styled.
  EXPECT_EQ(r.bytes.find("\x1b[36m\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace tq::veskel
