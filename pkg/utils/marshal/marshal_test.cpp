/*
 * Checks the exact text of both encoders on a small kind made up for the test. The two tests share
 * one sample, so their expected texts show where the JSON and YAML forms differ.
 */
#include "pkg/utils/marshal/marshal.h"

#include <gtest/gtest.h>

namespace tq::utils::marshal {
namespace {

using namespace apis::core::v1alpha1;  // NOLINT

struct NoteSpec {
  std::string text;
  int64_t count = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("text", &NoteSpec::text), json::Opt("count", &NoteSpec::count)};
};
// Declared ahead because Note names its list type as a base class argument before that type is
// defined.
struct NoteList;
struct Note : Kind<Note, NoteList> {
  static constexpr KindInfo kInfo{"test.corvane.io", "v2beta1", "Note", "notes", kNamespaced};
  NoteSpec spec;
  static constexpr auto kJsonFields = KindFields<Note>(json::Req("spec", &Note::spec));
};
struct NoteList : KindList<NoteList, Note> {};

Note Sample() {
  Note n;
  n.SetName("n1");
  n.SetNamespace("ws-dev");
  // Holds the three characters that the JSON form escapes.
  n.spec.text = "a<b & c>";
  n.spec.count = 3;
  return n;
}

// Members keep their declared order, text before count, and the unset creation time is written as
// null.
TEST(Marshal, IndentedJsonWithHtmlEscapes) {
  auto text = EncodeRuntimeObjectToJSON(Sample());
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text,
            "{\n"
            "  \"metadata\": {\n"
            "    \"name\": \"n1\",\n"
            "    \"namespace\": \"ws-dev\",\n"
            "    \"creationTimestamp\": null\n"
            "  },\n"
            "  \"spec\": {\n"
            "    \"text\": \"a\\u003cb \\u0026 c\\u003e\",\n"
            "    \"count\": 3\n"
            "  }\n"
            "}\n");
}

// Here keys are sorted, count before text, and the JSON escapes are turned back into plain
// characters.
TEST(Marshal, YamlFromTheJsonForm) {
  auto text = EncodeRuntimeObjectToYAML(Sample());
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text,
            "metadata:\n"
            "  creationTimestamp: null\n"
            "  name: n1\n"
            "  namespace: ws-dev\n"
            "spec:\n"
            "  count: 3\n"
            "  text: a<b & c>\n");
}

}  // namespace
}  // namespace tq::utils::marshal
