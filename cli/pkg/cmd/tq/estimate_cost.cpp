/*
 * Fetches a cluster plan and posts the reply body, undecoded, to the cost estimate endpoint, then
 * renders the answer as YAML. Both requests and the output go through the one factory held by the
 * options.
 */
#include "cli/pkg/cmd/tq/commands.h"
#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd {
namespace {

namespace render = ::tq::utils::render;

struct CostEstimatesOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  std::string Name;

  Result<void> Run() override {
    // The plan is platform-wide: no workspace in the path.
    auto get = factory->Client().Request();
    get.Resource("clusterplans");
    if (!Name.empty()) get.Name(Name);
    // A failed fetch returns here, so an error reply is never posted as a plan.
    TQ_TRY(get.Get().Error());
    auto post = factory->ClientWithEndpoint("/costestimates/cluster");
    post.RawPayload(get.Body());
    TQ_TRY(post.Post().Error());
    std::string body = post.Body();
    // The callback owns a copy of the body, so it does not depend on the request object.
    return render::Render()
        ->Writer(&factory->Writer())
        .Format("yaml")
        .Resource([body]() -> Result<std::string> { return body; })
        .Do();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdCostEstimates(utils::Factory& f) {
  auto o = std::make_shared<CostEstimatesOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>(
      "estimate-cost", "Gives an estimated cost for the current cloud provider");
  cmd->SetExample("tq estimate-cost [PLAN NAME]");
  // Left out of the help listing, but it still runs when typed.
  cmd->SetHidden();
  cmd->Flags().StringVar(&o->Name, "name", "", "", "The name of the plan");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd
