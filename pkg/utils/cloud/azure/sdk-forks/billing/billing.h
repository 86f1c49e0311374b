// The platform's own client for two Azure Billing calls on an invoice
// section: its billing role definitions, and assigning a billing role on
// it to a principal.
//
//   billing::RoleDefinitionsClient defs(billing::NewWithBaseURI(arm, subscription));
//   defs.Authorizer = authorizer;
//   TQ_ASSIGN_OR_RETURN(auto page, defs.ListByInvoiceSection(ctx, account, profile, section));
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/azure/client.h"

namespace tq::utils::cloud::azure::billing {

using Json = nlohmann::json;

// An unset field is left out of the request body; nothing in this client checks that both are
// present.
struct RoleAssignmentCreateProperties {
  std::optional<std::string> PrincipalID;
  std::optional<std::string> RoleDefinitionID;
};

// Sent with the key "Properties", capital P, as the service expects.
struct RoleAssignmentCreatePayload {
  RoleAssignmentCreateProperties Properties;
};

// Filled from answers only. Writing one gives an empty object, so actions set here never reach the
// service.
struct PermissionsProperties {
  std::optional<std::vector<std::string>> Actions;
  std::optional<std::vector<std::string>> NotActions;
};

struct RoleDefinitionProperties {
  std::optional<std::string> Description;
  std::optional<std::vector<PermissionsProperties>> Permissions;
  std::optional<std::string> RoleName;
};

struct RoleDefinition {
  // The member has the same name as its type, so the type needs the billing:: qualifier;
  // unqualified, the name would change meaning within the struct.
  std::optional<billing::RoleDefinitionProperties> RoleDefinitionProperties;
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::optional<std::string> Type;
};

// Value is unset when the key was missing or null, and set but empty for []. An empty result may
// still carry a NextLink, so emptiness alone does not mean the listing has ended.
struct RoleDefinitionListResult {
  std::optional<std::vector<RoleDefinition>> Value;
  std::optional<std::string> NextLink;
  bool IsEmpty() const { return !Value || Value->empty(); }
};

struct RoleAssignmentProperties {
  // Kept as the text that was received; no time is parsed from it.
  std::optional<std::string> CreatedOn;
  std::optional<std::string> CreatedByPrincipalTenantID;
  std::optional<std::string> CreatedByPrincipalID;
  std::optional<std::string> CreatedByUserEmailAddress;
  std::optional<std::string> PrincipalID;
  std::optional<std::string> PrincipalTenantID;
  std::optional<std::string> RoleDefinitionID;
  std::optional<std::string> Scope;
  std::optional<std::string> UserAuthenticationType;
  std::optional<std::string> UserEmailAddress;
};

struct RoleAssignment {
  std::optional<billing::RoleAssignmentProperties> RoleAssignmentProperties;
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::optional<std::string> Type;
};

// No page type wraps this one, so a caller who needs more than the first result has to look at
// NextLink.
struct RoleAssignmentListResult {
  std::optional<std::vector<RoleAssignment>> Value;
  std::optional<std::string> NextLink;
  bool IsEmpty() const { return !Value || Value->empty(); }
};

// nlohmann finds these functions by the namespace of their argument, so they must be declared
// beside the types. A new type needs a line below and both definitions in billing.cpp.
#define TQ_BILLING_JSON(T)           \
  void to_json(Json& j, const T& v); \
  void from_json(const Json& j, T& v);
TQ_BILLING_JSON(RoleAssignmentCreateProperties)
TQ_BILLING_JSON(RoleAssignmentCreatePayload)
TQ_BILLING_JSON(PermissionsProperties)
TQ_BILLING_JSON(RoleDefinitionProperties)
TQ_BILLING_JSON(RoleDefinition)
TQ_BILLING_JSON(RoleDefinitionListResult)
TQ_BILLING_JSON(RoleAssignmentProperties)
TQ_BILLING_JSON(RoleAssignment)
TQ_BILLING_JSON(RoleAssignmentListResult)
#undef TQ_BILLING_JSON

struct BaseClient {
  ::tq::azure::BaseClient Client;  // retry settings and user agent
  // Settings puts this over the address held in Client, so this is the one to change.
  std::string BaseURI;
  std::string SubscriptionID;             // kept; the two calls do not use it
  ::tq::azure::AuthorizerPtr Authorizer;  // set by the caller
  ::tq::azure::BaseClient Settings() const;
};

// Leaves Authorizer empty; set it before the first call, on this value or on a client built from
// it.
BaseClient NewWithBaseURI(std::string base_uri, std::string subscription_id);

// Holds one result at a time. Read Values while NotDone is true, then call NextWithContext to
// replace them with the following ones.
class RoleDefinitionListResultPage {
 public:
  using NextFunc = std::function<Result<RoleDefinitionListResult>(const Context&,
                                                                  const RoleDefinitionListResult&)>;
  // Has no fetcher and no values: NotDone is false from the start and NextWithContext succeeds
  // without doing anything.
  RoleDefinitionListResultPage() = default;
  RoleDefinitionListResultPage(NextFunc fn, RoleDefinitionListResult first)
      : fn_(std::move(fn)), result_(std::move(first)) {}
  // Testing for emptiness is enough because ListByInvoiceSection and NextWithContext both move
  // past empty results that have a next link.
  bool NotDone() const { return !result_.IsEmpty(); }
  // Refers to the page's own result, which the next successful NextWithContext overwrites.
  const RoleDefinitionListResult& Response() const { return result_; }
  // Returns a copy, which stays valid after the page moves on.
  std::vector<RoleDefinition> Values() const;
  // On an error the page stays on its current result, so the call can be repeated.
  Result<void> NextWithContext(const Context& ctx);

 private:
  NextFunc fn_;
  RoleDefinitionListResult result_;
};

struct RoleDefinitionsClient : BaseClient {
  // Takes its own copy of the settings; changes made afterwards to the caller's BaseClient do not
  // reach this client.
  explicit RoleDefinitionsClient(BaseClient b) : BaseClient(std::move(b)) {}
  // May send more than one request, since leading empty results are skipped before the page is
  // returned.
  Result<RoleDefinitionListResultPage> ListByInvoiceSection(const Context& ctx,
                                                            std::string_view billing_account,
                                                            std::string_view billing_profile,
                                                            std::string_view invoice_section) const;
  // The next result after `current` (no request without a next link).
  Result<RoleDefinitionListResult> listByInvoiceSectionNextResults(
      const Context& ctx, const RoleDefinitionListResult& current) const;
};

struct RoleAssignmentsClient : BaseClient {
  explicit RoleAssignmentsClient(BaseClient b) : BaseClient(std::move(b)) {}
  Result<RoleAssignmentListResult> AddByInvoiceSectionName(
      const Context& ctx, std::string_view billing_account, std::string_view billing_profile,
      std::string_view invoice_section, const RoleAssignmentCreateProperties& properties) const;
  // The billing role assignments of the invoice section (first page).
  Result<RoleAssignmentListResult> ListByInvoiceSection(const Context& ctx,
                                                        std::string_view billing_account,
                                                        std::string_view billing_profile,
                                                        std::string_view invoice_section) const;
};

}  // namespace tq::utils::cloud::azure::billing
