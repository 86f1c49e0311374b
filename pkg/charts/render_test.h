// Test helpers for the charts the program carries: a client-only render in
// our chart engine, and the reference chart tool run over the same files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/helm/action.h"
#include "lib/helm/chart.h"
#include "lib/helm/release.h"
#include "lib/os/process.h"
#include "lib/yaml/yaml.h"
#include "pkg/utils/charts/charts.h"

namespace tq::charts::rendertest {

struct Rendered {
  std::vector<helm::Hook> hooks;
  std::vector<json::Value> docs;  // the objects that are not hooks
  const json::Value* Find(std::string_view kind, std::string_view name) const {
    for (const auto& d : docs)
      if (d["kind"] == kind && d["metadata"]["name"] == name) return &d;
    return nullptr;
  }
  // "Kind name" of every object and hook, sorted.
  std::vector<std::string> Objects() const {
    std::vector<std::string> out;
    for (const auto& d : docs)
      out.push_back(d["kind"].get<std::string>() + " " + d["metadata"]["name"].get<std::string>());
    for (const auto& h : hooks) out.push_back(h.kind + " " + h.name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The chart's release as our engine renders it without a cluster.
inline Result<Rendered> Render(const ChartData& data) {
  std::vector<helm::File> files;
  for (const auto& f : data.Data) files.push_back({f.Name, f.Data});
  TQ_ASSIGN_OR_RETURN(auto chart, helm::LoadFiles(std::move(files)));
  helm::Configuration cfg;
  helm::Install install(cfg);
  install.release_name = data.ReleaseName;
  install.namespace_ = data.Namespace;
  install.dry_run = install.client_only = true;
  install.replace = true;
  TQ_ASSIGN_OR_RETURN(auto rel, install.Run(Background(), *chart, data.Values));
  Rendered out;
  for (const auto& h : rel.hooks) {
    const auto& ev = h.events;
    if (std::find(ev.begin(), ev.end(), "test") == ev.end()) out.hooks.push_back(h);
  }
  for (const auto& m : helm::SplitManifests(rel.manifest)) {
    TQ_ASSIGN_OR_RETURN(json::Value doc, yaml::ToValue(m));
    if (!doc.is_null()) out.docs.push_back(doc);
  }
  return out;
}

// The reference tool over the chart's files written below `dir`, with the
// chart's values: `lint` must pass, and `template` gives the sorted
// "Kind name" of what it renders (test hooks left out).
inline Result<std::vector<std::string>> ReferenceObjects(const std::string& helm,
                                                         const std::string& dir,
                                                         const ChartData& data) {
  const std::filesystem::path root = std::filesystem::path(dir) / "chart";
  for (const auto& f : data.Data) {
    std::filesystem::create_directories((root / f.Name).parent_path());
    std::ofstream(root / f.Name, std::ios::binary) << f.Data;
  }
  const std::string values = dir + "/values.json";
  std::ofstream(values) << data.Values.dump();
  std::vector<std::string> out;
  for (std::string verb : {"lint", "template"}) {
    os::Command cmd;
    cmd.argv = {helm, verb};
    if (verb == "template") cmd.argv.push_back(data.ReleaseName);
    cmd.argv.insert(cmd.argv.end(),
                    {root.string(), "--namespace", data.Namespace, "--values", values});
    if (verb == "lint") cmd.argv.push_back("--strict");
    cmd.capture_stdout = cmd.capture_stderr = true;
    for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      cmd.extra_env.push_back(std::string(var) + "=" + dir);
    cmd.extra_env.push_back("KUBECONFIG=" + dir + "/none");
    TQ_ASSIGN_OR_RETURN(auto run, os::Run(cmd));
    if (!run.Success()) return Errorf("helm {}: {}{}", verb, run.out, run.err);
    if (verb != "template") continue;
    std::string source;
    for (const auto& m : helm::SplitManifests(run.out)) {
      auto d = yaml::ToValue(m);
      if (!d || d->is_null()) continue;
      const json::Value& hook = (*d)["metadata"]["annotations"]["helm.sh/hook"];
      if (hook.is_string() && hook.get<std::string>() == "test") continue;
      out.push_back((*d)["kind"].get<std::string>() + " " +
                    (*d)["metadata"]["name"].get<std::string>());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tq::charts::rendertest
