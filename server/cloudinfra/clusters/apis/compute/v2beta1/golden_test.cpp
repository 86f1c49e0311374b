// Every kind of the group against its fixtures: <Kind>.<case>.json decodes
// strictly and re-encodes byte for byte (fixtures are compacted first);
// <Kind>.min.json is also what a never-set object writes.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::apis::compute::v2beta1 {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ComputeGolden, FixturesRoundTrip) {
  fs::path dir = fs::path(TQ_SOURCE_DIR) / "server/cloudinfra/clusters/apis/compute/v2beta1/testdata";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    // The kind is everything before the first dot: "NodePool.min.json" gives "NodePool".
    std::string kind = file.substr(0, file.find('.'));
    auto want = json::Compact(ReadFile(entry.path()));
    ASSERT_TRUE(want.ok()) << want.error().Text();
    bool is_list = kind.ends_with("List");
    // Starts as an error, so a branch that forgot to assign it would fail the ok() check below.
    Result<std::string> got = Error("unset");
    Result<std::string> fresh = Error("unset");
    if (is_list) {
      // Drops the four letters of "List", since the factory wants the item kind: "NodePoolList"
      // becomes "NodePool".
      auto l = NewList(kind.substr(0, kind.size() - 4));
      ASSERT_NE(l, nullptr);
      ASSERT_TRUE(l->UnmarshalJSON(*want, {.strict = true}).ok());
      got = l->MarshalJSON();
      fresh = NewList(kind.substr(0, kind.size() - 4))->MarshalJSON();
    } else {
      auto o = New(kind);
      ASSERT_NE(o, nullptr);
      auto r = o->UnmarshalJSON(*want, {.strict = true});
      ASSERT_TRUE(r.ok()) << r.error().Text();
      got = o->MarshalJSON();
      // A second, untouched object, because the first one has already been filled from the
      // fixture.
      fresh = New(kind)->MarshalJSON();
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, *want);
    if (file.ends_with(".min.json")) {
      EXPECT_EQ(*fresh, *want);
    }
    ++seen;
  }
  // Without this an empty directory would pass with nothing checked.
  EXPECT_GT(seen, 0);
}

// The round trip only sees files that exist, so this makes a registered kind without its full and
// min fixtures fail. List fixtures are not demanded.
TEST(ComputeGolden, EveryKindHasFixtures) {
  fs::path dir = fs::path(TQ_SOURCE_DIR) / "server/cloudinfra/clusters/apis/compute/v2beta1/testdata";
  for (const auto* info : Kinds()) {
    std::string kind(info->kind);
    EXPECT_TRUE(fs::exists(dir / (kind + ".full.json"))) << kind;
    EXPECT_TRUE(fs::exists(dir / (kind + ".min.json"))) << kind;
  }
}

}  // namespace
}  // namespace tq::apis::compute::v2beta1
