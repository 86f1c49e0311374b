/*
 * Checks the conversion of manifests from YAML and JSON text, first on good input and then on a
 * table of failures. The good list is decoded from JSON, so the capitalised keys "Name" and "Data"
 * are covered too.
 */
#include "pkg/apiserver/types/appmanifests/manifests.h"

#include <gtest/gtest.h>

namespace tq::apiserver::types::appmanifests {
namespace {

TEST(AppManifests, ToUnstructured) {
  ManifestList empty;
  // An empty list is written as null, not as [].
  EXPECT_EQ(*json::Encode(empty), R"({"items":null})");
  EXPECT_TRUE(ToUnstructured(empty)->empty());

  // The first manifest holds two YAML documents and the second is JSON; two results are expected,
  // not three.
  auto list = json::DecodeAs<ManifestList>(
      R"({"items":[{"Name":"deploy.yaml","Data":"apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\n---\nkind: Service\n"},)"
      R"({"Name":"svc.json","Data":"{\"apiVersion\":\"v1\",\"kind\":\"Service\",\"metadata\":{\"name\":\"web\"}}"}]})");
  ASSERT_TRUE(list.ok());
  auto out = ToUnstructured(*list);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].name, "deploy.yaml");
  EXPECT_EQ((*out)[0].data.GetKind(), "Deployment");  // first document only
  EXPECT_EQ((*out)[1].data.GetName(), "web");
  EXPECT_TRUE(json::Encode(*list)->starts_with(R"({"items":[{"Name":"deploy.yaml","Data":)"));

  // In the first row both manifests are broken, and the expected prefix names a.yaml, which proves
  // that conversion stops there.
  struct Case {
    const char* name;
    std::vector<Manifest> items;
    const char* prefix;
  } bad[] = {
      {"bad yaml",
       {{"a.yaml", "kind: [unclosed\npassword: hunter2"}, {"b.yaml", "also: [bad"}},
       "failed to parse: {a.yaml}, error: "},
      {"no kind",
       {{"c.yaml", "apiVersion: v1\nmetadata: {}\n"}},
       "Object 'Kind' is missing in unstructured object"},
      {"not an object", {{"d.yaml", "- 1\n- 2\n"}}, "Object 'Kind' is missing"},
  };
  for (const auto& c : bad) {
    auto r = ToUnstructured(ManifestList{c.items});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().Text().starts_with(c.prefix)) << c.name << ": " << r.error().Text();
    // The password in the broken YAML must not reach the error text.
    EXPECT_EQ(r.error().Text().find("hunter2"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace tq::apiserver::types::appmanifests
