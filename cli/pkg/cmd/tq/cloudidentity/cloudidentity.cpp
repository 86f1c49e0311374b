/*
 * Builds the command that reads cloud identities, and the flag completion for cloud names. The
 * flags write into a shared options object, and running the command turns that object into one API
 * request whose answer is rendered.
 */
#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"

namespace tq::cmd::cloudidentity {
namespace {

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
    // Without a workspace the request spans all of them, and the renderer is told so.
    if (!AllWorkspaces) req.Workspace(Workspace);
    if (!Name.empty()) req.Name(Name);
    // The value is sent as typed; it is not checked against the known cloud names.
    if (!Cloud.empty()) req.Parameters({client::QueryParameter("cloud", Cloud)});
    // An empty name makes this a list, which the last argument tells the renderer.
    return utils::GetAndRenderWithRow(*f, row, req, Output, Headers, AllWorkspaces, Name.empty());
  }
};

}  // namespace

void CompleteClouds(cli::Command& cmd, const std::string& flag) {
  (void)cmd.RegisterFlagCompletionFunc(flag, [](cli::Command&, const std::vector<std::string>&,
                                                std::string_view) {
    return cli::Completions{{std::begin(kCloudNames), std::end(kCloudNames)}, cli::kCompNoFileComp};
  });
}

std::unique_ptr<cli::Command> NewCmdGetCloudIdentity(utils::Factory& f) {
  auto o = std::make_shared<GetCloudIdentityOptions>();
  // A plain pointer, so the factory must outlive the command.
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("cloudidentity", "Retrieves cloud identities");
  cmd->SetAliases({"cloudidentities"});
  auto& fl = cmd->Flags();
  fl.StringVar(&o->Cloud, "cloud", "c", "", "the cloud this identity is for: gcp, aws, azure");
  fl.BoolVar(&o->AllWorkspaces, "all-workspaces", "A", false,
             "Retrieve resources across all workspaces (subject to permissions)");
  CompleteClouds(*cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cloudidentity
