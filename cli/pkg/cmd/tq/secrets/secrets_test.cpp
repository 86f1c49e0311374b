/*
 * Checks the secret parsers on accepted input, on refused input and on the wording of their
 * errors, with a temporary directory where a real file is needed.
 */
#include "cli/pkg/cmd/tq/secrets/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace tq::cmd::secrets {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// ElementsAre depends on order, which works because the map is sorted by key. In the loop a valid
// "x=y" comes first, to show that one bad literal fails the whole call; "a=b\nc" holds a proper
// pair and fails just for its newline.
TEST(SecretLiterals, KeyBeforeFirstEqualsLaterKeysWin) {
  auto data = createSecretFromLiterals({"a=b=c", "k=1", "k=2"});
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_THAT(*data, ElementsAre(Pair("a", "b=c"), Pair("k", "2")));
  for (std::string bad : {"a=", "=b", "ab", "=", "a=b\nc"}) {
    auto r = createSecretFromLiterals({"x=y", bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), "invalid value: " + bad + " must conform to: ^.+=.+$");
  }
}

TEST(SecretEnvironment, SkipsCommentsIndentedAndEmptyLinesDropsCarriageReturns) {
  // The lines ahead of the tab are skipped or valid, so the error must come from the tab line
  // itself.
  auto data = ParseEnvironment(
      "# comment\n  indented=x\n\nA=1\r\n\tTAB=2\r\nB=x=y\nEMPTY=\nLAST=no-newline", "env");
  ASSERT_FALSE(data.ok()) << "a tab is no blank: the line must match";
  EXPECT_EQ(data.error().Text(), "invalid format: \tTAB=2, must conform to: ^[a-zA-Z0-9_]*=.*$");

  data =
      ParseEnvironment("# comment\n  indented=x\n\nA=1\r\nB=x=y\nEMPTY=\nLAST=no-newline", "env");
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_THAT(*data, ElementsAre(Pair("A", "1"), Pair("B", "x=y"), Pair("EMPTY", ""),
                                 Pair("LAST", "no-newline")));

  auto dash = ParseEnvironment("OK=1\nkey-with-dash=v\n", "env");
  ASSERT_FALSE(dash.ok());
  EXPECT_EQ(dash.error().Text(),
            "invalid format: key-with-dash=v, must conform to: ^[a-zA-Z0-9_]*=.*$");
}

TEST(SecretEnvironment, OverlongLineIsAnErrorNamingIt) {
  std::string ok(65536 - 2, 'v');
  auto fits = ParseEnvironment("K=" + ok + "\n", "env");
  ASSERT_TRUE(fits.ok()) << "65,536 bytes fit";
  EXPECT_EQ(fits->at("K").size(), ok.size());
  auto over = ParseEnvironment("A=1\nK=" + ok + "v\n", "my.env");
  ASSERT_FALSE(over.ok()) << "a cut value would be stored wrong";
  EXPECT_EQ(over.error().Text(), "line 2 of my.env is longer than 65536 bytes");
}

TEST(SecretFile, WholeFileUnderKey) {
  auto dir = testing::TempDir::Create("secret-file");
  ASSERT_TRUE(dir.ok());
  std::string path = dir->Path() + "/cert=x.pem";
  // Binary mode writes "\r\n" unchanged on every platform, so the comparison shows that line ends
  // are kept here, unlike in an environment file.
  std::ofstream(path, std::ios::binary) << "line1\nline2\r\n";
  auto data = createSecretFromFile("tls.crt=" + path);
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(data->at("tls.crt"), "line1\nline2\r\n") << "a path may hold \"=\"";

  auto bad = createSecretFromFile("nokey");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "invalid value, must be KEY=FILEPATH");
  auto missing = createSecretFromFile("k=" + dir->Path() + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(),
              ::testing::StartsWith("trying to read the file: " + dir->Path() + "/none, error: "));
}

}  // namespace
}  // namespace tq::cmd::secrets
