// The platform's cloud-access service for provider tests: the calls the
// providers make answer from the fields, everything else fails.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/cloudaccess.h"

namespace tq::server::cloudaccess {

// Answers the cloud-access calls from memory so that a provider can be driven without a cloud. A
// test fills the identity and secret maps and the session before it runs the provider, then reads
// the session log to check which roles were asked for. The credential path takes two steps: an
// identity is looked up by name, and the name inside that identity then selects its secret. The
// calls with no canned answer return an error, except the two role-name getters, which can't
// report failure and return an empty string.
struct FakeAccess : CloudAccess {
  // Identities by name.
  std::map<std::string, ca::CloudIdentity> identities;
  // Secrets by identity name.
  std::map<std::string, CredentialMap> secrets;
  // The session every GetProviderSession call returns (empty: an error).
  std::any session;
  // Grows in call order and is never cleared here, so a test that reuses one fake sees the earlier
  // calls too.
  std::vector<std::string> session_calls;  // "namespace/name/role"

  // The caller must any_cast the result to the very type the test stored in session.
  Result<std::any> GetProviderSession(
      const Context&, std::string_view ns, std::string_view name,
      const common::CloudAccessRole& role,
      const std::vector<common::CloudAccessSessionOptionFunc>&) override {
    // Logged before the session check, so a refused request is recorded as well. Namespace "ns1",
    // name "acct" and role "R" give "ns1/acct/R".
    session_calls.push_back(std::string(ns) + "/" + std::string(name) + "/" + std::string(role));
    if (!session.has_value()) return Error("no session");
    return session;
  }
  Result<std::any> GetProviderSessionForCredential(
      const Context&, std::string_view, std::string_view,
      const std::vector<common::CloudAccessSessionOptionFunc>&) override {
    return Error("unused");
  }
  Result<VerifyResult> CheckProviderCredential(const Context&, const ca::CloudIdentity&) override {
    return Error("unused");
  }
  Result<RoleCheck> CheckProviderRole(const Context&, const ca::CloudAccessConfig&,
                                      const common::CloudAccessRole&) override {
    return Error("unused");
  }
  Result<ca::CloudAccessConfig> GetAccount(const Context&, std::string_view,
                                           std::string_view) override {
    return Error("unused");
  }
  std::string GetCloudProviderRoleName(const ca::CloudAccountOrOrg*, const common::CloudAccessRole&,
                                       std::string_view) override {
    return "";
  }
  std::string GetCloudRoleName(const ca::CloudAccountOrOrg*, const common::CloudAccessRole&,
                               std::string_view) override {
    return "";
  }
  // The namespace is ignored: identities with equal names in two namespaces share one entry.
  Result<ca::CloudIdentity> GetCredential(const Context&, std::string_view,
                                          std::string_view name) override {
    auto it = identities.find(std::string(name));
    if (it == identities.end()) return Error("not found");
    return it->second;
  }
  Result<CredentialMap> GetCredentialSecret(const Context&,
                                            const ca::CloudIdentity& identity) override {
    // The key is the name held in the identity, not the key it was stored under in identities. A
    // test must set metadata.name to match, or the secret isn't found.
    auto it = secrets.find(identity.metadata.name);
    if (it == secrets.end()) return Error("no secret");
    return it->second;
  }
  Result<std::vector<common::CloudAccessRoleInfo>> GetProviderRolesForFeature(
      std::string_view, std::string_view, const common::CloudAccessFeature&) override {
    return Error("unused");
  }
  Result<ServiceAccount> GetTessaryIdentityServiceAccount(const Context&) override {
    return Error("unused");
  }
  Result<CloudAccessProvider*> Provider(std::string_view) override { return Error("unused"); }
};

}  // namespace tq::server::cloudaccess
