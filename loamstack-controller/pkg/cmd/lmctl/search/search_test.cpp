#include "loamstack-controller/pkg/cmd/lmctl/search/search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/os/env.h"
#include "loamstack-controller/pkg/cmd/factory.h"
#include "testing/module_fakes.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::loamstack::cmd::lmctl::search {
namespace {

// Until something is stored, GetConfig succeeds with an empty Config while HasConfig reports
// false.
class MemoryConfig : public ConfigInterface {
 public:
  std::optional<Config> stored;
  Result<Config> GetConfig() override { return stored.value_or(Config{}); }
  Result<bool> HasConfig() override { return stored.has_value(); }
  Result<void> SaveConfig(const Config& c) override {
    stored = c;
    return Ok();
  }
};

// A source whose answers are set through public fields. An error set here takes precedence over
// the modules, and a delay makes Find wait first, ending early if the context does.
class FakeSource : public src::Interface {
 public:
  std::string name;
  std::vector<src::Module> modules;
  std::optional<Error> error;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> versions;

  Result<std::vector<src::Module>> Find(const Context& ctx, const src::Query&) override {
    if (delay.count() > 0) {
      ctx.WaitUntil(std::chrono::system_clock::now() + delay);
      // A request cut off by the context takes a moment to unwind and then
      // fails; answering at the very instant of the deadline would race it.
      if (ctx.IsDone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return Errorf("context canceled");
      }
    }
    if (error) return *error;
    return modules;
  }
  // The version is part of the address, so the result shows which version was chosen.
  Result<std::string> ResolveSource(const Context&, const src::Module& m) override {
    return m.Source + "?ref=" + m.Version;
  }
  std::string Source() const override { return name; }
  Result<std::vector<std::string>> Versions(const Context&, const src::Module&) override {
    return versions;
  }
};

// Answers questions with their default value and list picks with a fixed index. It keeps copies of
// each select and pick, so tests can inspect what was offered after the call.
class ScriptedPrompter : public Prompter {
 public:
  std::vector<SelectQuestion> selects;
  std::vector<PickList> picks;
  std::optional<Error> pick_error;
  size_t pick = 0;
  Result<std::string> Input(const InputQuestion& q) override { return q.default_value; }
  Result<std::string> Select(const SelectQuestion& q) override {
    selects.push_back(q);
    return q.default_value;
  }
  Result<size_t> Pick(const PickList& l) override {
    // Recorded before the error is returned, so a test can prove the list was shown even when the
    // pick is interrupted.
    picks.push_back(l);
    if (pick_error) return *pick_error;
    return pick;
  }
};

// The streams are declared before the factory, which holds pointers to them, so they are destroyed
// after it.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_shared<MemoryConfig>();
    prompter_ = std::make_shared<ScriptedPrompter>();
    factory_ = NewFactory({[this](FactoryFields& f) {
      f.cfg = cfg_;
      f.streams = {&in_, &out_, &err_};
      f.prompter = prompter_;
    }});
    cmd_.factory = factory_.get();
    cmd_.search_timeout = std::chrono::milliseconds(300);
  }
  // Registry is set to the source's own name, the field by which Run finds the handler of a chosen
  // module.
  std::shared_ptr<FakeSource> Source(std::string name, std::vector<std::string> module_names) {
    auto s = std::make_shared<FakeSource>();
    s->name = name;
    for (auto& n : module_names) {
      src::Module m;
      m.Name = n;
      m.Namespace = "acme";
      m.Registry = name;
      m.RegistryType = "TF";
      m.Description = "A module named " + n;
      s->modules.push_back(m);
    }
    return s;
  }

  std::shared_ptr<MemoryConfig> cfg_;
  std::shared_ptr<ScriptedPrompter> prompter_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<Factory> factory_;
  Command cmd_;
};

TEST_F(SearchTest, SourceHandlersByPrefix) {
  std::vector<std::string> sources = {"terraform://registry.example.com",
                                      "https://registry.terraform.io/namespaces/acme",
                                      "github.com/acme",
                                      "https://github.com/other",
                                      "s3://somewhere",
                                      "gitlab.com/acme"};
  TQ_ASSERT_OK_AND_ASSIGN(auto handlers, cmd_.makeSourceHandlers(sources));
  // The map is ordered by key, so the expected list is sorted and not in input order. The s3 and
  // gitlab entries are missing because no prefix matches them.
  std::vector<std::string> keys;
  for (const auto& [k, _] : handlers) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"github.com/acme", "https://github.com/other",
                                            "https://registry.terraform.io/namespaces/acme",
                                            "terraform://registry.example.com"}));
  cmd_.Source = "github.com/acme";
  TQ_ASSERT_OK_AND_ASSIGN(handlers, cmd_.makeSourceHandlers(sources));
  EXPECT_EQ(handlers.size(), 1u);
  cmd_.Source.clear();
  // The prefix is accepted, but the handler's constructor rejects this path, and that error must
  // fail the whole call.
  EXPECT_FALSE(cmd_.makeSourceHandlers({"https://registry.terraform.io/modules/x"}).ok());
}

