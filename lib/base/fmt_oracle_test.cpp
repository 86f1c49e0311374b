// Differential tests against the Go standard library (testing/oracle/gofmt).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "lib/base/gofmt.h"
#include "lib/base/time.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// Two lower-case digits for each byte, so that an argument with spaces, line feeds or broken UTF-8
// still fits on one line of the case file.
std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// The inverse of Hex. A lone digit at the end is dropped, and a pair with no hex number in it
// makes std::stoi throw.
std::string Unhex(std::string_view s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Go's answer: a value, or an error text.
struct Answer {
  // True when the answer line began with 'V'; text then holds the value, otherwise the error text.
  bool ok;
  std::string text;
};

// Each test builds a full list of cases, sends it through Ask once and compares the answers by
// position, so cases and answers must stay in the same order.
class GoOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = fs::path(TQ_ORACLE_DIR) / "gofmt";
    // A skip raised in SetUp also keeps the test body from running, so a machine without the
    // program reports skipped tests and no failures.
    if (!fs::exists(bin_)) GTEST_SKIP() << "no Go reference program at " << bin_;
  }

  // Runs all cases through the reference program in one go.
  std::vector<Answer> Ask(const std::vector<std::pair<std::string, std::string>>& cases) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // case file.
    fs::path in = fs::temp_directory_path() / ("tq_gofmt_" + std::to_string(::getpid()) + ".txt");
    {
      // The inner block closes the stream, which flushes it, before the shell command reads the
      // file.
      std::ofstream f(in);
      for (const auto& [op, arg] : cases) f << op << ' ' << Hex(arg) << '\n';
    }
    std::string cmd = "'" + bin_.string() + "' < '" + in.string() + "'";
    std::vector<Answer> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
      ADD_FAILURE() << "cannot run " << cmd;
      return out;
    }
    std::string line;
    char buf[65536];
    std::string all;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    ::pclose(p);
    fs::remove(in);
    std::istringstream lines(all);
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      // The first character is the verdict and the rest is hex: "V3073" becomes an ok answer with
      // the text "0s".
      out.push_back({line[0] == 'V', Unhex(std::string_view(line).substr(1))});
    }
    // This check does not stop the test, so callers that index the answers by a fixed offset
    // assert the size again.
    EXPECT_EQ(out.size(), cases.size());
    return out;
  }

  fs::path bin_;
};

// Encodes by size alone, with no check for surrogates or the upper limit of Unicode, so the Quote
// test can also get invalid sequences from it. For example 0xE9 becomes C3 A9.
std::string Utf8(uint32_t r) {
  std::string s;
  if (r < 0x80) {
    s += static_cast<char>(r);
  } else if (r < 0x800) {
    s += static_cast<char>(0xC0 | (r >> 6));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    s += static_cast<char>(0xE0 | (r >> 12));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (r >> 18));
    s += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  }
  return s;
}

TEST_F(GoOracle, Quote) {
  std::vector<std::string> inputs;
  // Every rune of the basic planes that matter most, then a sample of the
  // rest (surrogates encode to invalid UTF-8, which is a case too).
  for (uint32_t r = 0; r < 0x3400; ++r) inputs.push_back(Utf8(r));
  // The odd step lets the last continuation byte take all its 64 values; a step of 64 would repeat
  // the same one.
  for (uint32_t r = 0x3400; r <= 0x10FFFF; r += 97) inputs.push_back(Utf8(r));
  for (uint32_t r :
       {0xFEFFu, 0xFFFDu, 0xFFFEu, 0xE000u, 0xF8FFu, 0x1F600u, 0xE0001u, 0x10FFFFu, 0x110000u}) {
    inputs.push_back(Utf8(r));
  }
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int len = static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) s += static_cast<char>(rng() % 256);
    inputs.push_back(s);
  }
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& s : inputs) cases.emplace_back("quote", s);
  auto answers = Ask(cases);
  int failures = 0;
  // The loop ends at the answers received, so a short reply cannot read past the end, and after 20
  // mismatches, so one broad error does not flood the log.
  for (size_t i = 0; i < answers.size() && failures < 20; ++i) {
    if (Quote(inputs[i]) != answers[i].text) {
      ++failures;
      ADD_FAILURE() << "input " << Hex(inputs[i]) << ": ours " << Quote(inputs[i]) << ", Go "
                    << answers[i].text;
    }
  }
}

