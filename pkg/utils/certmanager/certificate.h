// The certificate manager's Certificate objects: built from host names and
// an issuer, brought in line with the cluster, and read for readiness.
#pragma once

#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/kube/meta.h"
#include "lib/kube/unstructured.h"

namespace tq::kube {
class Client;
}

namespace tq::utils::certmanager {

inline const kube::GroupVersionKind kCertificateKind{"cert-manager.io", "v1", "Certificate"};

// A Certificate whose secret shares its name; every input is required.
Result<kube::Unstructured> NewCertificateFromHostnamesAndIssuer(
    const std::string& name, const std::string& ns, const std::vector<std::string>& hosts,
    const std::string& issuer);
// `obj` when it is a cert-manager.io/v1 Certificate.
Result<kube::Unstructured> NewCertificate(const kube::Unstructured& obj);
// The "Ready" condition; a failed request with a message is an error.
Result<bool> CertificateReady(const kube::Unstructured& cert);

// Creates the certificate, or patches the stored one's spec when it
// differs; metadata and status stay as stored.
Result<void> EnsureCertificate(kube::Client& client, const kube::Unstructured& cert);
// The stored certificate's readiness; a missing one is not ready.
Result<bool> IsCertReady(kube::Client& client, const kube::Unstructured& cert);

}  // namespace tq::utils::certmanager
