// The roots of a certificate store of our own include every root of the
// Windows store, which OpenSSL alone would not read.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <wincrypt.h>

#include <memory>

#include "lib/http/roots.h"

namespace tq::http::internal {
namespace {

TEST(RootsWin32, EverySystemRootIsTrusted) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  ASSERT_NE(store, nullptr);
  AddSystemRoots(store.get());
  EXPECT_TRUE(NeedsNativeRoots());

  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(sys, nullptr);
  int seen = 0, missing = 0;
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  for (const CERT_CONTEXT* c = CertEnumCertificatesInStore(sys, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(sys, c)) {
    const unsigned char* der = c->pbCertEncoded;
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded)), X509_free);
    if (!cert) continue;
    ++seen;
    // A root verifies against the store only when the store holds it.
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr), 1);
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    if (X509_verify_cert(ctx.get()) != 1) ++missing;
    X509_STORE_CTX_cleanup(ctx.get());
  }
  CertCloseStore(sys, 0);
  EXPECT_GT(seen, 0) << "the system store lists no root";
  EXPECT_EQ(missing, 0) << "of " << seen;
}

}  // namespace
}  // namespace tq::http::internal
