/*
 * Pins down the exact bytes of the JSON writer, the error wording of the parser, and the rules by
 * which C++ records are encoded and decoded through their kJsonFields tables. Expected strings are
 * compared whole, so field order, white space and escape spelling all matter. The record tests
 * share a few small types: Sample has fields of many kinds, and Bag places records inside other
 * containers to show where unknown members are kept. Behaviour follows Go, including its error
 * texts.
 */
#include "lib/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/json/record.h"

namespace tq::json {
namespace {

TEST(JsonWriter, StringsAsGoWritesThem) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"q\"\\", R"("q\"\\")"},
      {"\n\r\t\b\f\x01", R"("\n\r\t\u0008\u000c\u0001")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"h\xc3\xa9llo \xf0\x9f\x98\x80", "\"h\xc3\xa9llo \xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate is invalid
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// The rows sit on both sides of each switch in layout: 1e20 is written out in full but 1e21 takes
// an exponent, and 0.000001 stays fixed while 1e-7 does not. Exponents carry no zero padding.
TEST(JsonWriter, FloatsAsGoWritesThem) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {123456789.125, "123456789.125"},
      {3.0e100, "3e+100"},
      {1.2345678901234567e19, "12345678901234567000"},
      {5e-324, "5e-324"},
      {1e22, "1e+22"},
      {-2.5e-8, "-2.5e-8"},
      {0.000123, "0.000123"},
      {2e9, "2000000000"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendFloat(out, c.in).ok());
    EXPECT_EQ(out, c.want) << c.in;
  }
  std::string out;
  auto r = AppendFloat(out, std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "json: unsupported value: NaN");
}

TEST(JsonDocument, MarshalSortsKeysAndKeepsIntegers) {
  // Keys arrive as b, a, n and leave sorted, also inside the nested object. The value of "n" is
  // odd and above 2^53, so a detour through double would change it.
  auto v = Parse(R"({"b":[1,2.5,true,null],"a":{"z":"<x>","y":{}},"n":12345678901234567})");
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(*Marshal(*v),
            R"({"a":{"y":{},"z":"\u003cx\u003e"},"b":[1,2.5,true,null],"n":12345678901234567})");
}

TEST(JsonDocument, IndentLikeGo) {
  // The empty "[]" and "{}" must stay on one line while containers with content are spread out.
  auto s = Indent(R"({"a":[1,{"b":[]}],"c":{}})", "", "  ");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}");
  // White space between tokens goes, but the space inside "x y" stays.
  EXPECT_EQ(*Compact(" { \"a\" : [ 1 , \"x y\" ] } "), R"({"a":[1,"x y"]})");
}

TEST(JsonDocument, ParseErrorsInGoWords) {
  // Both truncated inputs share one message, while the others name the offending character and
  // what was expected there. In "01" the zero is already a complete number, so the "1" counts as
  // trailing data.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"01", "invalid character '1' after top-level value"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().Text(), c.want) << c.in;
  }
}

TEST(JsonDocument, DeepNestingIsAnErrorNotACrash) {
  // This text is also unterminated, so getting the depth message shows that the limit is hit
  // before the end of input. The balanced 5000 levels below must still parse.
  std::string deep(20000, '[');
  auto v = Parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Text(), "exceeded max depth");
  std::string ok(5000, '[');
  ok += std::string(5000, ']');
  EXPECT_TRUE(Parse(ok).ok());
}

TEST(JsonDocument, StringEscapesAndSurrogates) {
  auto v = Parse(R"(["\u00e9\ud83d\ude00", "\ud800x", "\/"])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)[0], "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)[1], "\xef\xbf\xbdx");
  EXPECT_EQ((*v)[2], "/");
}

struct Inner {
  std::string name;
  static constexpr auto kJsonFields = json::Fields{Req("name", &Inner::name)};
};

// Sample and Bag take this in through Inline, so its keys appear directly in the outer object
// rather than under a key of their own.
struct Base {
  std::string status;
  std::string message;
  static constexpr auto kJsonFields =
      json::Fields{Req("status", &Base::status), Opt("message", &Base::message)};
};

