// Compares the engine with Go's text/template and Sprig on a corpus of
// templates, among them the texts the program itself holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "lib/template/sprig.h"
#include "lib/template/template.h"

namespace tq::tmpl {
namespace {

const char* kOracle = TQ_ORACLE_DIR "/gotemplate";
const char* kCorpus = TQ_SOURCE_DIR "/lib/template/testdata/corpus.json";

std::string RunOracle(const std::string& input_path) {
  std::string cmd = std::string(kOracle) + " < '" + input_path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Outcome {
  std::string out;
  std::string err;
};

Outcome RunOurs(const Value& c) {
  Template t(c.value("name", std::string("t")));
  t.Funcs(SprigFuncs());
  if (c.contains("options")) {
    for (const auto& o : c["options"]) {
      auto r = t.Option(o.get<std::string>());
      if (!r) return {"", r.error().Text()};
    }
  }
  auto parsed = t.Parse(c["text"].get<std::string>());
  if (!parsed) return {"", parsed.error().Text()};
  Value data = c.contains("data") ? GoDecoded(c["data"]) : Value(nullptr);
  auto out = t.Execute(data);
  if (!out) return {"", out.error().Text()};
  return {*out, ""};
}

// Cases where we deliberately differ, and why. Both sides must still fail
// where Go fails.
const std::map<std::string, std::string> kKnownDifferences = {
    {"sprig mustFromJson error", "JSON decoder error texts are nlohmann's, not encoding/json's"},
    {"sprig regex error", "regular expression error texts are RE2's, not Go regexp's"},
    {"duration int literal",
     "Go's duration takes only int64 or string; values carry no int/int64 distinction here, so any "
     "integer counts"},
};

TEST(TemplateOracle, CorpusMatchesGo) {
  if (access(kOracle, X_OK) != 0) GTEST_SKIP() << "reference program not built";
  std::ifstream in(kCorpus);
  ASSERT_TRUE(in) << kCorpus;
  std::stringstream ss;
  ss << in.rdbuf();
  Value corpus = Value::parse(ss.str());
  // Go prints the partial output of a failed execution; we return only the error.
  Value expected = Value::parse(RunOracle(kCorpus));
  ASSERT_EQ(expected.size(), corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    const Value& c = corpus[i];
    std::string name = c.value("name", std::string());
    Outcome ours = RunOurs(c);
    std::string want_err = expected[i]["err"].get<std::string>();
    if (kKnownDifferences.count(name)) {
      EXPECT_EQ(ours.err.empty(), want_err.empty()) << "case " << name;
      continue;
    }
    EXPECT_EQ(ours.err, want_err) << "case " << name << "\n" << c["text"];
    if (want_err.empty()) {
      EXPECT_EQ(ours.out, expected[i]["out"].get<std::string>()) << "case " << name;
    }
  }
}

}  // namespace
}  // namespace tq::tmpl
