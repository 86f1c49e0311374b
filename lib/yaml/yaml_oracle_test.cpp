// Differential tests against the Go libraries the platform's tools use.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml {
namespace {

struct Answer {
  bool ok = false;
  std::string out;
  std::string err;
};

struct Request {
  std::string mode;  // y2j, y2js, j2y
  std::string input;
};

std::string Base64(std::string_view s) {
  static constexpr char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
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

std::string OraclePath() { return std::string(TQ_ORACLE_DIR) + "/goyaml"; }

// Runs the reference program once over all requests.
std::vector<Answer> AskOracle(const std::vector<Request>& reqs) {
  json::Value batch = json::Value::array();
  // Inputs go as base64 so bytes that are not UTF-8 arrive unchanged.
  for (const Request& r : reqs) batch.push_back({{"mode", r.mode}, {"input", Base64(r.input)}});
  auto dir =
      std::filesystem::temp_directory_path() / ("tq_yaml_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string in = (dir / "in.json").string();
  {
    std::ofstream f(in, std::ios::binary);
    f << batch.dump();
  }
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
  json::Value v = json::Value::parse(out, nullptr, false);
  if (!v.is_array()) return answers;
  for (const json::Value& a : v) {
    answers.push_back({a.value("ok", false), a.value("out", ""), a.value("err", "")});
  }
  return answers;
}

Answer Ours(const Request& r) {
  Result<std::string> res = r.mode == "y2j"    ? YAMLToJSON(r.input)
                            : r.mode == "y2js" ? YAMLToJSONStrict(r.input)
                                               : JSONToYAML(r.input);
  if (res) return {true, *res, ""};
  return {false, "", res.error().Text()};
}

class YamlOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(OraclePath())) GTEST_SKIP() << "no reference program";
  }

  // Compares outputs; error texts too when `errors_exact`.
  void Compare(const std::vector<Request>& reqs, bool errors_exact) {
    std::vector<Answer> want = AskOracle(reqs);
    ASSERT_EQ(want.size(), reqs.size()) << "reference program failed";
    for (size_t i = 0; i < reqs.size(); ++i) {
      Answer got = Ours(reqs[i]);
      SCOPED_TRACE(
          reqs[i].mode + " of " +
          json::Value(reqs[i].input).dump(-1, ' ', false, json::Value::error_handler_t::replace));
      EXPECT_EQ(got.ok, want[i].ok)
          << "ours: " << got.out << got.err << "\ntheirs: " << want[i].err;
      if (got.ok && want[i].ok) {
        EXPECT_EQ(got.out, want[i].out);
      }
      if (reqs[i].mode == "j2y") {
        // The streaming writer gives the same bytes, or fails alike.
        std::string streamed;
        Result<void> r =
            JSONToYAMLStream(reqs[i].input, [&](std::string_view piece) { streamed += piece; });
        EXPECT_EQ(r.has_value(), got.ok);
        if (r && got.ok) {
          EXPECT_EQ(streamed, got.out);
        }
      }
      if (errors_exact && !got.ok && !want[i].ok) {
        EXPECT_EQ(got.err, want[i].err);
      }
    }
  }
};

