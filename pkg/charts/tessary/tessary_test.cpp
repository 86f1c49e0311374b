// The embedded platform chart: what it holds, what it renders with the
// installer's values in our chart engine, and that the reference chart tool
// lints it and renders the same objects.
#include "pkg/charts/tessary/tessary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "lib/helm/action.h"
#include "lib/helm/chart.h"
#include "lib/helm/release.h"
#include "lib/os/process.h"
#include "lib/yaml/yaml.h"
#include "testing/helm_oracle.h"
#include "testing/temp_dir.h"

namespace tq::charts::tessary {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The values the installer gives an in-cluster instance with every optional
// part on.
Value FullValues() {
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

struct Rendered {
  std::vector<helm::Hook> hooks;
  std::vector<Value> docs;  // the non-hook objects
  const Value* Find(std::string_view kind, std::string_view name) const {
    for (const auto& d : docs)
      if (d["kind"] == kind && d["metadata"]["name"] == name) return &d;
    return nullptr;
  }
};

Result<Rendered> Render(const Value& values) {
  TQ_ASSIGN_OR_RETURN(ChartData data, GetTessaryChart("tessary", values));
  std::vector<helm::File> files;
  for (auto& f : data.Data) files.push_back({f.Name, f.Data});
  TQ_ASSIGN_OR_RETURN(auto chart, helm::LoadFiles(std::move(files)));
  helm::Configuration cfg;
  helm::Install install(cfg);
  install.release_name = "tessary";
  install.namespace_ = "tessary";
  install.dry_run = install.client_only = true;
  install.replace = true;
  TQ_ASSIGN_OR_RETURN(auto rel, install.Run(Background(), *chart, data.Values));
  Rendered out;
  out.hooks = rel.hooks;
  for (const auto& m : helm::SplitManifests(rel.manifest)) {
    TQ_ASSIGN_OR_RETURN(Value doc, yaml::ToValue(m));
    if (!doc.is_null()) out.docs.push_back(doc);
  }
  return out;
}

const helm::Hook* FindHook(const Rendered& r, std::string_view name) {
  for (const auto& h : r.hooks)
    if (h.name == name) return &h;
  return nullptr;
}

bool AlphaNum(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

TEST(TessaryChart, HoldsTheChartFilesWithoutThePrefix) {
  Value values = Value::object();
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
  EXPECT_EQ(names.size(), 28u);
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
  auto r = Render(Value::object());
  ASSERT_TRUE(r) << r.error().Text();
  const helm::Hook* api = FindHook(*r, "tessary-api");
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->events, (std::vector<std::string>{"pre-install", "pre-upgrade"}));
  auto secret = yaml::ToValue(api->manifest);
  ASSERT_TRUE(secret);
  std::string token = (*secret)["stringData"]["TQ_ADMIN_TOKEN"].get<std::string>();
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
  int policies = 0;
  for (const auto& d : r->docs) policies += d["kind"] == "NetworkPolicy";
  EXPECT_EQ(policies, 15);
}

TEST(TessaryChart, OverridesNameAndAddsQuillonAndHosk) {
  Value values = FullValues();
  values["api"]["adminToken"] = "given-token";
  auto r = Render(values);
  ASSERT_TRUE(r) << r.error().Text();
  const helm::Hook* api = FindHook(*r, "tqdev-api");
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->manifest.find("TQ_ADMIN_TOKEN: \"given-token\""), std::string::npos);

  const Value* rules = r->Find("ConfigMap", "tqdev-quillon-worker-rules");
  ASSERT_NE(rules, nullptr);
  auto parsed = yaml::ToValue((*rules)["data"]["rules.yaml"].get<std::string>());
  ASSERT_TRUE(parsed);
  EXPECT_GT((*parsed)["rules"].size(), 5u);

  const Value* support = r->Find("Secret", "tqdev-kube-support");
  ASSERT_NE(support, nullptr);
  std::string st = (*support)["stringData"]["TQ_KUBE_API_SUPPORT_TOKEN"].get<std::string>();
  EXPECT_EQ(st.size(), 32u);
  int secrets = 0;
  for (const auto& d : r->docs)
    secrets += d["kind"] == "Secret" &&
               d["metadata"]["name"].get<std::string>().starts_with("tqdev-kube-");
  EXPECT_EQ(secrets, 7);

  // The ingresses name the installer's TLS secrets; Quillon adds two on
  // the API host.
  const Value* ing = r->Find("Ingress", "tqdev-api");
  ASSERT_NE(ing, nullptr);
  EXPECT_EQ((*ing)["spec"]["tls"][0]["secretName"], "api-tls");
  EXPECT_EQ((*r->Find("Ingress", "tqdev-portal"))["spec"]["tls"][0]["secretName"], "portal-tls");
  for (const char* q : {"tqdev-quillon-query", "tqdev-quillon-collector"}) {
    const Value* qi = r->Find("Ingress", q);
    ASSERT_NE(qi, nullptr) << q;
    EXPECT_EQ((*qi)["spec"]["rules"][0]["host"], "api.example.org");
  }
  EXPECT_EQ(
      (*r->Find("Deployment", "tqdev-api"))["spec"]["template"]["spec"]["tolerations"][0]["key"],
      "k");
}

// What the reference tool renders: (source, kind, name) per document.
std::vector<std::string> Objects(const std::string& text) {
  std::vector<std::string> out;
  std::string source;
  for (const auto& m : helm::SplitManifests(text)) {
    auto at = m.find("# Source: ");
    if (at != std::string::npos) source = m.substr(at + 10, m.find('\n', at) - at - 10);
    auto v = yaml::ToValue(m);
    if (!v || v->is_null()) continue;
    out.push_back(source.substr(source.find('/') + 1) + " " + (*v)["kind"].get<std::string>() +
                  " " + (*v)["metadata"]["name"].get<std::string>());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TessaryChart, ReferenceToolLintsAndRendersTheSameObjects) {
  std::string helm = testing::HelmOraclePath();
  if (helm.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
  auto dir = testing::TempDir::Create("tq-tessary-chart");
  ASSERT_TRUE(dir);
  auto chart = GetTessaryChart("tessary", Value::object());
  ASSERT_TRUE(chart);
  const fs::path root = fs::path(dir->Path()) / "tessary";
  for (const auto& f : chart->Data) {
    fs::create_directories((root / f.Name).parent_path());
    std::ofstream(root / f.Name, std::ios::binary) << f.Data;
  }
  const std::string values_file = dir->Path() + "/values.yaml";
  std::ofstream(values_file) << FullValues().dump();
  auto run = [&](std::vector<std::string> args) {
    os::Command cmd;
    cmd.argv = {helm};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.capture_stdout = cmd.capture_stderr = true;
    for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      cmd.extra_env.push_back(std::string(var) + "=" + dir->Path());
    cmd.extra_env.push_back("KUBECONFIG=" + dir->Path() + "/none");
    auto r = os::Run(cmd);
    EXPECT_TRUE(r && r->Success()) << (r ? r->out + r->err : r.error().Text());
    return r ? r->out : std::string();
  };
  for (bool full : {false, true}) {
    std::vector<std::string> lint = {"lint", root.string(), "--strict"};
    std::vector<std::string> tmpl = {"template", "tessary", root.string(), "--namespace",
                                     "tessary"};
    if (full) {
      lint.insert(lint.end(), {"--values", values_file});
      tmpl.insert(tmpl.end(), {"--values", values_file});
    }
    run(lint);
    std::vector<std::string> want = Objects(run(tmpl));
    auto ours = Render(full ? FullValues() : Value::object());
    ASSERT_TRUE(ours) << ours.error().Text();
    // Our non-hook documents carry no source line: compared by kind and name.
    std::vector<std::string> got, want_objects;
    for (const auto& w : want) want_objects.push_back(w.substr(w.find(' ') + 1));
    for (const auto& d : ours->docs)
      got.push_back(d["kind"].get<std::string>() + " " + d["metadata"]["name"].get<std::string>());
    for (const auto& h : ours->hooks) got.push_back(h.kind + " " + h.name);
    std::sort(got.begin(), got.end());
    std::sort(want_objects.begin(), want_objects.end());
    EXPECT_EQ(got, want_objects) << (full ? "full values" : "defaults");
  }
}

}  // namespace
}  // namespace tq::charts::tessary
