// `tq install infra` on AWS killed at points spread over a whole run: the
// next run resumes to the state an uninterrupted run leaves, a converged
// run writes nothing, removal after a kill takes exactly what the platform
// marked as its own, and Ctrl-C says how to go on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "cli/pkg/cmd/tq/install/interrupt.h"
#include "lib/json/value.h"
#include "testing/aws_fakes.h"
#include "testing/aws_install_world.h"
#include "testing/kill_points.h"
#include "testing/pty.h"
#include "testing/status_matchers.h"

namespace tq::testing {
namespace {

struct Baseline {
  CloudState state;
  int requests = 0;
  std::chrono::milliseconds wall{0};
  std::string failure;
};

std::string Show(const CloudState& s) {
  std::string out;
  for (const auto& [type, lines] : s) {
    for (const auto& l : lines) out += type + ": " + l + "\n";
  }
  return out;
}

int Count(const CloudState& s, const std::string& type) {
  auto it = s.find(type);
  return it == s.end() ? 0 : static_cast<int>(it->second.size());
}

class InstallResume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (world_ != nullptr) return;
    auto w = AwsInstallWorld::Start(TQ_BINARY_DIR "/tq-fakeclouds", &why_);
    if (!w) {
      why_ = w.error().Text();
      return;
    }
    world_ = std::move(*w).release();
  }
  void SetUp() override {
    if (world_ == nullptr) GTEST_SKIP() << "AWS emulator unavailable: " << why_;
  }

  // The state and request count of an uninterrupted run, made once per
  // program; the cloud is left empty for the test.
  static const Baseline& Uninterrupted() {
    static std::once_flag once;
    static Baseline b;
    std::call_once(once, [] {
      if (auto r = world_->Reset(); !r) {
        b.failure = r.error().Text();
        return;
      }
      auto run = RunKilled(*world_, Infra());
      if (!run || run->result.exit_code != 0) {
        b.failure = run ? run->result.out + run->result.err : run.error().Text();
        return;
      }
      b.requests = run->requests;
      b.wall = run->wall;
      auto s = ListAccount(*world_);
      if (!s) {
        b.failure = s.error().Text();
        return;
      }
      b.state = *s;
    });
    return b;
  }

  // Kills a run at `kill`, then runs again to the end.
  void KillAndResume(KillPoint kill) {
    TQ_ASSERT_OK(world_->Reset());
    TQ_ASSERT_OK_AND_ASSIGN(auto killed, RunKilled(*world_, Infra(), kill));
    ASSERT_TRUE(killed.killed) << "the run ended before its kill point (" << killed.requests
                               << " requests): " << killed.result.out << killed.result.err;
    TQ_ASSERT_OK_AND_ASSIGN(auto resumed, RunKilled(*world_, Infra()));
    ASSERT_EQ(resumed.result.exit_code, 0) << resumed.result.out << resumed.result.err;
  }

  // `install infra` for an installation that `install --remove` can name.
  static std::vector<std::string> Infra() {
    auto args = world_->InfraArgs(kCluster);
    args.insert(args.end(), {"--instance-identifier", kInstance});
    return args;
  }
  // `install --remove` of that installation, with the same settings.
  static std::vector<std::string> Removal() {
    std::vector<std::string> args = {"install",
                                     "--remove",
                                     "--instance-identifier",
                                     kInstance,
                                     "--confirm-instance-id-for-remove",
                                     kInstance};
    auto infra = world_->InfraArgs(kCluster);
    args.insert(args.end(), infra.begin() + 2, infra.end());  // past "install infra"
    return args;
  }

  // The n-th request of an uninterrupted run, as a kill point.
  static KillPoint At(int n, bool answered) {
    KillPoint kill;
    kill.after_requests = n;
    kill.answered = answered;
    return kill;
  }
  static std::string Describe(const KillPoint& kill, int of) {
    return "killed at request " + std::to_string(kill.after_requests) + " of " +
           std::to_string(of) + (kill.answered ? ", answer lost" : "");
  }