TEST_F(GoOracle, Floats) {
  // Values travel as their bit patterns in hex digits, so no decimal conversion on the way can
  // change them; the float64 cases come first and the float32 cases follow.
  std::vector<uint64_t> bits64;
  std::vector<uint32_t> bits32;
  std::mt19937_64 rng(11);
  for (int e = -30; e <= 30; ++e) {
    // The exponents reach well past both borders of the exponent form, below 1e-4 and from 1e6 on.
    // The largest product, about 1.2e38, still fits in a float.
    for (double m : {1.0, 1.5, 9.999, 123456789.0}) {
      bits64.push_back(std::bit_cast<uint64_t>(m * std::pow(10.0, e)));
      bits32.push_back(std::bit_cast<uint32_t>(static_cast<float>(m * std::pow(10.0, e))));
    }
  }
  for (int i = 0; i < 3000; ++i) {
    bits64.push_back(rng());
    bits32.push_back(static_cast<uint32_t>(rng()));
    // Plain amounts from 0 to 999.99 with two decimals, which random bits hardly ever produce.
    bits64.push_back(std::bit_cast<uint64_t>(static_cast<double>(rng() % 100000) / 100));
  }
  std::vector<std::pair<std::string, std::string>> cases;
  for (uint64_t b : bits64) cases.emplace_back("float64", fmt::format("{:x}", b));
  for (uint32_t b : bits32) cases.emplace_back("float32", fmt::format("{:x}", b));
  auto answers = Ask(cases);
  // The loops below index with offsets taken from the input lists, so a missing answer has to stop
  // the test here.
  ASSERT_EQ(answers.size(), cases.size());
  int failures = 0;
  for (size_t i = 0; i < bits64.size() && failures < 20; ++i) {
    double v = std::bit_cast<double>(bits64[i]);
    if (FormatFloat(v) != answers[i].text) {
      ++failures;
      ADD_FAILURE() << "ours " << FormatFloat(v) << ", Go " << answers[i].text;
    }
  }
  for (size_t i = 0; i < bits32.size() && failures < 20; ++i) {
    float v = std::bit_cast<float>(bits32[i]);
    const Answer& a = answers[bits64.size() + i];
    if (FormatFloat32(v) != a.text) {
      ++failures;
      ADD_FAILURE() << "float32 ours " << FormatFloat32(v) << ", Go " << a.text;
    }
  }
}

TEST_F(GoOracle, Durations) {
  std::vector<int64_t> values = {0,      1,       -1,         999,           1000,      1001,
                                 999999, 1000000, 1500000000, 3600000000000, INT64_MAX, INT64_MIN};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    // The shift by 0 to 62 places gives values of very different sizes, from the full range down
    // to -2..1, and keeps the sign. Unshifted random values would nearly all be many thousands of
    // hours long.
    values.push_back(static_cast<int64_t>(rng()) >> (rng() % 63));
  }
  // Rows such as 9223372036854775807ns and 9223372036854775808ns sit on both sides of the int64
  // limit; with a minus sign the larger one is still valid.
  std::vector<std::string> texts = {"",
                                    "0",
                                    "+0",
                                    "-0",
                                    "0s",
                                    "1",
                                    "1s",
                                    ".5s",
                                    "5.s",
                                    ".s",
                                    "-.5h",
                                    "1.h",
                                    "1h30m",
                                    "1h-30m",
                                    "+-1s",
                                    "1e3s",
                                    "1 s",
                                    " 1s",
                                    "1s ",
                                    "3d",
                                    "1S",
                                    "1\xC2\xB5s",
                                    "1\xCE\xBCs",
                                    "1\xffs",
                                    "2562047h47m16.854775807s",
                                    "2562047h47m16.854775808s",
                                    "-2562047h47m16.854775808s",
                                    "9223372036854775807ns",
                                    "9223372036854775808ns",
                                    "-9223372036854775808ns",
                                    "99999999999999999999ns",
                                    "0.99999999999999999999999s",
                                    "0.3333333333333333333333h",
                                    "1.000000000000000000001h",
                                    "1..5s",
                                    "1.5.5s"};
  // The formatted texts go into the parser as well, so it also meets the forms the formatter
  // writes, both int64 extremes included.
  for (int64_t v : values) texts.push_back(FormatDuration(std::chrono::nanoseconds(v)));
  // Only characters that occur in durations, so that random strings get past the first check more
  // often and reach the unit and fraction handling.
  const std::string alphabet = "0123456789.hmsun+-";
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    int len = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    texts.push_back(s);
  }
  std::vector<std::pair<std::string, std::string>> cases;
  for (int64_t v : values) cases.emplace_back("durfmt", std::to_string(v));
  for (const auto& t : texts) cases.emplace_back("durparse", t);
  auto answers = Ask(cases);
  ASSERT_EQ(answers.size(), cases.size());
  int failures = 0;
  for (size_t i = 0; i < values.size() && failures < 20; ++i) {
    std::string ours = FormatDuration(std::chrono::nanoseconds(values[i]));
    if (ours != answers[i].text) {
      ++failures;
      ADD_FAILURE() << values[i] << ": ours " << ours << ", Go " << answers[i].text;
    }
  }
  for (size_t i = 0; i < texts.size() && failures < 20; ++i) {
    const Answer& go = answers[values.size() + i];
    auto ours = ParseDuration(texts[i]);
    // Nanoseconds as a decimal number on success, the error text on failure. The flag is compared
    // too, and the wording of an error has to match to the letter.
    std::string ours_text = ours ? std::to_string(ours->count()) : ours.error().Text();
    if (ours.ok() != go.ok || ours_text != go.text) {
      ++failures;
      ADD_FAILURE() << Quote(texts[i]) << ": ours " << ours_text << ", Go " << go.text;
    }
  }
}

