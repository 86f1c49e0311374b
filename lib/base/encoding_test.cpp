/*
 * Pins the base64 and hex functions to fixed answers, error texts and byte positions included, and
 * also covers the UTF-8 and string helpers. Base64 is tested in two ways: a table of inputs for
 * decoding, and a round trip over several lengths in each of the four encodings. Many inputs are
 * broken on purpose, because the exact error is part of what callers see.
 */
#include "lib/base/encoding.h"

#include <gtest/gtest.h>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace tq::encoding {
namespace {

// Expected answers taken from Go 1.19's encoding/base64 and encoding/hex.
struct DecodeCase {
  // Matters as much as the input: "YQ" is an error with padding required and "a" without.
  Base64 enc;
  std::string in;
  std::string want;  // decoded bytes, or the error text when err is set
  bool err = false;
};

TEST(Base64, DecodesAsGoDoes) {
  const DecodeCase cases[] = {
      {Base64::kStd, "", ""},
      {Base64::kStd, "YQ", "illegal base64 data at input byte 0", true},
      {Base64::kStd, "YQ==", "a"},
      {Base64::kStd, "YQ=", "illegal base64 data at input byte 3", true},
      {Base64::kStd, "YW\nJj", "abc"},
      {Base64::kStd, "YQ==YQ==", "illegal base64 data at input byte 4", true},
      {Base64::kStd, "YWJ=", "ab"},
      {Base64::kStd, "-_8", "illegal base64 data at input byte 0", true},
      {Base64::kStd, "YQ=\n=", "a"},
      {Base64::kStd, "a===", "illegal base64 data at input byte 1", true},
      {Base64::kStd, "YWJjZA", "illegal base64 data at input byte 4", true},
      {Base64::kStd, "YWJjZA==x", "illegal base64 data at input byte 8", true},
      {Base64::kRawStd, "YQ", "a"},
      {Base64::kRawStd, "YQ==", "illegal base64 data at input byte 2", true},
      {Base64::kRawStd, "+/8", "\xfb\xff"},
      {Base64::kRawStd, "YWJjZA", "abcd"},
      {Base64::kURL, "YWI=", "ab"},
      {Base64::kURL, "+/8", "illegal base64 data at input byte 0", true},
      {Base64::kRawURL, "-_8", "\xfb\xff"},
      {Base64::kRawURL, "Y", "illegal base64 data at input byte 0", true},
  };
  // The input is printed with each failure, since the cases have no names.
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in, c.enc);
    if (c.err) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.want) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

TEST(Base64, EncodesEveryTailLengthAndRoundTrips) {
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab", Base64::kRawStd), "YWI");
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64::kURL), "-_8=");
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64::kRawURL), "-_8");
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (Base64 e : {Base64::kStd, Base64::kRawStd, Base64::kURL, Base64::kRawURL}) {
    for (size_t n = 0; n < 8; ++n) {
      // Lengths run from 0 to 49 in steps of 7, which leaves 0, 1 and 2 bytes over after groups of
      // three. The start moves down from 250 to 40, so each slice stays inside the 256 bytes and
      // high values are included.
      std::string data = bytes.substr(250 - n * 30, n * 7);
      std::string text = Base64Encode(data, e);
      EXPECT_EQ(text.size(), Base64EncodedLen(data.size(), e));
      auto back = Base64Decode(text, e);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, data);
    }
  }
  auto lenient = Base64DecodeLenient("YQ", false);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(*lenient, "a");
  lenient = Base64DecodeLenient("-_8=", true);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(*lenient, "\xfb\xff");
}

