/*
 * Pins down the diff's printed form and status by comparing whole outputs, so a change in spacing,
 * order or quoting fails here. Most checks start from YAML text and pass through parsing,
 * comparison and printing; the long-list check builds values directly and skips the parser. The
 * tests share no state, so they can run in any order.
 */
#include "lib/yaml/diff.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::yaml {
namespace {

TEST(YamlDiff, LineForm) {
  struct Case {
    // `text` is the complete expected output, and `name` is only printed when a check fails.
    std::string name, old_yaml, new_yaml, text;
    bool identical;
  };
  // Expected lines follow sorted keys, not input order: s, i, f, t, nil, q prints as f, i, nil, q,
  // s, t.
  const Case cases[] = {
      {"equal documents keep every line, marked blank", "a: 1\nb:\n  c: x\n  d: [1, 2]\n",
       "a: 1\nb:\n  c: x\n  d: [1, 2]\n",
       "  a: 1\n  b:\n    c: \"x\"\n    d:\n      - 1\n      - 2\n", true},
      {"a changed value: old line then new line, among the unchanged",
       "spec:\n  kind: EKS\n  region: eu\n", "spec:\n  kind: EKS\n  region: us\n",
       "  spec:\n    kind: \"EKS\"\n-   region: \"eu\"\n+   region: \"us\"\n", false},
      {"a missing object: only the new lines, all added", "null\n", "a: 1\nb:\n  - x\n",
       "+ a: 1\n+ b:\n+   - \"x\"\n", false},
      {"entries only on the new side follow the old side's", "b: 1\nc: 2\n", "a: 0\nb: 1\nc: 3\n",
       "  b: 1\n- c: 2\n+ c: 3\n+ a: 0\n", false},
      {"an entry only on the old side", "a: 1\nb: 2\n", "a: 1\n", "  a: 1\n- b: 2\n", false},
      {"an item inserted in a list marks only that item", "l: [a, b, c]\n", "l: [a, x, b, c]\n",
       "  l:\n    - \"a\"\n+   - \"x\"\n    - \"b\"\n    - \"c\"\n", false},
      {"a changed map in a list is compared inside", "l:\n- name: a\n  v: 1\n- name: b\n  v: 2\n",
       "l:\n- name: a\n  v: 1\n- name: b\n  v: 3\n",
       "  l:\n    -\n      name: \"a\"\n      v: 1\n    -\n      name: \"b\"\n-     v: 2\n+     v: "
       "3\n",
       false},
      {"a scalar that becomes a map", "a: 1\n", "a:\n  b: 2\n", "- a: 1\n+ a:\n+   b: 2\n", false},
      {"scalar forms: text, integer, float, booleans, null",
       "s: 'it''s'\ni: -7\nf: 1.5\nt: true\nnil: null\nq: \"\"\n",
       "s: 'it''s'\ni: -7\nf: 1.5\nt: true\nnil: null\nq: \"\"\n",
       "  f: 1.500000\n  i: -7\n  nil:\n  q: \"\"\n  s: \"it's\"\n  t: true\n", true},
      {"text is written between quotes as it is", "a: 'say \"hi\"'\n", "a: 'say \"hi\"'\n",
       "  a: \"say \"hi\"\"\n", true},
      {"line breaks stay escaped, so no value forges a marked line",
       "a: \"x\\n- b: 1\"\n\"k\\ty\": \"\\u0001\"\n", "a: \"x\\n- b: 1\"\n\"k\\ty\": \"\\u0001\"\n",
       "  a: \"x\\n- b: 1\"\n  k\\ty: \"\\x01\"\n", true},
      {"a NaN equals itself", "a: .nan\nb: [.nan]\n", "a: .nan\nb: [.nan]\n",
       "  a: nan\n  b:\n    - nan\n", true},
      {"a null item and a null entry", "l: [~]\nm: {}\n", "l: [~, 1]\nm: {}\n",
       "  l:\n    -\n+   - 1\n  m:\n", false},
  };
  for (const Case& c : cases) {
    auto got = Diff(c.old_yaml, c.new_yaml);
    // Asserted, not expected, because the lines below dereference `got`; a failure here also ends
    // the test before the later cases.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ((*got)[0].text, c.text) << c.name;
    EXPECT_EQ((*got)[0].status == DiffStatus::kIdentical, c.identical) << c.name;
  }
}

TEST(YamlDiff, UnreadableTextOnEitherSide) {
  // The second pair needs a readable old text, since Diff returns at the first side that fails to
  // load.
  for (auto [a, b] : {std::pair{"a: [1", "a: 1"}, std::pair{"a: 1", "{b: 2"}}) {
    auto got = Diff(a, b);
    ASSERT_FALSE(got.ok()) << a << " / " << b;
    EXPECT_EQ(got.error().Text(), "could not load yaml");
  }
}

TEST(YamlDiff, LongListsStillPairInOrder) {
  // Past the matching limit items pair by position; the result still
  // marks exactly the changed item.
  json::Value a = json::Value::array(), b;
  // 2001 * 2001 = 4,004,001 table cells exceed the limit of 1,048,576, so CompareLists builds no
  // table and pairs a[i] with b[i].
  for (int i = 0; i < 2000; ++i) a.push_back(i);
  b = a;
  b[1000] = "x";
  DiffResult r = DiffValues(a, b);
  EXPECT_EQ(r.status, DiffStatus::kDifferent);
  // In "- - 1000" the first dash is the mark and the second is the list item's own.
  EXPECT_NE(r.text.find("- - 1000\n+ - \"x\"\n"), std::string::npos);
  size_t marked = 0;
  // Relies on each line ending in a newline: without one, find gives npos, and npos + 1 wraps to 0
  // and restarts the scan.
  for (size_t pos = 0; pos < r.text.size(); pos = r.text.find('\n', pos) + 1) {
    if (r.text[pos] != ' ') ++marked;
  }
  // One removed and one added line; the other 1999 items print with a blank mark.
  EXPECT_EQ(marked, 2u);
}

}  // namespace
}  // namespace tq::yaml
