// Fetches one object or the list of a registry row and prints it with the
// row's columns: the whole of a plain `get <kind> [NAME]` listing; and the
// printing step that every listing shares.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "pkg/utils/render/render.h"

namespace tq::client {
class RestInterface;
}

namespace tq::cmd::utils {

class Factory;
struct Resource;

Result<void> GetAndRenderRow(Factory& f, std::string_view row_name, const std::string& name,
                             const std::string& output, bool headers);

// Prints an answer in the output format: with `list`, one line per entry
// of its "items"; else the object itself.
Result<void> RenderAnswer(std::ostream& out, std::string body,
                          std::vector<::tq::utils::render::PrinterColumnFunc> columns,
                          const std::string& output, bool headers, bool list);

// Sends the GET and prints its answer with the row's columns, and a
// "Workspace" column when listing across workspaces; `list` for a
// collection.
Result<void> GetAndRenderWithRow(Factory& f, const Resource& row, client::RestInterface& req,
                                 const std::string& output, bool headers, bool all_workspaces,
                                 bool list);

}  // namespace tq::cmd::utils
