/*
 * Builds the Quillon release from files embedded in the program. GetQuillonChart checks the
 * version, the token and the rules map in that order, then collects the files of that version and
 * has GetValues write the options into the chart's values. An unknown version shows up only at the
 * end, as an empty file list.
 */
#include "pkg/charts/quillon/quillon.h"

#include "pkg/charts/embedded.h"

namespace tq::charts::quillon {
namespace {

std::string Or(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

}  // namespace

Result<void> GetValues(json::Value& v, const Options& o) {
  v["worker"]["defaultRules"] = false;
  v["worker"]["rulesConfigMap"] = o.RulesConfigMap;
  v["stream"]["serviceName"] = Or(o.StreamServiceName, "quillon-nats");
  v["graph"]["master"]["serviceName"] = Or(o.RedisMasterServiceName, "quillon-redis-master");
  v["graph"]["replicas"]["serviceName"] = Or(o.RedisReplicasServiceName, "quillon-redis-replicas");
  v["collector"]["auth"]["token"] = o.CollectorAuthToken;
  v["collector"]["ingress"]["enabled"] = false;
  v["nats"]["natsbox"]["enabled"] = false;
  // Without the flag the key is left out. The flag does not change the replicas' service name
  // above, so the caller must set both to match.
  if (o.NoReplicas) v["redis"]["replica"]["replicaCount"] = 0;
  return Ok();
}

Result<ChartData> GetQuillonChart(const std::string& version, const Options& o) {
  ChartData chart;
  chart.ReleaseName = "quillon";
  chart.Namespace = o.Namespace;
  if (version.empty()) return Error("version is empty");
  if (o.CollectorAuthToken.empty()) return Error("collector auth token is empty");
  if (o.RulesConfigMap.empty()) return Error("rules config map is empty");
  // The closing slash keeps "0.3.2" from matching files of "0.3.20"; "quillon/0.3.2/Chart.yaml" is
  // stored as "Chart.yaml".
  const std::string prefix = "quillon/" + version + "/";
  for (const assets::EmbeddedFile& f : assets::QuillonFiles()) {
    if (!f.name.starts_with(prefix)) continue;
    chart.Data.push_back({std::string(f.name.substr(prefix.size())), assets::Decompress(f)});
  }
  TQ_TRY(GetValues(chart.Values, o));
  if (chart.Data.empty()) return Error("no data found");
  return chart;
}

}  // namespace tq::charts::quillon
