#include "lib/text/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tq::text {
namespace {

std::string Render(std::string_view in, bool ansi, unsigned flags = 0) {
  std::ostringstream out;
  TabWriter w(out, 0, 10, 4, ' ', flags, ansi);
  w.Write(in);
  EXPECT_TRUE(w.Flush().ok());
  return out.str();
}

TEST(TabWriter, RendererTableLayout) {
  // The renderer's settings: cells padded by 4, empty columns dropped.
  EXPECT_EQ(
      Render("NAME\tX\tAGE\nc1\t\t3d\nlonger\t\t10m\n", false, TabWriter::kDiscardEmptyColumns),
      "NAME      X    AGE\n"
      "c1             3d\n"
      "longer         10m\n");
  // As in Go, only columns of empty soft cells (ended by \v) are dropped;
  // empty cells ended by a tab still take the padding.
  EXPECT_EQ(Render("A\t\tB\nc\t\td\n", false, TabWriter::kDiscardEmptyColumns),
            "A        B\nc        d\n");
  EXPECT_EQ(Render("A\t\vB\nc\t\vd\n", false, TabWriter::kDiscardEmptyColumns), "A    B\nc    d\n");
}

TEST(TabWriter, AnsiSequencesTakeNoWidth) {
  const std::string red = "\x1b[31mred\x1b[0m";
  std::string in = red + "\tx\nplain\ty\n";
  EXPECT_EQ(Render(in, true), red + "      x\nplain    y\n");
  // Without ANSI mode the sequences count as text.
  EXPECT_NE(Render(in, false), Render(in, true));
  // A sequence split across writes is still measured as one.
  std::ostringstream out;
  TabWriter w(out, 0, 10, 4, ' ', 0, true);
  w.Write("\x1b");
  w.Write("[1mab\x1b[0m\tx\nabcd\ty\n");
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(out.str(), "\x1b[1mab\x1b[0m      x\nabcd    y\n");
  EXPECT_EQ(TextWidth("\x1b[38;5;200mhi\x1b[0m", true), 2u);
  EXPECT_EQ(TextWidth("caf\xC3\xA9"), 4u);
}

TEST(TabWriter, FlushReportsWriteErrors) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  TabWriter w(out, 0, 8, 1, ' ', 0);
  w.Write("a\tb\n");
  EXPECT_FALSE(w.Flush().ok());
}

TEST(TabWriter, NegativeSettingsAreClamped) {
  std::ostringstream out;
  TabWriter w(out, -1, -1, -1, ' ', 0);
  w.Write("ab\tc\nd\te\n");
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(out.str(), "abc\nd e\n");
}

}  // namespace
}  // namespace tq::text
