// metav1.LabelSelector and its matching rules.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"

namespace tq::kube {

struct LabelSelectorRequirement {
  std::string key;
  std::string operator_;  // In, NotIn, Exists, DoesNotExist
  std::vector<std::string> values;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("key", &LabelSelectorRequirement::key),
                   json::Req("operator", &LabelSelectorRequirement::operator_),
                   json::Opt("values", &LabelSelectorRequirement::values)};
  bool operator==(const LabelSelectorRequirement&) const = default;
};
TQ_JSON_EXTERN(LabelSelectorRequirement);

struct LabelSelector {
  std::map<std::string, std::string> match_labels;
  std::vector<LabelSelectorRequirement> match_expressions;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("matchLabels", &LabelSelector::match_labels),
                   json::Opt("matchExpressions", &LabelSelector::match_expressions)};
  bool operator==(const LabelSelector&) const = default;

  // Whether `labels` satisfy the selector; an empty selector matches
  // everything. An unknown operator is an error.
  Result<bool> Matches(const std::map<std::string, std::string>& labels) const;
  // The selector in the query form "a=b,c in (d,e),!f".
  std::string String() const;
};
TQ_JSON_EXTERN(LabelSelector);

}  // namespace tq::kube
