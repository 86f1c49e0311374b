/*
 * Lists the resource types the factory knows as a table or in another chosen format. `Run` fetches
 * the rows, joins their JSON into one array and hands that document to the renderer, where each
 * column names the JSON key it shows. The option record keeps a plain pointer to the factory, so
 * the factory must outlive the command.
 */
#include "cli/pkg/cmd/tq/apiresources/apiresources.h"

#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::apiresources {
namespace {

namespace render = ::tq::utils::render;

struct APIResourceOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(auto rows, factory->Resources().List());
    // With no rows the text closes to `[]`, still a valid array. A comma goes in front of each row
    // but the first, so two rows give `[a,b]`.
    std::string doc = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
      TQ_ASSIGN_OR_RETURN(auto row, rows[i].MarshalJSON());
      if (i > 0) doc += ",";
      doc += row;
    }
    doc += "]\n";
    // Used for the Shortnames column alone: `Unknown` is shown as `None`, other values stay as
    // they are.
    auto none_for_unknown = [](std::string_view v) {
      return v == "Unknown" ? std::string("None") : std::string(v);
    };
    return render::Render()
        ->Writer(&factory->Writer())
        .Format(Output)
        .ShowHeaders(Headers)
        .Resource([doc]() -> Result<std::string> { return doc; })
        .Printer({render::Column("Name", "name"),
                  render::Column("Shortnames", "shortName", {none_for_unknown}),
                  render::Column("Scope", "scope"), render::Column("API Group", "groupVersion"),
                  render::Column("Kind", "kind")})
        .Do();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdAPIResources(utils::Factory& f) {
  auto o = std::make_shared<APIResourceOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>("api-resources",
                                            "Returns a list of all the available resources");
  cmd->SetLong(
      "\nYou may wish to run this command to see a list of all resources\nbefore running tq get "
      "or tq delete.\n");
  cmd->SetExample("tq api-resource");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::apiresources
