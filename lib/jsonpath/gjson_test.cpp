/*
 * Checks path queries, JSON validation and glob matching through their public functions. The query
 * tests share one constant document and compare types, text, conversions and offsets against it.
 * Validation is checked in two ways: by fixed tables, and by a small recursive validator that acts
 * as the oracle for randomly edited documents. Each edited document goes through the one-shot
 * check and through the incremental one, and both must agree with the oracle.
 */
#include "lib/jsonpath/gjson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>

namespace tq::jsonpath {
namespace {

// Several members are shaped for one test: a key containing a dot needs an escaped path, the third
// item lacks "metadata", and "big" exceeds the signed 64-bit range. The raw text is also sliced by
// offset and reused as a mutation seed, so the closing brace must stay its last byte for the
// prefix check to cover it.
constexpr std::string_view kDoc = R"({
  "metadata": {"name": "c1", "labels": {"corvane.io/name": "x"}, "n": 3},
  "status": {"conditions": [{"type": "Ready", "status": "True"},
                            {"type": "Synced", "status": "False"}]},
  "items": [{"metadata": {"name": "a"}}, {"metadata": {"name": "b"}}, {"x": 1}],
  "big": 12345678901234567890, "neg": -7, "frac": 2.50, "exp": 1e3,
  "t": true, "f": false, "z": null, "s": "a\"b\u00e9"
})";

TEST(JsonPathGet, PathsTheSystemUses) {
  struct Case {
    std::string_view path;
    Type type;
    std::string text;
  };
  // Two distinctions matter here. A "#(...)" query yields the first match, while "#(...)#"
  // collects the matches into an array. Elements without the requested key are dropped from a
  // mapping, so "items.#" counts 3 while piping the mapped names into "#" counts 2.
  const Case cases[] = {
      {"metadata.name", Type::kString, "c1"},
      {"metadata.labels.corvane\\.io/name", Type::kString, "x"},
      {"items.#.metadata.name", Type::kJson, R"(["a","b"])"},
      {"items.#", Type::kNumber, "3"},
      {"items.1.metadata.name", Type::kString, "b"},
      {"status.conditions.#(type==\"Ready\").status", Type::kString, "True"},
      {"status.conditions.#(type==\"Synced\").status", Type::kString, "False"},
      {"status.conditions.#(status!=\"True\")#.type", Type::kJson, R"(["Synced"])"},
      {"items.#.metadata.name|@reverse", Type::kJson, R"(["b","a"])"},
      {"items.#.metadata.name|#", Type::kNumber, "2"},
      {"metadata.n", Type::kNumber, "3"},
      {"frac", Type::kNumber, "2.5"},
      {"exp", Type::kNumber, "1000"},
      {"big", Type::kNumber, "12345678901234567890"},
      {"t", Type::kTrue, "true"},
      {"f", Type::kFalse, "false"},
      {"z", Type::kNull, ""},
      {"s", Type::kString, "a\"b\xC3\xA9"},
      {"[metadata.name,neg]", Type::kJson, R"(["c1",-7])"},
      {"{metadata.name,neg}", Type::kJson, R"({"name":"c1","neg":-7})"},
      {"!true", Type::kTrue, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    Value v = Get(kDoc, c.path);
    // Existence needs its own check because null and a missing value both convert to an empty
    // string.
    EXPECT_TRUE(v.Exists());
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.String(), c.text);
  }
}

TEST(JsonPathGet, MissingValuesAndNullAreDistinct) {
  EXPECT_FALSE(Get(kDoc, "metadata.missing").Exists());
  EXPECT_FALSE(Get(kDoc, "items.7").Exists());
  EXPECT_FALSE(Get(kDoc, "status.conditions.#(type==\"Nope\").status").Exists());
  EXPECT_TRUE(Get(kDoc, "z").Exists());  // null is present
  // An all-matches query that finds nothing still gives an empty array, whereas the first-match
  // form above gives a missing value.
  EXPECT_EQ(Get(kDoc, "status.conditions.#(type==\"Nope\")#").raw, "[]");
  // Paths over scalars find nothing.
  EXPECT_FALSE(Get("42", "a").Exists());
  EXPECT_FALSE(Get("", "a").Exists());
}

