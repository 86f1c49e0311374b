/*
 * Waits for one named object, or for the objects of manifest files, to become ready. Validate
 * makes sure that exactly one of the two inputs is given. Run brings both into the same form, a
 * list of resource documents, and hands it to the shared wait routine with the workspace, timeout
 * and context. The status display and the waiting itself happen there, so this code only decides
 * what is watched.
 */
#include "cli/pkg/cmd/tq/follow/follow.h"

#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/verb_completion.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "pkg/utils/files/files.h"

namespace tq::cmd::follow {
namespace {

struct FollowOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::ostream* w = nullptr;
  std::istream* in = nullptr;
  utils::Resources* res = nullptr;
  std::vector<std::string> Args;
  std::string Resource;
  std::string Name;
  std::vector<std::string> Paths;
  Duration Timeout{0};
  utils::WorkspaceKey Workspace;
  ::tq::Context Context;

  // A kind counts only together with a name. A lone kind or name without files fails the first
  // check, and with files the second, so Run can tell the two inputs apart by Resource alone.
  Result<void> Validate() override {
    const bool named = !Resource.empty() && !Name.empty();
    if (!named && Paths.empty()) {
      return Error("must specify either resource type and name, or path to files");
    }
    if ((!Resource.empty() || !Name.empty()) && !Paths.empty()) {
      return Error("can not specify resource type and name, and path to files");
    }
    if (named && Timeout <= Duration::zero()) {
      return Error("timout duration must be more than 0");
    }
    return Ok();
  }

  Result<void> Run() override {
    utils::ResourceDocuments docs;
    if (!Resource.empty()) {
      TQ_ASSIGN_OR_RETURN(auto row, res->Lookup(Resource));
      // A document with just kind, API version and name is enough to identify the object; no
      // manifest is needed.
      auto doc = std::make_shared<utils::ResourceDocument>();
      doc->object.SetKind(row.name);
      doc->object.SetAPIVersion(row.group_version);
      doc->object.SetName(Name);
      // The row is moved last because its name and group version are read just above.
      doc->resource = std::move(row);
      docs.push_back(std::move(doc));
    } else {
      // Every file is read and parsed before the wait starts, so one bad file ends the command
      // with an error naming it. The documents keep the order of the expanded paths.
      TQ_ASSIGN_OR_RETURN(auto files, ::tq::utils::files::ExpandFilePaths(Paths));
      for (const auto& path : files) {
        auto content = ::tq::utils::files::ReadFileOrStdin(*in, path);
        if (!content) {
          return content.error().Within(
              fmt::format("failed to open file {}: {}", path, content.error().Text()));
        }
        auto parsed = utils::ParseDocument(std::string_view(*content));
        if (!parsed) {
          return parsed.error().Within(
              fmt::format("failed to parse file {}: {}", path, parsed.error().Text()));
        }
        for (auto& d : *parsed) docs.push_back(std::move(d));
      }
    }
    return utils::WaitForReady(*c, &r, docs, Workspace, Timeout, true, "table", Context);
  }
};

}  // namespace

// The options hold plain pointers into the factory, which therefore has to outlive the command.
std::unique_ptr<cli::Command> NewCmdFollow(utils::Factory& f) {
  auto o = std::make_shared<FollowOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  o->w = &f.Writer();
  o->in = &f.Stdin();
  o->res = &f.Resources();
  auto cmd = std::make_unique<cli::Command>("follow", "Show the status of resources");
  cmd->SetLong("\nFollows the status of either a single, or multiple resources\n");
  cmd->SetExample(
      "\n# Follow the status of a cluster for 30 minutes\n"
      "$ tq follow cluster mycluster -w dev --timeout 30m\n\n"
      "# Follow the status of the resources in the manifests of a directory for 30 minutes\n"
      "$ tq follow -f ./manifests --timeout 30m\n");
  cmd->Flags().StringSliceVar(
      &o->Paths, "file", "f", {},
      "path to file containing resource definition/s ('-' for stdin) `PATH`");
  // The flag is required because its default of zero is no usable duration: Validate refuses it
  // for a named object.
  cmd->Flags()
      .DurationVar(&o->Timeout, "timeout", "", Duration::zero(),
                   "Length of time to check the status of the resources for, e.g. 30s `DURATION`")
      .MarkRequired();
  cmd->SetValidArgsFunction(utils::AutoCompleteKindThenName(f));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::follow
