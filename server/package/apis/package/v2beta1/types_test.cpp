/*
 * Checks the package kinds in three independent tests: the kind registry with its golden fixtures,
 * the encoding of a package's values, and small accessors and field encodings. The first walks the
 * registered kinds by position and sends each through a round trip against the testdata directory.
 * The other two build objects in memory and compare the fields or the JSON text that results.
 */
#include "server/package/apis/package/v2beta1/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "lib/json/json.h"
#include "testing/golden_kinds.h"

namespace tq::apis::package::v2beta1 {
namespace {

const std::filesystem::path kDir =
    std::filesystem::path(TQ_SOURCE_DIR) / "server/package/apis/package/v2beta1/testdata";

TEST(PackageKinds, GoldenFixturesRoundTrip) {
  struct Want {
    std::string_view kind, resource;
    bool namespaced;
  };
  const Want want[] = {{"Package", "packages", false},
                       {"PackageRelease", "packagereleases", true},
                       {"PackageUpdate", "packageupdates", true},
                       {"Repository", "repositories", false},
                       {"RepositoryRelease", "repositoryreleases", true}};
  // Must stop the test on failure: the loop below indexes Kinds() up to the size of want, so a
  // shorter registry would be read out of bounds.
  ASSERT_EQ(Kinds().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const core::KindInfo* info = Kinds()[i];
    SCOPED_TRACE(info->kind);
    EXPECT_EQ(info->kind, want[i].kind);
    EXPECT_EQ(info->resource, want[i].resource);
    EXPECT_EQ(info->namespaced, want[i].namespaced);
    testing::CheckKindRoundTrip(kDir, info->kind, New);
    EXPECT_EQ(NewList(info->ListKind())->ObjectType()->Info().kind, info->kind);
  }
  EXPECT_EQ(New("Application"), nullptr);
}

TEST(PackageKinds, ValuesRoundTripAndNullRules) {
  Package p;
  EXPECT_NE(p.MarshalJSON()->find(R"("values":null)"), std::string::npos);
  auto none = p.spec.GetValues();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  json::Value one{{"replicas", 2}};
  ASSERT_TRUE(p.spec.SetValues(one).ok());
  auto got = p.spec.GetValues();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->at("replicas"), 2);

  // NaN has no JSON form, so the call fails, and the check after it shows that a failed set leaves
  // the earlier bytes in place.
  EXPECT_FALSE(p.spec.SetValues(json::Value{{"bad", std::nan("")}}).ok());
  EXPECT_EQ(p.spec.values.bytes, R"({"replicas":2})");

  // A null value clears the stored bytes rather than storing the text "null".
  ASSERT_TRUE(p.spec.SetValues(json::Value()).ok());
  EXPECT_TRUE(p.spec.values.empty());

  // The bytes are written directly to reach GetValues with text that SetValues did not produce: an
  // array is refused, a literal null is accepted.
  p.spec.values.bytes = "[1]";
  EXPECT_FALSE(p.spec.GetValues().ok());
  p.spec.values.bytes = "null";
  ASSERT_TRUE(p.spec.GetValues().ok());
}

TEST(PackageKinds, UpdateProgressAndRefs) {
  PackageUpdate u;
  EXPECT_FALSE(u.IsAwaitingApproval());
  EXPECT_FALSE(u.GetPreRequisite().has_value());
  u.status.estimated_percentage_complete = 99;
  EXPECT_FALSE(u.IsComplete());
  u.status.estimated_percentage_complete = 100;
  EXPECT_TRUE(u.IsComplete());
  EXPECT_EQ(u.EstimatePercentageComplete(), 100);

  // Release references are written whenever set, even when empty.
  PackageRelease r;
  r.spec.global_ref = "";
  EXPECT_NE(r.MarshalJSON()->find(R"("globalRef":"")"), std::string::npos);
  EXPECT_EQ(r.MarshalJSON()->find("packageRef"), std::string::npos);

  Repository repo;
  ASSERT_TRUE(repo.UnmarshalJSON(R"({"spec":{"packageRef":"other","url":"u"}})").ok());
  EXPECT_EQ(repo.spec.package_ref, "other");

  Package p;
  // Added through the returned pointer and read back from the status, so a getter that handed out
  // a copy would fail here.
  p.GetRoutingStatus()->routing.emplace_back();
  EXPECT_EQ(p.status.routing.routing.size(), 1u);
}

}  // namespace
}  // namespace tq::apis::package::v2beta1
