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

namespace tq::cmd::utils {

class Factory;

Result<void> GetAndRenderRow(Factory& f, std::string_view row_name, const std::string& name,
                             const std::string& output, bool headers);

// Prints an answer in the output format: with `list`, one line per entry
// of its "items"; else the object itself.
Result<void> RenderAnswer(std::ostream& out, std::string body,
                          std::vector<::tq::utils::render::PrinterColumnFunc> columns,
                          const std::string& output, bool headers, bool list);

}  // namespace tq::cmd::utils
