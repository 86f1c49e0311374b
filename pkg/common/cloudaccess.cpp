/*
 * Builds the fixed catalogue of cloud-access features and derives lookups, names, a permissions
 * hash and session option setters. Feature lookups scan the catalogue from the start and copy the
 * matching row, so an unknown feature yields an empty row and applies to no account type. The
 * option setters just hold a value until they are applied to a set of session options.
 */
#include "pkg/common/cloudaccess.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"

namespace tq::common {

// The list is built once, on the first call, and C++ makes that initialisation thread-safe. It is
// not deleted, so references to it stay valid even while other static objects are destroyed at
// exit.
const std::vector<CloudAccessFeatureMetaData>& CloudAccessFeatures() {
  static const auto* catalogue = [] {
    const std::vector<CloudAccountType> org{std::string(kCloudAccountTypeOrganization)};
    const std::vector<CloudAccountType> linked{std::string(kCloudAccountTypeLinked)};
    const std::vector<CloudAccountType> both{std::string(kCloudAccountTypeOrganization),
                                             std::string(kCloudAccountTypeLinked)};
    auto f = [](std::string_view feature, const char* title, const char* desc,
                std::vector<CloudAccountType> types) {
      return CloudAccessFeatureMetaData{CloudAccessFeature(std::string(feature)), title, desc,
                                        std::move(types)};
    };
    return new std::vector<CloudAccessFeatureMetaData>{
        f(kFeatureAccountAutomation, "Account Automation",
          "Create and manage cloud accounts for your workspaces", org),
        f(kFeatureAccountAdministration, "Account Administration",
          "Allows Tessary to manage IAM and service enablement in this account, so it can "
          "provision other roles as needed",
          linked),
        f(kFeatureCostsAudit, "Cost Audit",
          "Prepare and import actual cost data for your infrastructure into Tessary from this "
          "account",
          both),
        f(kFeatureCostsEstimates, "Cost Estimates",
          "Access to cloud pricing information for estimating future costs", linked),
        f(kFeatureDNSZoneManagement, "DNS Zone Management",
          "Create and manage shared DNS zones to provide DNS automatically for workspaces", linked),
        f(kFeatureNetworkPeering, "Network Peering",
          "Automate establishment of network connectivity between cloud accounts", linked),
        f(kFeatureProvisioning, "Provisioning",
          "Deliver Kubernetes clusters, relevant networking, DNS management and cloud container "
          "registries",
          linked),
        f(kFeatureContainerRegistryManagement, "Container Registry Management",
          "Create container registries for building and pushing a workspace's containers", linked),
    };
  }();
  return *catalogue;
}

CloudAccessFeatureMetaData CloudAccessFeature::Meta() const {
  for (const auto& m : CloudAccessFeatures()) {
    // Compared as plain text, so case matters: "provisioning" does not find "Provisioning".
    if (m.feature == *this) return m;
  }
  return {};
}

bool CloudAccessFeature::ApplicableToAccountType(std::string_view account_type) const {
  // Meta returns a copy, so it is held in a local: begin and end from two calls would belong to
  // different vectors. CostsAudit matches both account types, AccountAutomation just
  // "organization".
  auto m = Meta();
  return std::find(m.account_type.begin(), m.account_type.end(), account_type) !=
         m.account_type.end();
}

// The role's case is kept, unlike in the service account name: "Provisioning" gives
// "tq-Provisioning".
std::string CloudAccessRole::GetIAMName() const { return fmt::format("{}-{}", "tq", *this); }

// The suffix is not lowered: role "Provisioning" with suffix "A1" gives "tessary-provisioning-A1".
std::string CloudAccessRole::GetServiceAccountName(std::string_view suffix) const {
  return fmt::format("tessary-{}-{}", strings::ToLower(*this), suffix);
}

bool CloudAccessRoleInfo::RequiredForFeature(std::string_view f) const {
  return std::find(feature.begin(), feature.end(), f) != feature.end();
}

std::string CloudAccessRoleInfo::PermissionsHash() const {
  // std::map iterates its keys in byte order already.
  std::string text;
  // The entries b=2 and a=1 are hashed as "a1b2", whatever order they were inserted in.
  for (const auto& [k, v] : permissions) {
    text += k;
    text += v;
  }
  // The buffer fits the largest digest, but MD5 fills just 16 bytes. Encoding up to len gives 32
  // hex digits and keeps the unused rest out.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  return encoding::HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

CloudAccessSessionOptionFunc SessionWithRegion(std::string region) {
  // The closure owns the region and copies it on each use, so one option can be applied to several
  // sessions.
  return {[region = std::move(region)](CloudAccessSessionOpts& o) { o.region = region; }};
}

CloudAccessSessionOptionFunc SessionWithWorkspace(apis::core::v1alpha1::WorkspaceKey workspace) {
  return {[ws = std::move(workspace)](CloudAccessSessionOpts& o) { o.workspace = ws; }};
}

CloudAccessSessionOptionFunc SessionWithImplicitRetries(bool retries) {
  // Both true and false fill the optional, so false is an explicit choice and not the same as
  // leaving the option out.
  return {[retries](CloudAccessSessionOpts& o) { o.implicit_retries = retries; }};
}

}  // namespace tq::common
