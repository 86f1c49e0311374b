/*
 * Exercises the registry's lookups, its stop on a duplicate name, its reset and its use from
 * several threads. The tests build local registries, so names registered in one do not show in
 * another. The duplicate case runs in a death test, because Register then logs through the base
 * logger and ends the process.
 */
#include "lib/base/registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tq {
namespace {

Registry<int>::Texts WidgetTexts() {
  return {.duplicate =
              [](std::string_view name) {
                return fmt::format("widget \"{}\" was already registered", name);
              },
          .unknown =
              [](std::string_view name) {
                return Errorf("widget \"{}\" has not been registered", name);
              }};
}

TEST(RegistryTest, LooksUpByExactNameWithItsOwnError) {
  Registry<int> r(WidgetTexts());
  r.Register("aws", 1);
  r.Register("gcp", 2);
  ASSERT_NE(r.Find("aws"), nullptr);
  EXPECT_EQ(*r.Find("aws"), 1);
  EXPECT_EQ(*r.Get("gcp").value(), 2);
  // Near misses in case, emptiness and a trailing space, then a plain unknown name: the lookup
  // does no folding or trimming.
  for (const char* name : {"AWS", "", "aws ", "azure"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.Find(name), nullptr);
    auto got = r.Get(name);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), fmt::format("widget \"{}\" has not been registered", name));
  }
}

// The second Register runs in a child process, whose exit status and standard error are matched.
// Each pair of dots in the pattern stands for a backslash and a quote.
TEST(RegistryDeathTest, SecondRegistrationStopsTheProgram) {
  Registry<int> r(WidgetTexts());
  r.Register("aws", 1);
  // The log line escapes the quotes of the message.
  EXPECT_EXIT(r.Register("aws", 2), ::testing::ExitedWithCode(1),
              "widget ..aws.. was already registered");
  // The parent's registry never saw the second call and still holds the first value.
  EXPECT_EQ(*r.Find("aws"), 1);
}

TEST(RegistryTest, ResetForTestingAllowsRegisteringAfresh) {
  Registry<int> r(WidgetTexts());
  r.Register("aws", 1);
  r.ResetForTesting();
  EXPECT_EQ(r.Find("aws"), nullptr);
  r.Register("aws", 3);
  EXPECT_EQ(*r.Find("aws"), 3);
}

// Readers keep what they found while names are added: the value does not
// move and every lookup sees it.
TEST(RegistryTest, ConcurrentLookupsWhileRegistering) {
  Registry<std::string> r({.duplicate = [](std::string_view n) { return std::string(n); },
                           .unknown = [](std::string_view n) { return Error(std::string(n)); }});
  r.Register("first", "value");
  const std::string* first = r.Find("first");
  // Holds the readers back until all four threads exist, so that their lookups are more likely to
  // overlap the registrations.
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        auto got = r.Get("first");
        if (!got.ok() || *got != first || **got != "value") ++wrong;
        // Null is fine here, as the name may not be added yet; once found, the value must be
        // complete.
        if (const std::string* late = r.Find("name-150"); late && *late != "150") ++wrong;
      }
    });
  }
  go.store(true);
  for (int i = 0; i < 300; ++i) r.Register(fmt::format("name-{}", i), std::to_string(i));
  // The threads use locals by reference, so they must end before the count is read and the test
  // returns.
  for (auto& th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // std::map does not move its elements on insertion, so the address from before the 300 additions
  // still holds.
  EXPECT_EQ(r.Find("first"), first);
  EXPECT_EQ(*r.Find("name-299"), "299");
}

}  // namespace
}  // namespace tq
