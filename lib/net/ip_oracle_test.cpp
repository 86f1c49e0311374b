// Parses many texts, fixed and generated, and compares the results with
// what Go's net package makes of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "lib/net/ip.h"

namespace tq::net {
namespace {

// Lists hand-picked edge cases first, then 3000 variants of valid texts with one to three random
// edits, so that most stay close to the border between accepted and refused.
std::vector<std::string> Inputs() {
  std::vector<std::string> in = {"10.0.0.0/16",
                                 "10.0.0.1/16",
                                 "010.0.0.0/8",
                                 "10.0.0.0/+8",
                                 "1.2.3.4/0",
                                 "fd00::/8",
                                 "::/0",
                                 "::1/128",
                                 "::ffff:1.2.3.4/96",
                                 "::ffff:1.2.3.4/100",
                                 "::ffff:1.2.3.4/80",
                                 "1:2:3:4:5:6:1.2.3.4/128",
                                 "1::1.2.3.4/120",
                                 "::1.2.3.4/64",
                                 "0:0:0:0:0:0:0:0/1",
                                 "1:0:0:2:0:0:0:3/77",
                                 "a:b::c:d/9",
                                 "10.0.0.0/033",
                                 ""};
  // The fixed seed gives the same sequence on each run, so a mismatch can be reproduced.
  std::mt19937 rng(12345);
  // Colons, dots and slashes are repeated to be drawn more often. There is no newline, because
  // inputs are passed one per line.
  const std::string alphabet = "0123456789abcdefABF:::...///+-f0 ";
  const std::string seeds[] = {"10.0.0.0/16", "fd00::1/64", "::ffff:10.1.2.3/120",
                               "255.255.255.255/32", "1:2:3:4:5:6:7:8/128"};
  for (int i = 0; i < 3000; ++i) {
    std::string s = seeds[rng() % std::size(seeds)];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // pos may equal the length: an insert then appends, while an erase or a replacement does
      // nothing.
      size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          s.insert(s.begin() + static_cast<long>(pos), c);
          break;
        case 1:
          if (pos < s.size()) s.erase(pos, 1);
          break;
        default:
          if (pos < s.size()) s[pos] = c;
          break;
      }
    }
    in.push_back(s);
  }
  return in;
}

// Gives two lines per input, one for ParseCIDR and one for ParseIP, in the layout the oracle's
// output is compared with.
std::string Ours(const std::string& s) {
  std::string out;
  auto r = ParseCIDR(s);
  if (r) {
    out += "cidr " + r->first.String() + " " + r->second.String() + "\n";
  } else {
    out += "cidr error " + r.error().Text() + "\n";
  }
  // ParseIP gets the whole text, so an input with its "/16" still on gives "ip none".
  auto ip = ParseIP(s);
  out += ip ? "ip " + ip->String() + "\n" : "ip none\n";
  return out;
}

TEST(NetOracleTest, ParsingAndPrintingMatchGo) {
  std::string oracle = TQ_ORACLE_DIR "/netparse";
  if (!std::ifstream(oracle)) GTEST_SKIP() << "no Go oracle built";
  auto inputs = Inputs();
  std::string text;
  for (const auto& s : inputs) text += s + "\n";
  std::string in_path =
      (std::filesystem::temp_directory_path() / ("tq-netparse-" + std::to_string(::getpid())))
          .string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the oracle opens it.
  std::ofstream(in_path) << text;
  std::string go_out;
  FILE* p = ::popen(("'" + oracle + "' < '" + in_path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  // Reads to the end of the output before pclose waits, so the child can't hang on a full pipe.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) go_out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  std::filesystem::remove(in_path);
  std::istringstream want(go_out);
  for (const auto& s : inputs) {
    std::string l1, l2;
    // If the oracle printed too few lines, the strings stay empty and the comparison fails.
    std::getline(want, l1);
    std::getline(want, l2);
    EXPECT_EQ(Ours(s), l1 + "\n" + l2 + "\n") << "input: \"" << s << "\"";
  }
}

}  // namespace
}  // namespace tq::net