// Strings whose quoting depends on how YAML 1.1 would read them back.
const std::vector<std::string>& TrickyStrings() {
  static const std::vector<std::string> kStrings = {
      "1",
      "true",
      "yes",
      "no",
      "y",
      "n",
      "on",
      "off",
      "Yes",
      "NO",
      "null",
      "Null",
      "~",
      "",
      "0x1F",
      "0o17",
      "017",
      "08",
      "1e3",
      "1E3",
      "1.",
      ".5",
      "-.5",
      "+1",
      "-",
      "--",
      "---",
      "...",
      "-a",
      "- a",
      "a -",
      " lead",
      "trail ",
      " both ",
      "a: b",
      "a:b",
      ":a",
      "a:",
      "#x",
      "a #x",
      "a#x",
      "?",
      "? a",
      "!a",
      "&a",
      "*a",
      "|",
      ">",
      "%",
      "@",
      "`",
      "'",
      "\"",
      "[a]",
      "{a}",
      "a,b",
      "a[b]",
      "multi\nline",
      "multi\nline\n",
      "multi\nline\n\n",
      "\nlead break",
      "trail space \nx",
      "x\n y",
      "tab\there",
      "\t",
      "a\rb",
      "nul\x01",
      "caf\xc3\xa9",
      "\xe6\x97\xa5\xe6\x9c\xac",
      "emoji \xf0\x9f\x98\x80",
      "\xef\xbb\xbf"
      "bom",
      "nbsp\xc2\xa0",
      "2001-12-14",
      "2001-12-14t21:59:43.10-05:00",
      "2001-12-14 21:59:43.10",
      "2001-12-14 21:59:43.10 -5",
      "2001-02-30",
      "1:20",
      "190:20:30.15",
      "1_000",
      "0b101",
      ".inf",
      "-.Inf",
      ".nan",
      "<<",
      "=",
      "12345678901234567890",
      "123456789012345678901234567890",
      "1e400",
      "0.1",
      "-0",
      "+.inf",
      "1__0",
      "_1",
      std::string(200, 'x'),
      std::string(130, 'k') + " long key with spaces " + std::string(90, 'z'),
      "say \"hi\"",
      "back\\slash",
      "it's",
      "' lead quote",
      "line1\nline2 \n",
      "  \n",
      "\n",
      "\n\n",
      "a\n\nb",
      "x\x7f",
      "\xef\xbf\xbe",
  };
  return kStrings;
}

TEST_F(YamlOracle, JSONToYAMLStrings) {
  std::vector<Request> reqs;
  for (const std::string& s : TrickyStrings()) {
    std::string js = json::Value(s).dump();
    reqs.push_back({"j2y", "{\"v\":" + js + "}"});
    reqs.push_back({"j2y", "{" + js + ":1}"});
    reqs.push_back({"j2y", "[" + js + "]"});
    reqs.push_back({"j2y", js});
  }
  Compare(reqs, true);
}

// Numbers of every length of digits and scale, read and written back: the
// digits of the nearest double, and where its text switches to an exponent.
TEST_F(YamlOracle, JSONToYAMLNumbers) {
  std::mt19937_64 random(7);
  std::string doc =
      "[0.0,-0.0,1e-5,0.00001,9.99999e-6,1e15,999999999999999.9,1e-7,"
      "123456789012345.6,0.1,0.2,0.3,1.7976931348623157e308,5e-324,"
      "2.2250738585072014e-308,4.35,1e22,1e23,9007199254740993.0";
  for (int digits = 1; digits <= 18; ++digits) {
    for (int scale = -26; scale <= 26; ++scale) {
      for (int n = 0; n < 4; ++n) {
        std::string d = std::to_string(random() % 9 + 1);
        while (static_cast<int>(d.size()) < digits) d += static_cast<char>('0' + random() % 10);
        if (n == 3) d.back() = '0';  // a zero the shortest text drops
        // As written with a point inside or in front, and with an exponent.
        const int point = static_cast<int>(random() % (d.size() + 1));
        std::string fixed = point == 0 ? "0." + d : d.substr(0, point) + "." + d.substr(point);
        if (fixed.back() == '.') fixed += '0';
        doc += "," + std::string(n % 2 ? "-" : "") + fixed + "e" + std::to_string(scale);
        if (scale == 0) doc += "," + fixed;
      }
    }
  }
  Compare({{"j2y", doc + "]"}}, true);
}

// Every string of up to three characters from those quoting turns on, as
// a list item, a key and a value.
TEST_F(YamlOracle, JSONToYAMLShortStrings) {
  const std::vector<std::string> chars = {"a", "y", "0", "1",  " ",  ":",  "#",  "-",        "?",
                                          ".", ",", "'", "\"", "\\", "\n", "\t", "\xc3\xa9", "~"};
  std::vector<std::string> strings = {""};
  for (size_t from = 0, n = 1; n <= 3; ++n) {
    const size_t to = strings.size();
    for (size_t i = from; i < to; ++i) {
      for (const std::string& c : chars) strings.push_back(strings[i] + c);
    }
    from = to;
  }
  std::string doc = "[";
  for (const std::string& s : strings) {
    const std::string js = json::Value(s).dump();
    doc += (doc.size() > 1 ? ",[" : "[") + js + ",{" + js + ":" + js + "}]";
  }
  Compare({{"j2y", doc + "]"}}, true);
}

