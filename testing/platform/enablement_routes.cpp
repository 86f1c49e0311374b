// The enable endpoints: PUT "plans/<name>/enable" for cluster plans and the
// "enable" sub-resource of plans, policies and roles
// ([workspaces/<ws>/]<resource>/<name>/enable). The object sent is stored
// whole as an update of that object, so a client that drops fields it does
// not know loses them here too.
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

bool Switchable(std::string_view resource) {
  return resource == "accesspolicies" || resource == "accessroles" ||
         resource == "globalaccesspolicies" || resource == "globalaccessroles" ||
         resource == "clusternetworkplans";
}

std::optional<Answer> Enable(PlatformServer::Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (p.size() != 3 || p[2] != "enable") return std::nullopt;
  std::string resource = p[0];
  // Cluster plans have a fixed endpoint of their own.
  if (resource == "plans" && req.workspace.empty()) {
    resource = "clusterplans";
  } else if (!Switchable(resource)) {
    return std::nullopt;
  }
  // Other methods reach the generic sub-resource routes.
  if (req.r.method != "PUT") return std::nullopt;
  std::vector<std::string> target;
  if (!req.workspace.empty()) target = {"workspaces", req.workspace};
  target.push_back(resource);
  target.push_back(p[1]);
  return s.Objects(target, req.r);
}

}  // namespace

void RegisterEnablementRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(Enable);
}

}  // namespace tq::testing::platform
