// Renders a chart as `template` does (client-only install, CRDs included)
// and prints the manifest: the process the render benchmark times against
// the reference tool.
//
//   tq_helm_render CHART_DIR [RELEASE [NAMESPACE]]
#include <cstdio>
#include <string>

#include "lib/helm/action.h"
#include "lib/helm/chart.h"

int main(int argc, char** argv) {
  using namespace tq;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CHART_DIR [RELEASE [NAMESPACE]]\n", argv[0]);
    return 2;
  }
  auto chart = helm::Load(argv[1]);
  if (!chart) {
    std::fprintf(stderr, "Error: %s\n", chart.error().Text().c_str());
    return 1;
  }
  helm::Configuration cfg;
  helm::Install install(cfg);
  install.release_name = argc > 2 ? argv[2] : "release-name";
  install.namespace_ = argc > 3 ? argv[3] : "default";
  install.dry_run = install.client_only = install.include_crds = install.replace = true;
  auto rel = install.Run(Background(), **chart, json::Value::object());
  if (!rel) {
    std::fprintf(stderr, "Error: %s\n", rel.error().Text().c_str());
    return 1;
  }
  std::string out = rel->manifest;
  for (const auto& h : rel->hooks) out += "---\n# Source: " + h.path + "\n" + h.manifest + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
