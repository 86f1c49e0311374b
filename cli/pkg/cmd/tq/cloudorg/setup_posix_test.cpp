// `setup cloudorg`: the check of the organisation's identity and its wait,
// on a test clock, against the local platform server.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "lib/base/clock.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "testing/command_harness.h"

namespace tq::cmd::cloudorg {
namespace {

using ::testing::HasSubstr;
using tq::testing::platform::Fault;

// The command asks only when standard output is a terminal, as the run
// wrapper sees it; /dev/null is a character device too.
class InteractiveStdout {
 public:
  // While an object of this type lives, descriptor 1 points at /dev/null, so the command sees a
  // terminal and the test log stays free of stray output.
  InteractiveStdout() {
    // Text still buffered in stdio would otherwise be written after the switch and be lost in
    // /dev/null.
    std::fflush(stdout);
    saved_ = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // After dup2, descriptor 1 refers to the same open device on its own, so the extra descriptor
    // can go.
    close(null);
  }
  // The order mirrors the constructor: text buffered during the object's life is flushed to
  // /dev/null first, and only then does descriptor 1 return to the real output.
  ~InteractiveStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  // A copy would hold the same saved descriptor, and the second destructor would restore from and
  // close a number that is already closed.
  InteractiveStdout(const InteractiveStdout&) = delete;
  InteractiveStdout& operator=(const InteractiveStdout&) = delete;

