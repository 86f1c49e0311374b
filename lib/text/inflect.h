// English plural and singular forms from suffix rules, in the manner of
// the common inflection rulesets: rules added later take precedence over
// earlier ones, irregular pairs and uncountable words are kept apart.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tq::text {

class Inflections {
 public:
  // An empty ruleset: every word gets "s" added as plural and stays as it
  // is as singular.
  Inflections() = default;
  // The English ruleset (regular suffixes, irregular pairs, uncountables).
  static Inflections English();

  // A word ending in `suffix` gets it replaced by `replacement`. With
  // `exact`, only the whole word matches.
  void AddPlural(std::string suffix, std::string replacement, bool exact = false);
  void AddSingular(std::string suffix, std::string replacement, bool exact = false);
  // Both directions for a pair of whole words (and words ending in them).
  void AddIrregular(std::string singular, std::string plural);
  // A word that never changes; compared in lower case with the last
  // blank-separated part of the word being inflected.
  void AddUncountable(std::string word);

  std::string Pluralize(std::string_view word) const;
  std::string Singularize(std::string_view word) const;

 private:
  struct Rule {
    std::string suffix;
    std::string replacement;
    bool exact;
  };
  bool IsUncountable(std::string_view word) const;
  static std::string Apply(const std::vector<Rule>& rules, std::string_view word,
                           std::string_view fallback_suffix);

  std::vector<Rule> plurals_;    // oldest first
  std::vector<Rule> singulars_;  // oldest first
  std::set<std::string, std::less<>> uncountables_;
};

}  // namespace tq::text
