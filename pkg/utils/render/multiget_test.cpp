#include "pkg/utils/render/multiget.h"

#include <gtest/gtest.h>

#include "pkg/utils/jsonpath/jsonpath.h"

namespace tq::utils::render {
namespace {

namespace jp = ::tq::utils::jsonpath;

// Each path read in one pass gives what the path query gives for it alone.
TEST(MultiGet, AgreesWithThePathQuery) {
  const std::vector<std::string> rows = {
      R"({"metadata":{"name":"a","annotations":{"corvane.io/uniqueName":"ws-a"}},"spec":{"n":3}})",
      // A key twice: the first one with the rest of the path wins.
      R"({"metadata":{"labels":{}},"metadata":{"name":"second"},"spec":1,"spec":{"n":2.50}})",
      R"({"metadata":"flat","metadata":{"name":"later"}})",
      R"({"metadata":{"name":"first"},"metadata":{"name":"ignored"}})",
      // Escaped keys and values, numbers, literals, nested values.
      R"({"me\u0074adata":{"na\"me":"x\ny","name":"\u00e9t\u00e9"},"spec":{"n":-1.5e3,"b":true,"z":null}})",
      R"({ "metadata" : { "name" : "spaced" } , "spec" : { "list" : [ 1 , {"a":2} ] , "o" : {} } })",
      // Arrays on the way: the query decides.
      R"({"metadata":[{"name":"in-array"}],"spec":{"list":[{"n":1},{"n":2}]}})",
      R"({"spec":{"n":{"deep":{"deeper":"v"}}},"status":{"status":"Ready"}})",
      R"({})",
  };
  const std::vector<std::string> paths = {
      "metadata.name", "metadata.annotations.corvane\\.io/uniqueName",
      "metadata",      "spec.n",
      "spec.n.deep",   "spec.list",
      "spec.list.n",   "metadata.na\"me",
      "spec.b",        "spec.z",
      "spec.o",        "status.status",
      "missing.path",  "metadata.0"};
  std::vector<std::vector<std::string>> keys;
  std::vector<std::string> usable;
  for (const std::string& p : paths) {
    if (auto k = KeyPath(p)) {
      keys.push_back(*k);
      usable.push_back(p);
    }
  }
  ASSERT_EQ(usable.size(), paths.size() - 1);  // the '"' one goes to the query
  MultiGet get(keys);
  for (const std::string& row : rows) {
    const auto& found = get.Run(row);
    for (std::size_t k = 0; k < usable.size(); ++k) {
      SCOPED_TRACE(row + " " + usable[k]);
      jp::Value want = jp::Parse(row).Get(usable[k]);
      if (found[k].state == MultiGet::State::kAsk) continue;
      ASSERT_EQ(found[k].state == MultiGet::State::kFound, want.Exists());
      if (want.Exists()) {
        EXPECT_EQ(jp::Parse(found[k].value).String(), want.String());
        EXPECT_EQ(jp::Parse(found[k].value).type, want.type);
      }
    }
  }
  // Through arrays the answer is the query's.
  EXPECT_EQ(get.Run(rows[6])[0].state, MultiGet::State::kAsk);
}

// Strings are skipped several bytes at a time: escapes at every place
// relative to those steps must end the value where it ends.
TEST(MultiGet, SkipJSONEndsAtTheValuesEnd) {
  for (std::size_t lead = 0; lead < 18; ++lead) {
    const std::string pad(lead, 'a');
    const std::vector<std::string> values = {
        "\"" + pad + "\"",
        "\"" + pad + "\\\"\"",
        "\"" + pad + "\\\\\"",
        "\"" + pad + "\\\\\\\"" + pad + "\"",
        "{\"k" + pad + "\":\"v\\\"}\",\"w\":[\"]\"]}",
        "[\"" + pad + "\\\\\",{\"a\":\"}\"}]",
    };
    for (const std::string& v : values) {
      const std::string text = v + ",\"next\"]";
      std::size_t i = 0;
      SkipJSON(text, &i);
      EXPECT_EQ(i, v.size()) << text;
    }
  }
}

