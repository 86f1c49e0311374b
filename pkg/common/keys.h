// Annotation and label keys of the platform's objects.
#pragma once

#include <array>
#include <string_view>

namespace tq::common {

// Annotation keys.
inline constexpr std::string_view kAnnotationReadOnly = "corvane.io/readonly";
// Of this key and the two after it, only this one is listed in kTessaryAnnotations below. Code
// that goes by that list passes over the builtin and internal keys.
inline constexpr std::string_view kAnnotationSystem = "corvane.io/system";
inline constexpr std::string_view kAnnotationBuiltin = "corvane.io/builtin";
inline constexpr std::string_view kAnnotationInternal = "corvane.io/internal";
inline constexpr std::string_view kAnnotationScope = "corvane.io/scope";
// A key of its own beside "corvane.io/deletionPolicy". The two are told apart only by comparing
// the whole string, so neither stands in for the other.
inline constexpr std::string_view kAnnotationDelete = "corvane.io/delete";
inline constexpr std::string_view kAnnotationCreatedBy = "corvane.io/createdBy";
// This string begins with the whole of the next key, "corvane.io/lastUpdated". A prefix test for
// the shorter one would also hit this one, so compare keys for equality.
inline constexpr std::string_view kAnnotationLastUpdatedBy = "corvane.io/lastUpdatedBy";
inline constexpr std::string_view kAnnotationLastUpdated = "corvane.io/lastUpdated";
inline constexpr std::string_view kAnnotationSource = "corvane.io/source";
inline constexpr std::string_view kAnnotationWildcardCert = "corvane.io/wildcardCert";
// The names after the slash are camel case in most annotation keys here. Kubernetes compares keys
// byte for byte, so a change of case makes a new key and leaves values already stored under the
// old one unread.
inline constexpr std::string_view kAnnotationAcknowledgeUnsupported =
    "corvane.io/acknowledgeUnsupported";
inline constexpr std::string_view kAnnotationAdoptionPolicy = "corvane.io/adoptionPolicy";
inline constexpr std::string_view kAnnotationAzureRoleName = "corvane.io/azureRoleName";
inline constexpr std::string_view kAnnotationClaimedBy = "corvane.io/claimedBy";
inline constexpr std::string_view kAnnotationChanged = "corvane.io/changed";
// This key and "corvane.io/cloudRoleObjs" are in kTessaryAnnotations, but the credential key
// declared between them is not. Standing together here says nothing about membership in that list.
inline constexpr std::string_view kAnnotationCloudIdentity = "corvane.io/cloudIdentity";
inline constexpr std::string_view kAnnotationCloudRoleCredential = "corvane.io/cloudRoleCredential";
inline constexpr std::string_view kAnnotationCloudRoleObjs = "corvane.io/cloudRoleObjs";
inline constexpr std::string_view kAnnotationSetupRolesLastRun = "corvane.io/setupRolesLastRun";
inline constexpr std::string_view kAnnotationSetupRolesNeeded = "corvane.io/setupRolesNeeded";
// Listed in kTessaryAnnotations, while the similarly named "corvane.io/adoptionPolicy" is not.
inline constexpr std::string_view kAnnotationDeletionPolicy = "corvane.io/deletionPolicy";
// Free text fits in an annotation but not in a label: Kubernetes limits label values to 63
// characters from a small alphabet without spaces, and annotation values have no such rule.
inline constexpr std::string_view kAnnotationDescription = "corvane.io/description";
inline constexpr std::string_view kAnnotationUniqueName = "corvane.io/uniqueName";
inline constexpr std::string_view kAnnotationEnabled = "corvane.io/enabled";
inline constexpr std::string_view kAnnotationExternalName = "corvane.io/externalName";
inline constexpr std::string_view kAnnotationInstallOnce = "corvane.io/installOnce";
inline constexpr std::string_view kAnnotationKeywords = "corvane.io/keywords";
inline constexpr std::string_view kAnnotationLastApplied = "corvane.io/lastApplied";
// Separate from the labels "corvane.io/ownedBy", "corvane.io/ownerworkspace" and
// "corvane.io/ownercluster". Writing this annotation sets none of them.
inline constexpr std::string_view kAnnotationOwner = "corvane.io/owner";
inline constexpr std::string_view kAnnotationPriority = "corvane.io/priority";
inline constexpr std::string_view kAnnotationRevision = "corvane.io/revision";
inline constexpr std::string_view kAnnotationSecretsProvider = "corvane.io/secretsProvider";
// Begins with all of "corvane.io/system", so a prefix search for that key finds this one too. Both
// are in kTessaryAnnotations, each as its own entry.
inline constexpr std::string_view kAnnotationSystemNamespace = "corvane.io/systemNamespace";
inline constexpr std::string_view kAnnotationType = "corvane.io/type";
inline constexpr std::string_view kAnnotationDependenciesUpdated = "corvane.io/dependenciesUpdated";
inline constexpr std::string_view kAnnotationPaused = "corvane.io/paused";
inline constexpr std::string_view kAnnotationNoReconcile = "corvane.io/noReconcile";
// The same string as kLabelPackageVersion below. Kubernetes keeps annotations and labels in
// separate maps, so one object can carry both without a clash, but the constants are independent:
// changing one string leaves the other as it was.
inline constexpr std::string_view kAnnotationPackageVersion = "packages.corvane.io/version";
// Spelled with a hyphen, unlike the camel case of "corvane.io/lastApplied" and its like. The exact
// spelling is the key, so it must not be brought into line with the others.
inline constexpr std::string_view kAnnotationPackageValuesEdited =
    "packages.corvane.io/values-edited";
inline constexpr std::string_view kAnnotationPackageIcon = "packages.corvane.io/icon";
// Differs from the package version key only in the part before the slash. Code that strips the
// prefix and keeps "version" could no longer tell the two apart.
inline constexpr std::string_view kAnnotationDefaultsVersion = "defaults.corvane.io/version";
inline constexpr std::string_view kAnnotationDefaultsUpdateAvailable =
    "defaults.corvane.io/updateAvailable";
inline constexpr std::string_view kAnnotationDefaultsFrozen = "defaults.corvane.io/frozen";

// Label keys.
inline constexpr std::string_view kLabelTessaryID = "corvane.io/tessaryid";
// Most label keys are all lower case after the slash, where annotation keys use camel case.
// Selectors match keys exactly, so "corvane.io/clusterID" would find nothing labelled with this
// key.
inline constexpr std::string_view kLabelClusterID = "corvane.io/clusterid";
inline constexpr std::string_view kLabelNetworkID = "corvane.io/networkid";
// Not the same label as "corvane.io/workspace" below. Only that one is in kTessaryLabels, so a
// walk over the list does not meet this key.
inline constexpr std::string_view kLabelWorkspaceID = "corvane.io/workspaceid";
inline constexpr std::string_view kLabelName = "corvane.io/name";
inline constexpr std::string_view kLabelManaged = "corvane.io/managed";
inline constexpr std::string_view kLabelManagementCluster = "corvane.io/managementcluster";
inline constexpr std::string_view kLabelAccountID = "corvane.io/accountid";
inline constexpr std::string_view kLabelPlatform = "corvane.io/platform";
// In kTessaryLabels, whereas "corvane.io/providertype" on the next line is not.
inline constexpr std::string_view kLabelProvider = "corvane.io/provider";
inline constexpr std::string_view kLabelProviderType = "corvane.io/providertype";
inline constexpr std::string_view kLabelWorkspace = "corvane.io/workspace";
inline constexpr std::string_view kLabelCategory = "corvane.io/category";
inline constexpr std::string_view kLabelUser = "corvane.io/user";
inline constexpr std::string_view kLabelOwnerWorkspace = "corvane.io/ownerworkspace";
inline constexpr std::string_view kLabelOwnerCluster = "corvane.io/ownercluster";
inline constexpr std::string_view kLabelTessaryCreated = "corvane.io/tessarycreated";
inline constexpr std::string_view kLabelProduction = "corvane.io/production";
inline constexpr std::string_view kLabelPrivateCluster = "corvane.io/privatecluster";
inline constexpr std::string_view kLabelEnvironment = "corvane.io/environment";
inline constexpr std::string_view kLabelRegion = "corvane.io/region";
inline constexpr std::string_view kLabelStage = "corvane.io/stage";
inline constexpr std::string_view kLabelChannel = "corvane.io/channel";
inline constexpr std::string_view kLabelNodePool = "corvane.io/nodepool";
// A prefix of the next key, "corvane.io/quotalimitdefault". Both are in kTessaryLabels, so a
// lookup there has to compare whole strings to know which one it found.
inline constexpr std::string_view kLabelQuotaLimit = "corvane.io/quotalimit";
inline constexpr std::string_view kLabelQuotaLimitDefault = "corvane.io/quotalimitdefault";
inline constexpr std::string_view kLabelKubernetesVersion = "corvane.io/kubernetesversion";
inline constexpr std::string_view kLabelApp = "corvane.io/app";
inline constexpr std::string_view kLabelAppMTDNS = "corvane.io/appmtdns";
inline constexpr std::string_view kLabelAppEnv = "corvane.io/appenv";
// Mixed case, as in "corvane.io/ownedBy" below, against the lower case of the other labels.
// Lowering it would break the match with objects already labelled.
inline constexpr std::string_view kLabelDedicatedZone = "corvane.io/dedicatedZone";
inline constexpr std::string_view kLabelParent = "corvane.io/parent";
inline constexpr std::string_view kLabelOwnedBy = "corvane.io/ownedBy";
inline constexpr std::string_view kLabelTessary = "corvane.io/tessary";
// This key and the package version label use the "packages." prefix, and both close the
// kTessaryLabels list. A test for keys starting with "corvane.io/" would miss them.
inline constexpr std::string_view kLabelPackageName = "packages.corvane.io/name";
inline constexpr std::string_view kLabelPackageVersion = "packages.corvane.io/version";

// The annotation keys and label keys the platform treats as its own.
inline constexpr std::array<std::string_view, 11> kTessaryAnnotations = {
    kAnnotationDeletionPolicy, kAnnotationInstallOnce,     kAnnotationKeywords,
    kAnnotationOwner,          kAnnotationPriority,        kAnnotationReadOnly,
    kAnnotationSystem,         kAnnotationSystemNamespace, kAnnotationCloudIdentity,
    kAnnotationCloudRoleObjs,  kAnnotationPackageVersion};
// The size is written out, so a new label needs 24 here. An entry beyond the size does not
// compile, but a size that is too large compiles and leaves an empty key at the end.
inline constexpr std::array<std::string_view, 23> kTessaryLabels = {
    kLabelAccountID,         kLabelCategory,       kLabelChannel,
    kLabelOwnerWorkspace,    kLabelOwnerCluster,   kLabelClusterID,
    kLabelEnvironment,       kLabelPrivateCluster, kLabelName,
    kLabelNetworkID,         kLabelPlatform,       kLabelProduction,
    kLabelProvider,          kLabelRegion,         kLabelQuotaLimit,
    kLabelQuotaLimitDefault, kLabelStage,          kLabelTessaryCreated,
    kLabelTessaryID,         kLabelWorkspace,      kLabelKubernetesVersion,
    kLabelPackageVersion,    kLabelPackageName};

}  // namespace tq::common
