// The JSON writer against Go's encoding/json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace tq::json {
namespace {

// Anything in kind other than the first four names is handled as uint by Ours. Numbers travel as
// decimal text, so no precision is lost before each side parses them.
struct Request {
  std::string kind;  // value, string, float, int, uint
  std::string input;
};

// When ok is false, out stays empty and err holds the message.
struct Answer {
  bool ok = false;
  std::string out, err;
};

std::string OraclePath() { return std::string(TQ_ORACLE_DIR) + "/gojson"; }

// The test strings include bytes that are not valid UTF-8, on which batch.dump() would throw, so
// inputs go out as ASCII. For example "M" (0x4D) gives indices 19 and 16 plus padding: "TQ==".
std::string Base64(std::string_view s) {
  static constexpr char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
    // Without the cast, bytes from 0x80 up could sign-extend and overwrite the higher bits.
    uint32_t b = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) b |= static_cast<unsigned char>(s[i + 1]) << 8;
    if (i + 2 < s.size()) b |= static_cast<unsigned char>(s[i + 2]);
    out += kA[(b >> 18) & 63];
    out += kA[(b >> 12) & 63];
    out += i + 1 < s.size() ? kA[(b >> 6) & 63] : '=';
    out += i + 2 < s.size() ? kA[b & 63] : '=';
  }
  return out;
}

// Answers are matched to requests by position. An empty result means the program could not be run
// or its output was not a JSON array.
std::vector<Answer> AskOracle(const std::vector<Request>& reqs) {
  Value batch = Value::array();
  for (const Request& r : reqs) batch.push_back({{"kind", r.kind}, {"input", Base64(r.input)}});
  // The process id keeps test processes running at the same time out of each other's files.
  auto dir =
      std::filesystem::temp_directory_path() / ("tq_json_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string in = (dir / "in.json").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command reads it.
  std::ofstream(in, std::ios::binary) << batch.dump();
  std::string cmd = "'" + OraclePath() + "' < '" + in + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  std::vector<Answer> answers;
  // With exceptions off, bad output yields a discarded value, which fails the is_array test below.
  Value v = Value::parse(out, nullptr, false);
  if (!v.is_array()) return answers;
  for (const Value& a : v) {
    answers.push_back({a.value("ok", false), a.value("out", ""), a.value("err", "")});
  }
  return answers;
}

// Go decodes every JSON number into a float64.
void NumbersToFloat(Value& v) {
  if (v.is_number()) {
    v = v.get<double>();
  } else if (v.is_structured()) {
    // Iterating an object visits its values only; keys stay as they are.
    for (Value& e : v) NumbersToFloat(e);
  }
}

// Only "value" goes through Parse. The other kinds build the Value directly, so they exercise
// Marshal alone.
Answer Ours(const Request& r) {
  Value v;
  if (r.kind == "value") {
    Result<Value> parsed = Parse(r.input);
    if (!parsed) return {false, "", parsed.error().Text()};
    v = std::move(*parsed);
    NumbersToFloat(v);
  } else if (r.kind == "string") {
    v = r.input;
  } else if (r.kind == "float") {
    v = std::strtod(r.input.c_str(), nullptr);
  } else if (r.kind == "int") {
    v = static_cast<int64_t>(std::strtoll(r.input.c_str(), nullptr, 10));
  } else {
    v = static_cast<uint64_t>(std::strtoull(r.input.c_str(), nullptr, 10));
  }
  Result<std::string> out = Marshal(v);
  if (!out) return {false, "", out.error().Text()};
  return {true, *out, ""};
}

class JsonWriterOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!std::filesystem::exists(OraclePath())) GTEST_SKIP() << "no reference program";
  }
  void Compare(const std::vector<Request>& reqs) {
    std::vector<Answer> want = AskOracle(reqs);
    // This leaves Compare on a mismatch, so want[i] below stays in range.
    ASSERT_EQ(want.size(), reqs.size()) << "reference program failed";
    for (size_t i = 0; i < reqs.size(); ++i) {
      Answer got = Ours(reqs[i]);
      // The label is dumped as ASCII with bad bytes replaced, since the default handler would
      // throw on them.
      SCOPED_TRACE(reqs[i].kind + " " +
                   Value(reqs[i].input).dump(-1, ' ', true, Value::error_handler_t::replace));
      // Error texts are shown on failure but not compared.
      EXPECT_EQ(got.ok, want[i].ok) << got.err << " / " << want[i].err;
      if (got.ok && want[i].ok) {
        EXPECT_EQ(got.out, want[i].out);
      }
    }
  }
};

TEST_F(JsonWriterOracle, Strings) {
  // The control-character case passes its length because a plain literal would end at the leading
  // NUL.
  const std::vector<std::string> strings = {
      "",
      "plain",
      "<script>&</script>",
      "quote \" back \\ slash",
      "\b\f\n\r\t",
      std::string("\x00\x01\x1f\x7f", 4),
      "\xe2\x80\xa8\xe2\x80\xa9",
      "caf\xc3\xa9",
      "\xf0\x9f\x98\x80",
      "bad \xff byte",
      "cut \xe2\x82",
      "\xc0\xaf overlong",
      "\xed\xa0\x80 surrogate",
      "\xef\xbb\xbf bom",
      "\xf4\x90\x80\x80 too big",
  };
  std::vector<Request> reqs;
  for (const std::string& s : strings) reqs.push_back({"string", s});
  Compare(reqs);
}

TEST_F(JsonWriterOracle, Numbers) {
  std::vector<Request> reqs;
  // 1e20 and 1e21, like 1e-6 and 1e-7, sit on either side of the points where Go switches to
  // exponent notation. 9007199254740993 is 2^53 + 1, which a double cannot hold.
  for (const char* f : {"0", "-0", "0.1", "100", "1e20", "1e21", "1e-6", "1e-7", "123456789",
                        "1.5e300", "5e-324", "1.7976931348623157e308", "0.000001234",
                        "3.141592653589793", "2.5", "-1e-7", "1e100", "9007199254740993"}) {
    reqs.push_back({"float", f});
  }
  for (const char* i : {"0", "-1", "9223372036854775807", "-9223372036854775808"}) {
    reqs.push_back({"int", i});
  }
  reqs.push_back({"uint", "18446744073709551615"});
  Compare(reqs);
}

// Go writes a large float64 with its shortest digits padded with zeros
// (18446744073709552000); the writer prints the exact integer value.
TEST_F(JsonWriterOracle, LargeFloats) {
  Compare({{"float", "18446744073709551616"},
           {"float", "12345678901234567890"},
           {"float", "123456789012345680000"}});
}

TEST_F(JsonWriterOracle, DecodedDocuments) {
  std::vector<Request> reqs;
  for (const char* d : {R"({"b":1,"a":[true,null,"x<y"],"c":{"z":{},"y":[]}})",
                        R"([1.0, 2.50, -0.0, 1E3, 1e-9, 12345678])", R"("\u2028\ud83d\ude00")",
                        R"({"é":1,"e":2,"E":3,"":4})"}) {
    reqs.push_back({"value", d});
  }
  Compare(reqs);
}

}  // namespace
}  // namespace tq::json