TEST_F(GoOracle, Times) {
  std::vector<std::string> rfc3339 = {"2006-01-02T15:04:05Z",
                                      "2006-01-02T15:04:05+07:00",
                                      "2006-01-02T15:04:05.999999999-03:30",
                                      "2006-01-02T15:04:05,5Z",
                                      "2006-01-02T15:04:05.Z",
                                      "2006-01-02T15:04:05.1234567891Z",
                                      "2006-01-02T5:04:05Z",
                                      "2006-01-02T15:4:05Z",
                                      "2006-01-02t15:04:05Z",
                                      "2006-01-02T15:04:05z",
                                      "2006-01-02T15:04:05+0700",
                                      "2006-01-02T15:04:05+07",
                                      "2006-01-02T15:04:60Z",
                                      "2006-00-02T15:04:05Z",
                                      "2006-01-00T15:04:05Z",
                                      "2006-01-32T15:04:05Z",
                                      "2005-02-29T15:04:05Z",
                                      "2004-02-29T15:04:05Z",
                                      "0000-01-01T00:00:00Z",
                                      "9999-12-31T23:59:59Z",
                                      "206-01-02T15:04:05Z",
                                      "2006-01-02T15:04:05Z ",
                                      " 2006-01-02T15:04:05Z",
                                      "2006-01-02",
                                      "",
                                      "2006-01-02T15:04:05+a7:00",
                                      "2006-01-02T15:04:05*07:00",
                                      "2006-01-02T25:04:05Z",
                                      "2006-01-02T15:04:05.5+01:00x",
                                      "2006-01-02T15:04:05\xff"};
  std::vector<std::string> rfc1123 = {"Mon, 02 Jan 2006 15:04:05 UTC",
                                      "Mon, 02 Jan 2006 15:04:05 GMT",
                                      "mon, 02 jan 2006 15:04:05 GMT",
                                      "Sun, 02 Jan 2006 15:04:05 GMT",
                                      "Mon, 2 Jan 2006 15:04:05 GMT",
                                      "Mon, 02 Jan 2006 15:04 GMT",
                                      "Mon,  02 Jan 2006 15:04:05 GMT",
                                      "Mon, 31 Feb 2006 15:04:05 GMT",
                                      "Mon, 02 Xyz 2006 15:04:05 GMT",
                                      "Mon, 02 Jan 2006 15:04:05 gmt",
                                      "Mon, 02 Jan 2006"};
  std::vector<int64_t> stamps = {0, -1, 1136214245, 253402300799, -62135596800, 951782400};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 500; ++i) stamps.push_back(static_cast<int64_t>(rng() % 253402300799ULL));
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& s : rfc3339) cases.emplace_back("rfc3339", s);
  for (const auto& s : rfc1123) cases.emplace_back("rfc1123", s);
  for (int64_t t : stamps) cases.emplace_back("timefmt", std::to_string(t));
  auto answers = Ask(cases);
  ASSERT_EQ(answers.size(), cases.size());
  // One running index serves all three loops, so they have to follow the order in which the cases
  // were added.
  size_t i = 0;
  for (const auto& s : rfc3339) {
    const Answer& go = answers[i++];
    auto ours = ParseRFC3339Nano(s);
    std::string text;
    if (ours.ok()) {
      // floor rounds down and not toward zero, so the nanosecond part is never negative: half a
      // second before the epoch gives -1 and 500000000.
      auto secs = std::chrono::floor<std::chrono::seconds>(*ours);
      text = fmt::format("{} {}", secs.time_since_epoch().count(), (*ours - secs).count());
    } else if (auto plain = ParseRFC3339(s); plain.ok()) {
      // Outside the nanosecond clock's years: compare the seconds alone.
      text =
          go.text.substr(0, go.text.find(' ')) == std::to_string(plain->time_since_epoch().count())
              ? go.text
              : std::to_string(plain->time_since_epoch().count());
    } else {
      // Reached only when both parsers refuse the text; the error shown is the one from
      // ParseRFC3339Nano.
      text = ours.error().Text();
    }
    EXPECT_EQ(text, go.text) << Quote(s);
  }
  for (const auto& s : rfc1123) {
    const Answer& go = answers[i++];
    auto ours = ParseRFC1123(s);
    // For this format the verdict and the seconds count, not the wording of the error.
    EXPECT_EQ(ours.ok(), go.ok) << s << ": Go " << go.text;
    if (ours.ok() && go.ok) {
      EXPECT_EQ(std::to_string(ours->time_since_epoch().count()), go.text) << s;
    }
  }
  for (int64_t t : stamps) {
    const Answer& go = answers[i++];
    std::chrono::sys_seconds tp{std::chrono::seconds(t)};
    // Each stamp is one case that covers five layouts, so the order and the "|" have to match the
    // program's answer.
    std::string ours = FormatRFC3339(tp) + "|" + FormatRFC1123(tp) + "|" + FormatRFC1123Z(tp) +
                       "|" + FormatRFC822(tp) + "|" + FormatRFC822Z(tp);
    EXPECT_EQ(ours, go.text) << t;
  }
}

}  // namespace
}  // namespace tq
