// Renders a values-file template of about 50 KB.
#include <benchmark/benchmark.h>

#include "lib/template/sprig.h"
#include "lib/template/template.h"

namespace {

// Makes one working section, a loop over the components, followed by filler up to the wanted size.
std::string MakeText() {
  std::string block =
      "component-{{ $i }}:\n"
      "  name: {{ .name | quote }}\n"
      "  image: \"{{ .image.repository }}:{{ .image.tag | default \"latest\" }}\"\n"
      "{{- if .enabled }}\n"
      "  replicas: {{ add .replicas 1 }}\n"
      "{{- end }}\n"
      "  labels:\n"
      "{{- range $k, $v := .labels }}\n"
      "    {{ $k }}: {{ $v | quote }}\n"
      "{{- end }}\n"
      "  # padding text that stands for the comments of a real values file, kept as it is\n";
  // "with" makes the component the dot, so that .name and .image in the block refer to it.
  std::string text = "{{- range $i, $c := .components }}{{ with $c }}\n";
  text += block;
  // Both actions close here, before the filler is added, so the filler is rendered once and not
  // once per component.
  text += "{{- end }}{{ end }}\n";
  // Repeat literal sections to reach the size of a large values template.
  while (text.size() < 50 * 1024)
    text += "{{/* section */}}\n" + block.substr(block.find("  # padding"));
  // The size is tested before each addition, so the text has at least 51,200 bytes and exceeds
  // that by less than one filler section.
  return text;
}

// Twenty components, of which the ten even ones are enabled. Number 4 renders "replicas: 5"
// through the add; number 5 leaves the line out.
tq::json::Value MakeData() {
  tq::json::Value components = tq::json::Value::array();
  for (int i = 0; i < 20; ++i) {
    components.push_back(
        {{"name", "svc-" + std::to_string(i)},
         {"image", {{"repository", "registry/app"}, {"tag", "1.2." + std::to_string(i)}}},
         {"enabled", i % 2 == 0},
         {"replicas", i},
         {"labels", {{"app", "x"}, {"tier", "backend"}}}});
  }
  return {{"components", components}};
}

void BM_TemplateParseAndRender50K(benchmark::State& state) {
  std::string text = MakeText();
  tq::json::Value data = MakeData();
  // Made once outside the loop, while the template itself is built, parsed and executed in each
  // turn.
  tq::tmpl::FuncMap funcs = tq::tmpl::SprigFuncs();
  for (auto _ : state) {
    tq::tmpl::Template t("values");
    t.Funcs(funcs);
    if (!t.Parse(text)) state.SkipWithError("parse failed");
    auto out = t.Execute(data);
    if (!out) state.SkipWithError("execute failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TemplateParseAndRender50K);

// Parses once and times Execute alone, so the gap to the benchmark above is the cost of building
// and parsing the template.
void BM_TemplateRender50K(benchmark::State& state) {
  std::string text = MakeText();
  tq::json::Value data = MakeData();
  tq::tmpl::Template t("values");
  t.Funcs(tq::tmpl::SprigFuncs());
  if (!t.Parse(text)) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    auto out = t.Execute(data);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TemplateRender50K);

}  // namespace