  static constexpr char kCluster[] = "tqkill";
  static constexpr char kInstance[] = "inst-kill";
  static inline AwsInstallWorld* world_ = nullptr;
  static inline std::string why_;
};

TEST_F(InstallResume, AnUninterruptedRunBuildsOneOfEach) {
  const Baseline& b = Uninterrupted();
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  const CloudState& s = b.state;
  EXPECT_EQ(Count(s, "vpc"), 1) << Show(s);
  EXPECT_EQ(Count(s, "cluster"), 1) << Show(s);
  EXPECT_EQ(Count(s, "nodegroup"), 1) << Show(s);  // the installer's one pool
  EXPECT_EQ(Count(s, "oidc-provider"), 1) << Show(s);
  // The secrets key comes with the platform's identity, after the infra.
  EXPECT_LE(Count(s, "key"), 1) << Show(s);
  ASSERT_GT(Count(s, "role"), 0) << Show(s);
  // One of each name, so one role per purpose (the names are the purposes).
  for (const auto& [type, lines] : s) {
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << type << " twice:\n"
                                                                           << Show(s);
  }
}

// After a kill half-way and a run that finished the job, a further run
// only reads.
TEST_F(InstallResume, ARunAfterTheResumedOneWritesNothing) {
  const Baseline& b = Uninterrupted();
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  KillAndResume(At(b.requests / 2, true));
  if (HasFatalFailure()) return;
  TQ_ASSERT_OK_AND_ASSIGN(auto again, RunKilled(*world_, Infra()));
  ASSERT_EQ(again.result.exit_code, 0) << again.result.out << again.result.err;
  EXPECT_EQ(world_->Writes(), std::vector<std::string>{});
  TQ_ASSERT_OK_AND_ASSIGN(auto after, ListAccount(*world_));
  EXPECT_EQ(DiffStates(b.state, after), "");
  RecordProperty("uninterrupted_requests", b.requests);
  RecordProperty("converged_requests", again.requests);
  RecordProperty("converged_writes", static_cast<int>(world_->Writes().size()));
  RecordProperty("converged_ms", static_cast<int>(again.wall.count()));
}

// Twenty kill points spread evenly over an uninterrupted run's requests,
// every other one after the cloud carried the request out (its answer lost).
class KillPoints : public InstallResume, public ::testing::WithParamInterface<int> {};

TEST_P(KillPoints, TheNextRunResumesToTheUninterruptedState) {
  const Baseline& b = Uninterrupted();
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  const int i = GetParam();
  const KillPoint kill = At(1 + i * (b.requests - 1) / 20, i % 2 == 1);
  SCOPED_TRACE(Describe(kill, b.requests));
  KillAndResume(kill);
  if (HasFatalFailure()) return;
  TQ_ASSERT_OK_AND_ASSIGN(auto got, ListAccount(*world_));
  EXPECT_EQ(DiffStates(b.state, got), "");
}

INSTANTIATE_TEST_SUITE_P(SpreadOverARun, KillPoints, ::testing::Range(0, 20));

// Kills after a random delay within an uninterrupted run's wall time; the
// seed is printed so that a failure can be replayed.
TEST_F(InstallResume, AKillAtARandomMomentResumesToo) {
  const Baseline& b = Uninterrupted();
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  const unsigned seed = std::random_device{}();
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long long> at(100, std::max<long long>(200, b.wall.count()));
  KillPoint kill;
  kill.after_delay = std::chrono::milliseconds(at(gen));
  SCOPED_TRACE(::testing::Message()
               << "seed " << seed << ", killed after " << kill.after_delay.count() << " ms");
  TQ_ASSERT_OK(world_->Reset());
  TQ_ASSERT_OK_AND_ASSIGN(auto killed, RunKilled(*world_, Infra(), kill));
  TQ_ASSERT_OK_AND_ASSIGN(auto resumed, RunKilled(*world_, Infra()));
  ASSERT_EQ(resumed.result.exit_code, 0) << resumed.result.out << resumed.result.err;
  TQ_ASSERT_OK_AND_ASSIGN(auto got, ListAccount(*world_));
  EXPECT_EQ(DiffStates(b.state, got), "");
}

