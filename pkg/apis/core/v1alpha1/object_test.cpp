/*
 * Exercises the kind pattern through two small kinds: Widget, with spec, status and the extern and
 * instantiate macros, and Other, with metadata alone, a fixed group-version-kind and no macros.
 * Most checks compare whole JSON strings, so field order and the treatment of empty values are
 * tested along with the data. The rest cover how copies stay independent of their source, how a
 * kind mismatch is refused, and how unmodelled JSON travels with an object.
 */
#include "pkg/apis/core/v1alpha1/object.h"

#include <gtest/gtest.h>

namespace tq::apis::core::v1alpha1 {
namespace {

struct WidgetStatus {
  CommonStatus common;
  std::string phase;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&WidgetStatus::common), json::Opt("phase", &WidgetStatus::phase)};
};

struct WidgetSpec {
  std::string size;
  static constexpr auto kJsonFields = json::Fields{json::Opt("size", &WidgetSpec::size)};
};

// Kind names its list type only inside member function bodies, so a forward declaration is enough
// here. WidgetList stores Widget by value and therefore has to be defined after it.
struct WidgetList;
struct Widget : Kind<Widget, WidgetList> {
  static constexpr KindInfo kInfo{"test.corvane.io", "v2beta1", "Widget", "widgets", kNamespaced};
  WidgetSpec spec;
  WidgetStatus status;
  static constexpr auto kJsonFields =
      KindFields<Widget>(json::Req("spec", &Widget::spec), json::Req("status", &Widget::status));
  CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct WidgetList : KindList<WidgetList, Widget> {};
// Declaring TqKindCode for Widget makes CodeOf take the table defined by the next macro. Other has
// no such declaration, so its copies go through the MakeKindCode fallback, and both branches get
// compiled.
TQ_EXTERN_KIND(Widget);
TQ_INSTANTIATE_KIND(Widget);

struct OtherList;
struct Other : Kind<Other, OtherList> {
  static constexpr KindInfo kInfo{"test.corvane.io", "v2beta1",    "Other",
                                  "others",          kGlobalScope, true};
  static constexpr auto kJsonFields = KindFields<Other>();
};
struct OtherList : KindList<OtherList, Other> {};

TEST(ObjectPattern, NeverSetObjectWritesRecordsAndNulls) {
  Widget w;
  // The Req fields are written even when unset, while the empty Opt fields "size" and "phase"
  // disappear. "status" appears inside "status" because CommonStatus is inlined into WidgetStatus.
  EXPECT_EQ(*w.MarshalJSON(),
            R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"status":""}})");
  WidgetList l;
  // An empty Req vector is written as null, not [].
  EXPECT_EQ(*l.MarshalJSON(), R"({"metadata":{},"items":null})");
}

TEST(ObjectPattern, RoundTripAndTypeMeta) {
  // The result is compared byte for byte, so this text has to keep the encoder's field order and
  // contain no extra whitespace.
  std::string text =
      R"({"kind":"Widget","apiVersion":"test.corvane.io/v2beta1","metadata":{"name":"a",)"
      R"("namespace":"ws-k","resourceVersion":"7","creationTimestamp":"2024-01-02T03:04:05Z",)"
      R"("labels":{"x":"y"},"managedFields":[{"manager":"m","time":"t"}]},"spec":{"size":"L"},)"
      R"("status":{"status":"Success","conditions":[{"type":"Ready","status":"True",)"
      R"("lastTransitionTime":null,"reason":"","name":"Ready"}],"phase":"up"}})";
  Widget w;
  ASSERT_TRUE(w.UnmarshalJSON(text).ok());
  EXPECT_EQ(w.GetName(), "a");
  // Widget does not fix its group-version-kind, so this group is the part of the decoded
  // apiVersion before the slash.
  EXPECT_EQ(w.GroupVersionKind().group, "test.corvane.io");
  EXPECT_EQ(w.GetCommonStatus()->status, "Success");
  EXPECT_EQ(*w.MarshalJSON(), text);
}

TEST(ObjectPattern, CloneIsDeepAndCloneIntoChecksKind) {
  Widget w;
  w.metadata.labels["a"] = "1";
  auto c = w.Clone();
  c->metadata.labels["a"] = "2";
  EXPECT_EQ(w.metadata.labels["a"], "1");
  Other o;
  auto r = w.CloneInto(o);
  ASSERT_FALSE(r.ok());
  Widget target;
  ASSERT_TRUE(w.CloneInto(target).ok());
  EXPECT_EQ(target.metadata.labels["a"], "1");
  // The type metadata of o was never set, so the answer can come only from kInfo, whose last
  // initializer sets fixed_gvk.
  EXPECT_EQ(o.GroupVersionKind().kind, "Other");  // fixed
}

