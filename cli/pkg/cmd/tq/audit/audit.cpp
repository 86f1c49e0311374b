/*
 * Builds the `get audit` command, which fetches audit entries for a recent period and prints them
 * in the requested output format. The flags write directly into one options object, which the run
 * function shares. Validate insists on a workspace unless all of them are asked for, and Run
 * relies on that when it builds the request.
 */
#include "cli/pkg/cmd/tq/audit/audit.h"

#include <chrono>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/gofmt.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::audit {
namespace {

namespace render = ::tq::utils::render;
using namespace std::chrono_literals;

struct GetAuditOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  bool All = false;
  bool Headers = true;
  std::string Output;
  std::chrono::nanoseconds Since = 30min;
  utils::WorkspaceKey Workspace;

  Result<void> Validate() override {
    if (!All && Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  Result<void> Run() override {
    utils::Resource row = f->Resources().MustLookup("audit");
    auto req = f->ClientWithResource(row);
    // The period goes to the server as text in the since parameter, so the filtering is not done
    // here.
    req.Parameters({client::QueryParameter("since", FormatDuration(Since))});
    // With --all a workspace that is also set is ignored, and the request goes out without one.
    if (!All) req.Workspace(Workspace);
    TQ_TRY(req.Get().Error());
    return utils::RenderAnswer(f->Writer(), req.TakeBody(),
                               utils::ConvertColumnsToRender(row.printer), Output, Headers, true);
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdGetAudit(utils::Factory& f) {
  // Shared because the flags keep pointers into it, which must stay valid after this function
  // returns.
  auto o = std::make_shared<GetAuditOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("audit",
                                            "Retrieves the audit log for workspaces or across tq");
  cmd->SetExample("tq get audit [options]");
  cmd->Flags().BoolVar(&o->All, "all", "", false,
                       "Retrieves logs across all workspaces (requires admin)");
  cmd->Flags().DurationVar(&o->Since, "since", "s", 30min,
                           "Retrieves logs with the following period");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::audit
