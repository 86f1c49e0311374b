/*
 * Supplies the style functions that templates can call, compiles template text with a given
 * function map and renders values. The two kinds of failure are treated differently: a parse error
 * goes back to the caller, while an execution error only makes Render fall back to the plain
 * value.
 */
#include "veskel/render.h"

#include "lib/template/gofmt.h"
#include "veskel/veskel.h"

namespace tq::veskel {

const tmpl::FuncMap& DefaultFuncMap() {
  // Built on the first call and never freed, so the returned reference stays valid until the
  // process ends, even during static destruction.
  static const tmpl::FuncMap* map = [] {
    auto* m = new tmpl::FuncMap;
    const std::pair<const char*, attribute> styles[] = {
        {"black", FGBlack},   {"red", FGRed},
        {"green", FGGreen},   {"yellow", FGYellow},
        {"blue", FGBlue},     {"magenta", FGMagenta},
        {"cyan", FGCyan},     {"white", FGWhite},
        {"bgBlack", BGBlack}, {"bgRed", BGRed},
        {"bgGreen", BGGreen}, {"bgYellow", BGYellow},
        {"bgBlue", BGBlue},   {"bgMagenta", BGMagenta},
        {"bgCyan", BGCyan},   {"bgWhite", BGWhite},
        {"bold", FGBold},     {"faint", FGFaint},
        {"italic", FGItalic}, {"underline", FGUnderline},
    };
    for (const auto& [name, code] : styles) {
      // The lambda keeps its own copy of the style, because this local is gone after each turn of
      // the loop.
      Style style = Styler({code});
      (*m)[name] =
          tmpl::Function{"a", [style](std::vector<tmpl::Value>& args) -> Result<tmpl::Value> {
                           return tmpl::Value(style.Any(args[0]));
                         }};
    }
    return m;
  }();
  return *map;
}

Result<tmpl::Template> ParseTemplate(std::string_view name, std::string_view text,
                                     const tmpl::FuncMap& funcs) {
  tmpl::Template t{std::string(name)};
  t.Funcs(funcs);
  t.FieldNames(tmpl::GoFieldNames());
  TQ_TRY(t.Parse(text));
  return t;
}

std::string Render(const tmpl::Template& t, const tmpl::Value& value) {
  auto out = t.Execute(value);
  if (!out) return tmpl::FormatValue(value);
  return *out;
}

}  // namespace tq::veskel