TEST(JsonPathGet, ConversionsFollowTheValueType) {
  EXPECT_EQ(Get(kDoc, "neg").Int(), -7);
  // This number lies above the int64 maximum of 9223372036854775807 but fits in uint64, and a
  // double could not hold all its digits. An exact match therefore shows that the digits are not
  // rounded through `num`.
  EXPECT_EQ(Get(kDoc, "big").Uint(), 12345678901234567890ULL);
  EXPECT_DOUBLE_EQ(Get(kDoc, "frac").Float(), 2.5);
  EXPECT_TRUE(Get(kDoc, "t").Bool());
  EXPECT_TRUE(Get(kDoc, "status.conditions.0.status").Bool());  // "True"
  EXPECT_FALSE(Get(kDoc, "metadata.name").Bool());
  EXPECT_EQ(Get(kDoc, "metadata.n").Int(), 3);
  EXPECT_EQ(Get(R"({"a":"12"})", "a").Int(), 12);
}

TEST(JsonPathGet, IndexPointsIntoTheDocument) {
  Value v = Get(kDoc, "metadata.name");
  EXPECT_EQ(kDoc.substr(v.index, v.raw.size()), v.raw);
  Value item = Get(kDoc, "items.1");
  // The second query runs on a value taken from the first, yet its index must still count from the
  // start of kDoc, so the item's own offset has to be carried along.
  Value name = item.Get("metadata.name");
  EXPECT_EQ(kDoc.substr(name.index, name.raw.size()), "\"b\"");
}

TEST(JsonPathGet, IterationAndMaps) {
  Value items = Get(kDoc, "items");
  std::vector<Value> arr = items.Array();
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr[2].Get("x").Int(), 1);
  auto m = Get(kDoc, "metadata").Map();
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m["name"].String(), "c1");
  std::vector<std::string> keys;
  Get(kDoc, "metadata").ForEach([&](const Value& k, const Value&) {
    keys.push_back(k.String());
    // After "name" the size is 1 and iteration goes on; after "labels" it is 2 and the callback
    // returns false, so "n" is never delivered.
    return keys.size() < 2;  // stops early
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "labels"}));
  EXPECT_TRUE(Get(kDoc, "nothing").Array().empty());
  EXPECT_EQ(Get(kDoc, "neg").Array().size(), 1u);
}

TEST(JsonPathGet, CustomModifiersJoinTheTable) {
  // The modifier table is shared by the process, so this holds only while nothing has registered
  // "upper" yet.
  EXPECT_FALSE(ModifierExists("upper"));
  AddModifier("upper", [](std::string_view json, std::string_view arg) {
    std::string out(json);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out + std::string(arg);
  });
  EXPECT_TRUE(ModifierExists("upper"));
  EXPECT_EQ(Get(kDoc, "metadata.name|@upper").String(), "C1");
  // The modifier sees raw JSON text, so the key is uppercased with the value and the space after
  // the colon survives.
  EXPECT_EQ(Get(kDoc, "items.0.metadata.@upper").raw, R"({"NAME": "A"})");
  // An argument after a colon reaches the modifier.
  EXPECT_EQ(Get(R"(["a"])", "@upper:[1]").raw, R"(["A"][1])");
}

TEST(JsonPathGet, GetManyAndParse) {
  auto vs = GetMany(kDoc, {"metadata.name", "missing", "neg"});
  ASSERT_EQ(vs.size(), 3u);
  EXPECT_EQ(vs[0].String(), "c1");
  EXPECT_FALSE(vs[1].Exists());
  EXPECT_EQ(vs[2].Int(), -7);
  EXPECT_EQ(Parse("  [1,2]").type, Type::kJson);
  EXPECT_EQ(Parse(" \"x\"").String(), "x");
  EXPECT_FALSE(Parse("?").Exists());
}

