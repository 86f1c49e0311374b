/*
 * Turns words into their plural or singular by rewriting their endings. The Add methods append
 * rules to one list per direction, or mark a word as uncountable. Pluralize and Singularize return
 * an empty or uncountable word unchanged and hand the rest to Apply, which searches from the
 * newest rule back. Insertion order is therefore the only priority among rules: a broad ending has
 * to be added before the narrower ones that override it.
 */
#include "lib/text/inflect.h"

#include <cctype>

#include "lib/base/strings.h"

namespace tq::text {

namespace {

// The letter y is left out with the vowels, so "day" matches no y rule and only gains an "s".
constexpr std::string_view kConsonants = "bcdfghjklmnpqrstvwxz";

}  // namespace

// A new rule lifts an uncountable mark on the same word, since the mark would keep Apply from
// running. The erase comes first because the suffix is moved from on the next line.
void Inflections::AddPlural(std::string suffix, std::string replacement, bool exact) {
  uncountables_.erase(suffix);
  plurals_.push_back(Rule{std::move(suffix), std::move(replacement), exact});
}

void Inflections::AddSingular(std::string suffix, std::string replacement, bool exact) {
  uncountables_.erase(suffix);
  singulars_.push_back(Rule{std::move(suffix), std::move(replacement), exact});
}

// These are suffix rules, so "salesperson" becomes "salespeople". Mapping each result to itself
// keeps a word already in the wanted form from falling through to an older rule.
void Inflections::AddIrregular(std::string singular, std::string plural) {
  AddPlural(singular, plural);
  AddPlural(plural, plural);
  AddSingular(plural, singular);
  AddSingular(singular, singular);
}

void Inflections::AddUncountable(std::string word) { uncountables_.insert(strings::ToLower(word)); }

bool Inflections::IsUncountable(std::string_view word) const {
  std::size_t sp = word.rfind(' ');
  // Only the last word counts: "Fresh Fish" is looked up as "fish" and stays as it is.
  std::string_view last = sp == std::string_view::npos ? word : word.substr(sp + 1);
  return uncountables_.count(strings::ToLower(last)) > 0;
}

std::string Inflections::Apply(const std::vector<Rule>& rules, std::string_view word,
                               std::string_view fallback_suffix) {
  // The newest rule that matches wins.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    const Rule& r = *it;
    if (r.exact) {
      if (word == r.suffix) return r.replacement;
    } else if (word.size() >= r.suffix.size() &&
               word.substr(word.size() - r.suffix.size()) == r.suffix) {
      // For "city" the rule from "ty" to "ties" cuts two letters and yields "ci" + "ties".
      return std::string(word.substr(0, word.size() - r.suffix.size())) + r.replacement;
    }
  }
  return std::string(word) + std::string(fallback_suffix);
}

std::string Inflections::Pluralize(std::string_view word) const {
  if (word.empty() || IsUncountable(word)) return std::string(word);
  return Apply(plurals_, word, "s");
}

std::string Inflections::Singularize(std::string_view word) const {
  if (word.empty() || IsUncountable(word)) return std::string(word);
  return Apply(singulars_, word, "");
}

