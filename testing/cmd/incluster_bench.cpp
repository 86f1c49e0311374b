// `tq install --in-cluster --non-interactive` into a fresh fake cluster
// whose workloads come up at once, with the platform's API and portal on
// the local platform server (*.localhost names with its port; the health
// checks through a CONNECT proxy). Prints the median wall
// time of the runs and the share of it spent on the platform chart (from
// "Installing Tessary..." to "Tessary installed to cluster" on standard
// output).
//   tq-incluster-bench TQ [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/certs.h"
#include "testing/connect_proxy.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"
#include "testing/platform/platform_server.h"
#include "testing/temp_dir.h"

using namespace tq;
using Clock = std::chrono::steady_clock;

namespace {

// Being noreturn lets Must read the value after its check without another branch.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tq-incluster-bench: %s\n", what.c_str());
  std::exit(1);
}

template <typename T>
T Must(Result<T> r, const char* what) {
  if (!r) Fail(std::string(what) + ": " + r.error().Text());
  return std::move(*r);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's list in order. The list must not be empty. {30, 10,
// 20} gives 20; {40, 10, 20, 30} gives (20 + 30) / 2 = 25.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Both are in milliseconds; chart is a part of total.
struct Timing {
  double total = 0;
  double chart = 0;
};

// Runs tq with `env` added, timing the lines that bracket the chart.
Timing RunOnce(const std::string& tq, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& cwd) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe");
  // Taken before the fork, so the total includes starting the process.
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Only standard output goes into the pipe; the child's standard error stays that of the
    // benchmark.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying, which works because env outlives the execv. The
    // child also inherits the rest of the environment.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv = {const_cast<char*>(tq.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, and the directory has already changed, so a relative TQ path
    // would be looked up under cwd. Pass an absolute one.
    execv(tq.c_str(), argv.data());
    // Reached only if execv fails. _exit avoids running the parent's exit handlers and flushing
    // its stdio buffers a second time; the parent sees a non-zero status and fails.
    _exit(127);
  }
  // The parent must drop its write end, or read would never report end of file after the child
  // exits.
  close(fds[1]);
  std::string out, line;
  Clock::time_point chart_start{}, chart_end{};
  char buf[4096];
  // A line may be split over several reads, so line carries the unfinished part over to the next
  // one.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      // Comparing only the end of the line allows for a prefix. The times are those at which the
      // benchmark reads the lines, not when tq writes them.
      if (line.ends_with("Installing Tessary...")) chart_start = Clock::now();
      if (line.ends_with("Tessary installed to cluster")) chart_end = Clock::now();
      out += line + "\n";
      line.clear();
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  // line still holds any last output that had no newline, so it is added to the message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("tq install failed:\n" + out + line);
  // A default time point marks a line that was never seen; without this check the chart time would
  // be meaningless.
  if (chart_start == Clock::time_point{} || chart_end == Clock::time_point{}) {
    Fail("the chart lines were not printed:\n" + out);
  }
  return {Ms(end - start), Ms(chart_end - chart_start)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: tq-incluster-bench TQ [runs]");
  const std::string tq = argv[1];
  // atoi gives 0 for text that is not a number, which the next check refuses.
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (runs < 1) Fail("runs must be at least 1");
  constexpr char kApi[] = "api.tessary.localhost";
  constexpr char kPortal[] = "portal.tessary.localhost";
  constexpr char kInstance[] = "inst-bench-1";

  // One certificate covers both names, as the API and the portal are served by the same platform
  // server.
  auto certs = Must(testing::TestCertificates::Generate({kApi, kPortal}), "certificates");
  testing::platform::Options so;
  so.tls = true;
  so.certificates = certs;
  so.instance_identifier = kInstance;
  auto platform = Must(testing::platform::PlatformServer::Start(so), "platform server");
  auto proxy =
      Must(testing::ConnectProxy::Start({{kApi, platform->Port()}, {kPortal, platform->Port()}}),
           "proxy");
  auto dir = Must(testing::TempDir::Create("tq-incluster-bench"), "temporary directory");
  const std::string ca = Must(dir.Write("ca.pem", certs.ca_pem), "CA file");

  // The port is part of each name handed to tq: with port 40123 the API host is
  // "api.tessary.localhost:40123".
  const std::string port = ":" + std::to_string(platform->Port());
  const std::string api_host = kApi + port, portal_host = kPortal + port;
  const std::string domain = "tessary.localhost" + port;

  std::vector<double> totals, charts;
  for (int i = 0; i < runs; ++i) {
    // A fresh cluster each time, so every run is a first install.
    auto api = Must(testing::kube::FakeApiServer::Start(), "fake API server");
    // The same token goes into the kubeconfig below; the two must match for tq to be let in.
    api->AddToken("cluster-token", "admin");
    Must(api->Put({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "apps"}}}}),
         "namespace");
    testing::kube::AddChartKinds(*api);
    auto* p = platform.get();
    // The hook passes the admin token it finds in the cluster on to the platform server, so that
    // server accepts it. The raw pointer stays valid because platform is declared outside the loop
    // and outlives each api.
    api->SetReadinessHook(testing::kube::InstantReadinessWatching(
        "TQ_ADMIN_TOKEN", [p](const std::string& token) { p->AddToken(token, "admin"); }));
    // Serves as working directory, HOME and the place for tq's config, so nothing saved by one run
    // reaches the next.
    const std::string run_dir = dir.Path() + "/run" + std::to_string(i);
    const std::string kc = Must(dir.Write("run" + std::to_string(i) + "/kubeconfig",
                                          api->KubeConfigYaml({{"token", "cluster-token"}})),
                                "kubeconfig");
    const std::vector<std::string> env = {
        "KUBECONFIG=" + kc,   "HTTPS_PROXY=" + proxy->Url(),
        "NO_PROXY=127.0.0.1", "SSL_CERT_FILE=" + ca,
        "HOME=" + run_dir,    "TESSARY_CONFIG=" + run_dir + "/config"};
    const std::vector<std::string> args = {"install",
                                           "--in-cluster",
                                           "--in-cluster-namespace",
                                           "apps",
                                           "--cluster-name",
                                           "one",
                                           "--domain",
                                           domain,
                                           "--api-host",
                                           api_host,
                                           "--ui-host",
                                           portal_host,
                                           "--instance-identifier",
                                           kInstance,
                                           "--non-interactive"};
    Timing t = RunOnce(tq, args, env, run_dir);
    totals.push_back(t.total);
    charts.push_back(t.chart);
  }
  // The medians are taken separately and may come from different runs, so the printed share is a
  // ratio of medians: 300 ms of 1200 ms prints as 25%.
  const double total = Median(totals);
  const double chart = Median(charts);
  std::printf(
      "install --in-cluster: median %.1f ms over %d runs (min %.1f, max %.1f); platform chart "
      "%.1f ms median, %.0f%% of the run\n",
      total, runs, *std::min_element(totals.begin(), totals.end()),
      *std::max_element(totals.begin(), totals.end()), chart, 100.0 * chart / total);
  return 0;
}
