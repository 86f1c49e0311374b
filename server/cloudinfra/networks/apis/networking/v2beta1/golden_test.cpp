// Every kind of the group against its fixtures: <Kind>.<case>.json decodes
// strictly and re-encodes byte for byte (fixtures are compacted first);
// <Kind>.min.json is also what a never-set object writes.
#include <gtest/gtest.h>

#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"
#include "testing/golden_kinds.h"

namespace tq::apis::networking::v2beta1 {
namespace {

const char kDir[] = "server/cloudinfra/networks/apis/networking/v2beta1/testdata";

TEST(NetworkingGolden, FixturesRoundTrip) {
  testing::CheckGroupFixtures(
      std::filesystem::path(TQ_SOURCE_DIR) / kDir, [](const std::string& k) { return New(k); },
      [](const std::string& k) { return NewList(k); });
}

TEST(NetworkingGolden, EveryKindHasFixtures) {
  testing::CheckEveryKindHasFixtures(std::filesystem::path(TQ_SOURCE_DIR) / kDir, Kinds());
}

}  // namespace
}  // namespace tq::apis::networking::v2beta1
