// The block reader must read what it takes exactly as the event parser
// does, and leave everything else to it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/yaml/fill.h"
#include "lib/yaml/tree_testing.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml::internal {
namespace {

// The block reader's tree, or nullopt where it leaves the text (as Decode
// does for text with other line breaks).
std::optional<Doc> Block(std::string_view text, bool strict) {
  // Text that fails the check and text with a CR, U+0085, U+2028, U+2029 or U+FEFF both come back
  // as nullopt, before DecodeBlock runs. A caller that needs to tell bad text from a refusal has
  // to call CheckText itself.
  bool other_breaks = false;
  if (!CheckTextBreaks(text, &other_breaks) || other_breaks) return std::nullopt;
  // A fresh Doc for this one attempt: on refusal it is dropped with whatever was already put in
  // it.
  Doc d;
  if (DecodeBlock(text, strict, d)) return d;
  return std::nullopt;
}

// Decode (with every shortcut) and the full decoder give one answer.
void ExpectOneAnswer(const std::string& d, bool strict) {
  // An empty string means agreement. Both arguments are Results, so two failures are compared as
  // well as two trees.
  EXPECT_EQ(Disagreement(Decode(d, strict), DecodeFull(d, strict)), "");
}

// Each level is indented two spaces more than the last: Deep(2) gives "k0:", then "  k1:", then "
// leaf: 1".
std::string Deep(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += std::string(2 * i, ' ') + "k" + std::to_string(i) + ":\n";
  return out + std::string(2 * levels, ' ') + "leaf: 1\n";
}

// Shared by two tests. Each entry must be one the block reader accepts when not strict; strict may
// still refuse it, as with the key given twice.
const std::vector<std::string>& Taken() {
  static const std::vector<std::string> docs = {
      "a: 1\nb: two\nc:\n  d: []\n  e: {}  \n",
      "a: |\n  x\n  y\n",
      "a: |-\n  x\n\n",
      "a: |+\n  x\n\n\nb: 1\n",
      "a: |2\n   x\n  y\n",
      "a: |-2 # c\n   x\n",
      "- |\n  x\n- |1\n  y\n- |+\n",
      "a: |\n\n  x\n",
      "a: |\n    x\n  \n    y\n      z\n",
      "a: |\n  x\n  # kept\n# a comment\nb: 1\n",
      "a: |\n",
      "a: |\n  x",
      "a: |\n  x\n   \nb: 2\n",
      "a:\n  |\n  on its own line\n",
      "'a b': 'it''s'\n\"c\": \"tab\\tnew\\nline \\u00e9 \\x41 \\U0001F600 \\/ \\\\ \\\" \\0 "
      "\\a\\b\\e\\f\\r\\v\\ \\N\\_\\L\\P\"\n",
      "- ''\n- \"\"\n- '#'\n- \"a # b\"\n- 'x':  y\n",
      "# head\na: 1 # trailing\n  # indented comment\nb: 'q' # c\nc: # nothing here\n",
      "a:\n- 1\n- b: 2\n  c: 3\n-\n- - x\n  - y\n- # c\n  z\nd: e\n",
      "key with spaces: v\nurl: http://x:80/a#frag\n\"quoted key\": 1\ntrue: yes\n1: one\n-1: "
      "neg\n-a: "
      "dash\nkey : spaced\nk::\n",
      "---\na: 1\n",
      "--- # c\n- a\n",
      "a:\n  nested on next line\nb:\nc: ~\nd: 0x1F\ne: 2001-12-14\nf: .inf\ng: -.5e3\nh: "
      "'on'\ni: 0o17\nj: 1_000\n",
      "  a: 1\n  b: 2\n",
      "a: b:c\nd: e#f\ng: h :i\nj: x[y\nk: x]\nl: a, b\n",
      "a: 1\na: 2\n",
      "a: 1   \nb:   \n",
      "ключ: значение ✓ – …\n",
      "- a: 1\n  b:\n    - c\n    - d: |\n        x\n      e: f\n",
      "[]\n",
      "{}  # empty\n",
      "-\n-\n- -\n",
      "a:\n\n\n  b: 1\n\n",
      Deep(60),
  };
  return docs;
}

TEST(BlockReader, ReadsTheBlockStyleAsTheEventParserDoes) {
  // A copy, so that the listing added below stays out of the shared list.
  std::vector<std::string> docs = Taken();
  // The shape `get -o yaml` prints and `apply` reads back.
  Result<std::string> listing = JSONToYAML(
      R"({"apiVersion":"v1","kind":"List","items":[{"metadata":{"name":"a","labels":{"x":"1"},)"
      R"("annotations":{"note":"line one\nline two\n","empty":"","yes":"yes"}},"spec":{"ports":)"
      R"([{"port":443},{"port":80,"name":"http"}],"ratio":0.25,"on":true,"none":null,"args":[]}}]})");
  ASSERT_TRUE(listing);
  docs.push_back(*listing);
  for (const std::string& d : docs) {
    SCOPED_TRACE(d.substr(0, 80));
    ASSERT_TRUE(CheckText(d));
    std::optional<Doc> block = Block(d, false);
    // Decode falls back without a sign when the block reader refuses, so this line is what shows
    // that the shortcut was really used.
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(Disagreement(std::move(*block), DecodeFull(d, false)), "");
    ExpectOneAnswer(d, true);
  }
}

TEST(BlockReader, LeavesTheRestToTheEventParser) {
  const std::vector<std::string> docs = {
      "",
      "# only a comment\n",
      "---\n",
      "a: >\n  folded\n",
      "a: &x 1\nb: *x\n",
      "a: !!str 1\n",
      "? a\n: b\n",
      "a: [1, 2]\n",
      "a: {b: 1}\n",
      "a: plain\n  continued\n",
      "a: 'multi\n  line'\n",
      "a: \"escaped \\\n  break\"\n",
      "a:\tb\n",
      "a: b\t# tab\n",
      "a: b\r\nc: d\r\n",
      "a: 1\n---\nb: 2\n",
      "a: 1\n...\n",
      "%YAML 1.1\n---\na: 1\n",
      "\xEF\xBB\xBF"
      "a: 1\n",
      "a: x\xE2\x80\xA8y\n",
      "a: x\xC2\x85y\n",
      "plain root\n",
      "'quoted root'\n",
      "|\n  x\n",
      "a: b: c\n",
      "a: - b\n",
      "a: 1\n b: 2\n",
      "a:\n  b: 1\n c: 2\n",
      "- a\n  - b\n",
      "- a\nb: 1\n",
      "a:\n  - x\n  b: 1\n",
      "a: \"\\q\"\n",
      "a: \"\\ud800\"\n",
      "a: \"\\x4\"\n",
      "<<: {}\n",
      "~: x\n",
      "18446744073709551615: big\n",
      "a: |0\n x\n",
      "a: |\n\tx\n",
      "a: |\n   \n  x\n",
      "a: |\n  x\n y\n",
      "a: 'x'y\n",
      "a: 'x'# c\n",
      "a: []x\n",
      "{}: x\n",
      "\"a\":b\n",
      "-\tx\n",
      "a: b\n\tc: d\n",
      std::string(1100, 'k') + ": v\n",
      "'" + std::string(1100, 'k') + "': v\n",
      Deep(500),
  };
  for (const std::string& d : docs) {
    SCOPED_TRACE(d.substr(0, 80));
    if (CheckText(d)) {
      // For the texts with a CR, a byte order mark, U+2028 or U+0085 the refusal comes from the
      // break check in Block, not from DecodeBlock.
      EXPECT_FALSE(Block(d, false).has_value());
    }
    for (bool strict : {false, true}) ExpectOneAnswer(d, strict);
  }
  // Strict, a key given twice is the full decoder's to report.
  EXPECT_FALSE(Block("a: 1\na: 2\n", true).has_value());
}

// Every one-character change of the taken documents: where the block
// reader still answers, its tree is the full decoder's.
TEST(BlockReader, AgreesOnEveryOneCharacterChange) {
  const std::string inserts = " \n-:#'\"|+2\\x{}[]";
  size_t taken = 0;
  auto check = [&](const std::string& d) {
    // Changes are made per byte, so one inside a multibyte character can leave invalid UTF-8,
    // which is skipped here.
    if (!CheckText(d)) return;
    for (bool strict : {false, true}) {
      std::optional<Doc> block = Block(d, strict);
      if (!block) continue;
      ++taken;
      // A failed ASSERT returns from this lambda only, so the loops below go on to the next
      // change. It also needs the lambda to return void.
      ASSERT_EQ(Disagreement(std::move(*block), DecodeFull(d, strict)), "") << d;
    }
  };
  for (const std::string& seed : Taken()) {
    // Leaves out Deep(60), whose key lines alone hold 3540 spaces of indentation; each change
    // copies the whole text.
    if (seed.size() > 400) continue;
    // The last round, at i equal to the size, only appends. A three-byte seed gives 3 deletions
    // and 4 * 16 insertions, 67 texts, each tried in both modes.
    for (size_t i = 0; i <= seed.size(); ++i) {
      if (i < seed.size()) check(seed.substr(0, i) + seed.substr(i + 1));
      for (char c : inserts) check(seed.substr(0, i) + c + seed.substr(i));
    }
  }
  // Most changes still read as block style.
  EXPECT_GT(taken, 1000u);
}

}  // namespace
}  // namespace tq::yaml::internal
