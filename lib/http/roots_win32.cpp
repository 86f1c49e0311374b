#include <windows.h>
// After windows.h.
#include <wincrypt.h>

#include "lib/http/roots.h"

namespace tq::http::internal {

// The "ROOT" store of the current user, which includes the machine's.
void AddSystemRoots(X509_STORE* store) {
  X509_STORE_set_default_paths(store);
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (sys == nullptr) return;
  for (const CERT_CONTEXT* c = CertEnumCertificatesInStore(sys, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(sys, c)) {
    if (c->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = c->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (x == nullptr) continue;
    X509_STORE_add_cert(store, x);
    X509_free(x);
  }
  CertCloseStore(sys, 0);
}

bool NeedsNativeRoots() { return true; }

}  // namespace tq::http::internal
