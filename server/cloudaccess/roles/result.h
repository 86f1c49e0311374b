// The outcome of a cloud-role set-up or removal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace tq::server::cloudaccess::roles {

// What a set-up or removal did to the account object. The account holds
// everything made or removed so far even when `error` is set, and
// `changed` says whether the caller must write it back, error or not:
// otherwise what was made could no longer be found for removal.
struct RolesResult {
  bool changed = false;
  std::optional<Error> error;
  // What of the caller's own a removal could not remove, one line each
  // ("policy X, still attached"): its success line is printed only when
  // empty. What it left as another's is said on the progress output.
  std::vector<std::string> left_in_place{};
  bool ok() const { return !error.has_value(); }
};

}  // namespace tq::server::cloudaccess::roles
