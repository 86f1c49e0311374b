// A stateful fake of Azure Resource Manager and AD Graph on one loopback
// HTTPS server: role definitions and assignments, user-assigned identities,
// subscriptions, applications (with password credentials) and service
// principals, with scripted directory replication delays.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_server.h"

namespace tq::testing {

class AzureFake {
 public:
  // Graph requests live below "/graph/"; everything else is Resource Manager.
  static Result<std::unique_ptr<AzureFake>> Start();
  FakeServer& Server() { return *server_; }
  std::string ArmUrl() const { return server_->Url() + "/"; }
  std::string GraphUrl() const { return server_->Url() + "/graph/"; }
  const std::string& CaPem() const { return server_->Certificates().ca_pem; }

  // The next N role assignment creations answer PrincipalNotFound.
  void PrincipalNotFoundFor(int n);
  // Page size of role assignment lists (0: one page).
  void SetAssignmentPageSize(int n);
  void AddSubscription(std::string id, std::string tenant);
  void AddApplication(nlohmann::json app);
  // A service principal as listed (with "objectId", "displayName" and, for
  // a resource application, "appRoles").
  void AddServicePrincipal(nlohmann::json sp);
  // Application-role assignments added to the principal (by object id).
  std::vector<nlohmann::json> AppRoleAssignmentsOf(const std::string& principal) const;
  void AddAssignment(std::string scope, std::string name, std::string role_definition_id,
                     std::string principal_id);

  // A managed cluster (its record, with "id") and the admin kubeconfig
  // (YAML) that listClusterAdminCredential hands out.
  void AddManagedCluster(nlohmann::json record, std::string admin_kubeconfig);

  std::vector<nlohmann::json> Definitions() const;
  std::vector<nlohmann::json> Identities() const;
  std::vector<nlohmann::json> Assignments() const;
  std::vector<nlohmann::json> Applications() const;
  std::vector<nlohmann::json> ServicePrincipals() const;
  std::vector<nlohmann::json> PasswordsOf(const std::string& app_object_id) const;

 private:
  AzureFake() = default;
  Answer Serve(const RecordedRequest& r);
  std::unique_ptr<FakeServer> server_;
  mutable std::mutex mu_;
  int principal_not_found_ = 0;
  int page_size_ = 0;
  int next_id_ = 1;
  std::map<std::string, nlohmann::json> definitions_;  // by lower-case id
  std::vector<nlohmann::json> assignments_;
  std::vector<nlohmann::json> apps_;
  std::map<std::string, std::vector<nlohmann::json>> passwords_;  // app object id
  std::vector<nlohmann::json> sps_;
  std::map<std::string, std::vector<nlohmann::json>> app_role_assignments_;  // principal
  std::vector<nlohmann::json> subscriptions_;
  std::map<std::string, nlohmann::json> identities_;
  // by lower-case id: the record and the admin kubeconfig
  std::map<std::string, std::pair<nlohmann::json, std::string>> clusters_;
};

}  // namespace tq::testing
