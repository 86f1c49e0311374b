// Round trips of fixture objects through a kind that uses every presence
// rule: required, optional, records by value, timestamps, values that may
// be absent, nil and empty lists, raw JSON, inline members and members that
// are not serialised.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/kube/quantity.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::apis::core::v1alpha1 {
namespace {

// Its only key is required, so even an untouched record writes {"level":0}.
struct GadgetInner {
  int32_t level = 0;
  static constexpr auto kJsonFields = json::Fields{json::Req("level", &GadgetInner::level)};
};

// Inlined into GadgetSpec, so owner appears among the spec's own keys and not in an object of its
// own.
struct GadgetOwner {
  std::string owner;
  static constexpr auto kJsonFields = json::Fields{json::Opt("owner", &GadgetOwner::owner)};
};

// Keys are written in the order of kJsonFields, which the byte comparisons below depend on; moving
// an entry there changes the fixtures' expected text.
struct GadgetSpec {
  std::string name;                                // required
  std::string note;                                // optional
  // Being optional does not drop this key: a record by value has no empty state, so an untouched
  // spec still writes "inner":{"level":0}.
  GadgetInner inner;                               // record by value, optional key
  kube::Time when;                                 // timestamp by value
  std::optional<bool> enabled;                     // may be absent
  std::optional<int64_t> replicas;                 // may be absent
  json::Nullable<std::vector<std::string>> zones;  // nil and empty differ
  json::RawJson values;                            // raw, null when empty
  std::map<std::string, std::string> extra;        // optional map
  GadgetOwner owned;                               // inline
  std::string cache;                               // not serialised
  // An untouched quantity is written as the text "0", not as null.
  kube::Quantity size;
  // A member takes part only by being listed here, and cache is left out on purpose to test that.
  static constexpr auto kJsonFields = json::Fields{
      json::Req("name", &GadgetSpec::name),       json::Opt("note", &GadgetSpec::note),
      json::Opt("inner", &GadgetSpec::inner),     json::Req("when", &GadgetSpec::when),
      json::Opt("enabled", &GadgetSpec::enabled), json::Opt("replicas", &GadgetSpec::replicas),
      json::Req("zones", &GadgetSpec::zones),     json::Req("values", &GadgetSpec::values),
      json::Opt("extra", &GadgetSpec::extra),     json::Inline(&GadgetSpec::owned),
      json::Req("size", &GadgetSpec::size)};
};

// The common status is inlined, so its keys stand beside phase. Untouched, the whole writes
// {"status":""}: that key comes from the common part, while the empty phase is dropped.
struct GadgetStatus {
  CommonStatus common;
  std::string phase;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&GadgetStatus::common), json::Opt("phase", &GadgetStatus::phase)};
};

// Declared ahead because Gadget names its list type as a template argument, while the list in turn
// names Gadget.
struct GadgetList;
struct Gadget : Kind<Gadget, GadgetList> {
  static constexpr KindInfo kInfo{"test.corvane.io", "v1alpha1", "Gadget", "gadgets", kNamespaced};
  GadgetSpec spec;
  GadgetStatus status;
  static constexpr auto kJsonFields =
      KindFields<Gadget>(json::Req("spec", &Gadget::spec), json::Req("status", &Gadget::status));
  // Gives code that holds only the base object a way to the status record inlined in this kind.
  CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct GadgetList : KindList<GadgetList, Gadget> {};

// Trailing line ends are stripped because the marshalled text has none, while a text file usually
// ends with one. A file that cannot be opened reads as an empty text.
std::string ReadFixture(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::filesystem::path TestData() {
  return std::filesystem::path(TQ_SOURCE_DIR) / "pkg/apis/core/v1alpha1/testdata";
}

TEST(Golden, FixturesRoundTripByteForByte) {
  // Counting the fixtures keeps the test from passing when the directory holds no JSON file.
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TestData())) {
    if (entry.path().extension() != ".json") continue;
    ++seen;
    std::string text = ReadFixture(entry.path());
    Gadget g;
    // A fixture has to be in the writer's own form, with its key order and no extra spaces, since
    // the comparison is by bytes and not by meaning.
    auto r = g.UnmarshalJSON(text, {.strict = true});
    ASSERT_TRUE(r.ok()) << entry.path().filename() << ": " << r.error().Text();
    EXPECT_EQ(*g.MarshalJSON(), text) << entry.path().filename();
    // A clone writes the same bytes.
    EXPECT_EQ(*g.Clone()->MarshalJSON(), text) << entry.path().filename();
  }
  EXPECT_GT(seen, 0);
}

