#include "pkg/utils/certmanager/certificate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/kube/client.h"
#include "lib/kube/status.h"

namespace tq::utils::certmanager {

Result<kube::Unstructured> NewCertificateFromHostnamesAndIssuer(
    const std::string& name, const std::string& ns, const std::vector<std::string>& hosts,
    const std::string& issuer) {
  if (name.empty() || ns.empty() || hosts.empty() || issuer.empty()) {
    return Errorf("invalid certinput as missing input in - {{{} {} [{}] {}}}", name, ns,
                  fmt::join(hosts, " "), issuer);
  }
  json::Value dns = json::Value::array();
  for (const auto& h : hosts) dns.push_back(h);
  kube::Unstructured cert(
      json::Value{{"apiVersion", "cert-manager.io/v1"},
                  {"kind", "Certificate"},
                  {"metadata", {{"name", name}, {"namespace", ns}}},
                  {"spec",
                   {{"secretName", name},
                    {"dnsNames", std::move(dns)},
                    {"issuerRef", {{"name", issuer}, {"kind", "ClusterIssuer"}}},
                    {"usages", json::Value::array({"digital signature", "key encipherment"})}}}});
  return cert;
}

Result<kube::Unstructured> NewCertificate(const kube::Unstructured& obj) {
  if (obj.GetAPIVersion() != "cert-manager.io/v1" || obj.GetKind() != "Certificate") {
    return Error("invalid object, expecting a Certificate");
  }
  return obj;
}

Result<bool> CertificateReady(const kube::Unstructured& cert) {
  const json::Value& o = cert.Object();
  if (!o.contains("status") || !o["status"].is_object() || !o["status"].contains("conditions")) {
    return false;
  }
  const json::Value& conds = o["status"]["conditions"];
  if (!conds.is_array()) {
    return Error("failed to decode the conditions on the certificate - conditions are not a list");
  }
  for (const auto& c : conds) {
    if (!c.is_object() || c.value("type", "") != "Ready") continue;
    const std::string status = c.value("status", "");
    if (status == "True") return true;
    if (status == "False" && c.value("reason", "") == "Failed") {
      const std::string message = c.value("message", "");
      if (message.empty()) return false;
      return Errorf("certificate request failed with {}", message);
    }
  }
  return false;
}

Result<void> EnsureCertificate(kube::Client& client, const kube::Unstructured& cert) {
  auto stored = client.Get(kCertificateKind, cert.GetNamespace(), cert.GetName());
  if (!stored) {
    if (!kube::IsNotFound(stored.error())) {
      return stored.error().Within("error checking for certificate in cluster - " +
                                   stored.error().Text());
    }
    if (auto c = client.Create(cert); !c) {
      return c.error().Within(fmt::format("unable to create certificate \"{}\" - {}",
                                          cert.GetName(), c.error().Text()));
    }
    return Ok();
  }
  const json::Value want = cert.Object().value("spec", json::Value());
  if (stored->Object().value("spec", json::Value()) == want) return Ok();
  TQ_ASSIGN_OR_RETURN(auto updated, NewCertificate(*stored));
  updated.Object()["spec"] = want;
  const json::Value patch = kube::CreateMergePatch(stored->Object(), updated.Object());
  if (auto p = client.Patch(kCertificateKind, cert.GetNamespace(), cert.GetName(),
                            kube::kMergePatch, patch.dump());
      !p) {
    return p.error().Wrap("unable to update certificate");
  }
  return Ok();
}

Result<bool> IsCertReady(kube::Client& client, const kube::Unstructured& cert) {
  auto stored = client.Get(kCertificateKind, cert.GetNamespace(), cert.GetName());
  if (!stored) {
    if (kube::IsNotFound(stored.error())) return false;
    return stored.error().Within("error retrieving certificate from cluster - " +
                                 stored.error().Text());
  }
  return CertificateReady(*stored);
}

}  // namespace tq::utils::certmanager
