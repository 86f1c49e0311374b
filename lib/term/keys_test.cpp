/*
 * Checks the decoding of bytes to keys and the line loop built on it, without a real console. The
 * decoder tests use KeyDecoder directly or through DecodeKeys; the reader tests script the input
 * chunks, open a Reader on them and look at what the listener receives and what ReadLine returns.
 * ScriptedKeys keeps the default IsConsole, which is false, so Open does not touch raw mode.
 */
#include "lib/term/keys.h"

#include <gtest/gtest.h>

#include "lib/term/fake.h"
#include "lib/term/reader.h"
#include "lib/term/term.h"

namespace tq::term {
namespace {

TEST(KeyDecoder, Table) {
  struct Case {
    std::string in;
    std::u32string want;
  };
  // Each input is decoded as a complete one, so a sequence still open at its end is lost. In
  // "\xff\xc3z", 0xff cannot lead a rune and is dropped, 0xc3 opens a two-byte sequence, and z
  // breaks that off and is typed itself.
  const Case cases[] = {
      {"\r", {kKeyEnter}},
      {"\n", {kKeyEnter}},
      {"\x7f", {kKeyBackspace}},
      {"\b", {kKeyBackspace}},
      {"\x1b[A\x1b[B\x1b[D\x1b[C", {kKeyUp, kKeyDown, kKeyLeft, kKeyRight}},
      {"\x1bOA\x1bOB\x1bOD\x1bOC", {kKeyUp, kKeyDown, kKeyLeft, kKeyRight}},
      {"\x1b[1;5A", {kKeyUp}},  // with a modifier
      {"\x10\x0e\x02\x06", {kKeyUp, kKeyDown, kKeyLeft, kKeyRight}},
      {"\x03", {kKeyInterrupt}},
      {"\x04", {kKeyEnd}},
      {"a\xc3\xa9\xe2\x82\xac", {U'a', U'\u00e9', U'\u20ac'}},
      {"\xf0\x9f\x98\x80", {U'\U0001F600'}},
      // Dropped, never typed: a lone ESC, unknown sequences, Alt-keys,
      // other control bytes, invalid UTF-8.
      {"\x1b", {}},
      {"\x1b[3~x", {U'x'}},
      {"\x1bx", {}},
      {"\x1b\xc3\xa9y", {U'y'}},
      {"\t\x01\x05", {}},
      {"\xff\xc3z", {U'z'}},
      {"\xe2\x82", {}},
      // A cut-off sequence gives way to what follows it.
      {"\x1b[\x03", {kKeyInterrupt}},
      {"\x1b\r", {kKeyEnter}},
      {"\x1b\x1b[A", {kKeyUp}},
  };
  for (const auto& c : cases) {
    auto got = DecodeKeys(c.in);
    EXPECT_EQ(std::u32string(got.begin(), got.end()), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
  KeyDecoder d;
  std::vector<char32_t> keys;
  d.Feed("\x1b", keys);
  EXPECT_TRUE(d.Pending());
  // The arrow is complete only with the B of the next call, whose second byte already opens the
  // euro sign.
  d.Feed("[", keys);
  d.Feed("B\xe2", keys);
  d.Feed("\x82\xac", keys);
  EXPECT_EQ(std::u32string(keys.begin(), keys.end()), (std::u32string{kKeyDown, U'\u20ac'}));
  // 1 + 1 + 2 + 2 bytes over the four calls.
  EXPECT_EQ(d.Consumed(), 6u);
}

TEST(KeyDecoder, LongSequenceIsCutOff) {
  // The first 30 digits fill the sequence up to its limit, the other 70 are dropped, and A ends
  // the skipping without giving kKeyUp, which leaves q.
  std::string s = "\x1b[" + std::string(100, '1') + "Aq";
  auto got = DecodeKeys(s);
  EXPECT_EQ(std::u32string(got.begin(), got.end()), U"q");
}

TEST(Reader, LoneEscapeAfterTimeoutIsDropped) {
  // "" is a read that timed out: the ESC was a key of its own.
  ScriptedKeys in({"\x1b", "", "[Ax\r"});
  RecordingOutput out;
  auto r = Reader::Open(Stdio{&in, &out});
  ASSERT_TRUE(r.ok());
  std::u32string seen;
  auto line = (*r)->ReadLine([&](const std::u32string&, int, char32_t key) {
    seen.push_back(key);
    return ListenResult{};
  });
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, U"[Ax");
  // The 0 is the report made before any key is read. Had the ESC still been pending, "[A" would
  // have become kKeyUp.
  EXPECT_EQ(seen, (std::u32string{0, U'[', U'A', U'x', kKeyEnter}));
}

TEST(Reader, EndErrors) {
  struct Case {
    std::string in;
    const Sentinel* want;
  };
  // The last input has no Enter: its three letters reach the buffer, then the end of input turns
  // the call into an error and the text is not returned.
  const Case cases[] = {
      {"ab\x03", &ErrInterrupt}, {"\x04", &ErrEndOfInput}, {"abc", &ErrEndOfInput}};
  for (const auto& c : cases) {
    ScriptedKeys in({c.in});
    RecordingOutput out;
    auto r = Reader::Open(Stdio{&in, &out});
    ASSERT_TRUE(r.ok());
    auto line = (*r)->ReadLine([](const std::u32string&, int, char32_t) { return ListenResult{}; });
    ASSERT_FALSE(line.ok());
    EXPECT_TRUE(IsTop(line.error(), *c.want)) << line.error().Text();
  }
  EXPECT_EQ(Error(ErrInterrupt).Text(), "interrupt");
}

TEST(Reader, ListenerReplacesBuffer) {
  ScriptedKeys in({"ab\r"});
  RecordingOutput out;
  auto r = Reader::Open(Stdio{&in, &out});
  ASSERT_TRUE(r.ok());
  std::vector<std::u32string> lines;
  auto line = (*r)->ReadLine([&](const std::u32string& l, int, char32_t) {
    lines.push_back(l);
    return ListenResult{U"", 0, true};  // empties the buffer, as the prompts do
  });
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, U"");
  // The buffer is emptied after each report, so b arrives alone and not as "ab". The last entry is
  // Enter, which adds no character.
  EXPECT_EQ(lines, (std::vector<std::u32string>{U"", U"a", U"b", U""}));
}

}  // namespace
}  // namespace tq::term
