/*
 * Makes the hooks that let workloads in the fake API server look finished at once. A hook gets the
 * object being stored, edits it in place according to its apiVersion and kind, and returns the
 * further objects that belong with it; of the branches here, Service is the one that returns
 * something. The watching hook wraps the plain one and reads the Secret after it has run, so the
 * order of the two matters.
 */
#include "testing/kube/readiness.h"

#include "lib/base/encoding.h"

namespace tq::testing::kube {

using json::Value;

FakeApiServer::ReadinessHook InstantReadiness(std::string load_balancer_ip) {
  return [ip = std::move(load_balancer_ip)](Value& obj) -> std::vector<Value> {
    const std::string kind = obj.value("kind", "");
    const std::string api = obj.value("apiVersion", "");
    Value& meta = obj["metadata"];
    if (api == "apps/v1" && (kind == "Deployment" || kind == "StatefulSet")) {
      // A workload without spec.replicas counts as one replica, the Kubernetes default; an
      // explicit 0 stays 0.
      int replicas = obj["spec"].value("replicas", 1);
      // The whole status is replaced. observedGeneration equals the object's generation, so a
      // client waiting for its latest spec to be observed can stop waiting.
      obj["status"] = {
          {"observedGeneration", meta.value("generation", 1)},
          {"replicas", replicas},
          {"updatedReplicas", replicas},
          {"readyReplicas", replicas},
          {"availableReplicas", replicas},
          {"currentReplicas", replicas},
          {"conditions",
           Value::array(
               {{{"type", "Available"}, {"status", "True"}, {"reason", "MinimumReplicasAvailable"}},
                {{"type", "Progressing"},
                 {"status", "True"},
                 {"reason", "NewReplicaSetAvailable"}}})}};
      return {};
    }
    // The API server keeps stringData only as data.
    if (api == "v1" && kind == "Secret" && obj.contains("stringData")) {
      if (obj["stringData"].is_object()) {
        for (const auto& [k, v] : obj["stringData"].items()) {
          // A key present in both maps takes the stringData value, as in Kubernetes; "a" is stored
          // as "YQ==".
          if (v.is_string()) obj["data"][k] = encoding::Base64Encode(v.get<std::string>());
        }
      }
      obj.erase("stringData");
      return {};
    }
    if (api == "batch/v1" && kind == "Job") {
      obj["status"] = {{"succeeded", 1},
                       {"conditions", Value::array({{{"type", "Complete"}, {"status", "True"}}})}};
      return {};
    }
    if (api == "v1" && kind == "PersistentVolumeClaim") {
      obj["status"]["phase"] = "Bound";
      return {};
    }
    if (api == "cert-manager.io/v1" && kind == "Certificate") {
      obj["status"]["conditions"] = Value::array({{{"type", "Ready"}, {"status", "True"}}});
      return {};
    }
    if (api == "v1" && kind == "Service") {
      if (obj["spec"].value("type", "") == "LoadBalancer")
        obj["status"]["loadBalancer"]["ingress"] = Value::array({{{"ip", ip}}});
      Value ports = Value::array();
      if (obj["spec"].contains("ports"))
        for (const auto& p : obj["spec"]["ports"])
          ports.push_back({{"name", p.value("name", "")}, {"port", p.value("port", 0)}});
      // Endpoints belong to a Service by sharing its name and namespace, so both are copied from
      // it; Services of types other than LoadBalancer get them too.
      return {{{"apiVersion", "v1"},
               {"kind", "Endpoints"},
               {"metadata",
                {{"name", meta.value("name", "")}, {"namespace", meta.value("namespace", "")}}},
               {"subsets", Value::array({{{"addresses", Value::array({{{"ip", "10.0.0.1"}}})},
                                          {"ports", ports}}})}}};
    }
    return {};
  };
}

void AddChartKinds(FakeApiServer& api) {
  for (const KindInfo& k :
       {KindInfo{"networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies"},
        KindInfo{"networking.k8s.io", "v1", "Ingress", "ingresses"},
        KindInfo{"batch", "v1", "Job", "jobs"},
        KindInfo{"", "v1", "PersistentVolumeClaim", "persistentvolumeclaims"}, kCertificateKind})
    api.AddKind(k);
}

FakeApiServer::ReadinessHook InstantReadinessWatching(
    std::string key, std::function<void(const std::string& value)> seen) {
  return [ready = InstantReadiness(), key = std::move(key),
          seen = std::move(seen)](Value& obj) -> std::vector<Value> {
    // This has to run first: it moves stringData into data, and a value written through stringData
    // would otherwise be missed below.
    auto more = ready(obj);
    if (obj.value("apiVersion", "") == "v1" && obj.value("kind", "") == "Secret" &&
        obj.contains("data") && obj["data"].is_object() && obj["data"].contains(key) &&
        obj["data"][key].is_string()) {
      // Data that does not decode as Base64 is passed over without a call to seen.
      if (auto v = encoding::Base64Decode(obj["data"][key].get<std::string>())) seen(*v);
    }
    return more;
  };
}

}  // namespace tq::testing::kube
