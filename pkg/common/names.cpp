/*
 * Checks text against one of five compiled RE2 patterns, picked by using the rule's enum value as
 * an index.
 */
#include "pkg/common/names.h"

#include <re2/re2.h>

#include <array>
#include <memory>

namespace tq::common {

bool MatchesNameRule(NameRule rule, std::string_view text) {
  // Compiled on first use, then shared read-only.
  static const auto* patterns = [] {
    auto* p = new std::array<std::unique_ptr<RE2>, 5>;
    // The order must follow the NameRule enumerators, or a rule would test another rule's pattern.
    std::string_view src[] = {kWorkspaceKeyPattern, kLabelKeyPattern, kLabelValuePattern,
                              kNamePattern, kSubjectNamePattern};
    for (size_t i = 0; i < 5; ++i) (*p)[i] = std::make_unique<RE2>(src[i]);
    return p;
  }();
  const RE2& re = *(*patterns)[static_cast<size_t>(rule)];
  // A partial match covers the whole text because each pattern is anchored with ^ and $.
  return re.ok() && RE2::PartialMatch(text, re);
}

}  // namespace tq::common
