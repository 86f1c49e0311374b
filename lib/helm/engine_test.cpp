/*
 * Tests value merging, dependency pruning, rendering, manifest sorting and release storage on
 * charts built in memory. MustLoad turns a list of files into a chart, mostly the parent and
 * sub-chart pair from ParentAndSub. RenderChart then takes a chart through the stages in order:
 * dependencies are pruned on a clone, the top value is built from the pruned chart, and the
 * templates are rendered. Output is looked up by full template name, such as
 * "top/templates/top.yaml". The manifest and release tests skip rendering and feed texts or a
 * hand-built Release straight in.
 */
#include "lib/helm/engine.h"

#include <gtest/gtest.h>

#include "lib/helm/release.h"
#include "lib/helm/values.h"
#include "lib/yaml/yaml.h"

namespace tq::helm {
namespace {

using json::Value;

// A parse failure is recorded with EXPECT because the ASSERT macros return void and can't be used
// in a function with a result. The caller then goes on with a null value.
Value ValuesOf(const char* text) {
  auto v = ReadValues(text);
  EXPECT_TRUE(v) << v.error().Text();
  return v ? *v : Value();
}

// Null after a failed load, with the failure already recorded against the running test.
std::shared_ptr<Chart> MustLoad(std::vector<File> files) {
  auto c = LoadFiles(std::move(files));
  EXPECT_TRUE(c) << c.error().Text();
  return c ? *c : nullptr;
}

// Parent "top" with sub-chart "sub"; both have defaults and globals.
std::vector<File> ParentAndSub(const std::string& top_tpl, const std::string& sub_tpl) {
  // The same keys are set at two levels so that a test can tell which one won: the parent's "sub"
  // section says blue and 2, the sub-chart's own defaults say red and 1, and "shape" exists only
  // in the sub-chart. The globals clash on region (eu against us). No default sets sub.enabled, so
  // the dependency's condition has nothing to go on until a user value supplies it.
  return {{"Chart.yaml",
           "apiVersion: v2\nname: top\nversion: 1.0.0\ndependencies:\n- name: sub\n  version: "
           "0.1.0\n  condition: sub.enabled\n  tags: [backend]\n"},
          {"values.yaml",
           "global: {region: eu, db: {port: 5432}}\nname: top\nsub: {color: blue, size: "
           "2}\ndrop: me\n"},
          {"templates/top.yaml", top_tpl},
          {"templates/_helpers.tpl", "{{- define \"top.name\" -}}{{ .Values.name }}{{- end -}}"},
          {"charts/sub/Chart.yaml", "apiVersion: v2\nname: sub\nversion: 0.1.0\n"},
          {"charts/sub/values.yaml", "color: red\nsize: 1\nshape: round\nglobal: {region: us}\n"},
          {"charts/sub/templates/sub.yaml", sub_tpl}};
}

// Precedence runs from user values to the parent's values to the sub-chart's own defaults. In the
// last case size is 9 from the user, over 2 and 1, while shape stays round because only the
// sub-chart sets it. Region is eu in the sub-chart's section too, since the parent's global beats
// the sub-chart's us.
TEST(Values, CoalesceUserOverDefaults) {
  auto chart = MustLoad(ParentAndSub("", ""));
  ASSERT_TRUE(chart);
  struct Case {
    const char* user;
    const char* want;
  } cases[] = {
      // defaults of both charts, the parent's section of the sub-chart winning
      {"{}",
       "drop: me\nglobal: {db: {port: 5432}, region: eu}\nname: top\nsub: {color: blue, shape: "
       "round, size: 2, global: {db: {port: 5432}, region: eu}}\n"},
      // null deletes a default, also inside the sub-chart's section
      {"drop: null\nsub: {shape: null}\n",
       "global: {db: {port: 5432}, region: eu}\nname: top\nsub: {color: blue, size: 2, global: "
       "{db: {port: 5432}, region: eu}}\n"},
      // user globals reach the sub-chart; tables merge key by key
      {"global: {db: {host: h}}\nsub: {size: 9}\n",
       "drop: me\nglobal: {db: {host: h, port: 5432}, region: eu}\nname: top\nsub: {color: blue, "
       "shape: round, size: 9, global: {db: {host: h, port: 5432}, region: eu}}\n"},
  };
  for (const auto& c : cases) {
    auto got = CoalesceValues(*chart, ValuesOf(c.user));
    ASSERT_TRUE(got) << got.error().Text();
    // Both sides are parsed values, so the layout of the YAML text does not matter.
    EXPECT_EQ(*got, ValuesOf(c.want)) << c.user << "\n" << got->dump();
  }
  // A sub-chart's section has to be a table; a plain text in its place is an error, not an
  // override.
  auto mismatch = CoalesceValues(*chart, ValuesOf("sub: flat\n"));
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().Text().find("type mismatch on sub"), std::string::npos);
}

// With neither condition nor tag set by the user the sub-chart stays. A false tag removes it,
// unless sub.enabled is set, which then decides alone.
TEST(Values, ConditionsAndTagsDisableSubcharts) {
  struct Case {
    const char* user;
    bool enabled;
  } cases[] = {
      {"{}", true},
      {"sub: {enabled: false}\n", false},
      {"tags: {backend: false}\n", false},
      {"tags: {backend: false}\nsub: {enabled: true}\n", true},  // the condition wins
      {"tags: {backend: true}\n", true},
  };
  for (const auto& c : cases) {
    // Loaded anew for each case, because ProcessDependencies takes disabled sub-charts out of the
    // very chart it is given.
    auto chart = MustLoad(ParentAndSub("", ""));
    ASSERT_TRUE(ProcessDependencies(*chart, ValuesOf(c.user)));
    EXPECT_EQ(chart->subcharts.size(), c.enabled ? 1u : 0u) << c.user;
  }
  // The dependency "gone" is declared but has no files under charts/, which must fail instead of
  // being skipped.
  auto missing = MustLoad({{"Chart.yaml",
                            "apiVersion: v2\nname: top\nversion: 1.0.0\ndependencies:\n- name: "
                            "gone\n  version: 1.0.0\n"}});
  auto r = ProcessDependencies(*missing, Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "found in Chart.yaml, but missing in charts/ directory: gone");
}

// The default release options are what the tests see as name "rel", namespace "ns", revision 1 and
// an install, not an upgrade. Render gets its default options, so missing keys print nothing and
// lookup answers an empty map.
Result<std::map<std::string, std::string>> RenderChart(const Chart& chart, const char* user,
                                                       ReleaseOptions ro = {"rel", "ns", 1, false,
                                                                            true}) {
  // Pruning changes the chart in place, so it works on a clone and the caller's const chart stays
  // whole.
  auto c = chart.Clone();
  TQ_TRY(ProcessDependencies(*c, ValuesOf(user)));
  // Must come after the pruning, so that the values and the templates rendered below belong to the
  // same set of sub-charts.
  TQ_ASSIGN_OR_RETURN(Value top, ToRenderValues(*c, ValuesOf(user), ro, DefaultCapabilities()));
  return Render(*c, top);
}

// Each template stands in as the parent's top.yaml beside an empty sub-chart template. Some wanted
// texts pin less obvious behaviour: toToml writes 5432 as 5432.0 and puts plain keys before
// tables, fromYaml on a list returns a map with an Error key instead of failing the render, and
// getHostByName gives an empty text.
TEST(Render, BuiltInObjectsAndChartFunctions) {
  struct Case {
    const char* what;
    std::string tpl;
    std::string want;
  } cases[] = {
      {"release and chart",
       "{{ .Release.Name }}/{{ .Release.Namespace }}/{{ .Release.Revision }}/"
       "{{ .Release.IsInstall }}/{{ .Release.Service }}/{{ .Chart.Name }}-"
       "{{ .Chart.Version }}",
       "rel/ns/1/true/Helm/top-1.0.0"},
      {"template object", "{{ .Template.Name }} {{ .Template.BasePath }}",
       "top/templates/top.yaml top/templates"},
      {"capabilities",
       "{{ .Capabilities.KubeVersion.Version }} {{ .Capabilities.KubeVersion.Minor }} "
       "{{ .Capabilities.APIVersions.Has \"apps/v1\" }} "
       "{{ .Capabilities.APIVersions.Has \"nope/v9\" }}",
       "v1.32.0 32 true false"},
      {"include and nindent", "x:{{ include \"top.name\" . | nindent 2 }}", "x:\n  top"},
      {"tpl", "{{ tpl \"{{ .Values.name }}-{{ .Release.Name }}\" . }}", "top-rel"},
      {"tpl defines for include",
       "{{ tpl \"{{ define \\\"t.x\\\" }}X{{ end }}{{ include \\\"t.x\\\" . }}\" . }}", "X"},
      {"toYaml", "{{ toYaml .Values.global }}", "db:\n  port: 5432\nregion: eu"},
      {"toJson", "{{ toJson .Values.global }}", R"({"db":{"port":5432},"region":"eu"})"},
      {"fromYaml", "{{ (fromYaml \"a: {b: 3}\").a.b }}", "3"},
      {"fromYaml error", "{{ (fromYaml \"- 1\").Error }}",
       "error unmarshaling JSON: json: cannot unmarshal array into Go value of type "
       "map[string]interface {}"},
      {"fromYamlArray", "{{ index (fromYamlArray \"[1, two]\") 1 }}", "two"},
      {"fromJson", "{{ (fromJson \"{\\\"a\\\": [1,2]}\").a }}", "[1 2]"},
      {"fromJsonArray", "{{ len (fromJsonArray \"[1,2,3]\") }}", "3"},
      {"toToml", "{{ toToml .Values.global }}", "region = \"eu\"\n\n[db]\n  port = 5432.0\n"},
      {"missing keys print nothing", "[{{ .Values.nothing }}][{{ .Values.sub.nothing }}]", "[][]"},
      {"lookup without a cluster", "{{ lookup \"v1\" \"Secret\" \"ns\" \"x\" | len }}", "0"},
      {"no env", "{{ getHostByName \"example.com\" }}", ""},
  };
  for (const auto& c : cases) {
    auto chart = MustLoad(ParentAndSub(c.tpl, ""));
    auto out = RenderChart(*chart, "{}");
    ASSERT_TRUE(out) << c.what << ": " << out.error().Text();
    EXPECT_EQ((*out)["top/templates/top.yaml"], c.want) << c.what;
  }
  // Kept out of the table because the render must fail: "env" is not a known function, so the
  // template is refused instead of printing an empty text.
  auto with_env = MustLoad(ParentAndSub("{{ env \"HOME\" }}", ""));
  auto env = RenderChart(*with_env, "{}");
  ASSERT_FALSE(env);
  EXPECT_NE(env.error().Text().find("\"env\" not defined"), std::string::npos)
      << env.error().Text();
}

// Covers the .Files object of the parent and the scope of the sub-chart, whose .Values is its own
// section with the globals added and whose .Chart is its own.
TEST(Render, SubchartsSeeTheirScopeAndFiles) {
  auto chart = MustLoad(ParentAndSub(
      "{{ .Files.Get \"files/a.txt\" }}|{{ range $p, $_ := .Files.Glob \"files/*.txt\" }}{{ $p "
      "}};{{ end }}|{{ .Files.Glob \"files/*\" | len }}|{{ (.Files.Lines \"files/a.txt\") | len "
      "}}\n"
      "{{ (.Files.Glob \"files/a.txt\").AsConfig }}\n{{ (.Files.Glob \"files/b.txt\").AsSecrets }}",
      "{{ .Values.color }} {{ .Values.size }} {{ .Values.global.region }} {{ .Chart.Name }} "
      "{{ .Template.Name }} {{ .Release.Name }}"));
  // Added before RenderChart, which clones the chart; the templates read these through .Files.
  chart->files.push_back(File{"files/a.txt", "one\ntwo\n"});
  chart->files.push_back(File{"files/b.txt", "B"});
  chart->files.push_back(File{"files/sub/c.txt", "C"});
  auto out = RenderChart(*chart, "sub: {size: 5}\n");
  ASSERT_TRUE(out) << out.error().Text();
  // The newline before the first bar is the end of a.txt itself. Lines gives 2 for "one\ntwo\n",
  // so the final newline adds no empty third line. AsSecrets encodes "B" as Qg==.
  EXPECT_EQ((*out)["top/templates/top.yaml"],
            "one\ntwo\n|files/a.txt;files/b.txt;|2|2\na.txt: |\n  one\n  two\nb.txt: Qg==");
  // Blue comes from the parent's section, 5 from the user's values over the parent's 2, and eu
  // from the parent's globals.
  EXPECT_EQ((*out)["top/charts/sub/templates/sub.yaml"],
            "blue 5 eu sub top/charts/sub/templates/sub.yaml rel");
  // Partials supply definitions but have no output entry of their own.
  EXPECT_EQ(out->count("top/templates/_helpers.tpl"), 0u);
}

// Definitions share one namespace across the whole chart tree, so the sub-chart's own include of
// "shared" also gets the parent's text.
TEST(Render, ParentDefinitionsWinAndErrorsNameTheTemplate) {
  auto files = ParentAndSub("{{ include \"shared\" . }}", "{{ include \"shared\" . }}");
  files.push_back({"templates/_shared.tpl", "{{ define \"shared\" }}parent{{ end }}"});
  files.push_back({"charts/sub/templates/_shared.tpl", "{{ define \"shared\" }}child{{ end }}"});
  auto chart = MustLoad(files);
  auto out = RenderChart(*chart, "{}");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ((*out)["top/templates/top.yaml"], "parent");
  EXPECT_EQ((*out)["top/charts/sub/templates/sub.yaml"], "parent");

  // An empty want means the render must succeed. Positions count lines from 1 and columns from 0:
  // in "a: {{ required" the r is at offset 6, hence 1:6. A parse error has a line only. The "loop"
  // case includes itself and must end in an error, not in endless recursion.
  struct Case {
    std::string tpl;
    std::string want;
  } cases[] = {
      {"a: {{ required \"a is required\" .Values.a }}",
       "execution error at (top/templates/top.yaml:1:6): a is required"},
      {"a: {{ required \"empty is missing\" \"\" }}",
       "execution error at (top/templates/top.yaml:1:6): empty is missing"},
      {"{{ include \"top.name\" . | required \"in a pipe\" }}ok", ""},
      {"{{ if }}", "parse error at (top/templates/top.yaml:1): missing value for if"},
      {"{{ define \"loop\" }}{{ include \"loop\" . }}{{ end }}{{ include \"loop\" . }}",
       "rendering template has a nested reference name: loop"},
  };
  for (const auto& c : cases) {
    auto ch = MustLoad(ParentAndSub(c.tpl, ""));
    auto r = RenderChart(*ch, "{}");
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.tpl << ": " << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r) << c.tpl;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
}

// Separators may lead, trail or carry spaces, and empty documents between them are dropped.
TEST(Manifests, SplitSortAndHooks) {
  EXPECT_EQ(SplitManifests("---\na: 1\n---\nb: 2\n---   \n\nc: 3\n---\n"),
            (std::vector<std::string>{"a: 1", "b: 2", "c: 3"}));
  std::map<std::string, std::string> files = {
      {"t/templates/a.yaml",
       "kind: Deployment\nmetadata: {name: d}\n---\nkind: Service\nmetadata: {name: s}\n"},
      {"t/templates/b.yaml",
       "kind: Namespace\nmetadata: {name: n}\n---\nkind: Widget\nmetadata: "
       "{name: w}\n---\nkind: Apple\nmetadata: {name: a}"},
      {"t/templates/_p.tpl", "kind: Secret"},
      {"t/templates/empty.yaml", "  \n"},
      {"t/templates/hook.yaml",
       "kind: Job\nmetadata:\n  name: j\n  annotations:\n    helm.sh/hook: "
       "pre-install,post-upgrade\n"
       "    helm.sh/hook-weight: \"-5\"\n    helm.sh/hook-delete-policy: hook-succeeded\n---\n"
       "kind: Pod\nmetadata: {name: p, annotations: {helm.sh/hook: bogus}}"},
  };
  // Only generic manifests are listed in kinds. The partial's Secret and the blank file leave no
  // trace, and the Job goes to the hooks.
  auto sorted = SortManifests(files, SortOrder::kInstall);
  ASSERT_TRUE(sorted) << sorted.error().Text();
  std::vector<std::string> kinds;
  for (const auto& m : sorted->generic) kinds.push_back(m.kind);
  // Known kinds follow the install order whatever file they came from; unknown ones come last by
  // name, so Apple precedes Widget.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"Namespace", "Service", "Deployment", "Apple", "Widget"}));
  ASSERT_EQ(sorted->hooks.size(), 1u);  // the unknown hook is dropped
  EXPECT_EQ(sorted->hooks[0].events, (std::vector<std::string>{"pre-install", "post-upgrade"}));
  // The annotation is the text "-5" and is read as a number.
  EXPECT_EQ(sorted->hooks[0].weight, -5);
  EXPECT_EQ(sorted->hooks[0].delete_policies, (std::vector<std::string>{"hook-succeeded"}));
  auto un = SortManifests(files, SortOrder::kUninstall);
  ASSERT_TRUE(un);
  // Uninstalling has an order of its own: Service now comes ahead of Namespace, which led the
  // install.
  EXPECT_EQ(un->generic.front().kind, "Service");

  auto bad = SortManifests({{"t/templates/x.yaml", "a: [\n"}}, SortOrder::kInstall);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("YAML parse error on t/templates/x.yaml"), std::string::npos);
}

