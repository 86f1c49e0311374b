/*
 * Answers lookups over the platform's fixed vocabulary: providers and their clouds, unique names,
 * name rules, and the features and roles of cloud access. Feature questions go through one
 * catalogue, built on first call and then only read: Meta() searches it, and the account type
 * check searches what Meta() returns. Role methods derive names and a permissions hash from the
 * role's own data. The session functions return small setters that a caller applies to an options
 * struct.
 */
#include "pkg/common/vocabulary.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace tq::common {
namespace {

// Folds only A to Z, whatever the locale; other bytes must be equal. The size test comes first
// because this form of std::equal reads as many bytes from b as a has.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::pair<std::string, bool> GetCloudProviderFromClusterProvider(std::string_view provider) {
  if (EqualFold(provider, "Tessary")) return {"unknown", true};
  // A linear search that takes the first match: "eks" finds "EKS" and gives "aws". A name not in
  // the table falls through to an empty cloud and false.
  for (auto [name, cloud] : kProviderClouds) {
    if (EqualFold(provider, name)) return {std::string(cloud), true};
  }
  return {"", false};
}

std::pair<apis::core::v1alpha1::WorkspaceKey, std::string> ParseUniqueName(
    std::string_view unique_name, const apis::core::v1alpha1::WorkspaceKey& default_workspace) {
  size_t dot = unique_name.find('.');
  // The second search starts just past the first dot, so only a single dot splits. ".app" still
  // splits, giving an empty workspace key, and "ws." gives an empty name.
  if (dot != std::string_view::npos && unique_name.find('.', dot + 1) == std::string_view::npos) {
    return {apis::core::v1alpha1::WorkspaceKey(std::string(unique_name.substr(0, dot))),
            std::string(unique_name.substr(dot + 1))};
  }
  return {default_workspace, std::string(unique_name)};
}

const std::vector<CloudAccessFeatureMetaData>& CloudAccessFeatures() {
  // Built once, even with concurrent first calls, and never freed, so references to it stay valid
  // until the process ends.
  static const auto* catalogue = [] {
    const std::vector<CloudAccountType> org{std::string(kCloudAccountTypeOrganization)};
    const std::vector<CloudAccountType> linked{std::string(kCloudAccountTypeLinked)};
    const std::vector<CloudAccountType> both{std::string(kCloudAccountTypeOrganization),
                                             std::string(kCloudAccountTypeLinked)};
    // Takes the type list by value, so the shared lists above can be passed again for later
    // entries.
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

// Returns a copy of the first entry with this feature, or a default-made one if the catalogue has
// none. A caller that must tell the cases apart can compare the feature field.
CloudAccessFeatureMetaData CloudAccessFeature::Meta() const {
  for (const auto& m : CloudAccessFeatures()) {
    if (m.feature == *this) return m;
  }
  return {};
}

// An exact, case-sensitive search of the account types in the feature's entry. Cost Audit, for
// example, accepts both organization and linked accounts, Account Automation only organization.
bool CloudAccessFeature::ApplicableToAccountType(std::string_view account_type) const {
  auto m = Meta();
  return std::find(m.account_type.begin(), m.account_type.end(), account_type) !=
         m.account_type.end();
}

// Keeps the role's case: a role "Abc" becomes "tq-Abc".
std::string CloudAccessRole::GetIAMName() const { return fmt::format("{}-{}", "tq", *this); }

// Lowers the role but not the suffix: "Abc" with "x1" becomes "tessary-abc-x1". A suffix that must
// be lower case has to arrive that way.
std::string CloudAccessRole::GetServiceAccountName(std::string_view suffix) const {
  return fmt::format("tessary-{}-{}", Lower(*this), suffix);
}

bool CloudAccessRoleInfo::RequiredForFeature(std::string_view f) const {
  return std::find(feature.begin(), feature.end(), f) != feature.end();
}

// The MD5 of all keys and values joined in key order, as 32 hex digits. Equal maps give equal
// hashes however they were filled: {a: 1, b: 2} hashes the text "a1b2".
std::string CloudAccessRoleInfo::PermissionsHash() const {
  // std::map iterates its keys in byte order already.
  std::string text;
  for (const auto& [k, v] : permissions) {
    text += k;
    text += v;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  std::string hex;
  // Two digits per byte keep leading zeros, so byte 10 is written "0a" and the length stays fixed.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// The setter owns its string and copies it on each call, so it can outlive the caller's argument
// and be applied to several option structs. Where two setters write the same field, the one
// applied last wins.
CloudAccessSessionOptionFunc SessionWithRegion(std::string region) {
  return {[region = std::move(region)](CloudAccessSessionOpts& o) { o.region = region; }};
}

CloudAccessSessionOptionFunc SessionWithWorkspace(apis::core::v1alpha1::WorkspaceKey workspace) {
  return {[ws = std::move(workspace)](CloudAccessSessionOpts& o) { o.workspace = ws; }};
}

CloudAccessSessionOptionFunc SessionWithImplicitRetries(bool retries) {
  return {[retries](CloudAccessSessionOpts& o) { o.implicit_retries = retries; }};
}

bool MatchesNameRule(NameRule rule, std::string_view text) {
  // Compiled on first use, then shared read-only.
  static const auto* patterns = [] {
    auto* p = new std::array<std::unique_ptr<RE2>, 5>;
    // Listed in the order of the NameRule enumerators, since the rule's value is the index. A new
    // rule needs its pattern at the same position and a larger count in the array and the loop.
    std::string_view src[] = {kWorkspaceKeyPattern, kLabelKeyPattern, kLabelValuePattern,
                              kNamePattern, kSubjectNamePattern};
    for (size_t i = 0; i < 5; ++i) (*p)[i] = std::make_unique<RE2>(src[i]);
    return p;
  }();
  const RE2& re = *(*patterns)[static_cast<size_t>(rule)];
  // A pattern that failed to compile matches nothing. The anchors in the patterns make this a
  // whole-text test: the workspace key rule takes "abc" but refuses "ab", which is under its
  // three-character minimum.
  return re.ok() && RE2::PartialMatch(text, re);
}

}  // namespace tq::common
