// Differential test: every query of testdata/paths.txt over each document
// must give the type, raw text and text form that the reference library
// gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lib/jsonpath/gjson.h"

namespace tq::jsonpath {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Text ending in a newline gives no empty last element, so "a\nb\n" yields two lines; a blank line
// in the middle is kept, which keeps paths and answers aligned by position.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// Collects the program's standard output. If the pipe can't be opened the result is empty, and the
// size check in CompareWithOracle then fails for a non-empty path file.
std::string RunOracle(const std::string& doc_path, const std::string& paths_path) {
  std::string cmd = std::string(TQ_ORACLE_DIR) + "/gogjson '" + doc_path + "' '" + paths_path + "'";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Line i of the program's output is a JSON object describing the answer to line i of the path
// file.
void CompareWithOracle(const std::string& doc_file, const std::string& paths_file) {
  const std::string oracle = std::string(TQ_ORACLE_DIR) + "/gogjson";
  // The skip returns from this function only, so callers should have nothing left to do after it.
  if (!std::filesystem::exists(oracle)) GTEST_SKIP() << "no reference program";
  const std::string dir = std::string(TQ_SOURCE_DIR) + "/lib/jsonpath/testdata/";
  std::string doc = ReadFile(dir + doc_file);
  std::vector<std::string> paths = Lines(ReadFile(dir + paths_file));
  std::vector<std::string> answers = Lines(RunOracle(dir + doc_file, dir + paths_file));
  // A fatal assertion returns here, which keeps answers[i] below within bounds.
  ASSERT_EQ(answers.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto want = nlohmann::json::parse(answers[i]);
    Value got = Get(doc, paths[i]);
    // Names the path in the failure messages of this iteration.
    SCOPED_TRACE("path: " + paths[i]);
    EXPECT_EQ(TypeName(got.type), want["type"].get<std::string>());
    EXPECT_EQ(got.raw, want["raw"].get<std::string>());
    EXPECT_EQ(got.String(), want["str"].get<std::string>());
    EXPECT_EQ(got.Exists(), want["exists"].get<bool>());
  }
}

TEST(JsonPathOracle, QueriesOverObjectDocument) { CompareWithOracle("people.json", "paths.txt"); }

TEST(JsonPathOracle, QueriesOverJsonLines) { CompareWithOracle("lines.jsonl", "lines_paths.txt"); }

}  // namespace
}  // namespace tq::jsonpath