// The first word of the first line of that type in a state: its name.
std::string FirstName(const CloudState& s, const std::string& type) {
  auto it = s.find(type);
  if (it == s.end() || it->second.empty()) return "";
  const std::string& line = it->second.front();
  return line.substr(0, line.find(' '));
}

bool AnyManaged(const CloudState& s) {
  for (const auto& [type, lines] : s) {
    for (const auto& l : lines) {
      if (l.ends_with(" managed")) return true;
    }
  }
  return false;
}

// Five kills spread over a run, each followed by the installer's removal
// with unmarked objects of the platform's names in the account.
class RemovalAfterAKill : public InstallResume, public ::testing::WithParamInterface<int> {};

TEST_P(RemovalAfterAKill, TakesEverythingMarkedAndNothingElse) {
  const Baseline& b = Uninterrupted();
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  const int i = GetParam();
  const KillPoint kill = At(1 + (2 * i + 1) * (b.requests - 1) / 10, i % 2 == 0);
  SCOPED_TRACE(Describe(kill, b.requests));
  TQ_ASSERT_OK(world_->Reset());
  TQ_ASSERT_OK_AND_ASSIGN(auto killed, RunKilled(*world_, Infra(), kill));
  ASSERT_TRUE(killed.killed) << killed.result.out << killed.result.err;

  TQ_ASSERT_OK_AND_ASSIGN(auto before, ListAccount(*world_));
  // Decoys: the operator's own objects under the names the platform uses.
  const std::string vpc_name = FirstName(b.state, "vpc");
  const std::string subnet_name = FirstName(b.state, "subnet");
  const std::string address_name = FirstName(b.state, "address");
  const std::string identity = std::string("tq-sa-") + kCluster + "-" + kInstance;
  auto tag = [](const std::string& type, const std::string& name) {
    return "ResourceType=" + type + ",Tags=[{Key=Name,Value=" + name + "}]";
  };
  const std::string trust = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
                            R"({"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  const std::string doc =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:ListBucket",)"
      R"("Resource":"*"}]})";
  TQ_ASSERT_OK_AND_ASSIGN(
      auto made,
      AwsCli(
          *world_,
          {{"ec2", "create-vpc", "--cidr-block", "10.0.0.0/16", "--tag-specifications",
            tag("vpc", vpc_name)},
           {"ec2", "allocate-address", "--domain", "vpc", "--tag-specifications",
            tag("elastic-ip", address_name)},
           {"iam", "create-role", "--role-name", identity, "--assume-role-policy-document", trust},
           {"iam", "create-policy", "--policy-name", identity, "--policy-document", doc},
           {"kms", "create-key", "--description", identity}}));
  std::string vpc_id = json::Value::parse(made[0])["Vpc"]["VpcId"];
  std::string policy_arn = json::Value::parse(made[3])["Policy"]["Arn"];
  std::string key_id = json::Value::parse(made[4])["KeyMetadata"]["KeyId"];
  TQ_ASSERT_OK(AwsCli(
      *world_,
      {{"ec2", "create-subnet", "--vpc-id", vpc_id, "--cidr-block", "10.0.0.0/24",
        "--tag-specifications", tag("subnet", subnet_name)},
       {"iam", "attach-role-policy", "--role-name", identity, "--policy-arn", policy_arn},
       {"kms", "create-alias", "--alias-name", "alias/" + identity, "--target-key-id", key_id}}));
  TQ_ASSERT_OK_AND_ASSIGN(auto with_decoys, ListAccount(*world_));

  TQ_ASSERT_OK_AND_ASSIGN(auto removal, RunKilled(*world_, Removal()));
  ASSERT_EQ(removal.result.exit_code, 0) << removal.result.out << removal.result.err;
  TQ_ASSERT_OK_AND_ASSIGN(auto after, ListAccount(*world_));
  EXPECT_FALSE(AnyManaged(after)) << Show(after) << removal.result.out;
  EXPECT_EQ(Count(after, "cluster"), 0) << Show(after);
  // Every decoy is still there (with what AWS made beside the VPC).
  CloudState decoys;
  for (const auto& [type, lines] : with_decoys) {
    std::vector<std::string> had =
        before.count(type) ? before.at(type) : std::vector<std::string>{};
    std::set_difference(lines.begin(), lines.end(), had.begin(), had.end(),
                        std::back_inserter(decoys[type]));
    if (decoys[type].empty()) decoys.erase(type);
  }
  CloudState kept;
  for (const auto& [type, lines] : decoys) {
    const auto& now = after.count(type) ? after.at(type) : std::vector<std::string>{};
    std::set_intersection(lines.begin(), lines.end(), now.begin(), now.end(),
                          std::back_inserter(kept[type]));
    if (kept[type].empty()) kept.erase(type);
  }
  EXPECT_EQ(DiffStates(decoys, kept), "") << removal.result.out;
  for (const char* type : {"vpc", "subnet", "address", "role", "policy", "key"}) {
    EXPECT_GE(Count(after, type), 1) << type << "\n" << Show(after);
  }
}

