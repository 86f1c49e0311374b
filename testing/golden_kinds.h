// Golden checks for a group of API kinds: every <Kind>.<case>.json in a
// folder (or one kind's "full" and "min" fixtures) decodes strictly and
// re-encodes byte for byte (fixtures compacted first), <Kind>.min.json is
// what a never-set object writes, and every kind has a full and a minimal
// fixture. Header-only so kind tests need no fakes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::testing {

inline std::string ReadGoldenFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `<dir>/<name>.<variant>.json`, compacted; a failure and "" when it cannot
// be read.
inline std::string GoldenFixture(const std::filesystem::path& dir, std::string_view name,
                                 std::string_view variant) {
  std::filesystem::path path = dir / (std::string(name) + "." + std::string(variant) + ".json");
  auto compact = json::Compact(ReadGoldenFile(path));
  EXPECT_TRUE(compact.ok()) << path;
  return compact.ok() ? *compact : std::string();
}

// The kind's "full" and "min" fixtures decode strictly and re-encode byte
// for byte, and a never-set object writes the "min" one; `check` sees each
// decoded object with its variant. `new_object(kind)` is the group's factory.
template <class NewObject>
void CheckKindRoundTrip(
    const std::filesystem::path& dir, std::string_view kind, NewObject new_object,
    const std::function<void(apis::core::v1alpha1::Object&, std::string_view variant)>& check =
        nullptr) {
  SCOPED_TRACE(std::string(kind));
  for (std::string_view variant : {"full", "min"}) {
    SCOPED_TRACE(std::string(variant));
    std::string text = GoldenFixture(dir, kind, variant);
    ASSERT_FALSE(text.empty());
    auto obj = new_object(kind);
    ASSERT_NE(obj, nullptr);
    auto r = obj->UnmarshalJSON(text, {.strict = true});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*obj->MarshalJSON(), text);
    if (check) check(*obj, variant);
  }
  EXPECT_EQ(*new_object(kind)->MarshalJSON(), GoldenFixture(dir, kind, "min"));
}

// `new_object(kind)` and `new_list(kind)` are the group's factories.
template <class NewObject, class NewList>
void CheckGroupFixtures(const std::filesystem::path& dir, NewObject new_object, NewList new_list) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    std::string kind = file.substr(0, file.find('.'));
    auto want = json::Compact(ReadGoldenFile(entry.path()));
    ASSERT_TRUE(want.ok()) << want.error().Text();
    Result<std::string> got = Error("unset");
    Result<std::string> fresh = Error("unset");
    if (kind.ends_with("List")) {
      std::string item = kind.substr(0, kind.size() - 4);
      auto l = new_list(item);
      ASSERT_NE(l, nullptr);
      ASSERT_TRUE(l->UnmarshalJSON(*want, {.strict = true}).ok());
      got = l->MarshalJSON();
      fresh = new_list(item)->MarshalJSON();
    } else {
      auto o = new_object(kind);
      ASSERT_NE(o, nullptr);
      auto r = o->UnmarshalJSON(*want, {.strict = true});
      ASSERT_TRUE(r.ok()) << r.error().Text();
      got = o->MarshalJSON();
      fresh = new_object(kind)->MarshalJSON();
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, *want);
    if (file.ends_with(".min.json")) {
      EXPECT_EQ(*fresh, *want);
    }
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

template <class Infos>
void CheckEveryKindHasFixtures(const std::filesystem::path& dir, const Infos& kinds) {
  for (const auto* info : kinds) {
    std::string kind(info->kind);
    EXPECT_TRUE(std::filesystem::exists(dir / (kind + ".full.json"))) << kind;
    EXPECT_TRUE(std::filesystem::exists(dir / (kind + ".min.json"))) << kind;
  }
}

}  // namespace tq::testing
