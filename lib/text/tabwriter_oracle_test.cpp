// Differential test against Go's text/tabwriter for a table of inputs and
// settings, the renderer's settings among them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/text/tabwriter.h"

namespace tq::text {
namespace {

struct Settings {
  int minwidth, tabwidth, padding;
  char padchar;
  unsigned flags;
};

std::string Reference(const Settings& s, const std::string& input) {
  // One file per process: two runs of the suite may share the directory.
  static const std::string in_path =
      testing::TempDir() + "/tabwriter_in." + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  std::string pad = s.padchar == '\t' ? "t" : std::string(1, s.padchar);
  std::string cmd = std::string(TQ_ORACLE_DIR) + "/gotabwriter " + std::to_string(s.minwidth) +
                    " " + std::to_string(s.tabwidth) + " " + std::to_string(s.padding) + " '" +
                    pad + "' " + std::to_string(s.flags) + " < '" + in_path + "'";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  std::remove(in_path.c_str());
  return out;
}

// More output than the writer holds before it hands a piece on.
std::string BigTable() {
  std::string t;
  for (int i = 0; i < 3000; ++i) {
    t += "name-" + std::to_string(i) + "\tvalue number " + std::to_string(i * 7) +
         "\tthird column text\n";
  }
  return t;
}

TEST(TabWriterOracle, MatchesGoForInputsAndSettings) {
  if (!std::filesystem::exists(std::string(TQ_ORACLE_DIR) + "/gotabwriter")) {
    GTEST_SKIP() << "no reference program";
  }
  using W = TabWriter;
  const Settings settings[] = {
      {0, 10, 4, ' ', W::kDiscardEmptyColumns},  // the table renderer
      {0, 8, 1, ' ', 0},
      {5, 8, 2, '.', W::kAlignRight},
      {0, 8, 1, '\t', W::kTabIndent},
      {0, 4, 0, '\t', 0},
      {2, 8, 1, '-', W::kDebug | W::kDiscardEmptyColumns},
      {0, 8, 1, ' ', W::kFilterHtml},
      {0, 8, 1, ' ', W::kTabIndent | W::kAlignRight},
      {0, 0, 1, '\t', 0},
  };
  const std::string inputs[] = {
      "NAME\tSTATUS\tAGE\nc1\tSuccess\t3d\nlonger-name\tPending\t10m\n",
      "a\tb\tc\naaa\tbbbbb\n\nx\ty\tz\n",
      "no tabs at all\nsecond\n",
      "\t\tindented\n\tonce\nnone\n",
      "h1\t\th3\nv1\t\tv3\n",  // an empty column
      "h1\t\th3\nv1\tv2\tv3\n",
      "caf\xC3\xA9\tx\n\xE6\x97\xA5\xE6\x9C\xAC\ty\nplain\tz\n",  // widths in characters
      "a\tb\fc\td\n",                                             // form feed flushes
      "a\vb\tc\n",                                                // vertical tab ends a soft cell
      "one\ttwo\nsingle\nthree\tfour\n",                          // a one-cell line splits blocks
      "<b>bold</b>\t&amp;\tx\nplain\ty\tz\n",
      "trailing\tcell without newline",
      "\n\n\t\n",
      "",
      // Runs longer than a word before each tab, escape and line end.
      "a long first cell\twith \xff\tescaped\t\xff text\tend\nshort\tx\ty\tz\n",
      "0123456789abcdef\xc3\xa9 and more\tnext\n12345678\t\xe6\x97\xa5\xe6\x9c\xac 0123456789\n",
      "<i>a long italic cell</i> text\t&lt;entity&gt; long text\tz\n",
      "a cell of twenty bytes\vsoft after\ftwenty more bytes\there\n",
      BigTable(),
  };
  for (const Settings& s : settings) {
    for (const std::string& input : inputs) {
      std::ostringstream out;
      TabWriter w(out, s.minwidth, s.tabwidth, s.padding, s.padchar, s.flags);
      // Feed in two pieces to exercise buffering across writes.
      w.Write(std::string_view(input).substr(0, input.size() / 2));
      w.Write(std::string_view(input).substr(input.size() / 2));
      ASSERT_TRUE(w.Flush().ok());
      SCOPED_TRACE("flags " + std::to_string(s.flags) + " input: " + input);
      EXPECT_EQ(out.str(), Reference(s, input));
    }
  }
}

}  // namespace
}  // namespace tq::text
