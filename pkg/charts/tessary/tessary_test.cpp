// The embedded platform chart: what it holds, what it renders with the
// installer's values in our chart engine, and that the reference chart tool
// lints it and renders the same objects.
#include "pkg/charts/tessary/tessary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "lib/yaml/yaml.h"
#include "pkg/charts/render_test.h"
#include "testing/helm_oracle.h"
#include "testing/temp_dir.h"

namespace tq::charts::tessary {
namespace {

using json::Value;

// The values the installer gives an in-cluster instance with every optional
// part on.
Value FullValues() {
  // Starts from YAML text so the types are those a values file would give: booleans for the
  // switches, a list of maps for the tolerations.
  auto v = yaml::ToValue(R"(
nameOverride: tqdev
hosk: true
quillon: {enabled: true}
enableLocalAdminUser: true
localAdminPassword: first-password
honeycombApiKey: telemetry-key
hoskKube: {ingress: {enabled: true, hostname: kube.example.org, tlsSecret: kube-tls}}
api:
  ingress: {hostname: api.example.org, tlsSecret: api-tls}
  aws: {tessaryIamIdentity: "arn:aws:iam::1:role/r"}
ui:
  ingress: {hostname: portal.example.org, tlsSecret: portal-tls}
customTolerations: [{key: k, operator: Equal, value: v, effect: NoSchedule}]
)");
  EXPECT_TRUE(v) << v.error().Text();
  return *v;
}

using charts::rendertest::Rendered;

// The namespace is fixed, so tests vary the values alone. A failure to build the chart and a
// failure to render it both come back as the result's error.
Result<Rendered> Render(const Value& values) {
  TQ_ASSIGN_OR_RETURN(ChartData data, GetTessaryChart("tessary", values));
  return charts::rendertest::Render(data);
}

// Hooks are kept apart from the plain objects, so `Rendered::Find` does not see them. The pointer
// leads into `r.hooks` and is good only while `r` lives; null means no hook has that name.
const helm::Hook* FindHook(const Rendered& r, std::string_view name) {
  for (const auto& h : r.hooks)
    if (h.name == name) return &h;
  return nullptr;
}

// Takes `unsigned char` because `isalnum` is undefined for negative values. An empty text passes,
// so callers check the length as well.
bool AlphaNum(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

TEST(TessaryChart, HoldsTheChartFilesWithoutThePrefix) {
  Value values = Value::object();
  // A key of the test's own, to show that the values come back unchanged.
  values["marker"] = 1;
  auto chart = GetTessaryChart("elsewhere", values);
  ASSERT_TRUE(chart) << chart.error().Text();
  EXPECT_EQ(chart->ReleaseName, "tessary");
  EXPECT_EQ(chart->Namespace, "elsewhere");
  EXPECT_EQ(chart->Values, values);
  EXPECT_EQ(chart->Data.size(), 28u);
  std::set<std::string> names;
  for (const auto& f : chart->Data) {
    EXPECT_FALSE(f.Name.starts_with("tessary/")) << f.Name;
    EXPECT_FALSE(f.Data.empty()) << f.Name;
    names.insert(f.Name);
  }
  // The list's size was checked above; the same count in a set shows that no name occurs twice.
  EXPECT_EQ(names.size(), 28u);
  // A sample across the layout: a dot file, a file starting with an underscore and files in three
  // subfolders must all have been embedded.
  for (const char* n : {"Chart.yaml", "values.yaml", ".helmignore", "templates/_helpers.tpl",
                        "templates/secret.yaml.tpl", "config/quillon-worker-rules.yaml",
                        "scripts/loadbalancer_endpoint_detect.sh"})
    EXPECT_TRUE(names.contains(n)) << n;
  for (const auto& f : chart->Data) {
    if (f.Name != "Chart.yaml") continue;
    auto meta = yaml::ToValue(f.Data);
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)["name"], "tessary");
    EXPECT_EQ((*meta)["version"], "0.0.2");
    EXPECT_EQ((*meta)["appVersion"], "0.3.0");
  }
}

TEST(TessaryChart, DefaultsRenderTheNamesTheInstallerReads) {
  // An empty object leaves every setting to the chart's own values.yaml.
  auto r = Render(Value::object());
  ASSERT_TRUE(r) << r.error().Text();
  const helm::Hook* api = FindHook(*r, "tessary-api");
  ASSERT_NE(api, nullptr);
  // The admin token's secret is a hook for install and upgrade alike, whereas the Quillon token's
  // secret below runs before an install only, so an upgrade does not render it anew into the
  // cluster.
  EXPECT_EQ(api->events, (std::vector<std::string>{"pre-install", "pre-upgrade"}));
  // A hook carries its manifest as text, so it has to be parsed before its fields can be read.
  auto secret = yaml::ToValue(api->manifest);
  ASSERT_TRUE(secret);
  std::string token = (*secret)["stringData"]["TQ_ADMIN_TOKEN"].get<std::string>();
  // No token was given, so the chart generates one. Its value can't be known here; length and
  // alphabet can.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(AlphaNum(token)) << token;

  const helm::Hook* quillon = FindHook(*r, "tessary-quillon-token");
  ASSERT_NE(quillon, nullptr);
  EXPECT_EQ(quillon->events, std::vector<std::string>{"pre-install"});
  auto qs = yaml::ToValue(quillon->manifest);
  ASSERT_TRUE(qs);
  std::string qt = (*qs)["stringData"]["TQ_QUILLON_TOKEN"].get<std::string>();
  EXPECT_EQ(qt.size(), 32u);
  EXPECT_TRUE(AlphaNum(qt));

  // Defaults: in-cluster database and generated authority on, two API and
  // portal replicas, Quillon and hosk off.
  ASSERT_NE(r->Find("Deployment", "tessary-mysql"), nullptr);
  ASSERT_NE(r->Find("Secret", "tessary-ca"), nullptr);
  EXPECT_EQ((*r->Find("Deployment", "tessary-api"))["spec"]["replicas"], 2);
  EXPECT_EQ((*r->Find("Deployment", "tessary-portal"))["spec"]["replicas"], 2);
  EXPECT_EQ(r->Find("ConfigMap", "tessary-quillon-worker-rules"), nullptr);
  EXPECT_EQ(r->Find("Secret", "tessary-kube-support"), nullptr);
  // The instance label belongs to named instances; with no `nameOverride` it must be absent. The
  // next test expects it on each secret once a name is set.
  EXPECT_FALSE((*r->Find("Secret", "tessary-ca"))["metadata"]["labels"].contains(
      "corvane.io/tessary-instance"));
  int policies = 0;
  // Each comparison adds 0 or 1, which makes the sum a count of the network policies.
  for (const auto& d : r->docs) policies += d["kind"] == "NetworkPolicy";
  EXPECT_EQ(policies, 15);
}

TEST(TessaryChart, OverridesNameAndAddsQuillonAndHosk) {
  Value values = FullValues();
  // A given token must be used as it is, in place of a generated one.
  values["api"]["adminToken"] = "given-token";
  auto r = Render(values);
  ASSERT_TRUE(r) << r.error().Text();
  // `nameOverride` takes the place of "tessary" at the front of the names, so "tessary-api" is now
  // "tqdev-api".
  const helm::Hook* api = FindHook(*r, "tqdev-api");
  ASSERT_NE(api, nullptr);
  // Searches the raw text because the quotes matter too: parsing would drop them, and an unquoted
  // token could be read as another type.
  EXPECT_NE(api->manifest.find("TQ_ADMIN_TOKEN: \"given-token\""), std::string::npos);

  const Value* rules = r->Find("ConfigMap", "tqdev-quillon-worker-rules");
  ASSERT_NE(rules, nullptr);
  // The rules are a YAML document held as one string inside the map, so they need a parse of their
  // own.
  auto parsed = yaml::ToValue((*rules)["data"]["rules.yaml"].get<std::string>());
  ASSERT_TRUE(parsed);
  EXPECT_GT((*parsed)["rules"].size(), 5u);

  const Value* support = r->Find("Secret", "tqdev-kube-support");
  ASSERT_NE(support, nullptr);
  std::string st = (*support)["stringData"]["TQ_KUBE_API_SUPPORT_TOKEN"].get<std::string>();
  EXPECT_EQ(st.size(), 32u);
  // Counts the plain objects only, not hooks. The support secret found above is one of the seven.
  int secrets = 0;
  for (const auto& d : r->docs)
    secrets += d["kind"] == "Secret" &&
               d["metadata"]["name"].get<std::string>().starts_with("tqdev-kube-");
  EXPECT_EQ(secrets, 7);
  // Every secret of the instance, hooks included, carries the label its
  // removal lists by.
  std::vector<Value> all = r->docs;
  // Hooks join the plain objects here, because the API's secret is a hook and would otherwise
  // escape the label check.
  for (const auto& h : r->hooks) {
    auto doc = yaml::ToValue(h.manifest);
    ASSERT_TRUE(doc);
    all.push_back(*doc);
  }
  for (const auto& d : all) {
    if (d["kind"] != "Secret") continue;
    // A missing label reads as "" and so fails the comparison, with the secret's name in the
    // message.
    EXPECT_EQ(d["metadata"]["labels"].value("corvane.io/tessary-instance", ""), "tqdev")
        << d["metadata"]["name"];
  }

  // The ingresses name the installer's TLS secrets; Quillon adds two on
  // the API host.
  const Value* ing = r->Find("Ingress", "tqdev-api");
  ASSERT_NE(ing, nullptr);
  EXPECT_EQ((*ing)["spec"]["tls"][0]["secretName"], "api-tls");
  EXPECT_EQ((*r->Find("Ingress", "tqdev-portal"))["spec"]["tls"][0]["secretName"], "portal-tls");
  for (const char* q : {"tqdev-quillon-query", "tqdev-quillon-collector"}) {
    const Value* qi = r->Find("Ingress", q);
    ASSERT_NE(qi, nullptr) << q;
    // FullValues gives Quillon no host name of its own, so both of its ingresses must take the
    // API's.
    EXPECT_EQ((*qi)["spec"]["rules"][0]["host"], "api.example.org");
  }
  // `customTolerations` has to reach the pod template, where the scheduler reads it.
  EXPECT_EQ(
      (*r->Find("Deployment", "tqdev-api"))["spec"]["template"]["spec"]["tolerations"][0]["key"],
      "k");

  // An instance whose API is not exposed has no public name for its
  // certificate, which then holds only the in-cluster ones.
  values["hoskKube"]["ingress"] = {{"enabled", false}, {"hostname", ""}, {"tlsSecret", ""}};
  auto unexposed = Render(values);
  ASSERT_TRUE(unexposed) << unexposed.error().Text();
  ASSERT_NE(unexposed->Find("Secret", "tqdev-kube-ca"), nullptr);
}

TEST(TessaryChart, ReferenceToolLintsAndRendersTheSameObjects) {
  std::string helm = tq::testing::HelmOraclePath();
  // The whole test can be skipped, since the tests above check our engine without the tool.
  if (helm.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full values" : "defaults");
    // A new folder for each pass keeps files and values written for the defaults out of the full
    // run.
    auto dir = tq::testing::TempDir::Create("tq-tessary-chart");
    ASSERT_TRUE(dir);
    auto chart = GetTessaryChart("tessary", full ? FullValues() : Value::object());
    ASSERT_TRUE(chart);
    // Both renderers get the same chart object, so a difference can come only from the rendering.
    auto want = charts::rendertest::ReferenceObjects(helm, dir->Path(), *chart);
    ASSERT_TRUE(want) << want.error().Text();
    auto ours = charts::rendertest::Render(*chart);
    ASSERT_TRUE(ours) << ours.error().Text();
    EXPECT_EQ(ours->Objects(), *want);
  }
}

}  // namespace
}  // namespace tq::charts::tessary