TEST_F(SearchTest, FindModulesWaitsForEverySourceWithinTheLimit) {
  auto start = std::chrono::steady_clock::now();
  // Background has no deadline, so this returns only because an empty handler map is refused at
  // once.
  auto none = cmd_.findModules(Background(), {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "context cancelled waiting for response");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  Handlers handlers{{"a", Source("a", {"one"})}, {"b", Source("b", {"two", "three"})}};
  Context ctx = WithTimeout(Background(), std::chrono::seconds(5));
  TQ_ASSERT_OK_AND_ASSIGN(auto responses, cmd_.findModules(ctx, handlers));
  EXPECT_EQ(responses.size(), 2u);

  auto slow = Source("slow", {"late"});
  // The numbers are chosen to tell the outcomes apart: the context ends at 200 ms and the fake
  // unwinds for 500 ms, about 0.7 s in all, whereas waiting out the full delay would take 3 s and
  // break the 2 s bound below.
  slow->delay = std::chrono::seconds(3);
  handlers["slow"] = slow;
  start = std::chrono::steady_clock::now();
  auto late = cmd_.findModules(WithTimeout(Background(), std::chrono::milliseconds(200)), handlers);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Text(), "context cancelled waiting for response");
  // The late task ends with the context instead of holding the command.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(SearchTest, OneFailingSourceDoesNotHideTheOthers) {
  std::vector<src::Response> responses(2);
  responses[0].Source = "broken";
  responses[0].error = Errorf("unexpected status code: 500");
  responses[1].Source = "ok";
  responses[1].Modules = Source("ok", {"vpc", "bucket"})->modules;
  // The failed source adds no rows, so the rows are vpc and bucket, and index 1 is bucket.
  prompter_->pick = 1;
  TQ_ASSERT_OK_AND_ASSIGN(auto chosen, cmd_.chooseModule(responses));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->Name, "bucket");
  EXPECT_NE(err_.str().find("broken failed: unexpected status code: 500"), std::string::npos);

  const PickList& list = prompter_->picks.at(0);
  EXPECT_EQ(list.heading, "? Which resource do you want to provision?");
  EXPECT_EQ(list.size, 15);
  EXPECT_EQ(list.active[0], ">[TF] acme/vpc");
  EXPECT_EQ(list.inactive[0], " [TF] acme/vpc");
  EXPECT_TRUE(list.details[0].starts_with("\nName:       vpc\nNamespace:  acme\n"));
  // CreatedAt was never set and prints as the epoch. Downloads and Stars are zero, so the
  // description follows directly after the Created line.
  EXPECT_NE(
      list.details[0].find(
          "\nSource:     ok\nCreated:    1970-01-01 00:00:00 +0000 UTC\n\nA module named vpc\n"),
      std::string::npos);
  // The four calls cover a name in another case, a description, a namespace and a text found
  // nowhere.
  EXPECT_TRUE(list.searcher("BUCK", 1));
  EXPECT_TRUE(list.searcher("named vpc", 0));
  EXPECT_TRUE(list.searcher("acme", 0));
  EXPECT_FALSE(list.searcher("zzz", 0));

  // When the only source fails, its own error is returned unchanged.
  std::vector<src::Response> failing(1);
  failing[0].error = Errorf("boom");
  EXPECT_EQ(cmd_.chooseModule(failing).error().Text(), "boom");

  // A source that answers without modules is not a failure: the call succeeds with no choice.
  std::vector<src::Response> empty(1);
  TQ_ASSERT_OK_AND_ASSIGN(auto nothing, cmd_.chooseModule(empty));
  EXPECT_FALSE(nothing.has_value());
}

