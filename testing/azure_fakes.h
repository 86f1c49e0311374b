// A stateful fake of Azure Resource Manager and AD Graph on one loopback
// HTTPS server: role definitions and assignments, user-assigned identities,
// subscriptions, applications (with password credentials) and service
// principals, with scripted directory replication delays; and every other
// Resource Manager resource through one generic store (resource groups and
// the resources in them, long-running PUT and DELETE with scripted
// provisioning states, lists), which per-type hooks refine.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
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
  void AddSubscription(std::string id, std::string tenant, std::string display_name = "");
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
  // The admin kubeconfig of a managed cluster created through the API.
  void SetAdminKubeconfig(const std::string& cluster_id, std::string admin_kubeconfig);

  // The generic store. Ids compare without regard to case, as Resource
  // Manager's do. A resource PUT through the API walks the provisioning
  // states of its type (default: "Succeeded" at once), one step per GET or
  // poll of its operation; "Failed" ends the operation failed. A DELETE
  // walks "Deleting" for the type's deletion steps (default 0), then the
  // resource is gone. Deleting a resource group removes everything in it.
  void SetProvisioningWalk(const std::string& type, std::vector<std::string> states);
  void SetDeletionSteps(const std::string& type, int steps);
  // The walk of one resource from now on (its next PUT included).
  void ScriptProvisioningWalk(const std::string& id, std::vector<std::string> states);
  // A resource as stored (with "id"; type and name are derived when absent).
  void PutArmResource(nlohmann::json resource);
  void RemoveArmResource(const std::string& id);
  // The stored resource, null when there is none (reading walks nothing).
  nlohmann::json ArmResource(const std::string& id) const;
  // Every stored resource whose id starts with `prefix`, in id order.
  std::vector<nlohmann::json> ArmResources(const std::string& prefix = "") const;
  // The forceDeletionTypes of each resource-group deletion, in order.
  std::vector<std::string> ForceDeletionTypes() const;
  // Page size of a group's resource list ("/resourceGroups/{g}/resources",
  // its top-level resources in id order; 0: one page).
  void SetResourceListPageSize(int n);

  // Resource providers and preview features of a subscription start
  // "NotRegistered"; a register call makes them "Registering", and they
  // read "Registered" after `reads` more gets (default 1).
  void SetRegistrationReads(int reads);
  void SetProviderState(const std::string& ns, const std::string& state);
  void SetFeatureState(const std::string& ns, const std::string& feature, const std::string& state);
  // A virtual-machine size offered in a location, in the zones given.
  void AddResourceSku(const std::string& location, const std::string& name,
                      std::vector<std::string> zones);

  // The directory's token endpoint ("<ArmUrl><tenant>/oauth2/token", the
  // environment file's activeDirectoryEndpoint) grants client-credential
  // tokens to this application and secret only.
  void AddClientSecret(const std::string& client_id, const std::string& secret);
  // A location GET /subscriptions/{s}/locations lists for every
  // subscription, in the order added.
  void AddLocation(const std::string& name, const std::string& display_name);

  // A built-in role definition (listed at every scope) by its GUID.
  void AddBuiltInRole(const std::string& role_name, const std::string& guid);
  // The API server address a managed cluster created later gets as its
  // "fqdn" (for clients that must reach a test API server).
  void SetManagedClusterFqdn(const std::string& cluster_id, std::string fqdn);

  // A virtual network gateway in the network (by id), which a peering with
  // useRemoteGateways needs on its remote side.
  void AddVirtualNetworkGateway(const std::string& vnet_id);

  // What a hook sees: the call, the resource id and type it addresses,
  // the parsed body, and the store (the fake's lock is held).
  struct ArmCall {
    const RecordedRequest& request;
    std::string id;      // the resource ("/subscriptions/.../name")
    std::string type;    // "Microsoft.Network/virtualNetworks/subnets"
    std::string action;  // a POST's last segment ("listKeys"), else empty
    nlohmann::json body;
  };
  class ArmStore {
   public:
    virtual ~ArmStore() = default;
    virtual nlohmann::json* Find(const std::string& id) = 0;
    virtual void Put(nlohmann::json resource) = 0;
    virtual void Remove(const std::string& id) = 0;
    // Direct children of `parent` of the type `child_type` (its last part).
    virtual std::vector<nlohmann::json*> Children(const std::string& parent,
                                                  const std::string& child_type) = 0;
  };
  // A hook of a type: run before the generic handling of its PUT, GET and
  // DELETE; it may change the body, act on the store, or answer itself.
  // After a PUT is stored, `after_put` (if set) may refine the record.
  using ArmHook = std::function<std::optional<Answer>(ArmCall&, ArmStore&)>;
  using ArmAfterPut = std::function<void(const ArmCall&, nlohmann::json&, ArmStore&)>;
  void AddArmHook(const std::string& type, ArmHook before, ArmAfterPut after_put = nullptr);

  std::vector<nlohmann::json> Definitions() const;
  // A role definition as stored (with "id").
  void PutDefinition(nlohmann::json definition);
  std::vector<nlohmann::json> Identities() const;
  // A user-assigned identity as stored (with "id"; ids made when absent).
  void AddIdentity(nlohmann::json identity);
  std::vector<nlohmann::json> Assignments() const;
  std::vector<nlohmann::json> Applications() const;
  std::vector<nlohmann::json> ServicePrincipals() const;
  std::vector<nlohmann::json> PasswordsOf(const std::string& app_object_id) const;
  // Whether the token endpoint signs in the application (by its appId) with
  // this secret: one of its current passwords was set to it.
  bool AppSecretWorks(const std::string& app_id, const std::string& secret) const;

  // Directory groups and billing on invoice sections (azure_tenant_fake.cpp).
  void AddGroup(const std::string& object_id);
  // The member references ("url") added to a group, in order.
  std::vector<std::string> GroupMembers(const std::string& object_id) const;
  // A billing role definition of an invoice section; `section` is the
  // section's path ("/providers/Microsoft.Billing/billingAccounts/...").
  void AddBillingRoleDefinition(const std::string& section, const std::string& role_name,
                                const std::string& id);
  std::vector<nlohmann::json> BillingRoleAssignments(const std::string& section) const;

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
  // Password values by "<app object id>/<keyId>", kept out of every answer
  // (azure_app_fake.cpp).
  std::map<std::string, std::string> app_secrets_;
  void KeepPasswordValues(const std::string& app_object_id, const nlohmann::json& creds);
  bool SecretMatches(const std::string& app_id, const std::string& secret) const;
  std::vector<nlohmann::json> sps_;
  std::map<std::string, std::vector<nlohmann::json>> app_role_assignments_;  // principal
  std::vector<nlohmann::json> subscriptions_;
  std::map<std::string, nlohmann::json> identities_;
  // by lower-case cluster id
  std::map<std::string, std::string> admin_kubeconfigs_;

  // The generic store, by lower-case id.
  struct ArmEntry {
    nlohmann::json doc;
    std::vector<std::string> walk;  // states still to come, front first
    int deleting = -1;              // steps left while "Deleting"; -1 when not
  };
  struct ArmHooks {
    ArmHook before;
    ArmAfterPut after_put;
  };
  class Store;
  std::optional<Answer> ServeArm(const RecordedRequest& r);
  std::optional<Answer> ServeRegistrations(const RecordedRequest& r);
  void AddDefaultHooks();
  struct Registration {
    std::string state = "NotRegistered";
    int reads_left = 0;
  };
  Answer ReadRegistration(Registration& reg, nlohmann::json doc, bool feature);
  std::map<std::string, Registration> providers_;  // by lower-case namespace
  std::map<std::string, Registration> features_;   // by lower-case "ns/feature"
  std::vector<nlohmann::json> skus_;
  std::set<std::string> gateways_;                     // lower-case virtual network ids
  std::map<std::string, std::string> client_secrets_;  // client id -> secret
  std::vector<nlohmann::json> locations_;
  Answer ServeToken(const RecordedRequest& r);
  void AddNetworkHooks();
  void AddPublicIPHooks();
  int next_ip_ = 0;
  std::map<std::string, std::string> cluster_fqdns_;  // by lower-case cluster id
  int registration_reads_ = 1;
  Answer ServeArmOperation(const std::string& op_id);
  // One step of a resource's walk; false when it is gone.
  bool Advance(const std::string& key);
  std::map<std::string, ArmEntry> arm_;
  std::map<std::string, std::vector<std::string>> walks_;           // by lower-case type
  std::map<std::string, int> deletion_steps_;                       // by lower-case type
  std::map<std::string, std::vector<std::string>> scripted_walks_;  // by lower-case id
  std::map<std::string, ArmHooks> hooks_;                           // by lower-case type
  struct ArmOperation {
    std::string key;  // lower-case resource id
    bool deletion = false;
  };
  std::map<std::string, ArmOperation> operations_;  // by operation id
  int arm_ops_ = 0;
  std::vector<std::string> force_deletion_types_;
  int resource_page_size_ = 0;
  Answer ServeGroupResources(const RecordedRequest& r, const std::string& subscription,
                             const std::string& group);

  std::optional<Answer> ServeTenant(const RecordedRequest& r);
  std::map<std::string, std::vector<std::string>> group_members_;           // by group object id
  std::map<std::string, std::vector<nlohmann::json>> billing_definitions_;  // lower-case section
  std::map<std::string, std::vector<nlohmann::json>> billing_assignments_;  // lower-case section
};

}  // namespace tq::testing
