/*
 * Turns a typed resource word into the name of its resource row, passing lookup errors on.
 */
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::utils {

Result<std::string> LookupResourceName(std::string_view word) {
  TQ_ASSIGN_OR_RETURN(auto row, LookupResource(word));
  return row.name;
}

}  // namespace tq::cmd::utils