 private:
  // Duplicate of the original descriptor 1, owned by this object until the destructor closes it.
  int saved_ = -1;
};

// With this error the command has got past the identity check and stopped at the next step, so the
// tests read it as "identity accepted".
const char kNoCloudSetUp[] = "roles setup is not currently supported for cloud: other";
// The text contains the organisation's name and is compared in full, so it fits only an
// organisation called `o`, as built by Org().
const char kInvalid[] =
    "cloud organization does not have a valid identity, please check the status of the cloud "
    "organization (tq get cloudorg o -o yaml) then retry";

class SetupCloudOrgIdentityTest : public tq::testing::CommandHarness {
 protected:
  void SetUp() override {
    StartHarness({.server = tq::testing::NoAuth(), .process_wide = true});
    // Org() points its identityCred at this namespace and name, so the three places must change
    // together.
    json::Value identity{{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
                         {"kind", "CloudIdentity"},
                         {"metadata", {{"name", "cloudidentity-other"}, {"namespace", "ws-admin"}}},
                         {"spec", {{"name", "cloudidentity-other"}, {"cloud", "other"}}},
                         {"status", {{"status", "Success"}, {"identity", "someone"}}}};
    ASSERT_TRUE(server_->Seed(identity.dump()).ok());
    ASSERT_TRUE(server_->Seed(R"({"cloudaccess":{"meta":{"other":{"name":"other"}}}})").ok());
  }
  // The overall status is Success whatever the conditions say, which leaves the conditions as the
  // one thing that varies between cases.
  static json::Value Org(json::Value conditions) {
    return {{"apiVersion", "accountfactory.corvane.io/v2beta1"},
            {"kind", "CloudOrg"},
            {"metadata", {{"name", "o"}}},
            {"spec",
             {{"name", "o"},
              {"cloud", "other"},
              {"orgIdentifier", "x"},
              {"accountIdentifier", "x"},
              {"identityCred", {{"namespace", "ws-admin"}, {"name", "cloudidentity-other"}}},
              {"allocation", {{"type", "all"}}}}},
            {"status", {{"status", "Success"}, {"conditions", std::move(conditions)}}}};
  }
  static json::Value Condition(std::string type, std::string status, bool negative = false) {
    json::Value c = {
        {"type", type}, {"status", status}, {"lastTransitionTime", "2026-01-01T00:00:00Z"}};
    // The field is left out rather than stored as false, so ordinary conditions carry no polarity
    // at all.
    if (negative) c["negativePolarity"] = true;
    return c;
  }
  void Store(const json::Value& org) {
    ASSERT_TRUE(server_->Put("cloudorgs", "", org.dump()).ok());
  }
  // The next `count` reads of the organisation answer `org` (or `status`).
  void AnswerReads(const json::Value& org, int count, int status = 200) {
    Fault f;
    f.method = "GET";
    f.path = "cloudorgs/o";
    f.status = status;
    f.count = count;
    // For a failing status the organisation is not used, which is why a caller may pass an empty
    // value with 500.
    if (status == 200) f.body = org.dump();
    server_->AddFault(f);
  }
  // The context carries the fake clock, so waits are recorded in clock_ and cost no real time.
  Result<void> Run(cli::Args args) {
    return RunCommand(NewCmdSetupCloudOrg(*factory_, WithClock(Background(), clock_)), args);
  }
  // Counts reads of the single organisation by path suffix, whatever the API prefix. The tests
  // expect the figure to cover the latest run: 4 after one run, then 2 after the next.
  int Reads() {
    int n = 0;
    for (const auto& r : server_->Requests())
      n += r.method == "GET" && r.path.ends_with("/cloudorgs/o");
    return n;
  }
  FakeClock clock_;
};

// Each case fails by design, because the cloud `other` has no role set-up. The error text tells
// the outcomes apart: a valid identity reaches the cloud check, an invalid one stops before it.
TEST_F(SetupCloudOrgIdentityTest, WhichConditionsMakeAValidIdentity) {
  struct Case {
    std::string name;
    json::Value conditions;
    bool valid;
  } cases[] = {
      {"true", json::Value::array({Condition("IdentityValid", "True")}), true},
      {"false, negative polarity", json::Value::array({Condition("IdentityValid", "False", true)}),
       true},
      {"unknown", json::Value::array({Condition("IdentityValid", "Unknown")}), false},
      {"false", json::Value::array({Condition("IdentityValid", "False")}), false},
      {"none", json::Value::array(), false},
      {"the first one counts",
       json::Value::array({Condition("Ready", "True"), Condition("IdentityValid", "False"),
                           Condition("IdentityValid", "True")}),
       false},
  };
  for (const auto& c : cases) {
    Store(Org(c.conditions));
    auto ran = Run({"o", "--non-interactive"});
    ASSERT_FALSE(ran.ok()) << c.name;
    EXPECT_EQ(ran.error().Text(), c.valid ? kNoCloudSetUp : kInvalid) << c.name;
    EXPECT_TRUE(clock_.Sleeps().empty()) << c.name << ": no wait without a terminal";
  }
}

TEST_F(SetupCloudOrgIdentityTest, TheWaitPollsEveryFiveSecondsForThreeMinutes) {
  // The stored organisation never gains a condition, so the wait can end only by running out of
  // time.
  Store(Org(json::Value::array()));
  InteractiveStdout interactive;
  auto ran = Run({"o"});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().Text(), "operation has been cancelled");
  auto sleeps = clock_.Sleeps();
  ASSERT_FALSE(sleeps.empty());
  // Sleeps of 5 seconds that add up to 175 to 185 mean 35 to 37 polls, which leaves room for one
  // more or less at the three minute edge.
  Duration total{};
  for (auto d : sleeps) {
    EXPECT_EQ(d, std::chrono::seconds(5));
    total += d;
  }
  EXPECT_GE(total, std::chrono::seconds(175));
  EXPECT_LE(total, std::chrono::seconds(185));
  size_t lines = 0;
  for (size_t at = out_.str().find("Waiting for cloud org identity to be verified");
       at != std::string::npos;
       at = out_.str().find("Waiting for cloud org identity to be verified", at + 1)) {
    ++lines;
  }
  // The extra read is the one made before the wait starts, which prints no waiting line.
  EXPECT_EQ(static_cast<int>(lines) + 1, Reads()) << "one line per fresh read";
}

TEST_F(SetupCloudOrgIdentityTest, TheWaitEndsWhenTheIdentityIsVerifiedOrTheReadFails) {
  Store(Org(json::Value::array({Condition("IdentityValid", "True")})));
  // The three prepared answers lack the condition and hide the stored, valid copy. The fourth read
  // reaches the stored copy and ends the wait.
  AnswerReads(Org(json::Value::array()), 3);
  {
    InteractiveStdout interactive;
    auto ran = Run({"o"});
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().Text(), kNoCloudSetUp) << "the fresh copy is used from then on";
  }
  // Four reads have three gaps but only two sleeps, so one of the fresh reads follows the read
  // before it without a pause.
  EXPECT_EQ(clock_.Sleeps().size(), 2u);
  EXPECT_EQ(Reads(), 4);

  // The first answer sends the command into the wait, and the second makes the fresh read fail, so
  // the run ends after two reads with the read error.
  AnswerReads(Org(json::Value::array()), 1);
  AnswerReads({}, 1, 500);
  InteractiveStdout interactive;
  auto failed = Run({"o"});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), HasSubstr("unable to get org o - "));
  EXPECT_EQ(Reads(), 2);
}

// Removal succeeds even for a cloud whose set-up is refused, and the sole write is a delete with
// dryRun=All, which leaves the organisation stored.
TEST_F(SetupCloudOrgIdentityTest, RemovalForAnotherCloudRemovesNothing) {
  Store(Org(json::Value::array({Condition("IdentityValid", "True")})));
  auto ran = Run({"o", "--remove"});
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  EXPECT_THAT(out_.str(), HasSubstr("SUCCESS - All roles have been removed"));
  std::vector<std::string> writes;
  for (const auto& r : server_->Requests()) {
    if (r.method != "GET") writes.push_back(r.method + " " + r.path + "?" + r.query);
  }
  EXPECT_THAT(writes, ::testing::ElementsAre("DELETE /api/v1alpha1/cloudorgs/o?dryRun=All"));
}

}  // namespace
}  // namespace tq::cmd::cloudorg
