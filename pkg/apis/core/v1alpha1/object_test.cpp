#include "pkg/apis/core/v1alpha1/object.h"

#include <gtest/gtest.h>

namespace tq::apis::core::v1alpha1 {
namespace {

struct WidgetStatus {
  CommonStatus common;
  std::string phase;
  static constexpr auto kJsonFields =
      std::tuple{json::Inline(&WidgetStatus::common), json::Opt("phase", &WidgetStatus::phase)};
};

struct WidgetSpec {
  std::string size;
  static constexpr auto kJsonFields = std::tuple{json::Opt("size", &WidgetSpec::size)};
};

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

struct OtherList;
struct Other : Kind<Other, OtherList> {
  static constexpr KindInfo kInfo{"test.corvane.io", "v2beta1",    "Other",
                                  "others",          kGlobalScope, true};
  static constexpr auto kJsonFields = KindFields<Other>();
};
struct OtherList : KindList<OtherList, Other> {};

TEST(ObjectPattern, NeverSetObjectWritesRecordsAndNulls) {
  Widget w;
  EXPECT_EQ(*w.MarshalJSON(),
            R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"status":""}})");
  WidgetList l;
  EXPECT_EQ(*l.MarshalJSON(), R"({"metadata":{},"items":null})");
}

TEST(ObjectPattern, RoundTripAndTypeMeta) {
  std::string text =
      R"({"kind":"Widget","apiVersion":"test.corvane.io/v2beta1","metadata":{"name":"a",)"
      R"("namespace":"ws-k","resourceVersion":"7","creationTimestamp":"2024-01-02T03:04:05Z",)"
      R"("labels":{"x":"y"},"managedFields":[{"manager":"m","time":"t"}]},"spec":{"size":"L"},)"
      R"("status":{"status":"Success","conditions":[{"type":"Ready","status":"True",)"
      R"("lastTransitionTime":null,"reason":"","name":"Ready"}],"phase":"up"}})";
  Widget w;
  ASSERT_TRUE(w.UnmarshalJSON(text).ok());
  EXPECT_EQ(w.GetName(), "a");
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
  EXPECT_FALSE(l.SetItems({&o}).ok());
}

}  // namespace
}  // namespace tq::apis::core::v1alpha1
