/*
 * Lists the access role bindings of a workspace, if wanted only those of given access tokens. The
 * constructor binds the two token flags to an options object and hands it to the shared run
 * function; the run turns non-empty tokens into query parameters, sends one request and passes the
 * answer on for rendering.
 */
#include "cli/pkg/cmd/tq/accessrolebinding/accessrolebinding.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::accessrolebinding {
namespace {

namespace render = ::tq::utils::render;

// The constructor sets f, which Run dereferences without a check. Of the other fields, only the
// two tokens are bound to flags there.
struct GetAccessRoleBindingOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  bool Headers = true;
  std::string Output;
  std::string WorkspaceAccessToken;
  std::string PlatformAccessToken;
  utils::WorkspaceKey Workspace;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  Result<void> Run() override {
    // The resource entry serves twice: it addresses the request and supplies the columns of the
    // table.
    utils::Resource row = f->Resources().MustLookup("accessrolebinding");
    auto req = f->ClientWithWorkspaceResource(Workspace, row);
    // Both tokens give both pairs, the workspace token's first.
    std::vector<client::ParameterFunc> params;
    // An empty token adds no parameters, so with neither flag given the request has no subject
    // filter. Subject and kind are pushed together to keep the pairs in matching order.
    for (const std::string* token : {&WorkspaceAccessToken, &PlatformAccessToken}) {
      if (token->empty()) continue;
      params.push_back(client::QueryParameter("subject", *token));
      params.push_back(client::QueryParameter("subjectkind", "AccessToken"));
    }
    req.Parameters(params);
    // The body is taken only after the request has succeeded, so an error answer is not rendered
    // as a result.
    TQ_TRY(req.Get().Error());
    return utils::RenderAnswer(f->Writer(), req.TakeBody(),
                               utils::ConvertColumnsToRender(row.printer), Output, Headers, true);
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdGetAccessRoleBinding(utils::Factory& f) {
  auto o = std::make_shared<GetAccessRoleBindingOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("accessrolebinding",
                                            "Retrieves one or all access role bindings");
  cmd->SetAliases({"accessrolebindings"});
  cmd->SetExample("tq get accessrolebindings [options]");
  cmd->Flags().StringVar(&o->WorkspaceAccessToken, "workspace-access-token", "", "",
                         "List bindings for a specific workspace access token");
  cmd->Flags().StringVar(&o->PlatformAccessToken, "platform-access-token", "", "",
                         "List bindings for a specific platform access token");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::accessrolebinding
