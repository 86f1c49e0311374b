/*
 * Checks the address comparison and the domain-name validator. The comparison runs against
 * scripted answers, so its outcome does not depend on a network; one test goes through the real
 * system resolver, using only the loopback name. The validator is driven by a table that also pins
 * the error texts.
 */
#include "pkg/utils/dns/dns.h"

#include <gtest/gtest.h>

#include <map>

namespace tq::utils::dns {
namespace {

// Answers from a map filled by the test and ignores the context. A host without an entry counts as
// a name that does not exist, which is how the "missing" case below gets its false.
class ScriptedResolver : public Resolver {
 public:
  std::map<std::string, Result<std::vector<std::string>>> answers;
  Result<std::vector<std::string>> LookupHost(const Context&, const std::string& host) override {
    auto it = answers.find(host);
    if (it == answers.end()) return Error(ErrNotFound);
    return it->second;
  }
};

TEST(ResolveDNSTest, ComparesAddressSets) {
  ScriptedResolver r;
  r.answers.emplace("one.example.org", std::vector<std::string>{"10.0.0.1"});
  r.answers.emplace("two.example.org", std::vector<std::string>{"10.0.0.2", "10.0.0.1"});
  r.answers.emplace("extra.example.org",
                    std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.9"});
  struct Case {
    std::string host;
    std::vector<std::string> expected;
    bool want;
  } cases[] = {
      {"one.example.org", {"10.0.0.1"}, true},
      {"two.example.org", {"10.0.0.1", "10.0.0.2"}, true},
      {"extra.example.org", {"10.0.0.1"}, true},
      {"two.example.org", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, false},
      {"one.example.org", {"10.0.0.2"}, false},
      {"missing.example.org", {"10.0.0.1"}, false},
  };
  // Every case must succeed as a call, even the missing name; only the boolean differs.
  for (const auto& c : cases) {
    auto got = ResolveDNS(Context(), r, c.host, c.expected);
    ASSERT_TRUE(got.ok()) << c.host;
    EXPECT_EQ(*got, c.want) << c.host;
  }
}

// The error must come through ResolveDNS with its text unchanged, not turned into false as a
// missing name would be.
TEST(ResolveDNSTest, OtherFailuresAreErrors) {
  ScriptedResolver r;
  r.answers.emplace("slow.example.org", Error("lookup slow.example.org: i/o timeout"));
  auto got = ResolveDNS(Context(), r, "slow.example.org", {"10.0.0.1"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "lookup slow.example.org: i/o timeout");
}

TEST(ResolveDNSTest, SystemResolverFindsLoopbackAndEndsWithContext) {
  auto got = ResolveDNS(Context(), SystemResolver(), "localhost", {"127.0.0.1"});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_TRUE(*got);
  Context ctx = WithCancel(Context());
  // Cancelled before the lookup starts, so the failure does not depend on how fast localhost
  // resolves.
  ctx.Cancel();
  EXPECT_FALSE(SystemResolver().LookupHost(ctx, "localhost").ok());
}

TEST(ValidateDomainNameTest, Table) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {"example.org", true},
      {"example.org.", true},
      {"_acme.example.org", true},
      {"a_b.example.org", true},
      {"example", false},
      {"Example.org", false},
      {"", false},
      {"-a.example.org", false},
  };
  for (const auto& c : cases) {
    auto got = ValidateDomainName(std::any(c.in));
    EXPECT_EQ(got.ok(), c.ok) << c.in;
    if (!c.ok) {
      EXPECT_EQ(got.error().Text(), "invalid domain " + c.in);
    }
  }
  // An int in the std::any makes the cast yield null, which is reported apart from a malformed
  // name.
  EXPECT_EQ(ValidateDomainName(std::any(3)).error().Text(),
            "unexpected type provided to ValidateDomainName");
}

}  // namespace
}  // namespace tq::utils::dns
