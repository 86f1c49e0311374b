// An API server held in memory, for fakes that hand out a cluster client
// without any cluster: the core and RBAC kinds (namespaced and cluster
// wide), discovery of them, and create, get, list (label selectors of
// equality and existence), update, merge patch and delete with the API
// server's Status answers. The client it gives is the ordinary Client with
// its requests answered here instead of over the network.
//
//   auto server = std::make_shared<kube::MemoryServer>();
//   TQ_TRY(server->Add(secret));
//   std::unique_ptr<kube::Client> client = kube::MemoryServer::NewClient(server);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "lib/base/result.h"
#include "lib/http/client.h"
#include "lib/json/value.h"
#include "lib/kube/client.h"

namespace tq::kube {

class MemoryServer {
 public:
  // Stores `obj` as given (its apiVersion and kind must be served here).
  Result<void> Add(const json::Value& obj);
  // One request, as the API server would answer it.
  http::Response Serve(const http::Request& request);
  // A client whose requests this server answers; it keeps the server.
  static std::unique_ptr<Client> NewClient(std::shared_ptr<MemoryServer> server);

 private:
  // group/version, resource, namespace, name.
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  std::mutex mu_;
  std::map<Key, json::Value> objects_;
  int64_t version_ = 0;
};

}  // namespace tq::kube