// The tricky strings as the keys and values of maps that repeat, as a
// list's items do, at several depths and inside maps of the same keys: the
// encoder keeps what it worked out for a run of keys it has met. Keys with
// digits go in maps of their own: with leading zeros the key order is not
// total, and Go's sort then orders them its own way.
TEST_F(YamlOracle, JSONToYAMLRepeatedMaps) {
  // Strings the item-by-item writer reads, and those only the whole
  // conversion does.
  for (bool streamable : {true, false}) {
    std::vector<std::string> keys, alone;
    for (const std::string& s : TrickyStrings()) {
      std::string js = json::Value(s).dump();
      Result<bool> ok = JSONToYAMLStreamIfJSON("[" + js + "]", [](std::string_view) {});
      if (!ok || *ok != streamable) continue;
      (s.find_first_of("0123456789") == std::string::npos ? keys : alone).push_back(js);
    }
    ASSERT_FALSE(keys.empty());
    // Every other value is text folded where its key's width puts it.
    std::string words = "\"x";
    while (words.size() < 100) words += " a";
    words += '"';
    auto map = [&](const std::vector<std::string>& ks, const std::string& first_value) {
      std::string out = "{";
      for (size_t i = 0; i < ks.size(); ++i) {
        out += (i ? "," : "") + ks[i] + ":" + (i == 0 ? first_value : i % 2 ? words : ks[i]);
      }
      return out + "}";
    };
    const std::string flat = map(keys, keys[0]);
    const std::string nested = map(keys, map(keys, flat));  // the same keys three deep
    std::string doc = R"({"items":[)" + nested + "," + flat + "," + nested + ",[" + flat + "," +
                      nested + R"(]],"other":)" + nested;
    for (const std::string& k : alone) {
      const std::string one = map({k}, k);
      doc += ",\"" + std::to_string(&k - &alone[0]) + "\":[" + one + "," + map({k}, one) + "," +
             one + "]";
    }
    Compare({{"j2y", doc + "}"}}, true);
  }
  // More runs of keys than are kept: the oldest go, but not those of the
  // maps still being written around them.
  std::string maps;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 1300; ++i) {
      const std::string k = "k" + std::to_string(i);
      maps += std::string(round || i ? "," : "") + "{\"" + k + "a\":1,\"" + k + "b\":{\"in" + k +
              "\":[{\"" + k + "c\":2}]}}";
    }
  }
  Compare({{"j2y", R"({"outer":{"list":[)" + maps + "]}}"}, {"j2y", R"({"items":[)" + maps + "]}"}},
          true);
}

TEST_F(YamlOracle, JSONToYAMLDocuments) {
  std::vector<std::string> docs = {
      "{}",
      "[]",
      "null",
      "true",
      "0",
      "-0",
      "-0.0",
      "1.0",
      "1.5",
      "1e3",
      "1e21",
      "1e-7",
      "0.000001",
      "123456789",
      "1234567",
      "12345678.0",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775809",
      "1e308",
      "3.141592653589793",
      "100000000000000000000",
      "0.1",
      "2.5e-5",
      R"({"a":{},"b":[],"c":{"d":[]}})",
      R"({"list":[{"a":1,"b":[1,2,{"c":"d"}]},[],{},[[1,[2]],"x"]]})",
      R"([[1,2],[3,[4,5]],{"k":[{"x":null}]}])",
      R"({"b":1,"a":2,"B":3,"_":4,"1":5,"10":6,"2":7,"a10":8,"a2":9,"a02":10,"-":11,"":12,"é":13,"z":14})",
      R"({"x01y":2,"x001":3,"x10":4,"x9":5,"ab":6,"a.b":7,"a-b":8,"a_b":9,"A":10})",
      R"({"metadata":{"name":"x","labels":{"app":"web","tier":"1"}},"spec":{"replicas":3,"ports":[{"port":80,"name":"http"}]}})",
      R"({"script":"#!/bin/sh\necho hi\n","note":"a\n b\n  c","empty":""})",
      R"({"u":"\u2028\u2029\u0085\u00a0","ctl":"\u0000\u0007\u001b","sur":"\ud83d\ude00"})",
      "{\"a\":1, \"a\":2}",
      "  {\"spaced\" : [ 1 , 2 ] }  ",
      "{\"a\": \"b\"}\n---\n{\"c\": 1}",
      // Items repeating the keys of the items before them, in the same
      // order and in others, with keys that sort by number and beyond ASCII.
      R"({"items":[{"b":1,"a":2,"a10":3,"a9":4},{"b":5,"a":6,"a10":7,"a9":8},)"
      R"({"a9":1,"b":2,"a10":3,"a":4},{"b":1,"a":2,"a10":3,"a9":4,"é":5},)"
      R"({"b":1,"a":2,"a10":3,"a9":4},{"b":1,"b":2,"a":3},{"b":1,"b":2,"a":3}]})",
  };
  // Plain text with spaces that ends at, or just past, the column where
  // long lines fold.
  for (std::string start : {"x", "xy"}) {
    for (size_t n = 74; n <= 84; ++n) {
      std::string words = start;
      while (words.size() < n) words += " a";
      words.resize(n);
      if (words.back() == ' ') words.back() = 'x';
      docs.push_back("{\"k\":\"" + words + "\",\"list\":[\"" + words + "\"]}");
    }
  }
  std::vector<Request> reqs;
  for (const std::string& d : docs) reqs.push_back({"j2y", d});
  Compare(reqs, true);
}

