#include "pkg/utils/inflect/inflect.h"

namespace tq::utils::inflect {

namespace {

text::Inflections Build() {
  text::Inflections r = text::Inflections::English();
  // Product names that read like plurals.
  for (const char* w : {"aks", "eks", "kubernetes"}) r.AddUncountable(w);
  r.AddSingular("access", "access");
  // Short names stay recognisable as their plural ("cs" -> "css").
  r.AddPlural("ch", "chs");
  r.AddPlural("cs", "css");
  r.AddPlural("ws", "wss");
  return r;
}

}  // namespace

const text::Inflections& Rules() {
  static const text::Inflections rules = Build();
  return rules;
}

std::string Pluralize(std::string_view word) { return Rules().Pluralize(word); }
std::string Singularize(std::string_view word) { return Rules().Singularize(word); }

}  // namespace tq::utils::inflect