TEST_F(SearchTest, VersionChoice) {
  FakeSource s;
  src::Module m;
  struct Case {
    std::vector<std::string> versions;
    std::vector<std::string> offered;  // empty: nothing asked
    std::string chosen;
  };
  // The second case fails under plain text sorting, which puts 1.10.0 before 1.2.0. The third
  // mixes tags with and without "v" and expects a pre-release before its release. In the fourth,
  // "latest" can't be sorted, so the given order stays and its last entry, v1, is the default.
  const std::vector<Case> cases = {
      {{"v3"}, {}, "v3"},
      {{"v1.10.0", "v1.2.0", "v1.9.1"}, {"v1.2.0", "v1.9.1", "v1.10.0"}, "v1.10.0"},
      {{"1.10.0", "v1.2", "1.2.0-rc.1"}, {"1.2.0-rc.1", "v1.2", "1.10.0"}, "1.10.0"},
      {{"v2", "latest", "v1"}, {"v2", "latest", "v1"}, "v1"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, because the prompter is shared and the count below must cover one
    // call only.
    prompter_->selects.clear();
    s.versions = c.versions;
    TQ_ASSERT_OK_AND_ASSIGN(auto got, cmd_.chooseModuleVersion(Background(), s, m));
    EXPECT_EQ(got.Version, c.chosen);
    if (c.offered.empty()) {
      EXPECT_TRUE(prompter_->selects.empty());
    } else {
      ASSERT_EQ(prompter_->selects.size(), 1u);
      EXPECT_EQ(prompter_->selects[0].options, c.offered);
      EXPECT_EQ(prompter_->selects[0].page_size, 15);
    }
  }
  s.versions.clear();
  EXPECT_EQ(cmd_.chooseModuleVersion(Background(), s, m).error().Text(),
            "no versions found for module");
}

TEST_F(SearchTest, RunEndsQuietlyOnInterruptAndKeepsTheFile) {
  std::vector<testing::RegistryModule> mods(1);
  mods[0] = {.ns = "acme", .name = "vpc", .provider = "aws", .versions = {"1.0.0"}};
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::RegistryFake::Start(mods));
  // The authority's file goes into SSL_CERT_FILE before the first request, so the client accepts
  // the fake server's certificate.
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake->Server().CaFile());
  (void)::tq::os::Setenv("SSL_CERT_FILE", ca.c_str());
  cfg_->stored = Config{"", {fake->Source()}};
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("search-run"));
  TQ_ASSERT_OK_AND_ASSIGN(std::string file, dir.Write("out.yaml", "old content\n"));

  cmd_.Query = "vpc";
  cmd_.Provider = "aws";
  cmd_.Filename = file;
  cmd_.search_timeout = std::chrono::seconds(10);
  // The interrupt comes at the module list, after the search and before the build and the write.
  // Run must report success, print nothing and leave the old content in place.
  prompter_->pick_error = Error(kErrInterrupt);
  TQ_ASSERT_OK(cmd_.Run(Background()));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(*dir.Read("out.yaml"), "old content\n");
  // One recorded pick shows that the search really reached the list and did not end earlier for
  // another reason.
  ASSERT_EQ(prompter_->picks.size(), 1u);

  // The pick error is still set, but this run fails on the source check, long before any list is
  // shown.
  cmd_.Source = "terraform://elsewhere";
  EXPECT_EQ(cmd_.Run(Background()).error().Text(),
            "source \"terraform://elsewhere\" not found in configuration");
  cmd_.Source.clear();
  // The parent directory does not exist, so Run fails before it searches.
  cmd_.Filename = dir.Path() + "/missing/out.yaml";
  EXPECT_FALSE(cmd_.Run(Background()).ok());
  (void)::tq::os::Unsetenv("SSL_CERT_FILE");

  // No settings at all: the public registry alone is in use.
  EXPECT_EQ(DefaultSources(), (std::vector<std::string>{"https://registry.terraform.io"}));
}

TEST(SearchHelpers, TimeAndWrap) {
  auto t = SysNanos(std::chrono::sys_days(std::chrono::year(2024) / 1 / 2).time_since_epoch() +
                    std::chrono::hours(3) + std::chrono::minutes(4) + std::chrono::seconds(5));
  EXPECT_EQ(TimeString(t), "2024-01-02 03:04:05 +0000 UTC");
  EXPECT_EQ(TimeString(t + std::chrono::milliseconds(500)), "2024-01-02 03:04:05.5 +0000 UTC");
  // "aaa bbb" is exactly 7 wide and stays together, which pins the limit as inclusive.
  EXPECT_EQ(Wrap("aaa bbb ccc", 7), "aaa bbb\nccc");
  // A word longer than the width is neither cut nor preceded by an empty row.
  EXPECT_EQ(Wrap(std::string(90, 'x'), 80), std::string(90, 'x'));
}

}  // namespace
}  // namespace tq::loamstack::cmd::lmctl::search
