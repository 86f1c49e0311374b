// The cost-configuration API group: imports of cloud cost data and cost
// limits on clusters.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "lib/kube/selector.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
// The wire form of workspace key lists (ResourceAllocation) lives there for now.
#include "server/cloudinfra/networks/apis/networking/v2beta1/codec.h"
#include "server/config/apis/config/v1alpha1/group.h"

namespace tq::apis::config::v1alpha1 {

namespace core = tq::apis::core::v1alpha1;
namespace ca = tq::apis::cloudaccess::v2beta1;

using CostImportProvider = std::string;

// The four settings are Opt, so an empty string is left out of the JSON and a reader cannot tell
// "not set" from "set to empty".
struct AWSCostImportParameters {
  std::string s3_region;
  std::string cost_usage_bucket;
  std::string cost_usage_s3_prefix;
  std::string cost_usage_report;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("s3Region", &AWSCostImportParameters::s3_region),
                   json::Opt("costUsageBucket", &AWSCostImportParameters::cost_usage_bucket),
                   json::Opt("costUsageS3Prefix", &AWSCostImportParameters::cost_usage_s3_prefix),
                   json::Opt("costUsageReport", &AWSCostImportParameters::cost_usage_report)};
};

using AzureCostImportType = std::string;
// AzureCostImportType is a plain string, so these constants give the spellings to compare with;
// the compiler does not stop other values.
inline constexpr std::string_view kAzureBillingAccount = "BillingAccount";
inline constexpr std::string_view kAzureEAEnrollmentAccount = "EAEnrollmentAccount";
inline constexpr std::string_view kAzureMCAInvoiceSection = "MCAInvoiceSection";

struct AzureCostImportParameters {
  AzureCostImportType import_type;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("importType", &AzureCostImportParameters::import_type)};
};

// The billing account is the one required key; the three dataset settings drop out of the JSON
// when empty.
struct GCPCostImportParameters {
  std::string billing_account;
  std::string dataset_project;
  std::string dataset_region;
  std::string dataset_name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("billingAccount", &GCPCostImportParameters::billing_account),
                   json::Opt("datasetProject", &GCPCostImportParameters::dataset_project),
                   json::Opt("datasetRegion", &GCPCostImportParameters::dataset_region),
                   json::Opt("datasetName", &GCPCostImportParameters::dataset_name)};
};

// The type string and the three provider blocks are independent fields: nothing in this record
// ties the type to the block that is filled in, or stops two from being set. Test the optional
// before dereferencing it.
struct CostImportProviderDetails {
  CostImportProvider type;
  std::optional<GCPCostImportParameters> gcp;
  std::optional<AWSCostImportParameters> aws;
  std::optional<AzureCostImportParameters> azure;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &CostImportProviderDetails::type),
                   json::Opt("gcp", &CostImportProviderDetails::gcp),
                   json::Opt("aws", &CostImportProviderDetails::aws),
                   json::Opt("azure", &CostImportProviderDetails::azure)};
};

// Apart from cloudIdentity the fields are Req, so zero values stay visible in the JSON: a default
// spec still writes frequencyMinutes 0 and importZeroCostItems false.
struct CostImportSpec {
  std::string cloud;
  ca::CloudAccessConfigReference cloud_access_config_ref;
  std::optional<ca::CloudIdentityReference> cloud_identity;
  int64_t frequency_minutes = 0;
  int64_t days_history = 0;
  bool import_zero_cost_items = false;
  CostImportProviderDetails provider_details;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cloud", &CostImportSpec::cloud),
                   json::Req("cloudAccessConfigRef", &CostImportSpec::cloud_access_config_ref),
                   json::Opt("cloudIdentity", &CostImportSpec::cloud_identity),
                   json::Req("frequencyMinutes", &CostImportSpec::frequency_minutes),
                   json::Req("daysHistory", &CostImportSpec::days_history),
                   json::Req("importZeroCostItems", &CostImportSpec::import_zero_cost_items),
                   json::Req("providerDetails", &CostImportSpec::provider_details)};
};

// One entry of the import history. With each field Opt, a default run encodes as {}, and a run
// that counted 0 rows carries no rowCount key.
struct CostImportRun {
  core::Status status;
  std::optional<kube::Time> time;  // absent until the run starts
  int64_t row_count = 0;
  std::string log;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("status", &CostImportRun::status), json::Opt("time", &CostImportRun::time),
      json::Opt("rowCount", &CostImportRun::row_count), json::Opt("log", &CostImportRun::log)};
};

