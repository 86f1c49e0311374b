#include "pkg/client/errors.h"

#include <algorithm>

#include "lib/base/gofmt.h"

namespace tq::client {

std::string ValidationError::Text() const {
  if (field_errors.empty()) return "";
  std::string out = message + ":\n";
  for (const auto& f : field_errors) {
    if (f.field == "(root)") {
      out += " * " + f.message + "\n";
    } else {
      out += " * " + f.field + ": " + f.message + "\n";
    }
  }
  return out;
}

std::string DependentReference::Text() const {
  if (workspace.empty()) return kind + "/" + name;
  return kind + "/" + workspace + "/" + name;
}

std::string DependencyViolation::Text() const {
  bool user_dependents =
      std::any_of(dependents.begin(), dependents.end(), [](const auto& d) { return !d.system; });
  std::string out;
  if (user_dependents) {
    std::string msg = message.empty() ? "the following objects need to be deleted first" : message;
    if (!msg.empty() && msg.back() == ':') msg.pop_back();
    out = msg + ":\n";
    for (const auto& d : dependents) {
      if (!d.system) out += " * " + d.Text() + "\n";
    }
    return out;
  }
  out = "waiting for the following objects to be deleted by Tessary:\n";
  for (const auto& d : dependents) out += " * " + d.Text() + "\n";
  return out;
}

std::string ErrProfileInvalid::Text() const { return Quote(profile) + " " + message; }

}  // namespace tq::client