TEST(ObjectPattern, ListItemsAreCopies) {
  WidgetList l;
  EXPECT_TRUE(l.GetItems().empty());
  l.items.resize(1);
  l.items[0].SetName("one");
  auto items = l.GetItems();
  items[0]->SetName("renamed");
  EXPECT_EQ(l.items[0].GetName(), "one");
  Widget w2;
  w2.SetName("two");
  ASSERT_TRUE(l.SetItems({&w2}).ok());
  EXPECT_EQ(l.items.size(), 1u);
  Other o;
  // The cast to Widget fails while the replacement vector is still being built, so SetItems
  // returns before it touches the items already in l.
  EXPECT_FALSE(l.SetItems({&o}).ok());
}

TEST(ObjectPattern, KeepUnknownWritesBackWhatTheKindDoesNotModel) {
  std::string text =
      R"({"kind":"Widget","apiVersion":"test.corvane.io/v2beta1","metadata":{"name":"a",)"
      R"("creationTimestamp":null,"zone":"z1"},"spec":{"size":"L","color":"red",)"
      R"("parts":[{"n":1}]},"status":{"status":"Success","conditions":[{"type":"Ready",)"
      R"("status":"True","lastTransitionTime":null,"reason":"","name":"Ready","since":"then"}],)"
      R"("phase":"up","health":{"ok":true}},"extra":42})";
  std::string changed = text;
  // The 10 is the length of "size":"L" with its quotes: 6 for the key, 1 for the colon and 3 for
  // the value.
  changed.replace(changed.find(R"("size":"L")"), 10, R"("size":"XL")");

  Widget w;
  ASSERT_TRUE(w.UnmarshalJSON(text, {.keep_unknown = true}).ok());
  // Changing a modelled field between read and write shows that the kept fields are merged with
  // current values, not replayed from the original text.
  w.spec.size = "XL";
  EXPECT_EQ(*w.MarshalJSON(), changed);
  // Copies carry them too.
  EXPECT_EQ(*w.Clone()->MarshalJSON(), changed);
  Widget target;
  ASSERT_TRUE(w.CloneInto(target).ok());
  EXPECT_EQ(*target.MarshalJSON(), changed);

  // By default the kind's own fields are all that is kept.
  Widget plain;
  ASSERT_TRUE(plain.UnmarshalJSON(text).ok());
  std::string out = *plain.MarshalJSON();
  // These names cover each level of the input: metadata, spec, a condition, status and the root.
  for (const char* key : {"zone", "color", "parts", "since", "health", "extra"}) {
    EXPECT_EQ(out.find(key), std::string::npos) << key;
  }
  // A second read in the mode replaces what the first one kept.
  ASSERT_TRUE(w.UnmarshalJSON(text, {.keep_unknown = true}).ok());
  ASSERT_TRUE(w.UnmarshalJSON(R"({"spec":{"size":"S"}})", {.keep_unknown = true}).ok());
  // The second text has no unknown fields, so leftovers such as "extra" would show here if the
  // reads were merged.
  EXPECT_TRUE(w.unknown_fields.empty());
}

TEST(ObjectPattern, KeepUnknownInListItems) {
  // The unmodelled "x" sits inside the item's spec and "y" on the item itself, so both depths are
  // checked within a list.
  std::string text = R"({"metadata":{},"items":[{"metadata":{"creationTimestamp":null},)"
                     R"("spec":{"size":"S","x":1},"status":{"status":""},"y":[true]}]})";
  WidgetList l;
  ASSERT_TRUE(l.UnmarshalJSON(text, {.keep_unknown = true}).ok());
  EXPECT_EQ(*l.MarshalJSON(), text);
  auto items = l.GetItems();
  ASSERT_EQ(items.size(), 1u);
  // The item is encoded apart from its list, which shows that the unknown fields belong to the
  // item and are copied with it by GetItems.
  EXPECT_EQ(*items[0]->MarshalJSON(),
            R"({"metadata":{"creationTimestamp":null},"spec":{"size":"S","x":1},)"
            R"("status":{"status":""},"y":[true]})");
}

}  // namespace
}  // namespace tq::apis::core::v1alpha1
