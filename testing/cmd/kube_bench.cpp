// Listing N ConfigMaps from the fake API server: lib/kube in this process
// against `kubectl get cm -o json` on the same server. Prints the median of
// several runs and peak memory of each side.
//   tq-kube-bench [count] [runs]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/kube/client.h"
#include "lib/kube/kubeconfig.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

using namespace tq;

namespace {

// Takes its own copy, so the sort leaves the caller's order alone. An even count gives the upper
// of the two middle values: of 4 samples it returns index 2, the third smallest. The vector must
// not be empty, so the run count has to be at least 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs kubectl and gives its wall time in ms; its peak RSS (KiB) into *rss.
double RunKubectl(const std::string& kubeconfig, long* rss) {
  auto start = std::chrono::steady_clock::now();
  // The clock is already running, so the fork and kubectl's own start-up count toward its time.
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::fopen("/dev/null", "w");
    // Only standard output goes to /dev/null. kubectl's error messages still reach the terminal.
    dup2(fileno(null), 1);
    execlp("kubectl", "kubectl", "--kubeconfig", kubeconfig.c_str(), "get", "cm", "-A", "-o",
           "json", static_cast<char*>(nullptr));
    // Reached only when execlp fails, for example with no kubectl on the PATH. _exit skips the
    // exit handlers and stdio buffers copied from the parent, and the non-zero code sends the
    // parent down its failure path.
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 reports the usage of this one child, which keeps the figure apart from this process and
  // from other kubectl runs.
  wait4(pid, &status, 0, &ru);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kubectl failed\n");
    std::exit(1);
  }
  *rss = std::max(*rss, ru.ru_maxrss);
  return ms.count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, which here means an empty list.
  int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // Page size; kubectl asks for 500.
  int page = argc > 3 ? std::atoi(argv[3]) : 500;
  auto api = testing::kube::FakeApiServer::Start();
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().Text().c_str());
    return 1;
  }
  (*api)->AddToken("bench", "bench");
  // The index in the name keeps the objects distinct, so the server ends up holding exactly this
  // many ConfigMaps.
  for (int i = 0; i < count; ++i) {
    auto r = (*api)->Put({{"apiVersion", "v1"},
                          {"kind", "ConfigMap"},
                          {"metadata",
                           {{"name", "cm-" + std::to_string(i)},
                            {"namespace", "default"},
                            {"labels", {{"app", "bench"}, {"index", std::to_string(i)}}}}},
                          {"data", {{"key", std::string(64, 'x')}, {"other", "value"}}}});
    if (!r) return 1;
  }
  auto dir = testing::TempDir::Create("tq-kube-bench");
  if (!dir) return 1;
  // Both sides read this one file, so kubectl and lib/kube reach the same server with the token
  // added above.
  auto path = dir->Write("config", (*api)->KubeConfigYaml({{"token", "bench"}}));
  if (!path) return 1;
  auto merged = kube::LoadMergedKubeConfig({*path});
  auto rc = merged ? kube::RestConfigFromKubeConfig(*merged) : Result<kube::RestConfig>(Error("x"));
  if (!rc) {
    std::fprintf(stderr, "%s\n", rc.error().Text().c_str());
    return 1;
  }

  std::vector<double> lib_ms, kubectl_ms, raw_ms;
  // The server's share: the same pages fetched without decoding.
  for (int i = 0; i < runs; ++i) {
    auto client = kube::Client::New(*rc);
    if (!client) return 1;
    // The clock starts after the client is made, so this figure holds only the requests, while the
    // lib/kube runs below count the client's creation too.
    auto start = std::chrono::steady_clock::now();
    std::string cont;
    do {
      std::string path = "/api/v1/configmaps?limit=" + std::to_string(page);
      if (!cont.empty()) path += "&continue=" + cont;
      auto r = (*client)->Raw("GET", path);
      if (!r) return 1;
      auto at = r->body.find("\"continue\":\"");
      // Cleared before the token is read, so a page without one ends the loop. With 5000 objects
      // and pages of 500 that takes ten requests.
      cont.clear();
      if (at != std::string::npos) {
        // 12 is the length of the searched text, from its first quote to the one that opens the
        // token. The token then runs up to the next quote.
        at += 12;
        cont = r->body.substr(at, r->body.find('"', at) - at);
      }
    } while (!cont.empty() && page > 0);
    raw_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  long kubectl_rss = 0;
  size_t items = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    // A fresh client each run: credentials, discovery and the list.
    auto client = kube::Client::New(*rc);
    if (!client) return 1;
    // The empty namespace lists across all namespaces, as -A does for kubectl.
    auto list = (*client)->List({"", "v1", "ConfigMap"}, "", kube::ListOptions{"", "", page});
    if (!list) {
      std::fprintf(stderr, "%s\n", list.error().Text().c_str());
      return 1;
    }
    items = (*list)["items"].size();
    lib_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  struct rusage self {};
  // Read before kubectl runs, so the server's work for kubectl is not in the peak. The raw fetches
  // and the stored ConfigMaps are, since the server lives in this process.
  getrusage(RUSAGE_SELF, &self);
  // Each call raises kubectl_rss only when its own peak is higher, so the largest of the runs is
  // printed.
  for (int i = 0; i < runs; ++i) kubectl_ms.push_back(RunKubectl(*path, &kubectl_rss));
  double l = Median(lib_ms), k = Median(kubectl_ms);
  std::printf("items listed:             %zu\n", items);
  std::printf("lib/kube list (median):   %.1f ms\n", l);
  std::printf("kubectl get -o json:      %.1f ms\n", k);
  std::printf("server share (fetch only): %.1f ms\n", Median(raw_ms));
  // Below 1 means lib/kube was faster: medians of 50 ms and 200 ms print 0.250.
  std::printf("ratio lib/kube / kubectl: %.3f\n", l / k);
  std::printf("peak RSS (this process, server and %d lists included): %ld KiB\n", runs,
              self.ru_maxrss);
  std::printf("peak RSS kubectl:         %ld KiB\n", kubectl_rss);
  return 0;
}
