/*
 * Builds `tq wait`, which polls one resource until all the --for tests hold or the time runs out.
 * Validate checks the form of the tests; Run splits them and retries a check that fetches the
 * object and passes each test to TestHolds. TestHolds reads either a status condition, through
 * ConditionStatus and ReadsTrue, or a jsonpath expression. False from it means not yet, while an
 * error means the test cannot be judged.
 */
#include "cli/pkg/cmd/tq/wait/wait.h"

#include <chrono>

#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/verb_completion.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/jsonpath/template.h"
#include "pkg/utils/retry/retry.h"

namespace tq::cmd::wait {
namespace {

// Cuts at every "=": "condition=Ready=True" gives three parts, "condition=Ready" two and a text
// without "=" one. Empty parts are kept, so "condition=" gives "condition" and "".
std::vector<std::string> SplitTest(std::string_view test) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t eq = test.find('=', start);
    parts.emplace_back(test.substr(start, eq == std::string_view::npos ? eq : eq - start));
    if (eq == std::string_view::npos) break;
    start = eq + 1;
  }
  return parts;
}

// A condition status as the usual boolean reading takes it.
bool ReadsTrue(const json::Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (!v.is_string()) return false;
  // Kubernetes writes a condition's status as the string "True", "False" or "Unknown", so case is
  // dropped first; "Unknown" then reads as false.
  std::string s = strings::ToLower(v.get<std::string>());
  return s == "true" || s == "t" || s == "1";
}

// The status of the first condition whose type is exactly `type`, or null.
json::Value ConditionStatus(const json::Value& object, const std::string& type) {
  // A missing or wrongly shaped step gives null and no error, because a new resource may have no
  // status yet. Without a VALUE in the test, null reads as false and the wait goes on.
  if (!object.is_object()) return nullptr;
  auto status = object.find("status");
  if (status == object.end() || !status->is_object()) return nullptr;
  auto conditions = status->find("conditions");
  if (conditions == status->end() || !conditions->is_array()) return nullptr;
  for (const auto& c : *conditions) {
    if (!c.is_object()) continue;
    auto t = c.find("type");
    if (t == c.end() || !t->is_string() || t->get<std::string>() != type) continue;
    auto s = c.find("status");
    return s == c.end() ? json::Value() : *s;
  }
  return nullptr;
}

struct WaitOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Resource;
  std::vector<std::string> For;
  utils::WorkspaceKey Workspace;
  Duration Timeout{std::chrono::minutes(5)};
  Duration Interval{std::chrono::seconds(5)};
  Context ctx;

  Result<void> Validate() override {
    if (Resource.empty()) return Error("resource is required");
    if (Name.empty()) return Error("name is required");
    if (For.empty()) return Error("at least one condition is required");
    // TestHolds indexes parts[1], and parts[2] when there are three, without checking again, so
    // the count has to be settled here. The type is compared in lower case in both places, so
    // "Condition=Ready" is accepted.
    for (const auto& test : For) {
      auto parts = SplitTest(test);
      if (parts.size() != 2 && parts.size() != 3) {
        return Error("you must specify a condition as TYPE=RESOURCE[=VALUE]");
      }
      std::string type = strings::ToLower(parts[0]);
      if (type != "condition" && type != "jsonpath") {
        return Error("you must specify a valid condition type i.e. condition, jsonpath");
      }
    }
    return Ok();
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(auto row, f->Resources().Lookup(Resource));
    std::vector<std::vector<std::string>> tests;
    for (const auto& test : For) tests.push_back(SplitTest(test));
    auto check = [&]() -> Result<bool> {
      auto req = row.IsWorkspaceScoped() ? f->ClientWithWorkspaceResource(Workspace, row)
                                         : f->ClientWithResource(row);
      json::Value object;
      // A failed read counts as not yet, so a resource that does not exist so far is waited for as
      // well. The object is new in each check, so nothing from an earlier poll can satisfy a test.
      if (!req.Context(ctx).Name(Name).Result(&object).Get().Error()) return false;
      for (const auto& parts : tests) {
        TQ_ASSIGN_OR_RETURN(bool holds, TestHolds(parts, object));
        if (!holds) return false;
      }
      return true;
    };
    TQ_TRY(::tq::utils::retry::RetryWithTimeout(ctx, Timeout, Interval, check));
    f->Println("{} Resource {}/{} is ready", utils::IconGood, Resource, Name);
    return Ok();
  }
};

}  // namespace