// One record with a mix of field kinds, so that a single encode shows how each behaves when empty
// and when set. Output follows the order of the table below, not the alphabet, so reordering
// entries breaks the expected strings.
struct Sample {
  Base base;
  std::string s;
  int64_t n = 0;
  bool b = false;
  std::optional<bool> maybe;
  // The three lists differ when empty: the required one is written as null, the optional one is
  // left out, and the Nullable one can be either null or [].
  std::vector<std::string> list;
  std::vector<std::string> opt_list;
  Nullable<std::vector<std::string>> nil_list;
  std::map<std::string, std::string> labels;
  Inner inner;
  std::optional<Inner> opt_inner;
  RawJson raw;
  Value any;
  double f = 0;
  std::string hidden;  // not serialised
  static constexpr auto kJsonFields = json::Fields{
      Inline(&Sample::base),
      Req("s", &Sample::s),
      Opt("n", &Sample::n),
      Req("b", &Sample::b),
      Opt("maybe", &Sample::maybe),
      Req("list", &Sample::list),
      Opt("optList", &Sample::opt_list),
      Req("nilList", &Sample::nil_list),
      Opt("labels", &Sample::labels),
      Opt("inner", &Sample::inner),
      Opt("optInner", &Sample::opt_inner),
      Req("raw", &Sample::raw),
      Opt("any", &Sample::any),
      Opt("f", &Sample::f),
  };
};

TEST(RecordCodec, PresenceRules) {
  // Of the Opt fields only "inner" appears, because a plain nested record is written even when its
  // own fields are empty.
  Sample empty;
  EXPECT_EQ(
      *Encode(empty),
      R"({"status":"","s":"","b":false,"list":null,"nilList":null,"inner":{"name":""},"raw":null})");

  Sample full;
  full.base.status = "Success";
  full.base.message = "ok";
  full.s = "x";
  full.n = -3;
  full.b = true;
  // An optional holding false is still present, so "maybe":false must be written.
  full.maybe = false;
  full.list = {"a"};
  full.opt_list = {"b"};
  // Calling Get without adding anything is enough to turn the list from null into [].
  full.nil_list.Get();
  full.labels = {{"z", "1"}, {"a", "2"}};
  full.opt_inner = Inner{};
  // Raw text is not copied as it stands: its spaces are removed and its HTML characters are
  // escaped in the output.
  full.raw.bytes = "{ \"k\" : \"<v>\" }";
  full.any = Value::parse(R"({"q":[1]})");
  full.f = 2.5;
  // No table entry names this member, so the value must not show up in the result.
  full.hidden = "never";
  EXPECT_EQ(*Encode(full),
            R"({"status":"Success","message":"ok","s":"x","n":-3,"b":true,"maybe":false,)"
            R"("list":["a"],"optList":["b"],"nilList":[],"labels":{"a":"2","z":"1"},)"
            R"("inner":{"name":""},"optInner":{"name":""},"raw":{"k":"\u003cv\u003e"},)"
            R"("any":{"q":[1]},"f":2.5})");
}

TEST(RecordCodec, RoundTripKeepsWhatGoKeeps) {
  std::string text =
      R"({"status":"Failure","s":"x","n":7,"b":true,"maybe":false,"list":["a","b"],)"
      R"("nilList":[],"labels":{"a":"1"},"inner":{"name":"in"},"optInner":{"name":""},)"
      R"("raw":{"keep":[1,2]},"any":[true],"f":0.5})";
  // The input lists its keys in table order and leaves out the empty optional ones, which is why
  // encoding can give back the identical text.
  auto s = DecodeAs<Sample>(text);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->base.status, "Failure");
  ASSERT_TRUE(s->maybe.has_value());
  EXPECT_FALSE(*s->maybe);
  EXPECT_FALSE(s->nil_list.IsNil());
  EXPECT_EQ(*Encode(*s), text);

  // An explicit null gives a nil list and an optional without a value, whereas [] and false above
  // were kept as set.
  auto nil = DecodeAs<Sample>(R"({"nilList":null,"maybe":null})");
  ASSERT_TRUE(nil.ok());
  EXPECT_TRUE(nil->nil_list.IsNil());
  EXPECT_FALSE(nil->maybe.has_value());
}