TEST(Golden, PresenceRules) {
  // Nothing is set, not even kind and apiVersion, so the fixture shows what the required keys and
  // records by value write by themselves.
  Gadget never_set;
  EXPECT_EQ(*never_set.MarshalJSON(), ReadFixture(TestData() / "gadget_minimal.json"));

  Gadget g;
  g.spec.enabled = false;   // present false is written
  g.spec.replicas = 0;      // present 0 is written
  g.spec.zones.Get();       // empty, not nil: []
  g.spec.cache = "secret";  // never written
  EXPECT_EQ(*g.MarshalJSON(), ReadFixture(TestData() / "gadget_present_empty.json"));

  auto full = std::make_unique<Gadget>();
  ASSERT_TRUE(full->UnmarshalJSON(ReadFixture(TestData() / "gadget_full.json")).ok());
  // Comparing an optional with true fails when it is absent, so this checks presence and value
  // together.
  EXPECT_EQ(full->spec.enabled, true);
  EXPECT_EQ(full->spec.owned.owner, "o");  // inline keys land in the inline member
  // A grace period of 0 in the fixture must survive reading, as it differs from having none.
  EXPECT_EQ(full->GetDeletionGracePeriodSeconds(), 0);
  EXPECT_EQ(full->GetOwnerReferences().at(0).controller, true);
  EXPECT_EQ(full->GetCommonStatus()->GetCondition("Ready")->negative_polarity, true);
  EXPECT_TRUE(full->GetCommonStatus()->InCondition("Ready"));
  // The generation is read through the inlined common status, so its key must have been found at
  // the top level of status.
  EXPECT_EQ(full->GetCommonStatus()->LastReconcileGeneration(), 3);
}

TEST(Golden, ListOfFixtures) {
  GadgetList list;
  // The initialiser gives kind first and apiVersion second, the order in which they are written.
  list.type_meta = {"GadgetList", "test.corvane.io/v1alpha1"};
  list.SetResourceVersion("9");
  list.SetContinue("c");
  // A count of 0 that was set is written, as the expected text shows; it is not treated as absent.
  list.SetRemainingItemCount(0);
  Gadget g;
  ASSERT_TRUE(g.UnmarshalJSON(ReadFixture(TestData() / "gadget_full.json")).ok());
  // A full item and an untouched one together show that items from both extremes survive in one
  // list.
  list.items = {g, Gadget()};
  std::string text = *list.MarshalJSON();
  // Only the start is compared, up to the first item's kind; the rest is covered by the round trip
  // that follows.
  EXPECT_TRUE(text.starts_with(R"({"kind":"GadgetList","apiVersion":"test.corvane.io/v1alpha1",)"
                               R"("metadata":{"resourceVersion":"9","continue":"c",)"
                               R"("remainingItemCount":0},"items":[{"kind":"Gadget")"))
      << text;
  GadgetList back;
  ASSERT_TRUE(back.UnmarshalJSON(text).ok());
  EXPECT_EQ(*back.MarshalJSON(), text);
  EXPECT_EQ(back.Len(), 2u);
  EXPECT_EQ(back.GetRemainingItemCount(), 0);
}

TEST(Golden, MetadataAccessors) {
  Gadget g;
  g.SetGenerateName("g-");
  g.SetUID("u");
  g.SetSelfLink("/s");
  // 86400 seconds are one day after the epoch, hence 1970-01-02T00:00:00Z in the expected text.
  g.SetCreationTimestamp(kube::Time(std::chrono::sys_seconds(std::chrono::seconds(86400))));
  // A zero time that was set is written as null, while a deletion timestamp never set would leave
  // the key out.
  g.SetDeletionTimestamp(kube::Time());
  g.SetDeletionGracePeriodSeconds(30);
  // The two nullopt members are absent optionals, so the expected reference ends after its uid.
  g.SetOwnerReferences({{"v1", "Secret", "s", "u2", std::nullopt, std::nullopt}});
  g.SetManagedFields({json::RawJson{R"({"manager":"m"})"}});
  g.SetZZZ_DeprecatedClusterName("old");
  // Only the kind is set, so the expected text has no apiVersion. The setters above run in another
  // order than the keys, which follow the field list.
  g.GetObjectKind().kind = "Gadget";
  EXPECT_EQ(*g.MarshalJSON(),
            R"({"kind":"Gadget","metadata":{"generateName":"g-","selfLink":"/s","uid":"u",)"
            R"("creationTimestamp":"1970-01-02T00:00:00Z","deletionTimestamp":null,)"
            R"("deletionGracePeriodSeconds":30,"ownerReferences":[{"apiVersion":"v1",)"
            R"("kind":"Secret","name":"s","uid":"u2"}],"clusterName":"old",)"
            R"("managedFields":[{"manager":"m"}]},"spec":{"name":"","inner":{"level":0},)"
            R"("when":null,"zones":null,"values":null,"size":"0"},"status":{"status":""}})");
  // Changing the copy must leave g as it was, which would fail if the two shared their metadata.
  auto copy = g.DeepCopyObject();
  copy->SetGenerateName("other-");
  EXPECT_EQ(g.GetGenerateName(), "g-");
  EXPECT_EQ(g.GetDeletionGracePeriodSeconds(), 30);
  EXPECT_EQ(g.GetZZZ_DeprecatedClusterName(), "old");
}

}  // namespace
}  // namespace tq::apis::core::v1alpha1
