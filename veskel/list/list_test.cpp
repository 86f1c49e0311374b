/*
 * Checks paging, cursor movement, search and the errors of New by comparing whole pages as text.
 * Numbers and Page make the expected strings readable: each row is an item's JSON form and the
 * star marks the cursor, so one comparison covers the window, its order and the selection.
 */
#include "veskel/list/list.h"

#include <gtest/gtest.h>

namespace tq::veskel::list {
namespace {

// Values start at 1, so the item showing 13 has index 12.
tmpl::Value Numbers(int n) {
  tmpl::Value v = tmpl::Value::array();
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// The visible page as numbers, with the cursor's row marked by '*'.
std::string Page(const List& l) {
  auto [items, active] = l.Items();
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!s.empty()) s += ' ';
    if (static_cast<std::int64_t>(i) == active) s += '*';
    s += items[i]->dump();
  }
  return s;
}

TEST(List, Paging) {
  auto l = *List::New(Numbers(12), 5);
  EXPECT_EQ(Page(l), "*1 2 3 4 5");
  EXPECT_FALSE(l.CanPageUp());
  l.PageDown();
  EXPECT_EQ(Page(l), "*6 7 8 9 10");
  l.PageDown();
  EXPECT_EQ(Page(l), "*8 9 10 11 12");  // start stops at 12 - 5
  EXPECT_FALSE(l.CanPageDown());
  l.PageDown();  // cursor on the first row of the last page
  EXPECT_EQ(Page(l), "8 9 10 11 *12");
  // Start goes from 7 to 2, and the cursor follows from index 11 to 2, the item showing 3.
  l.PageUp();
  EXPECT_EQ(Page(l), "*3 4 5 6 7");
  EXPECT_TRUE(l.CanPageUp());
  EXPECT_TRUE(l.CanPageDown());
}

TEST(List, NextPrevAndShortList) {
  auto l = *List::New(Numbers(7), 5);
  l.Prev();
  EXPECT_EQ(Page(l), "*1 2 3 4 5");
  for (int i = 0; i < 5; ++i) l.Next();
  EXPECT_EQ(Page(l), "2 3 4 5 *6");  // scrolled by one row
  // The cursor stops at index 6 after one step, and the other four change nothing.
  for (int i = 0; i < 5; ++i) l.Next();
  EXPECT_EQ(Page(l), "3 4 5 6 *7");
  EXPECT_EQ(l.Index(), 6);

  auto s = *List::New(Numbers(3), 5);
  // Three items do not fill a page of five, so start stays 0; the cursor is on that row and jumps
  // to the last item.
  s.PageDown();
  EXPECT_EQ(Page(s), "1 2 *3");
  EXPECT_EQ(s.Start(), 0);
}

TEST(List, SetCursorAndStart) {
  auto l = *List::New(Numbers(3), 5);
  l.SetCursor(10);
  EXPECT_EQ(l.Index(), 2);
  l.SetCursor(-1);
  EXPECT_EQ(l.Index(), 0);
  auto m = *List::New(Numbers(20), 5);
  // Start becomes 12 - 5 + 1 = 8, which puts the cursor on the bottom row.
  m.SetCursor(12);
  EXPECT_EQ(Page(m), "9 10 11 12 *13");
  m.SetStart(15);  // never past the cursor
  EXPECT_EQ(m.Start(), 12);
  m.SetStart(-3);
  EXPECT_EQ(m.Start(), 0);
}

TEST(List, Search) {
  tmpl::Value words = {"apple", "banana", "cherry", "blueberry"};
  auto l = *List::New(words, 5);
  std::string last;
  l.searcher = [&](std::string_view in, std::int64_t i) {
    last = std::string(in);
    return words[static_cast<std::size_t>(i)].get<std::string>().find(in) != std::string::npos;
  };
  // Moves the cursor off 0 first, so that the page below also shows the search resetting it.
  l.Next();
  l.Search("  b  ");
  EXPECT_EQ(last, "b");
  EXPECT_EQ(Page(l), "*\"banana\" \"blueberry\"");
  // The second match is at place 1 in the scope, but Index gives its place among the four words.
  l.Next();
  EXPECT_EQ(l.Index(), 3);  // among all items
  l.Search("zzz");
  EXPECT_EQ(Page(l), "");
  EXPECT_EQ(l.Items().second, NotFound);
  EXPECT_EQ(l.Index(), NotFound);
  l.CancelSearch();
  EXPECT_EQ(Page(l), "*\"apple\" \"banana\" \"cherry\" \"blueberry\"");
}

TEST(List, NewErrors) {
  auto a = List::New(Numbers(3), -1);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Text(), "list size -1 must be greater than 0");
  auto b = List::New(tmpl::Value(42), 5);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Text(), "items 42 is not a slice");
  // A value made without content is null, not an empty array, and so is refused.
  auto c = List::New(tmpl::Value(), 5);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Text(), "items <nil> is not a slice");
}

}  // namespace
}  // namespace tq::veskel::list