// Fills the nested parts (info, config, chart, hooks) so that a field lost in encoding or decoding
// shows up.
TEST(ReleaseRecord, RoundTripsThroughTheStoredForm) {
  Release r;
  r.name = "web";
  r.namespace_ = "apps";
  r.version = 3;
  r.info.status = "deployed";
  // Nine fraction digits, so a loss of precision on the way would be seen.
  r.info.first_deployed = "2026-01-02T03:04:05.123456789Z";
  r.config = ValuesOf("a: 1\n");
  r.manifest = "---\n# Source: web/templates/a.yaml\nkind: ConfigMap\n";
  r.chart = MustLoad({{"Chart.yaml", "apiVersion: v2\nname: web\nversion: 1.2.0\n"},
                      {"templates/a.yaml", "kind: ConfigMap"}});
  Hook h;
  h.name = "j";
  h.events = {"pre-install"};
  r.hooks.push_back(h);
  auto enc = EncodeRelease(r);
  ASSERT_TRUE(enc);
  auto back = DecodeRelease(*enc);
  ASSERT_TRUE(back) << back.error().Text();
  // Compared in JSON form, which takes in the nested chart and hooks at once.
  EXPECT_EQ(ReleaseToJson(*back), ReleaseToJson(r));
  Value j = ReleaseToJson(r);
  EXPECT_EQ(j["info"]["deleted"], "");  // unset times are empty texts
  // Template contents are stored as Base64; this is "kind: ConfigMap".
  EXPECT_EQ(j["chart"]["templates"][0]["data"], "a2luZDogQ29uZmlnTWFw");
  // An exclamation mark is outside the Base64 alphabet, so decoding has to report an error.
  EXPECT_FALSE(DecodeRelease("!!!"));
}

}  // namespace
}  // namespace tq::helm