// JSON as editors and tools write it, and the JSON forms the YAML scanner
// reads differently from a JSON parser. Known differences, left out: tabs
// before or after the document on their own line, a line break between a
// key and its ':' (no line in the error), "\/" (accepted), trailing text
// after a flow collection, an unterminated flow mapping, nesting past the
// cap.
const std::vector<std::string>& JSONForms() {
  static const std::vector<std::string> kForms = [] {
    std::vector<std::string> v = {
        "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}\n",
        "{\r\n  \"a\": {\r\n\"b\": \"c\"\r\n}\r\n}\r\n",
        "{\n\t\"a\": [\n\t\t1,\n\t\t{\"b\":\t2}\n\t]\n}\n",
        "{\"a\": 1}\t",
        " \n {\"a\": 1} \n ",
        "{\"a\" : 1}",
        "{\"a\":\n1}",
        "[\n1\n,\n2\n]",
        "{\"" + std::string(1100, 'k') + "\": 1}",
        "{\"" + std::string(990, 'k') + "\": 1}",
        "[\"" + std::string(3000, 'v') + "\"]",
        R"({"s":"\ud83d\ude00"})",
        R"({"s":"\udc00"})",
        R"({"s":"\u00e9\u0041\"\\\b\f\n\r\t"})",
        R"({"<<":{"a":1},"b":2})",
        "{\"a\":1,\"b\":2,\"a\":3}",
        "{\"s\":\"x\x7fy\"}",
        "{\"s\":\"x\xc2\x85y\"}",
        "{\"s\":\"x\xe2\x80\xa8y\"}",
        "{\"s\":\"x\xef\xbb\xbfy\"}",
        "\xef\xbb\xbf{\"a\":1}",
        "{\"s\":\"x\xc2\x80y\"}",
        "{\"s\":\"\xff\"}",
        "{\"a\":1,}",
        "[1,]",
        "[01]",
        "\"top\"",
        "  42  ",
        "-0",
        "1E3",
        "1e-400",
        "1e400",
        "-1e400",
        "0.0",
        "-1.5E-3",
        "123456789012345678",
        "1234567890123456789",
        "-1234567890123456789",
        "-9223372036854775808",
        "[true,false,null,\"true\",\"null\",\"1\"]",
        "{\"k\":\"v\"}\n---\n{\"k\":2}",
        "",
        "   ",
    };
    std::string many = "{";
    for (int i = 0; i < 40; ++i)
      many += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
    v.push_back(many + "\"end\":0}");
    v.push_back(std::string(400, '[') + std::string(400, ']'));
    return v;
  }();
  return kForms;
}

TEST_F(YamlOracle, JSONInputForms) {
  std::vector<Request> reqs;
  for (const std::string& d : JSONForms()) {
    reqs.push_back({"j2y", d});
    reqs.push_back({"y2j", d});
    reqs.push_back({"y2js", d});
  }
  Compare(reqs, true);
}

