/*
 * Changes the default workspace of the current profile. Run first asks the server whether the
 * workspace exists, then lets the profiles package's SetOptions store the name, and finally prints
 * one confirmation. The factory's writer is swapped around the inner call, so the order of these
 * steps matters.
 */
#include "cli/pkg/cmd/tq/workspace/workspace.h"

#include <ostream>

#include "cli/pkg/cmd/tq/profiles/profiles.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/strings.h"

namespace tq::cmd::workspace {
namespace {

struct UseWorkspaceOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;

  Result<void> Run() override {
    auto req = f->ClientWithResource(f->Resources().MustLookup("Workspace"));
    TQ_ASSIGN_OR_RETURN(bool exists, req.Name(Name).Exists());
    if (!exists) return Errorf("workspace: {} does not exist", Name);

    std::ostream* previous = &f->Writer();
    // A stream without a buffer drops what is written to it, which keeps the output of SetOptions
    // from the user.
    std::ostream discard(nullptr);
    f->SetWriter(&discard);
    profiles::SetOptions set;
    set.factory = f;
    // Dots in the profile name are escaped so that it stays one path segment: "a.b" gives
    // "profiles.a\.b.workspace".
    set.Path =
        "profiles." + strings::ReplaceAll(f->Client().CurrentProfile(), ".", "\\.") + ".workspace";
    set.Value = Name;
    auto done = set.Run();
    // Restored before the error check, because an early return would leave the factory pointing at
    // the local stream after it is gone.
    f->SetWriter(previous);
    TQ_TRY(done);
    f->Println("{} Switched your default workspace to: {}", utils::IconGood, Name);
    return Ok();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdUseWorkspace(utils::Factory& f) {
  auto o = std::make_shared<UseWorkspaceOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("workspace <NAME>",
                                            "Switches the default workspace in your profile");
  cmd->SetPreRunE(utils::RequireName);
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), "workspace"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::workspace
