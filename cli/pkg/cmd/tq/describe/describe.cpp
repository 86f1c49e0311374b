/*
 * Reads one object or a list of a kind from the platform and hands it to the describer that serves
 * that kind. The describers sit in one process-wide list, which the lookups read under a shared
 * lock. The command copies their names for completion once, when it is built, while a run searches
 * the list again.
 */
#include "cli/pkg/cmd/tq/describe/describe.h"

#include <mutex>
#include <shared_mutex>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/json/value.h"
#include "lib/kube/unstructured.h"

namespace tq::cmd::describe {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::vector<std::unique_ptr<Describer>> describers;  // nothing adds to it
};
// Built on the first call and kept until the process ends, so a pointer taken from the list stays
// valid after the lock is released.
Registry& Describers() {
  static Registry r;
  return r;
}

struct DescribeOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Resource;
  utils::WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override {
    // Checked first, so a kind without a describer costs no request.
    Describer* d = GetDescriber(Resource);
    if (d == nullptr) return Error("no describer for resource type");
    TQ_ASSIGN_OR_RETURN(auto row, f->Resources().Lookup(Resource));
    if (row.IsWorkspaceScoped() && Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    auto req = f->ClientWithResource(row);
    // A kind of any scope is narrowed to a workspace only when one was given.
    if (row.IsWorkspaceScoped() || (row.IsScoped(utils::kAnyScope) && !Workspace.empty())) {
      req.Workspace(Workspace);
    }
    json::Value answer;
    TQ_TRY(req.Name(Name).Result(&answer).Get().Error());
    std::vector<kube::Unstructured> objects;
    // Without a name the answer is a list. One with no "items" array leaves no objects, and the
    // describer is still called.
    if (!Name.empty()) {
      objects.emplace_back(std::move(answer));
    } else if (answer.is_object() && answer.contains("items") && answer["items"].is_array()) {
      for (auto& item : answer["items"]) objects.emplace_back(std::move(item));
    }
    return d->Describe(Background(), *f, Workspace, objects);
  }
};

}  // namespace

Describer* GetDescriber(std::string_view name) {
  Registry& r = Describers();
  std::shared_lock lock(r.mu);
  for (const auto& d : r.describers) {
    if (d->Resource().name == name) return d.get();
  }
  return nullptr;
}

std::vector<std::string> GetDescribers() {
  Registry& r = Describers();
  std::shared_lock lock(r.mu);
  std::vector<std::string> names;
  for (const auto& d : r.describers) names.push_back(d->Resource().name);
  return names;
}

std::unique_ptr<cli::Command> NewCmdDescribe(utils::Factory& f) {
  auto o = std::make_shared<DescribeOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("describe", "Describes the detail of a resource");
  cmd->SetHidden();
  std::vector<std::string> names = GetDescribers();
  utils::Resources* resources = &f.Resources();
  // The first argument completes to a kind, the second to an object's name, later ones to nothing.
  // The captured pointer requires the factory to outlive the command.
  cmd->SetValidArgsFunction(
      [names, resources](cli::Command& c, const std::vector<std::string>& args, std::string_view) {
        if (args.empty()) return cli::Completions{names, cli::kCompNoFileComp};
        if (args.size() == 1) {
          auto found =
              resources->LookupResourceNames(args[0], utils::GetFlagString(c, "workspace"));
          if (!found) return cli::Completions{{}, cli::kCompError};
          return cli::Completions{*found, cli::kCompNoFileComp};
        }
        return cli::Completions{{}, cli::kCompNoFileComp};
      });
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::describe