TEST_F(YamlOracle, YAMLToJSONScalars) {
  std::vector<Request> reqs;
  for (const std::string& s : TrickyStrings()) {
    if (s.find('\n') != std::string::npos || s.find('\r') != std::string::npos) continue;
    reqs.push_back({"y2j", "v: " + s + "\n"});
  }
  const std::vector<std::string> scalars = {
      "1",
      "-1",
      "+1",
      "0x1F",
      "-0x1F",
      "0o17",
      "017",
      "08",
      "09.5",
      "0b1010",
      "-0b11",
      "1_000",
      "1.0",
      "1.5",
      "1e3",
      "1E+3",
      ".5",
      "-.5",
      "1.",
      "6.02e23",
      "1e400",
      "-1e400",
      ".inf",
      "-.inf",
      ".nan",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "y",
      "Y",
      "yes",
      "n",
      "NO",
      "on",
      "Off",
      "true",
      "False",
      "~",
      "null",
      "",
      "2001-12-14",
      "2001-12-14T21:59:43.10Z",
      "2001-12-14 21:59:43.10",
      "\"1\"",
      "'true'",
      "!!str 1",
      "!!int \"12\"",
      "!!float 1",
      "!!float 1e3",
      "!!int 1.5",
      "!!bool yes",
      "!!null ''",
      "!!str",
      "!foo bar",
      "!!binary aGVsbG8=",
      "!!binary aGVsbG8",
      "!!binary /w==",
      "&a 1",
      "<html> & \"q\"",
      "1:20",
      "-",
      "0.1",
      "1e-7",
      "123456789.0",
      "100000000000000000000",
      "1e21",
      "-0",
      "-0.0",
      "0x",
      "0xFFFFFFFFFFFFFFFF",
      "0xFFFFFFFFFFFFFFFFF",
      "+.5",
      "1.2.3",
      "12e",
      "1__2",
      "2001-02-29",
      "2004-02-29",
  };
  for (const std::string& s : scalars) reqs.push_back({"y2j", "v: " + s + "\n"});
  Compare(reqs, true);
}

TEST_F(YamlOracle, YAMLToJSONDocuments) {
  const std::vector<std::string> docs = {
      "",
      "\n",
      "# only a comment\n",
      "---\n",
      "---\na: 1\n",
      "a: 1\n---\nb: 2\n",
      "- a\n- b\n",
      "a:\n  b:\n    c: [1, 2, {d: e}]\n",
      "a: |\n  line1\n  line2\n",
      "a: |-\n  x\n",
      "a: |+\n  x\n\n",
      "a: >\n  folded\n  text\n\n  para\n",
      "a: 'it''s'\n",
      "a: \"esc \\t \\u00e9 \\x41\"\n",
      "a: plain\n  continued\n",
      "? complex\n: value\n",
      "1: one\n2.5: two\ntrue: t\n",
      "0x10: hex\n1e3: f\n",
      "~: nullkey\n",
      "18446744073709551615: big\n",
      "[a, b]: v\n",
      "{a: 1}: v\n",
      "base: &b {x: 1, y: 2}\nderived:\n  <<: *b\n  y: 3\n",
      "a: &a {x: 1}\nb: &b {y: 2}\nc:\n  <<: [*a, *b]\n  z: 3\n",
      "a:\n  x: 1\n  <<: {x: 2}\n",
      "a: {<<: 1}\n",
      "a: {<<: [1]}\n",
      "a: &x [1, 2]\nb: *x\n",
      "a: *nope\n",
      "a: &r [*r]\n",
      "a: b: c\n",
      "a:\n- b\n  c: d\n",
      "[1, 2\n",
      "{a: 1\n",
      "a: \"unterminated\n",
      "a:\n\t- tab\n",
      "- a\nb: c\n",
      "a: 1\na: 2\n",
      "key: \"\\q\"\n",
      "list:\n- name: x\n  value: 1\n- name: y\n",
      "a: '<>&'\n",
      "\xef\xbb\xbf"
      "a: 1\n",
      "a: \x01\n",
      "a: \xff\n",
      "{\"json\": [1, 2.0, \"x\", null, true]}\n",
      "a: [1, [2, [3, []]], {}]\n",
      "a: !!map {b: 1}\n",
      "a: !!seq [1]\n",
      "!!str x\n",
      "%YAML 1.1\n---\na: 1\n",
      "a: 1 # comment\n",
      "'quoted key': 1\n\"k\\ney\": 2\n",
      "a: null\nb:\nc: ~\n",
      "a: [~, null, ]\n",
      "? |\n  block key\n: v\n",
  };
  std::vector<Request> reqs;
  for (const std::string& d : docs) reqs.push_back({"y2j", d});
  Compare(reqs, false);
}