INSTANTIATE_TEST_SUITE_P(SpreadOverARun, RemovalAfterAKill, ::testing::Range(0, 5));

// Ctrl-C at a terminal while the installer waits on the cloud.
TEST_F(InstallResume, CtrlCSaysHowToResumeAndLeavesTheTerminalAsItWas) {
  const Baseline& b = Uninterrupted();
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  TQ_ASSERT_OK(world_->Reset());
  // The tenth request stalls until the test lets it go.
  std::atomic<bool> stalled{false}, release{false};
  AwsProxy::RequestHook hook;
  hook.before = [&](int n, const std::string&) {
    if (n != 10) return true;
    stalled = true;
    for (int waited = 0; !release && waited < 3000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  world_->Proxy().SetRequestHook(hook);
  TQ_ASSERT_OK_AND_ASSIGN(RunOptions run, world_->Command(Infra()));
  PtyOptions o;
  o.argv = {run.binary};
  o.argv.insert(o.argv.end(), run.args.begin(), run.args.end());
  o.env = run.env;
  o.env.insert(o.env.end(), {{"HOME", world_->Dir()},
                             {"TESSARY_CONFIG", world_->Dir() + "/tessary-config"},
                             {"AWS_PROFILE", ""},
                             {"TERM", "xterm"}});
  o.cols = 200;
  TQ_ASSERT_OK_AND_ASSIGN(auto p, PtyProcess::Start(std::move(o)));
  for (int waited = 0; !stalled && waited < 3000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stalled) << p->Output();
  TQ_ASSERT_OK(p->Send("\x03"));
  const int status = p->Wait(std::chrono::seconds(20));
  release = true;
  world_->Proxy().SetRequestHook({});
  EXPECT_EQ(status, 128 + SIGINT) << p->Output();
  const std::string out = p->Output();
  const std::string line = cmd::install::kInterruptedLine;
  auto at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  TQ_ASSERT_OK_AND_ASSIGN(auto mode, p->SttyAll());
  EXPECT_EQ(mode, p->InitialMode());

  // Running the same command again finishes the job.
  TQ_ASSERT_OK_AND_ASSIGN(auto resumed, RunKilled(*world_, Infra()));
  ASSERT_EQ(resumed.result.exit_code, 0) << resumed.result.out << resumed.result.err;
  TQ_ASSERT_OK_AND_ASSIGN(auto got, ListAccount(*world_));
  EXPECT_EQ(DiffStates(b.state, got), "");
}

}  // namespace
}  // namespace tq::testing
