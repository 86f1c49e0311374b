// Templates of the questions: the default function map of styles, parsing
// and rendering with the fallback to the value's plain text.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/template/template.h"

namespace tq::veskel {

// "black" ... "bgWhite", "bold", "faint", "italic", "underline".
const tmpl::FuncMap& DefaultFuncMap();
// A template over `funcs`, reading Go field names of decoded objects
// (".ObjectMeta.Name").
Result<tmpl::Template> ParseTemplate(std::string_view name, std::string_view text,
                                     const tmpl::FuncMap& funcs);
// The template applied to `value`; on failure the value as %v prints it.
std::string Render(const tmpl::Template& t, const tmpl::Value& value);

}  // namespace tq::veskel
