/*
 * Checks the drawing buffer by feeding its recorded output to an emulated screen, so that the
 * tests judge the visible rows rather than the exact sequences. Page mode is tested with shrinking
 * and reset blocks, wrap mode with row counts and a resize. Where a second drawing is fed
 * separately, the recorder is cleared first so the screen does not get the first one twice.
 */
#include "veskel/screenbuf/screenbuf.h"

#include <gtest/gtest.h>

#include "lib/term/fake.h"
#include "testing/pty_screen.h"

namespace tq::veskel::screenbuf {
namespace {

TEST(ScreenBufPage, RedrawShorterBlockErasesLeftoverRows) {
  term::RecordingOutput out;
  ScreenBuf sb(out);
  tq::testing::VtScreen screen(10, 40, false);
  for (auto l : {"one", "two", "three"}) ASSERT_TRUE(sb.Write(l).ok());
  ASSERT_TRUE(sb.Flush().ok());
  screen.Feed(out.Text());
  EXPECT_EQ(screen.Text(), "one\ntwo\nthree");
  EXPECT_EQ(screen.CursorRow(), 3);  // below the block
  out.Clear();
  // Two lines replace three: the flush erases the third row and steps over it, so the cursor ends
  // at row 3 again, where the next drawing expects it.
  ASSERT_TRUE(sb.Write("uno").ok());
  ASSERT_TRUE(sb.Write("dos").ok());
  ASSERT_TRUE(sb.Flush().ok());
  screen.Feed(out.Text());
  EXPECT_EQ(screen.Rows()[0], "uno");
  EXPECT_EQ(screen.Rows()[1], "dos");
  EXPECT_EQ(screen.Rows()[2], "");
  EXPECT_EQ(screen.CursorRow(), 3);    // below the block of the first drawing
  EXPECT_EQ(out.Writes().size(), 1u);  // one write per drawing
}

TEST(ScreenBufPage, ResetLeavesOnlyTheNewLine) {
  term::RecordingOutput out;
  ScreenBuf sb(out);
  tq::testing::VtScreen screen(10, 40, false);
  for (auto l : {"a", "b", "c"}) ASSERT_TRUE(sb.Write(l).ok());
  ASSERT_TRUE(sb.Flush().ok());
  sb.Reset();
  ASSERT_TRUE(sb.Write("only").ok());
  ASSERT_TRUE(sb.Flush().ok());
  screen.Feed(out.Text());
  EXPECT_EQ(screen.Text(), "only");
}

TEST(ScreenBuf, Errors) {
  term::RecordingOutput out;
  ScreenBuf sb(out);
  auto w = sb.Write("a\nb");
  ASSERT_FALSE(w.ok());
  // The message quotes the line, so its newline appears as a backslash and an n and the error
  // itself stays on one row.
  EXPECT_EQ(w.error().Text(), R"("a\nb" should not contain either \r or \n)");
  auto ww = sb.WriteLineWrap("x\r", 2);
  ASSERT_FALSE(ww.ok());
  EXPECT_EQ(ww.error().Text(), R"("x\r" should not contain either \r or \n)");
  EXPECT_TRUE(out.Writes().empty());

  // A failing writer keeps the drawing queued.
  ASSERT_TRUE(sb.Write("kept").ok());
  out.SetFail(true);
  EXPECT_FALSE(sb.Flush().ok());
  EXPECT_NE(sb.Buffered().find("kept"), std::string::npos);
  out.SetFail(false);
  ASSERT_TRUE(sb.Flush().ok());
  EXPECT_NE(out.Text().find("kept"), std::string::npos);
}

TEST(ScreenBufWrap, RowsFollowTheWidth) {
  struct Case {
    int width;
    std::int64_t visible;
    std::int64_t rows;
  };
  // A full row does not count twice: 80 characters at width 80 take one row, 81 take two. At width
  // 40, 81 characters give 2 full rows and 1 partly filled.
  const Case cases[] = {
      {80, 80, 1},  {80, 81, 2}, {80, 160, 2},
      {80, 161, 3}, {0, 81, 2},  // unknown width counts as 80
      {40, 81, 3},
  };
  for (const auto& c : cases) {
    term::RecordingOutput out(c.width);
    ScreenBuf sb(out);
    ASSERT_TRUE(sb.WriteLineWrap("x", c.visible).ok());
    EXPECT_EQ(sb.Height(), c.rows) << c.width << " " << c.visible;
  }
}

TEST(ScreenBufWrap, ResizeBetweenDrawingsLeavesNoStaleRows) {
  term::RecordingOutput out(30);
  ScreenBuf sb(out);
  tq::testing::VtScreen screen(10, 30);
  std::string long_line(70, 'w');
  // Nothing has been drawn yet, so the height is 0 and this reset erases no rows.
  sb.Reset();
  ASSERT_TRUE(sb.WriteLineWrap(long_line, 70).ok());
  ASSERT_TRUE(sb.FlushLineWrap().ok());
  screen.Feed(out.Text());
  out.Clear();
  // At width 30 the 70 characters took three rows. Cutting the rows keeps that number, so the
  // height counted at the old width is still the right one to erase.
  screen.Resize(10, 20);  // narrower, rows cut as xterm does
  out.SetWidth(20);
  sb.Reset();
  ASSERT_TRUE(sb.WriteLineWrap("short", 5).ok());
  ASSERT_TRUE(sb.FlushLineWrap().ok());
  screen.Feed(out.Text());
  EXPECT_EQ(screen.Text(), "short");
}

}  // namespace
}  // namespace tq::veskel::screenbuf