TEST(RecordCodec, DecodeRules) {
  // Unknown keys are skipped; keys match without case when no exact key does.
  auto s = DecodeAs<Sample>(R"({"S":"folded","extra":{"deep":[1,{"x":2}]},"n":5})");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->s, "folded");
  EXPECT_EQ(s->n, 5);

  // The error gives the path from the outer record, "inner.nope", and not just the last key.
  auto strict = DecodeAs<Sample>(R"({"inner":{"name":"a","nope":1}})", {.strict = true});
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().Text(), R"(unknown field "inner.nope")");

  // Messages name the field by its path and the type it expected. Integer fields refuse both
  // fractions and values beyond 64 bits, quoting the number, while a number given for a string
  // field is reported without its digits.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"n":"5"})", "json: cannot unmarshal string into Go struct field n of type int"},
      {R"({"n":1.5})", "json: cannot unmarshal number 1.5 into Go struct field n of type int"},
      {R"({"n":99999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999 into Go struct field n of type int"},
      {R"({"inner":{"name":5}})",
       "json: cannot unmarshal number into Go struct field inner.name of type string"},
      {R"({"list":{}})", "json: cannot unmarshal object into Go struct field list of type array"},
      {R"([])", "json: cannot unmarshal array into Go value of type object"},
      {R"({"s":"x"} trailing)", "invalid character 't' after top-level value"},
  };
  for (const auto& c : cases) {
    auto r = DecodeAs<Sample>(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Text(), c.want) << c.in;
  }
}

// Decoding into a record that already has values changes only what the input supplies: a null
// leaves the string alone, and map entries join the existing ones.
TEST(RecordCodec, NullLeavesValuesAndMapsMerge) {
  Sample s;
  s.s = "keep";
  s.labels = {{"old", "1"}};
  ASSERT_TRUE(Decode(R"({"s":null,"labels":{"new":"2"}})", s).ok());
  EXPECT_EQ(s.s, "keep");
  EXPECT_EQ(s.labels.size(), 2u);
}

// Types that inherit from a standard container and have no field table of their own, to show that
// the codec treats them as the list or map they derive from.
struct Names : std::vector<std::string> {
  using std::vector<std::string>::vector;
};
struct Tags : std::map<std::string, std::string> {};
struct Holder {
  Names names;
  Tags tags;
  static constexpr auto kJsonFields =
      json::Fields{Req("names", &Holder::names), Opt("tags", &Holder::tags)};
};

struct NoFields {
  static constexpr auto kJsonFields = json::Fields{};
};

TEST(RecordCodec, RecordWithoutFields) {
  EXPECT_EQ(*Encode(NoFields{}), "{}");
  // With no fields every key is unknown, so the same input passes by default and fails in strict
  // mode.
  EXPECT_TRUE(DecodeAs<NoFields>(R"({"x":1})").ok());
  EXPECT_FALSE(DecodeAs<NoFields>(R"({"x":1})", {.strict = true}).ok());
}

TEST(RecordCodec, DerivedContainersEncodeAsTheContainer) {
  auto h = DecodeAs<Holder>(R"({"names":["a","b"],"tags":{"k":"v"}})");
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(h->names.size(), 2u);
  EXPECT_EQ(*Encode(*h), R"({"names":["a","b"],"tags":{"k":"v"}})");
  // The empty derived types follow the plain containers: a required list becomes null and an
  // optional map is left out.
  EXPECT_EQ(*Encode(Holder{}), R"({"names":null})");
}

// Holds Inner directly, in a list, in a map and in an optional, so unknown members can turn up at
// each of these places.
struct Bag {
  Base base;
  Inner inner;
  std::vector<Inner> items;
  std::map<std::string, Inner> named;
  std::optional<Inner> maybe;
  static constexpr auto kJsonFields =
      json::Fields{Inline(&Bag::base), Opt("inner", &Bag::inner), Opt("items", &Bag::items),
                   Opt("named", &Bag::named), Opt("maybe", &Bag::maybe)};
};