// Inline puts the common fields next to "history" in the same JSON object, not under a key of
// their own, so a new field here must not reuse one of their names.
struct CostImportStatus {
  core::CommonStatus common;
  std::vector<CostImportRun> history;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&CostImportStatus::common), json::Opt("history", &CostImportStatus::history)};
};

// Declared ahead because the kind names its list type as a template argument, while the list in
// turn names the kind.
struct CostImportList;
struct CostImport : core::Kind<CostImport, CostImportList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "CostImport", "costimports",
                                        core::kGlobalScope};
  CostImportSpec spec;
  CostImportStatus status;
  static constexpr auto kJsonFields = core::KindFields<CostImport>(
      json::Req("spec", &CostImport::spec), json::Req("status", &CostImport::status));
  // Points into this object: writes through it change the status, and it must not outlive the
  // import.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct CostImportList : core::KindList<CostImportList, CostImport> {};
// Pairs with TQ_INSTANTIATE_KIND(CostImport) in types.cpp; a new kind needs both lines.
TQ_EXTERN_KIND(CostImport);

// A missing allocation differs from an empty one: GlobalCostLimit refuses each workspace without
// an allocation, but asks Allowed when one is present, even with nothing listed. The selector is
// not optional and is written as {} when empty.
struct CostLimitScope {
  std::optional<core::ResourceAllocation> allocation;
  kube::LabelSelector selector;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("allocation", &CostLimitScope::allocation),
                   json::Opt("selector", &CostLimitScope::selector)};
};

struct CostLimitSpec {
  // One dollar is 1,000,000, so a limit of 2.50 dollars is stored as 2500000. Integers keep sums
  // exact where floating point would round.
  int64_t limit = 0;  // microdollars
  CostLimitScope scope;
  static constexpr auto kJsonFields = json::Fields{json::Req("limit", &CostLimitSpec::limit),
                                                   json::Opt("scope", &CostLimitSpec::scope)};
};

struct CostLimitStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&CostLimitStatus::common)};
};

struct CostLimitList;
// Shares its spec, status and accessor names with GlobalCostLimit but no interface for them, so
// code serving both has to be a template or take the spec. The allocation check here looks at the
// namespace and ignores spec.scope.allocation: a limit in ws-team1 belongs to team1 whatever its
// scope says.
struct CostLimit : core::Kind<CostLimit, CostLimitList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "CostLimit", "costlimits",
                                        core::kNamespaced};
  CostLimitSpec spec;
  CostLimitStatus status;
  static constexpr auto kJsonFields = core::KindFields<CostLimit>(
      json::Req("spec", &CostLimit::spec), json::Req("status", &CostLimit::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  bool IsGlobal() const { return false; }
  // Hands out the object's own spec, so edits through the reference change the limit.
  CostLimitSpec& GetCostLimitSpec() { return spec; }
  // Whether the object's own workspace is `key`.
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const;
};
struct CostLimitList : core::KindList<CostLimitList, CostLimit> {};
TQ_EXTERN_KIND(CostLimit);

struct GlobalCostLimitList;
// Has global scope, yet its allocation check still passes metadata.namespace_ on to Allowed. That
// matters for an allocation of type "workspaces" with an empty list, which grants the workspace of
// that namespace: ws-admin gives admin and refuses dev.
struct GlobalCostLimit : core::Kind<GlobalCostLimit, GlobalCostLimitList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "GlobalCostLimit", "globalcostlimits",
                                        core::kGlobalScope};
  CostLimitSpec spec;
  CostLimitStatus status;
  static constexpr auto kJsonFields = core::KindFields<GlobalCostLimit>(
      json::Req("spec", &GlobalCostLimit::spec), json::Req("status", &GlobalCostLimit::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  bool IsGlobal() const { return true; }
  CostLimitSpec& GetCostLimitSpec() { return spec; }
  // False without an allocation, else the allocation's rule.
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const;
};
struct GlobalCostLimitList : core::KindList<GlobalCostLimitList, GlobalCostLimit> {};
TQ_EXTERN_KIND(GlobalCostLimit);

// The pointers refer to static descriptions, so callers do not free them.
std::vector<const core::KindInfo*> Kinds();
// The caller owns the new object. The name is the one in kInfo, such as "CostImport", not the
// plural resource word "costimports".
std::unique_ptr<core::Object> New(std::string_view kind);
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::config::v1alpha1
