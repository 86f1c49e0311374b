// The TLS certificates of the platform's hosts: an existing secret, else
// secrets from the supplied certificate data, else a certificate from the
// certificate manager, recreated when it is not issued in time.
#include <fmt/format.h>

#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "lib/base/encoding.h"
#include "pkg/common/log.h"
#include "pkg/utils/certmanager/certificate.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/retry/retry.h"

namespace tq::cmd::install::tessary {
namespace {

using namespace std::chrono_literals;
namespace kubeutil = ::tq::utils::kubernetes;
namespace cm = ::tq::utils::certmanager;

constexpr int kCertificateTries = 3;
// The warning in ensureCertificate says "5 minutes" in plain text, so it must be changed along
// with this value. Three tries of 300 seconds make about 15 minutes of waiting at worst.
constexpr Duration kCertificateWait = 300s;

// One non-empty part is enough. Both getCertSecrets and EnsureCerts decide by this test, which
// keeps the names handed out in line with the secrets created.
bool CertDataGiven(const conf::TessaryOptions& o) {
  return !o.APICertChainData.empty() || !o.APIPrivateKeyData.empty() ||
         !o.PortalCertChainData.empty() || !o.PortalPrivateKeyData.empty();
}

// Kubernetes expects exactly the keys tls.crt and tls.key in a secret of this type, and base64
// text under "data", so chain and key are passed in unencoded.
kube::Unstructured TLSSecret(const std::string& name, const std::string& ns,
                             const std::string& chain, const std::string& key) {
  return kube::Unstructured(json::Value{
      {"apiVersion", "v1"},
      {"kind", "Secret"},
      {"metadata",
       {{"name", name},
        {"namespace", ns},
        {"annotations",
         {{"corvane.io/description",
           "TLS secret provided by tq install and NOT cert-manager" + name},
          {"corvane.io/owner", "true"}}}}},
      {"type", "kubernetes.io/tls"},
      {"data",
       {{"tls.crt", encoding::Base64Encode(chain)}, {"tls.key", encoding::Base64Encode(key)}}}});
}

}  // namespace

// In-cluster installs may share a namespace, where the cluster name is unique: "dev" gives
// "dev-ingress-tls-cert".
std::string Manager::certManagerSecretName() const {
  if (opts_.InClusterMode) return infra_.ClusterName + "-ingress-tls-cert";
  return "ingress-tls-cert";
}

// Picks the source in the same order as EnsureCerts; if the two differed, the names returned would
// point to secrets that were not created. Supplied data has no third certificate, so that name
// stays empty.
conf::TLSSecretNames Manager::getCertSecrets() const {
  if (!opts_.ExistingTLSSecret.empty()) {
    return {opts_.ExistingTLSSecret, opts_.ExistingTLSSecret, opts_.ExistingTLSSecret};
  }
  if (CertDataGiven(opts_)) return {"api-tls-cert", "portal-tls-cert", ""};
  const std::string n = certManagerSecretName();
  return {n, n, opts_.InClusterExposeKube ? n : ""};
}

Result<void> Manager::EnsureCerts(const Context& ctx, const std::string& ns) {
  if (!opts_.ExistingTLSSecret.empty()) {
    reporter_.Success(
        "Using existing TLS secret ({}) for HTTPS, no need to create or load certificate",
        opts_.ExistingTLSSecret);
    return Ok();
  }
  reporter_.Step("Ensuring HTTPS certificate exists for Tessary");
  // Checked only now because an existing secret needs no access to the cluster; the next line
  // dereferences it.
  if (!rest_) return Error("no cluster to hold the certificates");
  auto client = kubeutil::NewRuntimeClient(*rest_);
  if (!client) return client.error().Wrap("failed to create client to access cluster");
  if (CertDataGiven(opts_)) {
    // The instance's ingresses look for their secrets in its own namespace.
    const auto secrets = {
        TLSSecret("api-tls-cert", ns, opts_.APICertChainData, opts_.APIPrivateKeyData),
        TLSSecret("portal-tls-cert", ns, opts_.PortalCertChainData, opts_.PortalPrivateKeyData)};
    reporter_.Step("HTTPS certificate provided, loading into cluster (cert manager not required)");
    // Written one after the other, so a failure on the second leaves the first in place. Running
    // again is possible because existing secrets are updated.
    for (const auto& s : secrets) {
      if (auto w = kubeutil::CreateOrUpdateSecret(**client, s); !w) {
        // The cause names the object, never its data.
        return w.error().Within("unable to create or update TLS cert required for Tessary API - " +
                                w.error().Text());
      }
    }
    reporter_.Success("HTTPS certificates loaded");
    return Ok();
  }
  // One certificate covers all the hosts, which is why getCertSecrets returns the same name for
  // each. The Kubernetes host joins only when it is exposed.
  std::vector<std::string> hosts = {opts_.APIHostname, opts_.PortalHostname};
  if (opts_.InClusterExposeKube) hosts.push_back(opts_.InClusterKubeHostname);
  TQ_TRY(ensureCertificate(ctx, **client, ns, certManagerSecretName(), hosts));
  reporter_.Success("HTTPS certificate created and ready");
  return Ok();
}

Result<void> Manager::ensureCertificate(const Context& ctx, kube::Client& client,
                                        const std::string& ns, const std::string& name,
                                        const std::vector<std::string>& hosts) {
  TQ_ASSIGN_OR_RETURN(auto cert,
                      cm::NewCertificateFromHostnamesAndIssuer(name, ns, hosts, opts_.CertIssuer));
  // The loop ends only from inside: on a ready certificate, on an error or after the third try.
  for (int attempt = 1;; ++attempt) {
    TQ_TRY(cm::EnsureCertificate(client, cert));
    TQ_ASSIGN_OR_RETURN(bool ready, waitForCertificateReady(ctx, client, cert, reporter_));
    if (ready) return Ok();
    // Tested before the deletion, so three tries mean two deletions and the last request stays in
    // the cluster.
    if (attempt >= kCertificateTries) {
      return Errorf(
          "failed to create a valid HTTPS certificate for Tessary after {} attempts, please try "
          "again later",
          kCertificateTries);
    }
    reporter_.Warn("Failed to get a valid certificate after 5 minutes, deleting and retrying");
    // The secret stays: only the request is made again.
    if (auto d = client.Delete(cm::kCertificateKind, ns, name); !d) {
      return Error("failed to delete invalid certificate before retrying");
    }
    // Built afresh from the same inputs, so the next try does not start from the object already
    // used.
    TQ_ASSIGN_OR_RETURN(
        cert, cm::NewCertificateFromHostnamesAndIssuer(name, ns, hosts, opts_.CertIssuer));
  }
}

// Returns false, not an error, when time runs out, which lets ensureCertificate delete the request
// and try again.
Result<bool> waitForCertificateReady(const Context& ctx, kube::Client& client,
                                     const kube::Unstructured& cert,
                                     utils::CliProgressReporter& r) {
  r.Printf("{} Waiting for certificate to be signed...", utils::IconWaiting);
  bool ready = false;
  auto w = ::tq::utils::retry::RetryWithTimeout(ctx, kCertificateWait, 10s, [&]() -> Result<bool> {
    auto ok = cm::IsCertReady(client, cert);
    // A failed check counts as not ready yet, so a brief fault in reaching the cluster does not
    // end the wait.
    if (!ok) {
      r.Warn("Error checking for certificate readiness - will continue retrying: {}",
             ok.error().Text());
      return false;
    }
    // Sets the captured flag and ends the retries in one go. The flag, not the outcome of the
    // retry call, is what the function returns.
    if (*ok) return ready = true;
    r.Printf(".");
    return false;
  });
  r.Println("");
  (void)w;
  return ready;
}

}  // namespace tq::cmd::install::tessary
