// Certificates against a fake API server: readiness from conditions, and
// a stored certificate brought in line by its spec alone.
#include "pkg/utils/certmanager/certificate.h"

#include <gtest/gtest.h>

#include "lib/kube/client.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "testing/kube/api_server.h"
#include "testing/kube/readiness.h"

namespace tq::utils::certmanager {
namespace {

using json::Value;

// Each row puts its conditions on a fresh certificate and reads readiness once. The rows with two
// Ready entries pin the order of the scan: reason "Failed" without a message ends it at false
// although a later entry says True, while "Pending" lets the scan go on to that True.
TEST(Certificate, ReadyFromConditions) {
  struct Case {
    const char* name;
    Value conditions;  // null: no status
    bool ready;
    // Empty when the call must succeed; otherwise the exact error text, and `ready` is not looked
    // at.
    std::string error;
  };
  const Case cases[] = {
      {"no status", nullptr, false, ""},
      {"no Ready condition", Value::array({{{"type", "Issuing"}, {"status", "True"}}}), false, ""},
      {"ready",
       Value::array(
           {{{"type", "Issuing"}, {"status", "False"}}, {{"type", "Ready"}, {"status", "True"}}}),
       true, ""},
      {"failed with a message",
       Value::array(
           {{{"type", "Ready"}, {"status", "False"}, {"reason", "Failed"}, {"message", "rate"}}}),
       false, "certificate request failed with rate"},
      {"failed without a message ends the scan",
       Value::array({{{"type", "Ready"}, {"status", "False"}, {"reason", "Failed"}},
                     {{"type", "Ready"}, {"status", "True"}}}),
       false, ""},
      {"other reasons are passed over",
       Value::array({{{"type", "Ready"}, {"status", "False"}, {"reason", "Pending"}},
                     {{"type", "Ready"}, {"status", "True"}}}),
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cert = NewCertificateFromHostnamesAndIssuer("c", "ns", {"a.example"}, "issuer");
    ASSERT_TRUE(cert);
    // Left untouched for the null row, so that row reads a certificate with no status rather than
    // one with an empty list.
    if (!c.conditions.is_null()) cert->Object()["status"]["conditions"] = c.conditions;
    auto r = CertificateReady(*cert);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.ready);
    }
  }
}

// The issuer is the empty input here. The message prints the inputs in order, so the blank before
// the closing brace is where the issuer would stand.
TEST(Certificate, MissingInputsAndForeignKinds) {
  auto r = NewCertificateFromHostnamesAndIssuer("c", "ns", {"a.example", "b.example"}, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "invalid certinput as missing input in - {c ns [a.example b.example] }");
  kube::Unstructured secret(Value{{"apiVersion", "v1"}, {"kind", "Secret"}});
  EXPECT_EQ(NewCertificate(secret).error().Text(), "invalid object, expecting a Certificate");
}

// Runs through absent, created, unchanged and changed in that order, each step building on what
// the one before left in the server.
TEST(Certificate, OnlyADifferentSpecIsPatched) {
  auto api = testing::kube::FakeApiServer::Start();
  ASSERT_TRUE(api);
  (*api)->AddToken("t", "admin");
  (*api)->AddKind(testing::kube::kCertificateKind);
  kube::RestConfig rest;
  rest.host = (*api)->Url();
  rest.ca_data = (*api)->Certificates().ca_pem;
  rest.bearer_token = "t";
  ASSERT_TRUE(
      (*api)->Put({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "ns"}}}}));
  auto client = kubernetes::NewRuntimeClient(rest);
  ASSERT_TRUE(client);
  auto cert = NewCertificateFromHostnamesAndIssuer("c", "ns", {"a.example"}, "issuer");
  ASSERT_TRUE(cert);
  // A missing certificate has to come back as the value false: the result is dereferenced at once,
  // without a check for an error.
  EXPECT_FALSE(*IsCertReady(**client, *cert));  // not there yet
  ASSERT_TRUE(EnsureCertificate(**client, *cert));
  // Labels someone else put on it are no reason to write.
  Value stored = *(*api)->Object("cert-manager.io", "certificates", "ns", "c");
  stored["metadata"]["labels"] = {{"team", "blue"}};
  ASSERT_TRUE((*api)->Put(stored));
  // Counted after the label was stored, so that the test's own Put cannot be taken for a write by
  // EnsureCertificate.
  const size_t before = (*api)->Writes().size();
  ASSERT_TRUE(EnsureCertificate(**client, *cert));
  EXPECT_EQ((*api)->Writes().size(), before);

  auto wider =
      NewCertificateFromHostnamesAndIssuer("c", "ns", {"a.example", "b.example"}, "issuer");
  ASSERT_TRUE(wider);
  // The host list grows from one name to two under the same name and namespace, so the spec
  // differs while the identity does not.
  ASSERT_TRUE(EnsureCertificate(**client, *wider));
  auto writes = (*api)->Writes();
  // Exactly one more write, so the change is a single PATCH and not a delete followed by a create.
  ASSERT_EQ(writes.size(), before + 1);
  EXPECT_EQ(writes.back().method, "PATCH");
  Value now = *(*api)->Object("cert-manager.io", "certificates", "ns", "c");
  EXPECT_EQ(now["spec"]["dnsNames"], Value::array({"a.example", "b.example"}));
  // The label was never part of `wider`; it survives because metadata is left out of the update.
  EXPECT_EQ(now["metadata"]["labels"]["team"], "blue");
}

}  // namespace
}  // namespace tq::utils::certmanager
