#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"

namespace tq::cmd::cloudidentity {
namespace {

constexpr const char* kClouds[] = {"aws", "gcp", "azure"};

struct GetCloudIdentityOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  utils::WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;
  bool AllWorkspaces = false;
  std::string Cloud;

  Result<void> Run() override {
    utils::Resource row = f->Resources().MustLookup("cloudidentity");
    auto req = f->ClientWithResource(row);
    if (!AllWorkspaces) req.Workspace(Workspace);
    if (!Name.empty()) req.Name(Name);
    if (!Cloud.empty()) req.Parameters({client::QueryParameter("cloud", Cloud)});
    return utils::GetAndRenderWithRow(*f, row, req, Output, Headers, AllWorkspaces, Name.empty());
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdGetCloudIdentity(utils::Factory& f) {
  auto o = std::make_shared<GetCloudIdentityOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("cloudidentity", "Retrieves cloud identities");
  cmd->SetAliases({"cloudidentities"});
  auto& fl = cmd->Flags();
  fl.StringVar(&o->Cloud, "cloud", "c", "", "the cloud this identity is for: gcp, aws, azure");
  fl.BoolVar(&o->AllWorkspaces, "all-workspaces", "A", false,
             "Retrieve resources across all workspaces (subject to permissions)");
  (void)cmd->RegisterFlagCompletionFunc(
      "cloud", [](cli::Command&, const std::vector<std::string>&, std::string_view) {
        return cli::Completions{{std::begin(kClouds), std::end(kClouds)}, cli::kCompNoFileComp};
      });
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cloudidentity
