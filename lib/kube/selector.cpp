/*
 * Evaluates label selectors against an object's labels and prints them as query text. All
 * requirements must hold, so evaluation stops at the first one that fails, with exact labels
 * checked before expressions. The printed form is sorted, so two selectors that differ only in the
 * order of their lists give the same text.
 */
#include "lib/kube/selector.h"

#include <fmt/format.h>

#include <algorithm>

namespace tq::kube {

// A malformed expression is reported only if evaluation reaches it: an earlier mismatch returns
// false first.
Result<bool> LabelSelector::Matches(const std::map<std::string, std::string>& labels) const {
  for (const auto& [k, v] : match_labels) {
    auto it = labels.find(k);
    if (it == labels.end() || it->second != v) return false;
  }
  for (const auto& r : match_expressions) {
    auto it = labels.find(r.key);
    bool has = it != labels.end();
    bool in = has && std::find(r.values.begin(), r.values.end(), it->second) != r.values.end();
    if (r.operator_ == "In") {
      if (r.values.empty())
        return Error("values: Invalid value: must be specified when `operator` is 'In' or 'NotIn'");
      if (!in) return false;
    } else if (r.operator_ == "NotIn") {
      if (r.values.empty())
        return Error("values: Invalid value: must be specified when `operator` is 'In' or 'NotIn'");
      // An absent key passes NotIn, since `in` needs the key to be present: env notin (prod)
      // accepts an object without env.
      if (in) return false;
    } else if (r.operator_ == "Exists") {
      if (!has) return false;
    } else if (r.operator_ == "DoesNotExist") {
      if (has) return false;
    } else {
      return Error(fmt::format("\"{}\" is not a valid pod selector operator", r.operator_));
    }
  }
  return true;
}

std::string LabelSelector::String() const {
  std::vector<std::string> parts;
  for (const auto& [k, v] : match_labels) parts.push_back(k + "=" + v);
  // An unknown operator adds no part here, unlike in Matches, where it is an error.
  for (const auto& r : match_expressions) {
    std::vector<std::string> vals = r.values;
    std::sort(vals.begin(), vals.end());
    if (r.operator_ == "In") {
      parts.push_back(fmt::format("{} in ({})", r.key, fmt::join(vals, ",")));
    } else if (r.operator_ == "NotIn") {
      parts.push_back(fmt::format("{} notin ({})", r.key, fmt::join(vals, ",")));
    } else if (r.operator_ == "Exists") {
      parts.push_back(r.key);
    } else if (r.operator_ == "DoesNotExist") {
      parts.push_back("!" + r.key);
    }
  }
  std::sort(parts.begin(), parts.end());
  return fmt::format("{}", fmt::join(parts, ","));
}

TQ_JSON_INSTANTIATE(LabelSelectorRequirement);
TQ_JSON_INSTANTIATE(LabelSelector);

}  // namespace tq::kube