TEST(RecordCodec, KeepUnknownWritesBackWhatNoFieldTakes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // After the known fields of their object, in the order received, compacted.
      {R"({"status":"a","zeta":{"b": [1, 2]},"alpha":true})",
       R"({"status":"a","inner":{"name":""},"zeta":{"b":[1,2]},"alpha":true})"},
      {R"({"inner":{"name":"n","extra":"e"}})",
       R"({"status":"","inner":{"name":"n","extra":"e"}})"},
      {R"({"items":[{"name":"0"},{"name":"1","more":2}]})",
       R"({"status":"","inner":{"name":""},"items":[{"name":"0"},{"name":"1","more":2}]})"},
      {R"({"named":{"k":{"name":"x","tag":null}}})",
       R"({"status":"","inner":{"name":""},"named":{"k":{"name":"x","tag":null}}})"},
      {R"({"maybe":{"u":"v","name":"m"}})",
       R"({"status":"","inner":{"name":""},"maybe":{"name":"m","u":"v"}})"},
      // A key met twice keeps its last value, as Go's decoder does.
      {R"({"dup":1,"dup":[2]})", R"({"status":"","inner":{"name":""},"dup":[2]})"},
      // Keys matched without case are known; nothing is written twice.
      {R"({"STATUS":"x","Inner":{"NAME":"y"}})", R"({"status":"x","inner":{"name":"y"}})"},
      // Raw text is written as Go writes raw messages.
      {R"({"h":"<a>"})", R"({"status":"","inner":{"name":""},"h":"\u003ca\u003e"})"},
  };
  for (const auto& c : cases) {
    Bag b;
    // Unknown members live outside the record, so the same object must be passed to Decode and
    // then to Encode for them to reappear in the right place.
    UnknownFields unknown;
    auto r = Decode(c.in, b, {.keep_unknown = true}, unknown);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(*Encode(b, unknown), c.want) << c.in;
  }
}

TEST(RecordCodec, UnknownFieldsDroppedUnlessKept) {
  const char* in = R"({"status":"a","x":1,"inner":{"name":"n","y":2}})";
  Bag b;
  UnknownFields unknown;
  // With default options the unknown keys "x" and "inner.y" are accepted but not recorded, so
  // encoding drops them.
  ASSERT_TRUE(Decode(in, b, {}, unknown).ok());
  EXPECT_TRUE(unknown.empty());
  EXPECT_EQ(*Encode(b, unknown), R"({"status":"a","inner":{"name":"n"}})");

  // Strict wins when both options are set. The error names "x", the first unknown key in the text,
  // rather than the nested "y".
  auto strict = Decode(in, b, {.strict = true, .keep_unknown = true}, unknown);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().Text(), R"(unknown field "x")");

  // A second decode replaces what the first one kept.
  ASSERT_TRUE(Decode(in, b, {.keep_unknown = true}, unknown).ok());
  ASSERT_TRUE(Decode(R"({"z":3})", b, {.keep_unknown = true}, unknown).ok());
  // Had the members added up, "x" from the previous decode would still be here beside "z".
  ASSERT_EQ(unknown.members.size(), 1u);
  EXPECT_EQ(unknown.members[0].key, "z");
}

TEST(StringAt, MissingStepsGiveNothing) {
  // The lookups below fail in different ways: "n" is found but is a number, "l" is an array and
  // cannot be stepped into by key, and "s" is a string with a further step asked of it. A null
  // document also gives an empty string.
  Value v = Value::parse(R"({"a":{"b":"x","n":1,"l":[1]},"s":"t"})");
  EXPECT_EQ(StringAt(v, {"a", "b"}), "x");
  EXPECT_EQ(StringAt(v, {"a", "n"}), "");
  EXPECT_EQ(StringAt(v, {"a", "l", "x"}), "");
  EXPECT_EQ(StringAt(v, {"s", "deeper"}), "");
  EXPECT_EQ(StringAt(v, "s"), "t");
  EXPECT_EQ(StringAt(Value(), {"a"}), "");
}

}  // namespace
}  // namespace tq::json
