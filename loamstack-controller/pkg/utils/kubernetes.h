// The Loamstack tool's type registry and its Kubernetes clients (Part
// 13.106): the built-in kinds, then the terraform group, then the option
// kinds of meta.k8s.io/v1; clients from the kubeconfig (in-cluster when
// running inside a cluster and KUBECONFIG is unset).
#pragma once

#include <memory>

#include "lib/base/result.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/os/env.h"
#include "pkg/schema/client.h"
#include "pkg/schema/schema.h"

namespace tq::loamstack::utils {

// Fills `s` in the tool's order; a kind already there is an error.
Result<void> BuildScheme(schema::Scheme& s);
// The tool's registry, built on first use; a registration error writes the
// fatal log entry "failed to build the scheme" (field "error") and stops.
const schema::Scheme& Scheme();

// The client settings by the client library's standard discovery: the
// service account's when KUBERNETES_SERVICE_HOST and _PORT are set, its
// token file exists and KUBECONFIG is unset; else the kubeconfig files.
// Failures: "failed to find kubeconfig: <cause>". `token_dir` is the
// service account's directory (tests point it elsewhere).
Result<kube::RestConfig> ClientConfig(
    const os::EnvLookup& env = nullptr,
    const std::string& token_dir = "/var/run/secrets/kubernetes.io/serviceaccount");

// A client for the built-in kinds; the client's own error unchanged.
Result<std::unique_ptr<kube::Client>> NewKubeClient();
// An object client over `scheme`: "failed to create kubernetes client: <cause>".
Result<std::unique_ptr<schema::TypedClient>> NewRuntimeClient(const schema::Scheme& scheme);

}  // namespace tq::loamstack::utils
