// Loading a manifest tree the size of a large platform configuration:
// 2,000 documents in 200 files, through the loader `apply` and `diff` use.
// The peak resident set of the process is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/pkg/cmd/utils/manifest.h"
#include "testing/temp_dir.h"

namespace {

// Ten documents of mixed kinds, about 1 KB each.
std::string ManifestFile(int file) {
  std::string out;
  for (int i = 0; i < 10; ++i) {
    // File and index together keep names unique over the whole tree: file 12, document 3 gives
    // cluster-12-3.
    std::string n = std::to_string(file) + "-" + std::to_string(i);
    // The separator goes only between documents, so a file doesn't open with one.
    if (i) out += "---\n";
    // One Workspace and nine Clusters per file make 200 and 1,800 over the 200 files.
    if (i == 0) {
      out += "apiVersion: org.corvane.io/v2beta1\nkind: Workspace\nmetadata:\n  name: ws-" + n +
             "\nspec:\n  summary: Workspace " + n + "\n";
      continue;
    }
    out += "apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: cluster-" +
           n + "\n  namespace: ws-team\n  labels:\n    team: a\n    tier: \"" + n +
           "\"\n  annotations:\n    note: |\n      line one\n      line two\nspec:\n"
           "  kind: EKS\n  plan: standard\n  region: eu-west-1\n  configuration:\n"
           "    description: A cluster for the benchmark\n    authProxyAllowedIPs:\n"
           "    - 10.0.0.0/8\n    - 192.168.0.0/16\n  nodePools:\n  - name: default\n"
           "    size: 3\n    maxSize: 10\n    machine: m5.large\n    labels: {pool: default}\n"
           "  - name: spot\n    size: 0\n    maxSize: 20\n    machine: m5.xlarge\n"
           "    taints: [{key: spot, value: \"true\", effect: NoSchedule}]\n";
  }
  return out;
}

long PeakRssMb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in kilobytes. The division rounds down, so 204,799 becomes 199. The
  // value is the peak of the whole process so far and doesn't fall when memory is freed.
  return u.ru_maxrss / 1024;
}

void BM_Load2000DocumentsIn200Files(benchmark::State& state) {
  auto dir = tq::testing::TempDir::Create("tq-manifest-bench");
  if (!dir) {
    state.SkipWithError(dir.error().Text().c_str());
    return;
  }
  for (int f = 0; f < 200; ++f) {
    // Starting at 1000 keeps the numbers at four digits, m1000 to m1199, so sorting by name gives
    // the order of writing. Each stream closes at the end of the statement, before loading starts.
    std::ofstream(dir->Path() + "/m" + std::to_string(1000 + f) + ".yaml") << ManifestFile(f);
  }
  tq::cmd::utils::DefaultResourceLoader loader;
  std::stringstream sink;
  tq::cmd::utils::CliProgressReporter progress(&sink);
  std::istringstream none;
  for (auto _ : state) {
    auto loaded = loader.LoadResourcesInOrder({dir->Path()}, progress, none, true);
    // 200 files of 10 documents; any other count means the loader dropped or split some, and the
    // timing would be of different work.
    if (!loaded || loaded->documents.size() != 2000) {
      state.SkipWithError(loaded ? "wrong document count" : loaded.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(loaded);
    // Empties the progress text, which would otherwise grow with each iteration and add to the
    // peak memory reported.
    sink.str("");
  }
  state.counters["peak_rss_mb"] = static_cast<double>(PeakRssMb());
}
BENCHMARK(BM_Load2000DocumentsIn200Files)->Unit(benchmark::kMillisecond);

}  // namespace
