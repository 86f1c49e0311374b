#include "cli/pkg/cmd/utils/get_row.h"

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::utils {

namespace render = ::tq::utils::render;

Result<void> GetAndRenderRow(Factory& f, std::string_view row_name, const std::string& name,
                             const std::string& output, bool headers) {
  Resource row = f.Resources().MustLookup(row_name);
  auto req = f.ClientWithResource(row);
  if (!name.empty()) req.Name(name);
  TQ_TRY(req.Get().Error());
  return RenderAnswer(f.Writer(), req.TakeBody(), ConvertColumnsToRender(row.printer), output,
                      headers, name.empty());
}

Result<void> GetAndRenderWithRow(Factory& f, const Resource& row, client::RestInterface& req,
                                 const std::string& output, bool headers, bool all_workspaces,
                                 bool list) {
  TQ_TRY(req.Get().Error());
  std::vector<Column> columns = row.printer;
  if (all_workspaces) columns.push_back({"Workspace", "metadata.namespace", "workspace"});
  return RenderAnswer(f.Writer(), req.TakeBody(), ConvertColumnsToRender(columns), output, headers,
                      list);
}

Result<void> RenderAnswer(std::ostream& out, std::string body,
                          std::vector<render::PrinterColumnFunc> columns, const std::string& output,
                          bool headers, bool list) {
  auto renderer = render::Render();
  renderer->Writer(&out)
      .ShowHeaders(headers)
      .Format(output)
      .Resource([&body]() -> Result<std::string> { return std::move(body); })
      .Printer(std::move(columns));
  if (list) renderer->Foreach("items");
  return renderer->Do();
}

}  // namespace tq::cmd::utils
