// Fetches one object or the list of a registry row and prints it with the
// row's columns: the whole of a plain `get <kind> [NAME]` listing.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::cmd::utils {

class Factory;

Result<void> GetAndRenderRow(Factory& f, std::string_view row_name, const std::string& name,
                             const std::string& output, bool headers);

}  // namespace tq::cmd::utils
