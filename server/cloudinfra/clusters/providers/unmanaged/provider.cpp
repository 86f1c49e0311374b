/*
 * Implements the provider and validator for a cluster that already exists, so the lifecycle calls
 * change nothing and report success. What does real work is access: Initialise keeps the cluster
 * and its Secret, and GetClient and GetClientConfig build their results from that Secret.
 * Initialise must therefore succeed before the methods that use either one, since they dereference
 * the stored pointers unchecked. The validator works apart from this and looks only at the secret
 * reference in the spec.
 */
#include "server/cloudinfra/clusters/providers/unmanaged/provider.h"

#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/shared.h"

namespace tq::server::cloudinfra::clusters::providers::unmanaged {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using clusterproviders::MakeStatus;

using clusterproviders::Status;
using clusterproviders::StatusAndFlag;
namespace compute = ::tq::apis::compute::v2beta1;
namespace kubeutil = ::tq::utils::kubernetes;

// Node pools here are not managed, so a pool of whatever name counts as existing and unchanged,
// while the lists of pools and nodes stay empty. A caller that compares and then updates finds
// nothing to do.
class NodeImpl : public clusterproviders::NodePools {
 public:
  Result<void> Create(const Context&, compute::NodePool&) override { return Ok(); }
  Result<void> Delete(const Context&, std::string_view) override { return Ok(); }
  Result<StatusAndFlag> Exists(const Context&, std::string_view) override {
    // The flag alone carries the answer; the Status is left empty and names no state.
    return StatusAndFlag{Status{}, true};
  }
  Result<std::vector<kube::Unstructured>> GetNodes(const Context&, std::string_view) override {
    return std::vector<kube::Unstructured>{};
  }
  Result<StatusAndFlag> IsChanged(const Context&, const compute::NodePool&) override {
    return StatusAndFlag{Status{}, false};
  }
  Result<std::vector<Status>> List(const Context&) override { return std::vector<Status>{}; }
  Result<void> Update(const Context&, const compute::NodePool&) override { return Ok(); }
};

class UnmanagedProvider : public clusterproviders::Provider {
 public:
  Result<Status> Create(const Context&) override {
    // Reports "Succeeded" at once, so a caller has nothing to wait for. The name is the spec's
    // cloud_resource_name, whereas IsChanged reports the cluster's object name.
    return MakeStatus(cluster_->spec.cloud_resource_name, "", "Succeeded");
  }
  // An empty optional means the cluster is gone, so deletion finishes on the first call while the
  // real cluster is left running.
  Result<std::optional<Status>> Delete(const Context&, bool) override { return std::nullopt; }
  Result<void> DeleteObsoleteResource(const Context&,
                                      const apis::core::v1alpha1::ObsoleteResource&) override {
    return Ok();
  }
  Result<StatusAndFlag> Exists(const Context&) override { return StatusAndFlag{Status{}, true}; }
  Result<std::unique_ptr<kube::Client>> GetClient(const Context&) override {
    // Each call builds a new client from the Secret, and the caller owns it.
    return kubeutil::NewRuntimeClientFromConfigSecret(*secret_);
  }
  // TLS verification stays on: the Secret's CA is the only trust given.
  Result<kube::RestConfig> GetClientConfig(const Context&) override {
    return kubeutil::RestConfigFromSecret(*secret_);
  }
  Result<void> Initialise(compute::Cluster& cluster,
                          const clusterproviders::ProviderOpts& opts) override {
    // Checked before anything is stored, so a failed call leaves both members null.
    if (opts.ClusterSecret == nullptr) {
      return Error("cluster secret required for unmanaged cluster");
    }
    // Held by address: the caller's cluster must outlive this provider, and later changes to it
    // are seen here.
    cluster_ = &cluster;
    // Shares ownership, so the Secret stays alive even after the caller's options are gone.
    secret_ = opts.ClusterSecret;
    return Ok();
  }
  Result<StatusAndFlag> IsChanged(const Context&) override {
    return StatusAndFlag{MakeStatus(cluster_->GetName(), "", "Succeeded"), false};
  }
  // The provider owns the pools object, so the reference is valid only as long as the provider is.
  clusterproviders::NodePools& NodePools() override { return pools_; }
  Result<void> PostNodePoolEnsure(const Context&) override { return Ok(); }
  // True means the cleanup is done, so deletion need not wait for it.
  Result<bool> PreDeleteCleanup(const Context&) override { return true; }
  Result<void> Update(const Context&) override { return Ok(); }
  Result<void> UpdateStatus(const Context&) override { return Ok(); }

 private:
  compute::Cluster* cluster_ = nullptr;
  std::shared_ptr<const kube::Unstructured> secret_;
  NodeImpl pools_;
};

// Accepts every machine type and every update, because nothing here is built or resized; only the
// secret reference is checked.
class UnmanagedValidator : public clusterproviders::Validator {
 public:
  bool IsInstanceTypeValid(const Context&, std::string_view) override { return true; }
  Result<void> IsUpdatable(const Context&, kube::Client*, const compute::Cluster&,
                           const compute::Cluster&) override {
    return Ok();
  }
  Result<void> IsValid(const Context&, const compute::Cluster& cluster) override {
    // Field errors are collected and returned together, so a user sees all the problems of the
    // reference in one answer.
    apiserver::types::Error verr{.code = 400, .message = "invalid cluster", .field_errors = {}};
    // A cluster without a reference adds no errors. With one, only its text is checked; the Secret
    // itself is not looked up.
    if (const auto& ref = cluster.spec.secret_ref) {
      if (ref->namespace_.empty()) {
        verr.AddFieldError("spec.secretRef.namespace", "mustExist", "no namespace");
      }
      if (ref->name.empty()) verr.AddFieldError("spec.secretRef.name", "mustExist", "no name");
      // The Secret must sit in the cluster's own namespace. For a cluster in "team", an empty
      // reference namespace gives two errors on the same field, "mustExist" and "invalidValue";
      // the value "other" gives only the second.
      if (ref->namespace_ != cluster.GetNamespace()) {
        verr.AddFieldError("spec.secretRef.namespace", "invalidValue",
                           "cluster namespace different");
      }
    }
    if (verr.HasErrors()) return verr.ToError();
    return Ok();
  }
};

}  // namespace

// The result is not usable yet: its cluster and Secret are null until Initialise has run.
std::unique_ptr<clusterproviders::Provider> NewProvider() {
  return std::make_unique<UnmanagedProvider>();
}
std::unique_ptr<clusterproviders::Validator> NewValidator() {
  return std::make_unique<UnmanagedValidator>();
}

}  // namespace tq::server::cloudinfra::clusters::providers::unmanaged
