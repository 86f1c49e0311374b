// The program's text templates: Compile with the program's function
// library (strict about missing keys unless the caller relaxes it), the
// console style functions, and NewTemplate, the lenient older entry point.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/template/template.h"

namespace tq::utils::template_ {

using tmpl::Value;

// Console style codes: colours 30-37, backgrounds 40-47, 1 bold, 2 faint,
// 3 italic, 4 underline; 0 resets.
using StyleAttribute = int;

// ESC "[0m".
const std::string& ResetSequence();

// A function of one value giving ESC "[" codes joined by ";" "m", the
// value's default text form, then the reset sequence (left off when the
// value is a text that already ends with it).
std::function<std::string(const Value&)> Styler(std::vector<StyleAttribute> attrs);

// The 20 style functions ("red", "bgRed", "bold", ...) as template
// functions.
const tmpl::FuncMap& StyleFuncs();

// The function library of Compile, built afresh on each call.
tmpl::FuncMap FuncMap();

// Parses and executes `text` as template "content" over `data` with
// "missingkey=error" and then `options` in order.
Result<std::string> Compile(std::string_view text, const Value& data,
                            const std::vector<std::string>& options = {});

// Compile without options, written to `out`.
Result<void> CompileAndWrite(std::ostream& out, std::string_view text, const Value& data);

// A parsed template "main" (leading line ends removed) with
// "missingkey=zero" and the complete general-purpose library ("env" and
// "expandenv" included), not executed.
Result<tmpl::Template> NewTemplate(std::string_view text);

}  // namespace tq::utils::template_