TEST(JsonPathValid, AcceptsOnlyWellFormedJson) {
  const std::pair<std::string_view, bool> cases[] = {
      {"{}", true},       {"[]", true},        {" {\"a\":[1,2.5e-3,true,null,\"x\"]} ", true},
      {"0", true},        {"-0.1", true},      {"\"\\u00e9\"", true},
      {"", false},        {"{", false},        {"[1,]", false},
      {"{\"a\"}", false}, {"01", false},       {"1.", false},
      {"\"\\x\"", false}, {"\"a\nb\"", false}, {"tru", false},
      {"{} {}", false},   {"[1 2]", false},    {"{\"a\":1,}", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(Valid(text), ok) << text;
  // Deep nesting is handled without recursion.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_TRUE(Valid(deep));
}

// The grammar written out plainly, recursively: the oracle for the fast
// check on shallow inputs.
class ReferenceValidator {
 public:
  // Keeps a view, so the text must outlive the validator. The cursor is never reset, so each text
  // needs a new instance.
  explicit ReferenceValidator(std::string_view s) : s_(s) {}
  bool Run() {
    Space();
    if (!Value()) return false;
    Space();
    // Leftover text makes the document invalid. This is what refuses "{} {}", and also "01", where
    // the number ends after the zero.
    return i_ == s_.size();
  }

 private:
  // The end of the text reads as '\0', which a real NUL byte would also give, so callers that must
  // tell them apart compare the cursor with the size too.
  char At() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) { return At() == c && i_ < s_.size() ? (++i_, true) : false; }
  void Space() {
    while (i_ < s_.size() && std::string_view(" \t\n\r").find(s_[i_]) != std::string_view::npos)
      ++i_;
  }
  bool Value() {
    const char c = At();
    if (i_ >= s_.size()) return false;
    if (c == '{') return Members('}', true);
    if (c == '[') return Members(']', false);
    if (c == '"') return Str();
    for (std::string_view w : {"true", "false", "null"}) {
      // substr shortens the slice near the end, so a cut literal such as "tru" compares unequal
      // instead of reading past the text.
      if (s_.substr(i_, w.size()) == w) return i_ += w.size(), true;
    }
    return Num();
  }
  // Handles objects and arrays alike, starting on the opening bracket. An empty container is
  // accepted only right after that bracket; once a comma is eaten, another member is required, so
  // "[1,]" fails when Value meets the ']'.
  bool Members(char close, bool object) {
    ++i_;
    Space();
    if (Eat(close)) return true;
    for (;;) {
      Space();
      if (object) {
        if (At() != '"' || !Str()) return false;
        Space();
        if (!Eat(':')) return false;
        Space();
      }
      if (!Value()) return false;
      Space();
      if (Eat(close)) return true;
      if (!Eat(',')) return false;
    }
  }
  bool Str() {
    ++i_;
    while (i_ < s_.size()) {
      // Unsigned, so that bytes of 0x80 and above do not turn negative and get refused as control
      // characters. UTF-8 sequences are not checked.
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        // Any four hex digits pass; surrogates need not be paired.
        for (int k = 0; k < 4; ++k) {
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_++]))) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool Digits() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }
  bool Num() {
    Eat('-');
    // A leading zero ends the integer part at once, which leaves any following digit for the
    // caller to reject.
    if (Eat('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Eat('.') && !Digits()) return false;
    if (At() == 'e' || At() == 'E') {
      ++i_;
      // At most one sign is taken, so "1e+-2" fails for want of digits.
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    return true;
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

// The text fed as a download brings it: growing prefixes cut at random.
bool FedInPieces(const std::string& doc, std::mt19937& rng) {
  ValidState st;
  std::size_t at = 0;
  while (at < doc.size()) {
    // Each step adds 1 to 24 bytes, so the loop always advances, and min keeps the last cut at the
    // end of the text.
    at = std::min(doc.size(), at + 1 + rng() % 24);
    // Passes the whole prefix, not just the new bytes, as Feed requires. An empty document is
    // never fed and goes straight to Finish.
    st.Feed(std::string_view(doc).substr(0, at));
  }
  return st.Finish(doc);
}

TEST(JsonPathValid, TextFedInPiecesIsJudgedAsAWhole) {
  // Cuts where the bytes so far read as complete but are not: a number,
  // an empty container, a literal, an escape; and refusals that stand.
  struct Case {
    std::string_view first, rest;
    bool valid;
  } cases[] = {
      {"12", "34", true},
      {"[12", "34]", true},
      {"{", "}", true},
      {"[", "]", true},
      {"[1,", "2]", true},
      {"tr", "ue", true},
      {"\"a\\", "u0041\"", true},
      {"1", "e5", true},
      {"-", "1", true},
      {"{\"a\":1}", "  ", true},
      {"{\"a\":1}", " x", false},
      {"[1]", "[", false},
      {"[1,", "]", false},
      {"{\"a\"", "}", false},
      {"01", "", false},
      {"[1", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    const std::string all = std::string(c.first) + std::string(c.rest);
    SCOPED_TRACE(all);
    // Confirms the table's own expectation with the one-shot check before the incremental results
    // are compared with it.
    ASSERT_EQ(Valid(all), c.valid);
    ValidState st;
    st.Feed(c.first);
    EXPECT_EQ(st.Finish(all), c.valid);
    // Fed again and again with what it already has.
    ValidState again;
    // Repeated feeds of the same length must not consume the text twice or settle the outcome
    // early.
    for (int i = 0; i < 3; ++i) again.Feed(c.first);
    again.Feed(all);
    EXPECT_EQ(again.Finish(all), c.valid);
  }
  // Text other than what was fed is checked whole.
  ValidState st;
  // Thirteen bytes are fed but Finish gets three, so the progress made so far cannot apply to the
  // final text.
  st.Feed("[1,2,3,4,5,6]");
  EXPECT_TRUE(st.Finish("[1]"));
}

TEST(JsonPathValid, AgreesWithTheGrammarOnMutatedDocuments) {
  // Documents with every kind of token, each then cut and edited with the
  // bytes that matter to the grammar.
  const std::string seeds[] = {
      std::string(kDoc),
      R"([{"a":[],"b":{},"c":[1,-0,0.5,1e+2,2E-3,-12.75e9]},"x\u00A0\n\t\\\/\"",true,false,null])",
      " { \"k\" : [ 1 , { \"m\" : \"\" } ] , \"n\" : null } \r\n",
      "-0.0e0",
  };
  const std::string_view alphabet = "{}[]\":,\\ \t\nu0123456789-+.eEtrufalsn/x\x01\x7f\xc3";
  // The fixed seed makes the sequence of edits repeatable, so a failing document turns up again on
  // the next run.
  std::mt19937 rng(20261219);
  int valid = 0, invalid = 0;
  for (const std::string& seed : seeds) {
    for (int n = 0; n < 3000; ++n) {
      std::string doc = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      // An edit can leave the document empty, and the loop must then stop because the modulo by
      // its size would divide by zero.
      for (int e = 0; e < edits && !doc.empty(); ++e) {
        const std::size_t at = rng() % doc.size();
        const char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 4) {
          case 0:
            doc[at] = c;
            break;
          case 1:
            doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
          case 2:
            doc.erase(at, 1);
            break;
          default:
            doc.resize(at);
            break;
        }
      }
      const bool want = ReferenceValidator(doc).Run();
      // ASSERT ends the test at the first disagreement and prints that document, rather than going
      // on through thousands of others.
      ASSERT_EQ(Valid(doc), want) << doc;
      ASSERT_EQ(FedInPieces(doc, rng), want) << doc;
      ++(want ? valid : invalid);
    }
    // Every proper prefix of a document that ends in a bracket is cut short.
    if (seed.back() == ']' || seed.back() == '}') {
      for (std::size_t k = 0; k < seed.size(); ++k) {
        ASSERT_FALSE(Valid(std::string_view(seed).substr(0, k))) << k;
      }
    }
    EXPECT_TRUE(Valid(seed));
    // A byte at a time: every cut a download can make.
    ValidState st;
    for (std::size_t k = 1; k <= seed.size(); ++k) st.Feed(std::string_view(seed).substr(0, k));
    EXPECT_TRUE(st.Finish(seed));
  }
  // Both outcomes were exercised, not only one.
  EXPECT_GT(valid, 100);
  EXPECT_GT(invalid, 1000);
}

TEST(JsonPathGet, HostileInputNeverCrashes) {
  std::string deep(50000, '[');
  std::string path;
  for (int i = 0; i < 50000; ++i) path += "0.";
  path += "0";
  // The path has 50001 components against 50000 unclosed brackets, so it runs out of document one
  // level before its end.
  EXPECT_FALSE(Get(deep, path).Exists());
  std::string qdeep;
  for (int i = 0; i < 5000; ++i) qdeep += "#(";
  EXPECT_FALSE(Get("[[[1]]]", qdeep).Exists());
  for (std::string_view bad : {"{\"a", "[\"", "{\"a\":", "[1,{", "{\"a\\", "\"\\u12"}) {
    // Answers on malformed text are unspecified, so the results are discarded; the queries and the
    // conversion need only return.
    for (std::string_view p : {"a", "0", "#", "#.a", "@reverse", "@pretty", "[a,0]", "a|@keys"}) {
      (void)Get(bad, p).String();
    }
  }
}

TEST(JsonPathMatch, Wildcards) {
  EXPECT_TRUE(MatchPattern("corvane.io/name", "corvane*"));
  EXPECT_TRUE(MatchPattern("abc", "a?c"));
  EXPECT_TRUE(MatchPattern("\xC3\xA9x", "?x"));  // one character, two bytes
  // The pattern must cover the whole string, and "a?" leaves the "c" unmatched.
  EXPECT_FALSE(MatchPattern("abc", "a?"));
  EXPECT_TRUE(MatchPattern("a*b", "a\\*b"));
  EXPECT_FALSE(MatchPattern("axb", "a\\*b"));
  std::string s(5000, 'a');
  // With no "b" in the string, a matcher that retried every split between the stars would face a
  // combinatorial number of attempts.
  EXPECT_FALSE(MatchPattern(s, "*a*a*a*a*a*a*b"));  // no exponential blow-up
}

}  // namespace
}  // namespace tq::jsonpath