TEST_F(YamlOracle, ErrorTexts) {
  // The errors callers show to users, word for word.
  const std::vector<std::string> docs = {
      "a: b: c\n",   "a: *nope\n",   "a: &r [*r]\n", "a: {<<: 1}\n",
      "[a, b]: v\n", "~: nullkey\n", "a: !!int x\n", "a: !!binary +\n",
      "a: .inf\n",   "a: \x01\n",    "a: \xff\n",    "x: 1\ny:\n  z: 2\n  z: 3\n  w: 4\n  w: 5\n",
  };
  std::vector<Request> reqs;
  for (const std::string& d : docs) {
    reqs.push_back({"y2j", d});
    reqs.push_back({"y2js", d});
  }
  Compare(reqs, true);
}

TEST_F(YamlOracle, StrictDuplicates) {
  const std::vector<std::string> docs = {
      "a: 1\nb: 2\n",
      "a: 1\na: 2\n",
      "a:\n  x: 1\n  x: 2\nb: 1\nb: 2\n",
      "1: a\n1: b\n",
      "base: &b {x: 1}\nd:\n  x: 2\n  <<: *b\n",
      "0.0: a\n-0.0: b\n",
      "~: a\nnull: b\n",
      "y: a\ntrue: b\n",
  };
  std::vector<Request> reqs;
  for (const std::string& d : docs) {
    reqs.push_back({"y2js", d});
    reqs.push_back({"y2j", d});
  }
  // Not compared: two NaN keys, or 1 and 1.0, are distinct entries in Go
  // that both become one string key; which survives depends on Go's random
  // map order.
  // Large maps, where duplicates are found through an index.
  std::string big;
  for (int i = 0; i < 40; ++i)
    big += "k" + std::to_string(i % 23) + ": " + std::to_string(i) + "\n";
  reqs.push_back({"y2js", big});
  reqs.push_back({"y2j", big});
  reqs.push_back({"j2y", big});
  std::string merged = "base: &b {";
  for (int i = 0; i < 20; ++i)
    merged += (i ? ", m" : "m") + std::to_string(i) + ": " + std::to_string(i);
  merged += "}\nd:\n";
  for (int i = 0; i < 18; ++i) merged += "  m" + std::to_string(i * 2) + ": x\n";
  merged += "  <<: *b\n";
  reqs.push_back({"y2js", merged});
  reqs.push_back({"y2j", merged});
  Compare(reqs, true);
}

TEST_F(YamlOracle, MarshalMatchesJSONRoundTrip) {
  // Marshal of a document must equal converting its Go JSON text.
  const std::vector<json::Value> values = {
      json::Value::parse(R"({"a":1.0,"b":12345678.0,"c":1e20,"d":0.5,"e":-0.0,"f":1e-7})"),
      json::Value::parse(R"({"s":["1","yes","","x\ny","a: b"],"n":null,"t":true})"),
      json::Value(uint64_t{18446744073709551615u}),
      json::Value(std::string("bad\xff utf8")),
      json::Value::parse(R"([{"k":{"l":[[],{}]}}])"),
      json::Value(1e21),
      json::Value(123.0),
  };
  std::vector<Request> reqs;
  for (const json::Value& v : values) reqs.push_back({"j2y", *json::Marshal(v)});
  std::vector<Answer> want = AskOracle(reqs);
  ASSERT_EQ(want.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(want[i].ok) << want[i].err;
    EXPECT_EQ(Marshal(values[i]), want[i].out) << reqs[i].input;
  }
}

TEST_F(YamlOracle, LargeDocument) {
  std::string big = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) big += ",";
    big += R"({"name":"item-)" + std::to_string(i) + R"(","n":)" + std::to_string(i * 7) +
           R"(,"f":)" + std::to_string(i) + R"(.25,"tags":["a","0)" + std::to_string(i) +
           R"("],"text":"line\nnext"})";
  }
  big += "]";
  Compare({{"j2y", big}}, true);
}

}  // namespace
}  // namespace tq::yaml