TEST(Hex, EncodesAndDecodesWithGoErrors) {
  EXPECT_EQ(HexEncode("\x01\xab"), "01ab");
  EXPECT_EQ(HexEncodeUpper("\x01\xab"), "01AB");
  // In "61g2" the first pair is good, so the error must come from the second. The last entry gives
  // its length explicitly, because a plain literal would end at the zero byte and leave only "0",
  // an odd length error.
  const std::pair<std::string, std::string> bad[] = {
      {"616", "encoding/hex: odd length hex string"},
      {"61g2", "encoding/hex: invalid byte: U+0067 'g'"},
      {"6G", "encoding/hex: invalid byte: U+0047 'G'"},
      {"\xff"
       "0",
       "encoding/hex: invalid byte: U+00FF '\xc3\xbf'"},
      {std::string("0\0", 2), "encoding/hex: invalid byte: U+0000"},
  };
  for (const auto& [in, want] : bad) {
    auto got = HexDecode(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), want);
  }
  auto ok = HexDecode("6162AB");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "ab\xab");
}

TEST(Utf8, DecodesAndCountsAsGoDoes) {
  // Shared by the checks below; DecodeRune writes it on failure too, when it returns 0 as the
  // length.
  uint32_t r;
  EXPECT_EQ(utf8::DecodeRune("\xe2\x82\xac", 0, &r), 3u);
  EXPECT_EQ(r, 0x20ACu);
  // In order: an overlong form, a surrogate, a value above U+10FFFF, a cut-off sequence, a lone
  // continuation byte and a byte that cannot occur in UTF-8.
  for (std::string bad :
       {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xff"}) {
    EXPECT_EQ(utf8::DecodeRune(bad, 0, &r), 0u) << bad;
    EXPECT_EQ(r, utf8::kRuneError);
    EXPECT_FALSE(utf8::Valid(bad));
  }
  // FullRune: a short prefix is full only when it can never become valid.
  const std::pair<std::string, bool> full[] = {
      {"\xe2\x82", false}, {"\xe0\x80", true}, {"\xed\xa0", true},
      {"\xf0\x8f", true},  {"\xf4\x90", true}, {"\xc3", false},
      {"a", true},         {"\xff", true},     {"\xf0\x9f\x98", false}};
  for (const auto& [in, want] : full) EXPECT_EQ(utf8::FullRune(in, 0), want) << in.size();
  // One for "a", one for the three-byte euro sign and one for the invalid byte, which counts as a
  // rune of its own.
  EXPECT_EQ(utf8::RuneCount("a\xe2\x82\xac\xff"), 3u);
  // The literal is split after \xff because a following b would be read as another hex digit of
  // the escape.
  EXPECT_EQ(utf8::ToValid("a\xff"
                          "b"),
            "a\xef\xbf\xbd"
            "b");
  std::string out;
  utf8::AppendRune(out, 0x1F600);
  // A surrogate is no valid rune, so the replacement character EF BF BD is written in its place.
  utf8::AppendRune(out, 0xD800);
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(Strings, FoldSplitTrimAsGo) {
  EXPECT_TRUE(strings::EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(strings::EqualFold("a", "ab"));
  // Only ASCII letters are lowered; the capital Ä keeps its bytes.
  EXPECT_EQ(strings::ToLower("ÄBc"), "Äbc");
  EXPECT_LT(strings::CompareFold("abc", "ABD"), 0);
  // Empty text still gives one part, an empty one, rather than an empty list.
  EXPECT_EQ(strings::Split("", ","), std::vector<std::string>{""});
  EXPECT_EQ(strings::Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  // The limit counts parts, so the second keeps its own separator.
  EXPECT_EQ(strings::SplitN("a=b=c", "=", 2), (std::vector<std::string>{"a", "b=c"}));
  // Unlike Split, runs of white space count as one separator and leave no empty parts at the ends.
  EXPECT_EQ(strings::Fields("  a \t b\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(strings::TrimSpace(" \r\nx y\t"), "x y");
  EXPECT_EQ(strings::Trim("--x--", "-"), "x");
  // Cuts at the first separator only; later ones stay in the second half.
  auto cut = strings::Cut("k=v=w", "=");
  EXPECT_TRUE(cut.found);
  EXPECT_EQ(cut.before, "k");
  EXPECT_EQ(cut.after, "v=w");
  EXPECT_EQ(strings::ReplaceAll("a.b.c", ".", "\\."), "a\\.b\\.c");
}

}  // namespace
}  // namespace tq::encoding
