// English plural and singular forms of kind names: the common English
// ruleset plus the program's own rules, so that path words and typed
// words agree with the kind table ("cs" -> "css", "ch" -> "chs").
#pragma once

#include <string>
#include <string_view>

#include "lib/text/inflect.h"

namespace tq::utils::inflect {

// The ruleset, built on first use.
const text::Inflections& Rules();

std::string Pluralize(std::string_view word);
std::string Singularize(std::string_view word);

}  // namespace tq::utils::inflect
