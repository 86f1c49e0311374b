/*
 * Kills a child run with SIGKILL, either from a proxy request hook or from a timer thread, and
 * turns what the AWS command line answers into sorted text lines that can be compared. RunKilled
 * sets up both triggers, waits for the child, and takes the triggers down before its local state
 * goes away. ListAccount sends one batch of listings, then a second batch for details the listings
 * lack. Both batches go through AwsAll and AwsCli to one Python process shared by the whole
 * program, or to one process per command when that cannot start. DiffStates depends on the sorted
 * order ListAccount leaves.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "testing/aws_install_world.h"
#include "testing/kill_points.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace tq::testing {
namespace {

using Json = nlohmann::json;

constexpr char kManaged[] = "corvane.io/managed";

// The aws command line's own driver in one interpreter for the whole test
// program: each `aws` start costs about a second and a state takes some
// thirty commands, and even one interpreter per listing was half of a
// kill-point case's time. It reads one batch of commands a line on its
// standard input and answers each batch with one line on descriptor 3.
constexpr char kDriver[] = R"(import contextlib, io, json, os, sys
from awscli.clidriver import create_clidriver
driver = create_clidriver()
answers = os.fdopen(3, "w")
answers.write("ready\n")
answers.flush()
for line in sys.stdin:
    out = []
    for args in json.loads(line):
        buf, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(buf), contextlib.redirect_stderr(err):
            try:
                rc = driver.main(args)
            except SystemExit as e:
                rc = e.code if isinstance(e.code, int) else 1
        out.append({"rc": rc, "out": buf.getvalue(), "err": err.getvalue()})
    answers.write(json.dumps(out) + "\n")
    answers.flush()
)";

// The first executable match in PATH order wins; an unset PATH or no match gives "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Keeps the developer's own AWS setup out of the runs: fixed fake keys, configuration paths inside
// the world's directory, and no inherited profile, endpoint or session token, which would
// otherwise mix with the fake keys. AwsDriver::Start repeats these settings for the interpreter,
// so change both together.
RunOptions CliOptions(AwsInstallWorld& world) {
  RunOptions o;
  o.home = world.Dir();
  o.env = {{"AWS_ACCESS_KEY_ID", "AKIAFAKE"},
           {"AWS_SECRET_ACCESS_KEY", "fake"},
           {"AWS_CONFIG_FILE", world.Dir() + "/no-aws-config"},
           {"AWS_SHARED_CREDENTIALS_FILE", world.Dir() + "/no-aws-credentials"},
           {"AWS_PAGER", ""}};
  o.unset_env = {"AWS_PROFILE", "AWS_ENDPOINT_URL", "AWS_SESSION_TOKEN"};
  o.timeout = std::chrono::seconds(120);
  return o;
}

// The global options go before the service name: {"ec2", "describe-vpcs"} becomes the endpoint,
// region and output options followed by ec2 describe-vpcs.
std::vector<std::string> WithEndpoint(AwsInstallWorld& world, const std::vector<std::string>& a) {
  std::vector<std::string> out = {"--endpoint-url",         world.Moto().Url(), "--region",
                                  AwsInstallWorld::kRegion, "--output",         "json"};
  out.insert(out.end(), a.begin(), a.end());
  return out;
}

// Each argument brings its own leading space, so the messages write "aws{}" with no space between.
std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += " " + a;
  return s;
}

Result<std::string> AwsOnce(AwsInstallWorld& world, const std::vector<std::string>& args) {
  // Looked up once per process; a later change of PATH is not noticed.
  static const std::string aws = FindOnPath("aws");
  if (aws.empty()) return Error("the aws command line is not on PATH");
  RunOptions o = CliOptions(world);
  o.binary = aws;
  o.args = WithEndpoint(world, args);
  TQ_ASSIGN_OR_RETURN(auto r, RunProcess(std::move(o)));
  if (r.exit_code != 0) return Errorf("aws{}: exit {}: {}", Joined(args), r.exit_code, r.err);
  return r.out;
}

// The answers of `commands` as JSON documents, in order.
Result<std::vector<Json>> AwsAll(AwsInstallWorld& world,
                                 const std::vector<std::vector<std::string>>& commands) {
  TQ_ASSIGN_OR_RETURN(auto texts, AwsCli(world, commands));
  std::vector<Json> out;
  for (const auto& text : texts) {
    // A command may succeed and print nothing. Reading that as an empty object lets the callers'
    // defaults apply, where parsing the empty text would count as a failure.
    Json doc = Json::parse(text.empty() ? std::string("{}") : text, nullptr, false);
    if (doc.is_discarded()) return Errorf("aws answered no JSON: {}", text);
    out.push_back(std::move(doc));
  }
  return out;
}

// EC2-style tags ([{Key, Value}]) or a plain map ({key: value}).
std::map<std::string, std::string> TagsOf(const Json& tags) {
  std::map<std::string, std::string> out;
  if (tags.is_array()) {
    for (const auto& t : tags) {
      // KMS spells its tags TagKey and TagValue, the others Key and Value; trying both lets one
      // function serve all. If a key occurs twice, the last value wins.
      std::string k = t.value("Key", t.value("TagKey", std::string()));
      std::string v = t.value("Value", t.value("TagValue", std::string()));
      out[k] = v;
    }
  } else if (tags.is_object()) {
    // A value that is not a string becomes "", but its key is kept, because the managed mark is
    // recognised by key alone.
    for (const auto& [k, v] : tags.items()) out[k] = v.is_string() ? v.get<std::string>() : "";
  }
  return out;
}

// Builds the text that states are compared by: a role "node" without the mark gives "node
// unmanaged", and with a detail the detail stands between name and mark. Nothing that changes from
// run to run may go in here, or equal accounts would differ.
std::string Line(const std::string& name, const std::map<std::string, std::string>& tags,
                 const std::string& detail = "") {
  std::string s = name.empty() ? "(unnamed)" : name;
  if (!detail.empty()) s += " " + detail;
  // The mark as tags carry it, or as a cluster's label becomes a tag.
  bool managed = tags.count(kManaged) > 0 || tags.count("tessary-managed") > 0;
  s += managed ? " managed" : " unmanaged";
  return s;
}

// The interpreter running kDriver, started on first use and kept; null
// when python3 or its awscli is missing (one `aws` per command then).
class AwsDriver {
 public:
  // The pointer holds only until a later call finds the driver dead and replaces it, so callers
  // fetch it anew for each batch.
  static AwsDriver* Shared() {
    static std::mutex mu;
    static std::unique_ptr<AwsDriver> driver;
    // Stays true after a failed start, so a machine without the Python modules pays for the
    // attempt once and then gets null at once.
    static bool tried = false;
    std::lock_guard lock(mu);
    // Dropping the failed driver runs its destructor, which ends and reaps the old interpreter
    // before a new one starts.
    if (driver && !driver->alive_) driver.reset();
    if (!driver && !tried) {
      tried = true;
      driver = Start();
      // A later failure (a killed interpreter) starts a new one.
      if (driver) tried = false;
    }
    return driver.get();
  }

  ~AwsDriver() {
    // Closing its standard input lets an idle interpreter leave its loop; the signal also ends one
    // that is still busy, and the wait afterwards keeps it from staying behind as a zombie.
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // The answers ({rc, out, err}) of one batch, in order.
  Result<Json> Run(const Json& batch) {
    // One batch at a time: an answer carries no identifier and belongs to its batch only by order.
    std::lock_guard lock(mu_);
    // The JSON dump escapes line breaks inside strings, so the batch is exactly one line and the
    // added newline marks its end.
    const std::string line = batch.dump() + "\n";
    // A pipe may take only part of a long batch, so the rest is sent from where the last write
    // stopped.
    for (size_t done = 0; done < line.size();) {
      ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail("the aws driver stopped reading");
      done += static_cast<size_t>(n);
    }
    TQ_ASSIGN_OR_RETURN(std::string answer, ReadLine(std::chrono::seconds(120)));
    Json doc = Json::parse(answer, nullptr, false);
    // AwsCli indexes the answers by command position, so a list of another length is unusable.
    // Text that is not JSON fails here too, as a discarded value is no array.
    if (!doc.is_array() || doc.size() != batch.size())
      return Fail("the aws driver answered no list");
    return doc;
  }

 private:
  // Returns null at any step that fails; the destructor then releases whatever the half-built
  // driver already holds.
  static std::unique_ptr<AwsDriver> Start() {
    const std::string python = FindOnPath("python3");
    if (python.empty()) return nullptr;
    auto d = std::unique_ptr<AwsDriver>(new AwsDriver());
    auto home = TempDir::Create("tq-aws");
    if (!home) return nullptr;
    d->home_ = std::make_unique<TempDir>(std::move(*home));
    int in[2], out[2];
    // `in` carries batches to the child, `out` its answers back. Close-on-exec keeps other child
    // processes from inheriting the ends; a stray copy of the write end would stop the interpreter
    // from ever seeing the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return nullptr;
    }
    // The environment is made before fork: the child only duplicates
    // descriptors and runs the interpreter.
    const std::map<std::string, std::string> set = {
        {"HOME", d->home_->Path()},
        {"AWS_ACCESS_KEY_ID", "AKIAFAKE"},
        {"AWS_SECRET_ACCESS_KEY", "fake"},
        {"AWS_CONFIG_FILE", d->home_->Path() + "/no-aws-config"},
        {"AWS_SHARED_CREDENTIALS_FILE", d->home_->Path() + "/no-aws-credentials"},
        {"AWS_PAGER", ""}};
    const std::set<std::string> unset = {"AWS_PROFILE", "AWS_ENDPOINT_URL", "AWS_SESSION_TOKEN"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv(*e);
      std::string key(kv.substr(0, kv.find('=')));
      // Variables about to be set are skipped here and added below, so no name appears twice in
      // the child's environment.
      if (!set.count(key) && !unset.count(key)) env.emplace_back(kv);
    }
    for (const auto& [k, v] : set) env.push_back(k + "=" + v);
    // These pointers lead into the strings of `env`, which must not be changed or moved before the
    // child has executed.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {python.c_str(), "-c", kDriver, nullptr};
    // Other threads may hold the allocator's lock at this moment, and the child would wait for it
    // forever. Everything it needs is therefore built above, and it allocates nothing.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // dup2 onto itself would keep close-on-exec.
      in[0] == 0 ? ::fcntl(0, F_SETFD, 0) : ::dup2(in[0], 0);
      // This has to follow the copy to descriptor 0. With in = {3, 4} and out = {5, 6}, descriptor
      // 3 is the reading end of the batches; it is already duplicated to 0, so it can be
      // overwritten here.
      out[1] == 3 ? ::fcntl(3, F_SETFD, 0) : ::dup2(out[1], 3);
      // Answers travel on descriptor 3 alone, so stray output of the interpreter is thrown away
      // and does not end up in the test's own output.
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execve(python.c_str(), const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Stored before the check of the fork's result, so the destructor closes both ends even when
    // there is no child.
    d->to_ = in[1];
    d->from_ = out[0];
    if (pid < 0) return nullptr;
    d->pid_ = pid;
    d->alive_ = true;
    // The script writes "ready" only after its awscli imports have worked. Without them the
    // interpreter exits, its end of the pipe closes, and ReadLine fails well before the limit.
    auto ready = d->ReadLine(std::chrono::seconds(60));
    if (!ready || *ready != "ready") return nullptr;
    return d;
  }

  Result<std::string> ReadLine(std::chrono::seconds limit) {
    // Fixed once for the whole line, so answers that trickle in piece by piece do not extend the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Checked before waiting, because an earlier read may have brought in a complete line
      // already; polling first could then wait for data that never comes.
      if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Fail("the aws driver did not answer in time");
      pollfd p{from_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      // A poll that timed out goes round again, and the deadline check above reports it.
      if (r <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes means that the interpreter closed its end, normally because it exited.
      if (n <= 0) return Fail("the aws driver ended");
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }

  // A driver that failed once must not be used again: after a timeout its late answer would be
  // taken for that of the next batch. Clearing the flag makes Shared start a new one.
  Error Fail(const std::string& why) {
    alive_ = false;
    return Error(why);
  }

  AwsDriver() = default;
  std::mutex mu_;
  // Negative values mean "not there yet", which lets the destructor run on a driver that Start
  // gave up on halfway.
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool alive_ = false;
  std::unique_ptr<TempDir> home_;  // goes after the interpreter
  // Bytes read beyond the last line handed out; they begin the next one.
  std::string buffered_;
};

}  // namespace

Result<KilledRun> RunKilled(AwsInstallWorld& world, std::vector<std::string> args, KillPoint kill) {
  world.ClearLog();
  TQ_ASSIGN_OR_RETURN(RunOptions o, world.Command(std::move(args)));
  std::atomic<int> pid{0};
  std::atomic<bool> killed{false};
  // The hooks copy this closure, but it still refers to the local `pid` and `killed`, so the hooks
  // must be gone before RunKilled returns.
  auto end = [&pid, &killed] {
    // The child starts well before its first request, but the hook may run
    // before on_start has stored the id.
    while (pid.load() == 0) std::this_thread::yield();
    // The hook and the timer can both get here; the exchange lets only the first send the signal.
    if (!killed.exchange(true)) ::kill(pid.load(), SIGKILL);
  };
  if (kill.after_requests > 0) {
    const int at = kill.after_requests;
    const bool answered = kill.answered;
    AwsProxy::RequestHook hook;
    hook.before = [=](int n, const std::string&) {
      // With after_requests = 3 and answered false, requests 1 and 2 pass, and request 3 kills the
      // run and is held back. With answered true, request 3 passes and the hook below kills the
      // run once it is carried out; a request 4 that slips in meanwhile is held back here.
      if (n < at || (n == at && answered)) return true;
      end();
      return false;
    };
    hook.after = [=](int n, const std::string&) {
      if (n == at && answered) end();
    };
    world.Proxy().SetRequestHook(std::move(hook));
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread timer;
  const auto delay = kill.after_delay;
  o.on_start = [&](int child) {
    pid.store(child);
    if (delay.count() > 0) {
      // Started from on_start, so the delay counts from the child's start and `pid` is already
      // stored when the timer fires.
      timer = std::thread([&, delay] {
        std::unique_lock lock(mu);
        // The wait gives false only if the delay passed with the run still going; a run that ended
        // first sets `done` and is not signalled.
        if (!cv.wait_for(lock, delay, [&] { return done; })) end();
      });
    }
  };
  auto start = std::chrono::steady_clock::now();
  // The result is not checked until the timer is joined and the hook removed: returning early
  // would destroy a joinable thread, which terminates the program, and leave a hook pointing at
  // dead locals.
  auto r = RunProcess(std::move(o));
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  {
    // Set under the lock, so the timer cannot test `done`, miss the notification and then sleep
    // out the whole delay.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  if (timer.joinable()) timer.join();
  world.Proxy().SetRequestHook({});
  TQ_TRY(r);
  KilledRun out;
  out.result = std::move(*r);
  // Both halves are needed: the kill point may come just after the run has ended by itself, and a
  // SIGKILL may come from somewhere else.
  out.killed = killed.load() && out.result.signal == SIGKILL;
  // The log was cleared at the start, so it holds this run's requests only.
  out.requests = static_cast<int>(world.Actions().size());
  out.wall = wall;
  return out;
}

Result<std::vector<std::string>> AwsCli(AwsInstallWorld& world,
                                        const std::vector<std::vector<std::string>>& commands) {
  if (AwsDriver* driver = AwsDriver::Shared()) {
    Json batch = Json::array();
    for (const auto& c : commands) batch.push_back(WithEndpoint(world, c));
    TQ_ASSIGN_OR_RETURN(Json answers, driver->Run(batch));
    std::vector<std::string> texts;
    for (size_t i = 0; i < commands.size(); ++i) {
      // An answer without "rc" counts as failed. The whole batch has run by now, so commands after
      // the failed one were carried out too, unlike in the fallback below, which stops at the
      // first failure.
      if (answers[i].value("rc", 1) != 0) {
        return Errorf("aws{}: exit {}: {}", Joined(commands[i]), answers[i].value("rc", 1),
                      answers[i].value("err", ""));
      }
      texts.push_back(answers[i].value("out", ""));
    }
    return texts;
  }
  // Without awscli for python3, one `aws` per command.
  std::vector<std::string> texts;
  for (const auto& c : commands) {
    TQ_ASSIGN_OR_RETURN(auto out, AwsOnce(world, c));
    texts.push_back(std::move(out));
  }
  return texts;
}

Result<CloudState> ListAccount(AwsInstallWorld& world) {
  // The answers are picked by position below, from first[0] for the VPCs to first[13] for the
  // instance profiles, so a new command belongs at the end of this list.
  TQ_ASSIGN_OR_RETURN(auto first, AwsAll(world, {{"ec2", "describe-vpcs"},
                                                 {"ec2", "describe-subnets"},
                                                 {"ec2", "describe-internet-gateways"},
                                                 {"ec2", "describe-nat-gateways"},
                                                 {"ec2", "describe-addresses"},
                                                 {"ec2", "describe-route-tables"},
                                                 {"ec2", "describe-security-groups"},
                                                 {"eks", "list-clusters"},
                                                 {"iam", "list-roles"},
                                                 {"iam", "list-policies", "--scope", "Local"},
                                                 {"iam", "list-open-id-connect-providers"},
                                                 {"kms", "list-keys"},
                                                 {"kms", "list-aliases"},
                                                 {"iam", "list-instance-profiles"}}));
  CloudState s;
  std::set<std::string> default_vpcs;
  for (const auto& v : first[0]["Vpcs"]) {
    if (v.value("IsDefault", false)) {
      // The VPCs are gone through first because the loops below use these identifiers to leave out
      // what belongs to a default VPC.
      default_vpcs.insert(v.value("VpcId", ""));
      continue;
    }
    auto tags = TagsOf(v.value("Tags", Json::array()));
    s["vpc"].push_back(Line(tags["Name"], tags, v.value("CidrBlock", "")));
  }
  auto in_default = [&](const Json& o) { return default_vpcs.count(o.value("VpcId", "")) > 0; };
  for (const auto& o : first[1]["Subnets"]) {
    if (in_default(o)) continue;
    auto tags = TagsOf(o.value("Tags", Json::array()));
    s["subnet"].push_back(Line(tags["Name"], tags, o.value("CidrBlock", "")));
  }
  for (const auto& o : first[2]["InternetGateways"]) {
    // A gateway names its VPC in its attachments, not in a field of its own. One without
    // attachments is kept, so a leftover from a half-finished run shows up.
    bool in_default_vpc = false;
    for (const auto& a : o.value("Attachments", Json::array())) {
      in_default_vpc |= default_vpcs.count(a.value("VpcId", "")) > 0;
    }
    if (in_default_vpc) continue;
    auto tags = TagsOf(o.value("Tags", Json::array()));
    s["internet-gateway"].push_back(Line(tags["Name"], tags));
  }
  for (const auto& o : first[3]["NatGateways"]) {
    std::string state = o.value("State", "");
    // EC2 goes on listing a NAT gateway for a while after its deletion; counting it would make a
    // finished removal look incomplete.
    if (state == "deleted" || state == "deleting") continue;
    auto tags = TagsOf(o.value("Tags", Json::array()));
    s["nat-gateway"].push_back(Line(tags["Name"], tags));
  }
  for (const auto& o : first[4]["Addresses"]) {
    auto tags = TagsOf(o.value("Tags", Json::array()));
    s["address"].push_back(Line(tags["Name"], tags));
  }
  for (const auto& o : first[5]["RouteTables"]) {
    if (in_default(o)) continue;
    auto tags = TagsOf(o.value("Tags", Json::array()));
    // The main table comes with its VPC and often has no name, so the word "main" tells it from
    // other unnamed tables.
    bool main = false;
    for (const auto& a : o.value("Associations", Json::array())) main |= a.value("Main", false);
    s["route-table"].push_back(Line(tags["Name"], tags, main ? "main" : ""));
  }
  for (const auto& o : first[6]["SecurityGroups"]) {
    if (in_default(o)) continue;
    auto tags = TagsOf(o.value("Tags", Json::array()));
    s["security-group"].push_back(Line(o.value("GroupName", ""), tags));
  }

  // IAM, EKS and KMS give tags one object at a time.
  std::vector<std::vector<std::string>> second;
  // Entry i says what command i of `second` asks about, so the two must always grow together.
  std::vector<std::pair<std::string, std::string>> what;  // type, name
  for (const auto& c : first[7]["clusters"]) {
    std::string name = c;
    second.push_back({"eks", "describe-cluster", "--name", name});
    what.emplace_back("cluster", name);
    second.push_back({"eks", "list-nodegroups", "--cluster-name", name});
    what.emplace_back("nodegroups", name);
  }
  for (const auto& r : first[8]["Roles"]) {
    std::string name = r.value("RoleName", "");
    second.push_back({"iam", "list-role-tags", "--role-name", name});
    what.emplace_back("role", name);
  }
  for (const auto& p : first[9]["Policies"]) {
    second.push_back({"iam", "list-policy-tags", "--policy-arn", p.value("Arn", "")});
    what.emplace_back("policy", p.value("PolicyName", ""));
  }
  for (const auto& p : first[10]["OpenIDConnectProviderList"]) {
    std::string arn = p.value("Arn", "");
    second.push_back(
        {"iam", "list-open-id-connect-provider-tags", "--open-id-connect-provider-arn", arn});
    // Keeps what follows the first slash, dropping the account part: "…:oidc-provider/host/id"
    // becomes "host/id". Without a slash the whole ARN stays, as npos + 1 wraps round to 0.
    what.emplace_back("oidc-provider", arn.substr(arn.find('/') + 1));
  }
  for (const auto& k : first[11]["Keys"]) {
    std::string id = k.value("KeyId", "");
    // Asked before the key's tags, so that gone_keys is filled by the time the tags of the same
    // key are handled.
    second.push_back({"kms", "describe-key", "--key-id", id});
    what.emplace_back("key-state", id);
    second.push_back({"kms", "list-resource-tags", "--key-id", id});
    what.emplace_back("key", id);
  }
  std::vector<Json> answers;
  if (!second.empty()) {
    TQ_ASSIGN_OR_RETURN(answers, AwsAll(world, second));
  }
  std::map<std::string, std::vector<std::string>> aliases;  // key id -> aliases
  for (const auto& a : first[12]["Aliases"]) {
    if (a.contains("TargetKeyId")) {
      aliases[a.value("TargetKeyId", "")].push_back(a.value("AliasName", ""));
    }
  }
  std::set<std::string> gone_keys;
  for (size_t i = 0; i < what.size(); ++i) {
    const auto& [type, name] = what[i];
    const Json& a = answers[i];
    if (type == "cluster") {
      s["cluster"].push_back(Line(name, TagsOf(a["cluster"].value("tags", Json::object()))));
    } else if (type == "nodegroups") {
      for (const auto& ng : a.value("nodegroups", Json::array())) {
        // Node groups are listed as cluster/group without a managed mark, since their tags are not
        // asked for; only their presence is compared.
        s["nodegroup"].push_back(name + "/" + ng.get<std::string>());
      }
    } else if (type == "key-state") {
      // KMS deletes a key only after a waiting period and lists it until then, so a key scheduled
      // for deletion counts as gone.
      if (a["KeyMetadata"].value("KeyState", "") == "PendingDeletion") gone_keys.insert(name);
    } else if (type == "key") {
      if (gone_keys.count(name)) continue;
      auto& al = aliases[name];
      // Sorted before joining, so the order in which the aliases were listed does not change the
      // line. A key without aliases reads "(unnamed)".
      std::sort(al.begin(), al.end());
      std::string names;
      for (const auto& n : al) names += (names.empty() ? "" : ",") + n;
      s["key"].push_back(Line(names, TagsOf(a.value("Tags", Json::array()))));
    } else {
      // Roles, policies and identity providers all answer with "Tags", and their type string is
      // also the key in the result.
      s[type].push_back(Line(name, TagsOf(a.value("Tags", Json::array()))));
    }
  }
  for (const auto& p : first[13]["InstanceProfiles"]) {
    s["instance-profile"].push_back(p.value("InstanceProfileName", ""));
  }
  for (auto it = s.begin(); it != s.end();) {
    // DiffStates takes set differences, which require sorted input.
    std::sort(it->second.begin(), it->second.end());
    it = it->second.empty() ? s.erase(it) : std::next(it);
  }
  return s;
}

std::string DiffStates(const CloudState& want, const CloudState& got) {
  // Types from both sides, so one that only a single state has is compared with an empty list and
  // reported in full.
  std::set<std::string> types;
  for (const auto& [t, _] : want) types.insert(t);
  for (const auto& [t, _] : got) types.insert(t);
  static const std::vector<std::string> kNone;
  std::string out;
  for (const auto& t : types) {
    const auto& w = want.count(t) ? want.at(t) : kNone;
    const auto& g = got.count(t) ? got.at(t) : kNone;
    if (w == g) continue;
    std::vector<std::string> missing, extra;
    // Repeated lines are counted, not merged: if `want` has "(unnamed) unmanaged" twice and `got`
    // once, one line is reported missing.
    std::set_difference(w.begin(), w.end(), g.begin(), g.end(), std::back_inserter(missing));
    std::set_difference(g.begin(), g.end(), w.begin(), w.end(), std::back_inserter(extra));
    for (const auto& m : missing) out += t + ": missing " + m + "\n";
    for (const auto& e : extra) out += t + ": extra " + e + "\n";
  }
  return out;
}

}  // namespace tq::testing