Result<bool> TestHolds(const std::vector<std::string>& parts, const json::Value& object) {
  const std::string type = strings::ToLower(parts[0]);
  const bool has_value = parts.size() == 3;
  if (type == "condition") {
    json::Value status = ConditionStatus(object, parts[1]);
    // Without a value the status must read as true. With one, its text must equal the value
    // exactly, case included, so "condition=Ready=False" can wait for a condition to turn false.
    if (!has_value) return ReadsTrue(status);
    return jsonpath::ValueText(status) == parts[2];
  }
  if (type == "jsonpath") {
    TQ_ASSIGN_OR_RETURN(auto tmpl, jsonpath::Template::Parse("main", parts[1]));
    // A field may be absent until the resource has been set up, so a missing key has to count as
    // not yet and must not end in an error.
    tmpl.AllowMissingKeys(true);
    TQ_ASSIGN_OR_RETURN(auto results, tmpl.FindResults(object));
    if (results.empty()) return false;
    if (results.size() > 1) return Error("jsonpath references multiple values");
    const auto& first = results.front();
    if (first.values.empty() || first.values.front().is_null()) return false;
    std::string text = jsonpath::ValueText(first.values.front());
    // For "{.status.clusterID}" with the value "1234" the text must be 1234; without a value, any
    // text that is not empty will do.
    return has_value ? text == parts[2] : !text.empty();
  }
  return Error("invalid condition type");
}

std::unique_ptr<cli::Command> NewCmdWait(utils::Factory& f) {
  auto o = std::make_shared<WaitOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("wait RESOURCE NAME --for=TYPE=RESOURCE[=VALUE]",
                                            "Waits for one of more conditions to be met");
  cmd->SetLong(
      "\nWaits for a resource in Tessary to meet a state. The only states supported\n"
      "are 'condition' and 'jsonpath'. The command polls the resource until all the\n"
      "conditions are met or the timeout is reached.\n");
  cmd->SetExample(
      "\n# Wait for a cluster to be ready and its authentication module to be ready\n"
      "$ tq wait cluster mycluster -w dev --for=condition=Ready "
      "--for=condition=AuthenticationModuleReady\n\n"
      "# Wait for the cluster ID to be present\n"
      "$ tq wait cluster mycluster -w dev --for=jsonpath='{.status.clusterID}'\n\n"
      "# Wait for the cluster ID to equal 1234\n"
      "$ tq wait cluster mycluster -w dev --for=jsonpath='{.status.clusterID}'=1234\n");
  auto& flags = cmd->Flags();
  flags.StringSliceVar(&o->For, "for", "", {},
                       "The definition of a condition TYPE=RESOURCE[=VALUE]");
  flags.DurationVar(&o->Timeout, "timeout", "", std::chrono::minutes(5),
                    "The maximum time to wait for the conditions to be met");
  flags.DurationVar(&o->Interval, "interval", "", std::chrono::seconds(5),
                    "The time duration between checking for the conditions");
  cmd->SetValidArgsFunction(utils::AutoCompleteKindThenName(f));
  auto run = utils::DefaultRunFunc(o);
  // The context is taken from the command being run and stored before the default handler starts,
  // because Run passes it to each request and to the retry loop. The lambda shares ownership of
  // the options, which also keeps the fields behind the flag pointers alive.
  cmd->SetRun([o, run](cli::Command& c, const cli::Args& args) {
    o->ctx = c.GetContext();
    run(c, args);
  });
  return cmd;
}

}  // namespace tq::cmd::wait