// Containers are skipped 64 bytes at a time: strings with brackets, quotes
// and backslashes at every place relative to those blocks, and blocks that
// close fewer containers than are open, must end the value where it ends.
TEST(MultiGet, SkipJSONEndsAtTheEndOfLongContainers) {
  const std::vector<std::string> pieces = {
      R"("a]}b")",
      R"("\"")",
      R"("x\\")",
      R"({"k":"{["})",
      R"([[],{}])",
      R"("\\\"]")",
      R"({"deep":{"deeper":[{"deepest":"]}"}]}})",
      "12345",
      R"("long text without any bracket in it")",
  };
  for (std::size_t lead = 0; lead < 140; ++lead) {
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      std::string v = "{\"" + std::string(lead, 'a') + "\":[";
      for (std::size_t k = 0; k < 12; ++k) {
        if (k > 0) v += ',';
        v += pieces[(p + k) % pieces.size()];
      }
      v += "]}";
      const std::string text = v + R"(,{"next":"}"}])";
      std::size_t i = 0;
      SkipJSON(text, &i);
      EXPECT_EQ(i, v.size()) << text;
    }
  }
}

// With an end asked for, a row is read through its '}' even when every
// path was found early, so a list's rows are taken in one pass each.
TEST(MultiGet, RowEndInARunningList) {
  const std::vector<std::vector<std::string>> keys = {{"metadata", "name"}, {"kind"}};
  MultiGet get(keys);
  const std::vector<std::string> rows = {
      R"({"kind":"K","metadata":{"name":"a"},"spec":{"x":["}",{"y":"]"}]},"z":"\"}"})",
      R"({"metadata":{"name":"b"}})",
      R"({ "a" : { } , "kind" : "L" } )",
      R"({})",
  };
  for (const std::string& row : rows) {
    const std::string_view exact = std::string_view(row).substr(0, row.find_last_of('}') + 1);
    const std::string text = row + R"(,{"kind":"next","metadata":{"name":"n"}}])";
    std::size_t end = 0;
    const auto& found = get.Run(text, &end);
    EXPECT_EQ(end, exact.size()) << row;
    MultiGet alone_get(keys);
    const auto& alone = alone_get.Run(exact);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(found[k].state, alone[k].state) << row;
      EXPECT_EQ(found[k].value, alone[k].value) << row;
    }
  }
}

TEST(MultiGet, MemberStartFindsTheFirstMember) {
  const struct {
    std::string_view object, key;
    std::optional<std::string_view> rest;  // the text from the value on
  } cases[] = {
      {R"({"kind":"List","items":[1]})", "items", "[1]}"},
      {R"({"items":[1],"items":[2]})", "items", "[1],\"items\":[2]}"},
      {R"({ "it\u0065ms" : null })", "items", "null }"},
      {R"({"a":{"items":[]},"b":"items"})", "items", std::nullopt},
      {R"({})", "items", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::size_t> at = MemberStart(c.object, c.key);
    ASSERT_EQ(at.has_value(), c.rest.has_value()) << c.object;
    if (at) {
      EXPECT_EQ(c.object.substr(*at), *c.rest) << c.object;
    }
  }
}

TEST(MultiGet, KeyPathsOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"metadata.name", true},      {"a\\.b.c", true}, {"items.#", false}, {"a.*", false},
      {"a|@reverse", false},        {"@this", false},  {"a..b", false},    {"", false},
      {"spec.list.#(n==1)", false}, {"a.b.", false},   {"{a,b}", false},   {"a?", false},
  };
  for (const auto& [path, simple] : cases) {
    EXPECT_EQ(KeyPath(path).has_value(), simple) << path;
  }
  EXPECT_EQ(*KeyPath("a\\.b.c"), (std::vector<std::string>{"a.b", "c"}));
}

}  // namespace
}  // namespace tq::utils::render