Inflections Inflections::English() {
  Inflections r;
  // Regular endings, general rules first so that the specific ones win.
  r.AddPlural("s", "s");
  r.AddPlural("testis", "testes");
  r.AddPlural("axis", "axes");
  r.AddPlural("octopus", "octopi");
  r.AddPlural("virus", "viri");
  r.AddPlural("octopi", "octopi");
  r.AddPlural("viri", "viri");
  r.AddPlural("alias", "aliases");
  r.AddPlural("status", "statuses");
  r.AddPlural("bus", "buses");
  r.AddPlural("buffalo", "buffaloes");
  r.AddPlural("tomato", "tomatoes");
  r.AddPlural("tum", "ta");
  r.AddPlural("ium", "ia");
  r.AddPlural("ta", "ta");
  r.AddPlural("ia", "ia");
  r.AddPlural("sis", "ses");
  r.AddPlural("lf", "lves");
  r.AddPlural("rf", "rves");
  // Suffixes are matched literally, so each letter but f has its own rule: "knife" becomes
  // "knives", while "giraffe" matches none and gets the fallback "s".
  r.AddPlural("afe", "aves");
  r.AddPlural("bfe", "bves");
  r.AddPlural("cfe", "cves");
  r.AddPlural("dfe", "dves");
  r.AddPlural("efe", "eves");
  r.AddPlural("gfe", "gves");
  r.AddPlural("hfe", "hves");
  r.AddPlural("ife", "ives");
  r.AddPlural("jfe", "jves");
  r.AddPlural("kfe", "kves");
  r.AddPlural("lfe", "lves");
  r.AddPlural("mfe", "mves");
  r.AddPlural("nfe", "nves");
  r.AddPlural("ofe", "oves");
  r.AddPlural("pfe", "pves");
  r.AddPlural("qfe", "qves");
  r.AddPlural("rfe", "rves");
  r.AddPlural("sfe", "sves");
  r.AddPlural("tfe", "tves");
  r.AddPlural("ufe", "uves");
  r.AddPlural("vfe", "vves");
  r.AddPlural("wfe", "wves");
  r.AddPlural("xfe", "xves");
  r.AddPlural("yfe", "yves");
  r.AddPlural("zfe", "zves");
  r.AddPlural("hive", "hives");
  r.AddPlural("quy", "quies");
  for (char c : kConsonants) {
    r.AddPlural(std::string(1, c) + "y", std::string(1, c) + "ies");
  }
  r.AddPlural("x", "xes");
  r.AddPlural("ch", "ches");
  r.AddPlural("ss", "sses");
  r.AddPlural("sh", "shes");
  r.AddPlural("matrix", "matrices");
  r.AddPlural("vertix", "vertices");
  r.AddPlural("indix", "indices");
  r.AddPlural("mouse", "mice");
  r.AddPlural("louse", "lice");
  r.AddPlural("mice", "mice");
  r.AddPlural("lice", "lice");
  // Exact, or "box" would become "boxen" instead of reaching the "x" rule.
  r.AddPlural("ox", "oxen", true);
  r.AddPlural("oxen", "oxen", true);
  r.AddPlural("quiz", "quizzes", true);

  r.AddSingular("s", "");
  r.AddSingular("news", "news");
  r.AddSingular("ta", "tum");
  r.AddSingular("ia", "ium");
  r.AddSingular("analyses", "analysis");
  r.AddSingular("bases", "basis");
  r.AddSingular("diagnoses", "diagnosis");
  r.AddSingular("parentheses", "parenthesis");
  r.AddSingular("prognoses", "prognosis");
  r.AddSingular("synopses", "synopsis");
  r.AddSingular("theses", "thesis");
  for (char c : kConsonants) {
    if (c != 'f') r.AddSingular(std::string(1, c) + "ves", std::string(1, c) + "fe");
  }
  r.AddSingular("aves", "afe");
  r.AddSingular("eves", "efe");
  r.AddSingular("oves", "ofe");
  r.AddSingular("uves", "ufe");
  r.AddSingular("yves", "yfe");
  r.AddSingular("ives", "ife");
  // Has to follow "ives", which would turn "archives" into "archife".
  r.AddSingular("hives", "hive");
  r.AddSingular("tives", "tive");
  // Overrides the "lves" rule from the loop, so "wolves" gives "wolf" and not "wolfe".
  r.AddSingular("lves", "lf");
  r.AddSingular("rves", "rf");
  r.AddSingular("quies", "quy");
  for (char c : kConsonants) {
    r.AddSingular(std::string(1, c) + "ies", std::string(1, c) + "y");
  }
  r.AddSingular("series", "series");
  r.AddSingular("movies", "movie");
  r.AddSingular("xes", "x");
  r.AddSingular("ches", "ch");
  r.AddSingular("sses", "ss");
  r.AddSingular("shes", "sh");
  r.AddSingular("mice", "mouse");
  r.AddSingular("lice", "louse");
  r.AddSingular("buses", "bus");
  r.AddSingular("oes", "o");
  r.AddSingular("shoes", "shoe");
  r.AddSingular("crises", "crisis");
  r.AddSingular("axes", "axis");
  r.AddSingular("testes", "testis");
  r.AddSingular("octopi", "octopus");
  r.AddSingular("viri", "virus");
  r.AddSingular("statuses", "status");
  r.AddSingular("aliases", "alias");
  r.AddSingular("oxen", "ox", true);
  r.AddSingular("vertices", "vertex");
  r.AddSingular("indices", "index");
  r.AddSingular("matrices", "matrix");
  r.AddSingular("quizzes", "quiz", true);
  // This word also ends in "bases", so its rule has to be the newer one, or the result would be
  // "databasis".
  r.AddSingular("databases", "database");

  // Newer than the endings above: "zombies" would otherwise match "bies" and give "zomby", and
  // "moves" would give "mofe".
  r.AddIrregular("person", "people");
  r.AddIrregular("man", "men");
  r.AddIrregular("child", "children");
  r.AddIrregular("sex", "sexes");
  r.AddIrregular("move", "moves");
  r.AddIrregular("zombie", "zombies");

  // Added after the rules, because adding the "series" rule later would erase its mark. The mark
  // also keeps "police" from the "lice" rule, which would give "polouse".
  for (const char* w : {"equipment", "information", "rice", "money", "species", "series", "fish",
                        "sheep", "jeans", "police"}) {
    r.AddUncountable(w);
  }
  return r;
}

}  // namespace tq::text
