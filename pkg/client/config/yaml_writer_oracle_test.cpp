// The configuration writer against the Go YAML v2 encoder.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "lib/os/process.h"
#include "pkg/client/config/yaml_writer.h"

namespace tq::client::config {
namespace {

// Texts where the choice of style is delicate: indicators at the start or inside, words and
// numbers that read as another type, line ends in different places, and long text that folds.
std::vector<std::string> Corpus() {
  std::vector<std::string> c = {
      "plain",
      "",
      " ",
      "a ",
      "-",
      "?",
      ":",
      "#",
      "---",
      "...",
      "-x",
      "- x",
      "'",
      "\"",
      "@x",
      "`x",
      "%x",
      "!x",
      "&x",
      "*x",
      "[x",
      "x]",
      "{x",
      "|x",
      ">x",
      "a: b",
      "a:b",
      "a #b",
      "a#b",
      "a,b",
      "true",
      "on",
      "Yes",
      "nO",
      "y",
      "NULL",
      "nul",
      "~",
      "12",
      "+1",
      "-1.5",
      "1e3",
      "1.5e3",
      ".5",
      "0x1F",
      "0o17",
      "017",
      "08",
      "0b101",
      "-0b1",
      "1_000_000",
      "1:20",
      "190:20:30",
      "12:30:45",
      "2024-01-02",
      "2024-13-02",
      "2001-12-14t21:59:43.10-05:00",
      "2001-12-14 21:59:43.10",
      "v1.2.3",
      "https://h:8443/x?y=1&z=%20",
      "it's",
      "'q",
      "tab\there",
      "x\r\ny",
      "a\xe2\x80\xa8"
      "b",
      "caf\xc3\xa9",
      "emoji \xf0\x9f\x98\x80",
      "nbsp\xc2\xa0x",
      "a\nb",
      "a\nb\n",
      "a\nb\n\n",
      "\n",
      " a\n",
      "a\n b\n",
      "trail \nx",
      "x\n\ny",
      "back\\slash",
      "<<",
      ".inf",
      "-.Inf",
      ".nan",
      "-----BEGIN CERTIFICATE-----\nMIIBjTCCATSgAwIBAgIIbxfOX7i1gz8w\n-----END CERTIFICATE-----\n",
  };
  std::string words;
  // A double space follows words 3, 10, 17 and 24, so folding also meets runs of spaces, where a
  // break could lose one.
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + (i % 7 == 3 ? "  " : " ");
  c.push_back(words + "end");
  // The same long text in other styles: the leading quote rules out plain, and the tab in the next
  // one calls for escapes.
  c.push_back("'" + words + "'x");
  c.push_back(words + "tab\tend");
  // The first space comes after column 80, behind a word that offers no place to fold.
  c.push_back(std::string(100, 'a') + " " + std::string(10, 'b'));
  return c;
}

TEST(YamlWriterOracle, MatchesGoYamlV2) {
  std::string oracle = std::string(TQ_ORACLE_DIR) + "/yamlv2order";
  if (!std::filesystem::exists(oracle)) GTEST_SKIP() << "oracle not built";
  std::vector<std::string> corpus = Corpus();
  os::Command cmd;
  cmd.argv = {oracle};
  cmd.stdin_data = json::Value(corpus).dump();
  cmd.capture_stdout = true;
  cmd.capture_stderr = true;
  auto run = os::Run(cmd);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  ASSERT_TRUE(run->Success()) << run->err;
  std::vector<std::string> want;
  size_t start = 0;
  // Each document ends with a NUL, as line feeds occur inside them. Text after the last NUL is not
  // collected, so a document cut short makes the size check fail.
  for (size_t i = 0; i < run->out.size(); ++i) {
    if (run->out[i] == '\0') {
      want.push_back(run->out.substr(start, i - start));
      start = i + 1;
    }
  }
  ASSERT_EQ(want.size(), corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    // Puts the text where its style may differ: as a top-level value, a key, a nested value and a
    // list item. The tree has to match what the oracle program builds, key order included.
    const std::string& s = corpus[i];
    YamlNode root = YamlNode::Map();
    root.Add("top", YamlNode::String(s));
    YamlNode& inner = root.Add(s, YamlNode::Map());
    inner.Add("value", YamlNode::String(s));
    inner.Add("on", YamlNode::Bool(true));
    YamlNode& list = inner.Add("list", YamlNode::Seq());
    list.items.push_back(YamlNode::String(s));
    list.items.push_back(YamlNode::String("x"));
    inner.Add("empty", YamlNode::Map());
    auto got = EmitYaml(root);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, want[i]) << "text: " << json::Value(s).dump();
  }
}

}  // namespace
}  // namespace tq::client::config
