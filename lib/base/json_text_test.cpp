/*
 * Checks the text scanners against a plain byte-by-byte search. A table pairs each scanner with a
 * predicate for the bytes it stops at, so the widest and the eight-byte forms must both agree with
 * the same simple rule. The first test sweeps sizes, places and byte values through that table;
 * the second takes longer plain text and empty ranges, where the answer is the end pointer.
 */
#include "lib/base/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::json_text {
namespace {

// Takes unsigned char so that 0x80 to 0xff compare as large values; as signed char they would
// count as below 0x20.
bool StringStopByte(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }
bool AsciiStopByte(unsigned char c) { return c < 0x20 || c >= 0x7f; }
bool AsciiOrBackslashStopByte(unsigned char c) { return AsciiStopByte(c) || c == '\\'; }

using Scan = const char* (*)(const char*, const char*);
struct Scanner {
  const char* name;
  Scan scan;
  bool (*stops)(unsigned char);
};

// Every byte value at every place of texts around the vector and word
// sizes, so that the wide loops and the byte-wise ends are all crossed, for
// each scanner and its eight-byte form.
TEST(TextScan, FindsTheFirstStopOfEveryByteAtEveryPlace) {
  const Scanner scanners[] = {
      {"StringStop", StringStop, StringStopByte},
      {"StringStopWords", StringStopWords, StringStopByte},
      {"AsciiStop", AsciiStop<false>, AsciiStopByte},
      {"AsciiStopWords", AsciiStopWords<false>, AsciiStopByte},
      {"AsciiStop<backslash>", AsciiStop<true>, AsciiOrBackslashStopByte},
      {"AsciiStopWords<backslash>", AsciiStopWords<true>, AsciiOrBackslashStopByte},
  };
  for (const Scanner& s : scanners) {
    // With sixteen-byte steps, 33 leaves one byte over and 40 leaves eight, a whole word for the
    // eight-byte loop behind AsciiStop.
    for (std::size_t size : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 40u}) {
      for (std::size_t at = 0; at < size; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string text(size, 'a');
          text[at] = static_cast<char>(b);
          // A later stop must not win over the first.
          if (at + 1 < size) text[size - 1] = '\x01';
          // An offset of size means no stop, matching a scanner that returns end.
          std::size_t want = size;
          for (std::size_t i = 0; i < size && want == size; ++i) {
            if (s.stops(static_cast<unsigned char>(text[i]))) want = i;
          }
          const char* got = s.scan(text.data(), text.data() + text.size());
          ASSERT_EQ(static_cast<std::size_t>(got - text.data()), want)
              << s.name << ": size " << size << ", byte " << b << " at " << at;
        }
      }
    }
  }
}

TEST(TextScan, PlainTextRunsToTheEnd) {
  const std::string ascii = "plain printable text, long enough for several words ~";
  // DEL and bytes from 0x80 are plain to the string scanners but stops to the ASCII ones, so only
  // the former get this text.
  const std::string utf8 = "plain text \x7f\x80\xff with UTF-8 \xc3\xa9 and no stop at all";
  const char* a_end = ascii.data() + ascii.size();
  const char* u_end = utf8.data() + utf8.size();
  EXPECT_EQ(StringStop(utf8.data(), u_end), u_end);
  EXPECT_EQ(StringStopWords(utf8.data(), u_end), u_end);
  EXPECT_EQ(AsciiStop<true>(ascii.data(), a_end), a_end);
  EXPECT_EQ(AsciiStopWords<true>(ascii.data(), a_end), a_end);
  EXPECT_EQ(StringStop(utf8.data(), utf8.data()), utf8.data());
  EXPECT_EQ(AsciiStop<false>(ascii.data(), ascii.data()), ascii.data());
}

}  // namespace
}  // namespace tq::json_text
