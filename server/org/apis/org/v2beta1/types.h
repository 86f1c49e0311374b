// The organisation API group: workspaces, users and identities, groups,
// platform roles and bindings, access tokens, stages, channels and audit
// events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "lib/kube/rbac.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "server/org/apis/org/v2beta1/group.h"

namespace tq::apis::org::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

// ---- Subjects -------------------------------------------------------------

using SubjectKind = std::string;
// These spellings equal the kind names of the matching objects, and the ToSubject methods write
// them. SubjectKind is a plain string, so a subject may carry another value, and comparisons are
// case-sensitive.
inline constexpr std::string_view kSubjectUser = "User";
inline constexpr std::string_view kSubjectTessaryGroup = "TessaryGroup";
inline constexpr std::string_view kSubjectWorkspaceGroup = "WorkspaceGroup";
inline constexpr std::string_view kSubjectWorkspaceAccessToken = "WorkspaceAccessToken";
inline constexpr std::string_view kSubjectPlatformAccessToken = "PlatformAccessToken";

// A reference to someone or something by kind and name, used for owners, group members, binding
// subjects and identities. Nothing here checks that the target exists.
struct Subject {
  SubjectKind kind;
  std::string name;
  // Empty means no workspace and is left out of the JSON. Of the ToSubject methods only
  // WorkspaceAccessToken's fills it in.
  core::WorkspaceKey workspace;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("kind", &Subject::kind), json::Req("name", &Subject::name),
                   json::Opt("workspace", &Subject::workspace)};

  // Byte-for-byte equality of kind, name and workspace.
  bool Equals(const Subject& o) const {
    return kind == o.kind && name == o.name && workspace == o.workspace;
  }
  // Compares the same three fields as Equals today. A field added to Subject joins this operator
  // by itself but has to be added to Equals by hand, or the two will disagree.
  bool operator==(const Subject&) const = default;
};

// ---- Workspaces -----------------------------------------------------------

using WorkspaceType = std::string;
inline constexpr std::string_view kWorkspaceTypeStandard = "standard";

// The owners are Opt and drop out when there are none; summary, description and resourceNamespace
// are Req and stay in the JSON even when empty.
struct WorkspaceSpec {
  // Stored separately from the object's name, which is what Workspace::Key returns. With
  // metadata.name "dev" and a spec key of "prod", Key gives "dev".
  core::WorkspaceKey key;
  WorkspaceType type;
  std::string summary;
  std::string description;
  std::string resource_namespace;
  std::vector<Subject> owners;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("key", &WorkspaceSpec::key),
                   json::Opt("type", &WorkspaceSpec::type),
                   json::Req("summary", &WorkspaceSpec::summary),
                   json::Req("description", &WorkspaceSpec::description),
                   json::Req("resourceNamespace", &WorkspaceSpec::resource_namespace),
                   json::Opt("owners", &WorkspaceSpec::owners)};
};

// This wrapper adds no field of its own. Because the common part is inlined, a field can later be
// added beside it without moving the existing JSON keys.
struct WorkspaceStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&WorkspaceStatus::common)};
};

// The forward declaration breaks a cycle: the kind passes its list type to core::Kind, and the
// list passes the kind to core::KindList. The other kinds below follow the same pattern.
struct WorkspaceList;
struct Workspace : core::Kind<Workspace, WorkspaceList> {
  static constexpr core::KindInfo kInfo{kGroup,       kVersion,           "Workspace",
                                        "workspaces", core::kGlobalScope, true};
  WorkspaceSpec spec;
  WorkspaceStatus status;
  static constexpr auto kJsonFields = core::KindFields<Workspace>(
      json::Req("spec", &Workspace::spec), json::Req("status", &Workspace::status));
  // Returns a pointer into this object, which lets generic code read and write the status without
  // knowing the kind. It is valid for as long as the workspace is.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // The object name, not spec.key.
  core::WorkspaceKey Key() const { return core::WorkspaceKey(metadata.name); }
};
struct WorkspaceList : core::KindList<WorkspaceList, Workspace> {};
// The matching TQ_INSTANTIATE_KIND stands in types.cpp. A new kind needs both, and a place in the
// KindSet of group.cpp, or New and Kinds will not know it.
TQ_EXTERN_KIND(Workspace);

// Names the user by username, a plain string, and not by a Subject, so it is to be compared with
// UserSpec::username and not with a subject's name.
struct WorkspaceInvitationSpec {
  std::string username;
  core::WorkspaceKey workspace;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("username", &WorkspaceInvitationSpec::username),
                   json::Req("workspace", &WorkspaceInvitationSpec::workspace)};
};

struct WorkspaceInvitationStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&WorkspaceInvitationStatus::common)};
};

// Carries a status block, yet reports none through GetCommonStatus.
struct WorkspaceInvitationList;
// Code that holds just a core::Object cannot reach this status; it needs the concrete type and its
// status.common. The status is still part of the JSON, as a Req field.
struct WorkspaceInvitation : core::Kind<WorkspaceInvitation, WorkspaceInvitationList> {
  static constexpr core::KindInfo kInfo{
      kGroup, kVersion, "WorkspaceInvitation", "workspaceinvitations", core::kGlobalScope, true};
  WorkspaceInvitationSpec spec;
  WorkspaceInvitationStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<WorkspaceInvitation>(json::Req("spec", &WorkspaceInvitation::spec),
                                            json::Req("status", &WorkspaceInvitation::status));
};
struct WorkspaceInvitationList : core::KindList<WorkspaceInvitationList, WorkspaceInvitation> {};
TQ_EXTERN_KIND(WorkspaceInvitation);

// ---- Groups ---------------------------------------------------------------

struct GroupSpec {
  std::string description;
  // Nothing here keeps the entries unique. The membership tests stop at the first match, so a
  // duplicate does not change their answer, but removing a member has to look for more than one
  // entry.
  std::vector<Subject> members;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("description", &GroupSpec::description), json::Opt("members", &GroupSpec::members)};

  // Scans the members with Subject::Equals. Groups inside the group are not opened: with the group
  // "ops" as a member, a user who belongs to "ops" is not found.
  bool HasSubject(const Subject& s) const;
  // A member of this kind and name without a workspace.
  bool HasMember(std::string_view kind, std::string_view name) const;
  // Matches when the member carries exactly this workspace. An empty workspace makes the call
  // equal to HasMember.
  bool HasWorkspaceScopedMember(std::string_view kind, std::string_view name,
                                std::string_view workspace) const;
};

struct TessaryGroupStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&TessaryGroupStatus::common)};
};

struct TessaryGroupList;
// The platform-wide group. It shares GroupSpec with WorkspaceGroup, so a change to that spec
// alters the JSON of both kinds.
struct TessaryGroup : core::Kind<TessaryGroup, TessaryGroupList> {
  static constexpr core::KindInfo kInfo{kGroup,          kVersion,           "TessaryGroup",
                                        "tessarygroups", core::kGlobalScope, true};
  GroupSpec spec;
  TessaryGroupStatus status;
  static constexpr auto kJsonFields = core::KindFields<TessaryGroup>(
      json::Req("spec", &TessaryGroup::spec), json::Req("status", &TessaryGroup::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // Tells readers of the status to take an empty one as success. It does not fill in the stored
  // value, so the JSON keeps the empty status.
  bool DefaultsToSuccess() const override { return true; }

  // Any "User" member of that name, whatever its workspace.
  bool HasUserName(std::string_view user_name) const;
  // Built from the object name, with no workspace. A binding or group that lists this subject
  // stops matching if the group is recreated under another name.
  Subject ToSubject() const;
};
struct TessaryGroupList : core::KindList<TessaryGroupList, TessaryGroup> {};
TQ_EXTERN_KIND(TessaryGroup);

struct WorkspaceGroupStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&WorkspaceGroupStatus::common)};
};

struct WorkspaceGroupList;
// The namespaced counterpart of TessaryGroup: the same spec, with the namespace placing it in a
// workspace. Groups of one name may therefore exist in several workspaces, and their subjects
// compare equal, so a caller has to bring the workspace from elsewhere.
struct WorkspaceGroup : core::Kind<WorkspaceGroup, WorkspaceGroupList> {
  static constexpr core::KindInfo kInfo{
      kGroup, kVersion, "WorkspaceGroup", "workspacegroups", core::kNamespaced, true};
  GroupSpec spec;
  WorkspaceGroupStatus status;
  static constexpr auto kJsonFields = core::KindFields<WorkspaceGroup>(
      json::Req("spec", &WorkspaceGroup::spec), json::Req("status", &WorkspaceGroup::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }

  // The group's subject carries no workspace, although the group lives in one.
  Subject ToSubject() const;
};
struct WorkspaceGroupList : core::KindList<WorkspaceGroupList, WorkspaceGroup> {};
TQ_EXTERN_KIND(WorkspaceGroup);

// Has a description but no member list, unlike GroupSpec, so the membership helpers do not apply
// to this kind.
struct DefaultWorkspaceGroupSpec {
  std::string description;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("description", &DefaultWorkspaceGroupSpec::description)};
};

struct DefaultWorkspaceGroupStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&DefaultWorkspaceGroupStatus::common)};
};

struct DefaultWorkspaceGroupList;
struct DefaultWorkspaceGroup : core::Kind<DefaultWorkspaceGroup, DefaultWorkspaceGroupList> {
  static constexpr core::KindInfo kInfo{
      kGroup, kVersion, "DefaultWorkspaceGroup", "defaultworkspacegroups", core::kGlobalScope,
      true};
  DefaultWorkspaceGroupSpec spec;
  DefaultWorkspaceGroupStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<DefaultWorkspaceGroup>(json::Req("spec", &DefaultWorkspaceGroup::spec),
                                              json::Req("status", &DefaultWorkspaceGroup::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }
};
struct DefaultWorkspaceGroupList
    : core::KindList<DefaultWorkspaceGroupList, DefaultWorkspaceGroup> {};
TQ_EXTERN_KIND(DefaultWorkspaceGroup);

// ---- Platform roles and bindings -------------------------------------------

struct TessaryRoleSpec {
  std::string description;
  // Kubernetes RBAC rules. The key is Req while the description is Opt, so a role without rules
  // still shows the key in its JSON.
  std::vector<kube::rbacv1::PolicyRule> rules;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("description", &TessaryRoleSpec::description),
                   json::Req("rules", &TessaryRoleSpec::rules)};
};

struct TessaryRoleStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&TessaryRoleStatus::common)};
};

struct TessaryRoleList;
// A named set of rules. It grants nothing by itself: a binding joins it to subjects through a
// RoleRef that carries its name.
struct TessaryRole : core::Kind<TessaryRole, TessaryRoleList> {
  static constexpr core::KindInfo kInfo{kGroup,         kVersion,           "TessaryRole",
                                        "tessaryroles", core::kGlobalScope, true};
  TessaryRoleSpec spec;
  TessaryRoleStatus status;
  static constexpr auto kJsonFields = core::KindFields<TessaryRole>(
      json::Req("spec", &TessaryRole::spec), json::Req("status", &TessaryRole::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }

  // The non-const overload lets the caller edit the role's rules in place. Changing the vector's
  // size may invalidate references and iterators taken earlier through either overload.
  std::vector<kube::rbacv1::PolicyRule>& GetRules() { return spec.rules; }
  const std::vector<kube::rbacv1::PolicyRule>& GetRules() const { return spec.rules; }
};
struct TessaryRoleList : core::KindList<TessaryRoleList, TessaryRole> {};
TQ_EXTERN_KIND(TessaryRole);

// The rules of `role`; an empty list for no role.
const std::vector<kube::rbacv1::PolicyRule>& GetRules(const TessaryRole* role);

// Equal to the kind name of TessaryRole. RoleRef::kind is a free string, so code that follows a
// reference should compare it with this before looking up a role.
inline constexpr std::string_view kRoleRefTessaryRole = "TessaryRole";

// Points to a role by kind and name and does not check that the role exists. Since
// ToNamespacedName drops the kind, two references of different kinds with the same name give the
// same pair.
struct RoleRef {
  std::string kind;
  std::string name;
  // The underscore avoids the C++ keyword; the JSON key is plain "namespace". Empty is left out,
  // which suits a role of global scope such as TessaryRole.
  std::string namespace_;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("kind", &RoleRef::kind), json::Req("name", &RoleRef::name),
                   json::Opt("namespace", &RoleRef::namespace_)};

  // (namespace, name); the kind is dropped.
  std::pair<std::string, std::string> ToNamespacedName() const { return {namespace_, name}; }
};

// The spec shared by both binding kinds.
struct RoleBindingSpec {
  // A binding holds a single role and a list of subjects, so giving the same subjects a second
  // role takes a second binding.
  RoleRef role_ref;
  std::vector<Subject> subjects;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("roleRef", &RoleBindingSpec::role_ref),
                   json::Req("subjects", &RoleBindingSpec::subjects)};

  // Tells whether this exact subject is listed, not whether it gains the role through a group.
  // With the TessaryGroup "ops" bound, asking for the user "u1" gives false even when "u1" is in
  // "ops". To include groups, a caller asks again with each group's ToSubject.
  bool HasSubject(const Subject& s) const;
};
using TessaryRoleBindingSpec = RoleBindingSpec;
using WorkspaceRoleBindingSpec = RoleBindingSpec;

struct TessaryRoleBindingStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&TessaryRoleBindingStatus::common)};
};

struct TessaryRoleBindingList;
// Has global scope, where WorkspaceRoleBinding is namespaced. The two spec names are aliases of
// one type, so a function cannot be overloaded on the spec to tell the bindings apart; use the
// kind's own type for that.
struct TessaryRoleBinding : core::Kind<TessaryRoleBinding, TessaryRoleBindingList> {
  static constexpr core::KindInfo kInfo{
      kGroup, kVersion, "TessaryRoleBinding", "tessaryrolebindings", core::kGlobalScope, true};
  TessaryRoleBindingSpec spec;
  TessaryRoleBindingStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<TessaryRoleBinding>(json::Req("spec", &TessaryRoleBinding::spec),
                                           json::Req("status", &TessaryRoleBinding::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }
};
struct TessaryRoleBindingList : core::KindList<TessaryRoleBindingList, TessaryRoleBinding> {};
TQ_EXTERN_KIND(TessaryRoleBinding);

struct WorkspaceRoleBindingStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&WorkspaceRoleBindingStatus::common)};
};

struct WorkspaceRoleBindingList;
// The namespace, not the spec, says which workspace the binding belongs to. Moving just the spec
// into another object loses that.
struct WorkspaceRoleBinding : core::Kind<WorkspaceRoleBinding, WorkspaceRoleBindingList> {
  static constexpr core::KindInfo kInfo{
      kGroup, kVersion, "WorkspaceRoleBinding", "workspacerolebindings", core::kNamespaced, true};
  WorkspaceRoleBindingSpec spec;
  WorkspaceRoleBindingStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<WorkspaceRoleBinding>(json::Req("spec", &WorkspaceRoleBinding::spec),
                                             json::Req("status", &WorkspaceRoleBinding::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }
};
struct WorkspaceRoleBindingList : core::KindList<WorkspaceRoleBindingList, WorkspaceRoleBinding> {};
TQ_EXTERN_KIND(WorkspaceRoleBinding);

// ---- Users and identities --------------------------------------------------

struct UserSpec {
  // Separate from the object name. ToSubject uses metadata.name, so for an object "u1" with
  // username "kim" the subject's name is "u1"; a lookup by username will not match group members
  // unless the two are equal.
  std::string username;
  // Req, so the JSON says false outright for an enabled user. The group and binding tests in this
  // API do not look at it: a disabled user still counts as a member.
  bool disabled = false;
  static constexpr auto kJsonFields = json::Fields{json::Req("username", &UserSpec::username),
                                                   json::Req("disabled", &UserSpec::disabled)};
};

struct UserStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&UserStatus::common)};
};

struct UserList;
struct User : core::Kind<User, UserList> {
  static constexpr core::KindInfo kInfo{kGroup,  kVersion,           "User",
                                        "users", core::kGlobalScope, true};
  UserSpec spec;
  UserStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<User>(json::Req("spec", &User::spec), json::Req("status", &User::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }

  // Leaves the workspace empty, which is the form HasMember looks for: a group listing this
  // subject answers true to HasMember("User", metadata.name).
  Subject ToSubject() const;
};
struct UserList : core::KindList<UserList, User> {};
TQ_EXTERN_KIND(User);

using IdentityAccountType = std::string;

// Ties one account at a provider to a subject. Subject, account type and username are Req; the
// remaining provider details and the email drop out of the JSON when empty.
struct IdentitySpec {
  Subject subject;
  IdentityAccountType account_type;
  std::string provider;
  // The JSON key is "username", without the provider prefix that the neighbouring token and UID
  // keys keep. Renaming the key to match the field would break stored and sent objects.
  std::string provider_username;
  std::string provider_token;
  std::string provider_uid;
  std::string email;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("subject", &IdentitySpec::subject),
                   json::Req("accountType", &IdentitySpec::account_type),
                   json::Opt("provider", &IdentitySpec::provider),
                   json::Req("username", &IdentitySpec::provider_username),
                   json::Opt("providerToken", &IdentitySpec::provider_token),
                   json::Opt("providerUID", &IdentitySpec::provider_uid),
                   json::Opt("email", &IdentitySpec::email)};
};

struct IdentityList;
// Has no status, neither as a member nor in the JSON, and so does not override GetCommonStatus.
// Code that walks objects of mixed kinds has to allow for one that reports no status.
struct Identity : core::Kind<Identity, IdentityList> {
  static constexpr core::KindInfo kInfo{kGroup,       kVersion,           "Identity",
                                        "identities", core::kGlobalScope, false};
  IdentitySpec spec;
  static constexpr auto kJsonFields =
      core::KindFields<Identity>(json::Req("spec", &Identity::spec));
};
struct IdentityList : core::KindList<IdentityList, Identity> {};
TQ_EXTERN_KIND(Identity);

// The password update of a local identity (a plain wire record).
struct UpdateBasicAuthIdentity {
  // The record has no metadata and no kInfo, so it is not a kind and New cannot create it. All
  // three strings are Req and appear in the JSON even when empty.
  std::string old_password;
  std::string password;
  std::string username;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("oldPassword", &UpdateBasicAuthIdentity::old_password),
                   json::Req("password", &UpdateBasicAuthIdentity::password),
                   json::Req("username", &UpdateBasicAuthIdentity::username)};
};

// ---- Access tokens ---------------------------------------------------------

struct AccessTokenSpec {
  std::string description;
  // A list, so one token object can hold several ids at a time. It is left out of the JSON when
  // empty.
  std::vector<std::string> token_ids;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("description", &AccessTokenSpec::description),
                   json::Opt("tokenIDs", &AccessTokenSpec::token_ids)};
};

// Shared by both token kinds, which lets GetAccessTokenStatus return one type for either of them.
struct AccessTokenStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&AccessTokenStatus::common)};
};

// Either token kind; the records handed out are the object's own.
class PlatformOrWorkspaceAccessToken {
 public:
  virtual ~PlatformOrWorkspaceAccessToken() = default;
  // This interface is not itself a core::Object, so a holder of the interface needs this call to
  // reach metadata and the common status. The reference is to the same object, and edits through
  // it count.
  virtual core::Object& AsObject() = 0;
  virtual const core::Object& AsObject() const = 0;
  virtual AccessTokenSpec& GetAccessTokenSpec() = 0;
  virtual AccessTokenStatus& GetAccessTokenStatus() = 0;
  virtual Subject ToSubject() const = 0;

 protected:
  // Protected, so the interface cannot be created or copied on its own, which would slice off the
  // token. The copy operations are spelled out because of the declared destructor; they keep the
  // derived kinds copyable.
  PlatformOrWorkspaceAccessToken() = default;
  PlatformOrWorkspaceAccessToken(const PlatformOrWorkspaceAccessToken&) = default;
  PlatformOrWorkspaceAccessToken& operator=(const PlatformOrWorkspaceAccessToken&) = default;
};

struct WorkspaceAccessTokenList;
// Two unrelated bases: core::Kind makes it an API object, and the interface lets code handle it
// together with PlatformAccessToken. As a struct it inherits both publicly, which the conversions
// in AsObject rely on.
struct WorkspaceAccessToken : core::Kind<WorkspaceAccessToken, WorkspaceAccessTokenList>,
                              PlatformOrWorkspaceAccessToken {
  static constexpr core::KindInfo kInfo{
      kGroup, kVersion, "WorkspaceAccessToken", "workspaceaccesstokens", core::kNamespaced, true};
  AccessTokenSpec spec;
  AccessTokenStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<WorkspaceAccessToken>(json::Req("spec", &WorkspaceAccessToken::spec),
                                             json::Req("status", &WorkspaceAccessToken::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }

  core::Object& AsObject() override { return *this; }
  const core::Object& AsObject() const override { return *this; }
  // Returns the member itself and not a copy, so a token id added through the interface ends up in
  // the object that gets encoded.
  AccessTokenSpec& GetAccessTokenSpec() override { return spec; }
  AccessTokenStatus& GetAccessTokenStatus() override { return status; }
  // Carries the workspace the namespace names.
  Subject ToSubject() const override;
};
struct WorkspaceAccessTokenList : core::KindList<WorkspaceAccessTokenList, WorkspaceAccessToken> {};
TQ_EXTERN_KIND(WorkspaceAccessToken);

struct PlatformAccessTokenList;
// Mirrors WorkspaceAccessToken in spec and status but differs in two ways: it has global scope,
// and it does not override DefaultsToSuccess. Code handling both through the shared interface
// should not assume that an empty status reads the same for each.
struct PlatformAccessToken : core::Kind<PlatformAccessToken, PlatformAccessTokenList>,
                             PlatformOrWorkspaceAccessToken {
  static constexpr core::KindInfo kInfo{
      kGroup, kVersion, "PlatformAccessToken", "platformaccesstokens", core::kGlobalScope, true};
  AccessTokenSpec spec;
  AccessTokenStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<PlatformAccessToken>(json::Req("spec", &PlatformAccessToken::spec),
                                            json::Req("status", &PlatformAccessToken::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  core::Object& AsObject() override { return *this; }
  const core::Object& AsObject() const override { return *this; }
  AccessTokenSpec& GetAccessTokenSpec() override { return spec; }
  AccessTokenStatus& GetAccessTokenStatus() override { return status; }
  // Never carries a workspace.
  Subject ToSubject() const override;
};
struct PlatformAccessTokenList : core::KindList<PlatformAccessTokenList, PlatformAccessToken> {};
TQ_EXTERN_KIND(PlatformAccessToken);

// ---- Stages and channels ---------------------------------------------------

struct StageSpec {
  std::string display_name;
  std::string description;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("displayName", &StageSpec::display_name),
                   json::Req("description", &StageSpec::description)};
};

struct StageStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&StageStatus::common)};
};

struct StageList;
// Holds no list of members or versions; it is a named object with descriptive texts and a status.
struct Stage : core::Kind<Stage, StageList> {
  static constexpr core::KindInfo kInfo{kGroup,   kVersion,           "Stage",
                                        "stages", core::kGlobalScope, false};
  StageSpec spec;
  StageStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<Stage>(json::Req("spec", &Stage::spec), json::Req("status", &Stage::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool DefaultsToSuccess() const override { return true; }
};
struct StageList : core::KindList<StageList, Stage> {};
TQ_EXTERN_KIND(Stage);

struct ChannelSpec {
  std::string display_name;
  std::string description;
  // KubernetesVersion does not read this map: it answers from the status. A change here therefore
  // has no effect on that method until status.versions is updated as well.
  std::map<std::string, std::string> kubernetes_versions;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("displayName", &ChannelSpec::display_name),
                   json::Req("description", &ChannelSpec::description),
                   json::Opt("kubernetesVersions", &ChannelSpec::kubernetes_versions)};
};

// The versions for one provider. With a default of "1.30" and the region entry "eu" set to "1.29",
// region "eu" gives "1.29" and each region without an entry gives "1.30".
struct Versions {
  std::string kubernetes;
  // An entry wins by being present, not by its content: a region mapped to an empty string returns
  // the empty string and not the default. Remove the entry to go back to the default.
  std::map<std::string, std::string> kubernetes_by_region;
  std::map<std::string, std::string> packages;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("kubernetes", &Versions::kubernetes),
                   json::Opt("kubernetesByRegion", &Versions::kubernetes_by_region),
                   json::Opt("packages", &Versions::packages)};

  // The region's own version when it has one, else the default.
  std::string KubernetesVersion(std::string_view region) const;
};

using ProviderVersions = std::map<std::string, Versions>;

struct ChannelStatus {
  core::CommonStatus common;
  // Keyed by provider name, matched exactly. A missing provider and a provider whose default
  // version is empty can both lead to an empty answer, so callers who need to tell them apart must
  // look in this map.
  ProviderVersions versions;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ChannelStatus::common),
                                                   json::Opt("versions", &ChannelStatus::versions)};
};

struct ChannelList;
// Separates the spec from the versions in force, which live in the status. It does not override
// DefaultsToSuccess, unlike Stage.
struct Channel : core::Kind<Channel, ChannelList> {
  static constexpr core::KindInfo kInfo{kGroup,     kVersion,           "Channel",
                                        "channels", core::kGlobalScope, true};
  ChannelSpec spec;
  ChannelStatus status;
  static constexpr auto kJsonFields = core::KindFields<Channel>(
      json::Req("spec", &Channel::spec), json::Req("status", &Channel::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // The Kubernetes version in force for a provider and region; empty when
  // the status names no versions for the provider.
  std::string KubernetesVersion(std::string_view provider, std::string_view region) const;
};
struct ChannelList : core::KindList<ChannelList, Channel> {};
TQ_EXTERN_KIND(Channel);

// ---- Audit events ----------------------------------------------------------

struct AuditEventSpec {
  int64_t id = 0;
  // The three times are separate plain values and nothing in this record orders them. Unlike
  // CostImportRun::time they are not wrapped in an optional, so there is no distinct "absent"
  // state to test for.
  kube::Time created_at;
  std::string resource;
  std::string resource_uri;
  std::string api_version;
  std::string verb;
  std::string operation;
  // The kind has global scope, so the workspace is recorded here and not in the object's
  // namespace. Selecting the events of one workspace has to compare this field.
  core::WorkspaceKey workspace;
  std::string user;
  kube::Time started_at;
  kube::Time completed_at;
  int64_t response_code = 0;
  std::string message;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("id", &AuditEventSpec::id),
                   json::Opt("createdAt", &AuditEventSpec::created_at),
                   json::Opt("resource", &AuditEventSpec::resource),
                   json::Opt("resourceURI", &AuditEventSpec::resource_uri),
                   json::Opt("apiVersion", &AuditEventSpec::api_version),
                   json::Opt("verb", &AuditEventSpec::verb),
                   json::Opt("operation", &AuditEventSpec::operation),
                   json::Opt("workspace", &AuditEventSpec::workspace),
                   json::Opt("user", &AuditEventSpec::user),
                   json::Opt("startedAt", &AuditEventSpec::started_at),
                   json::Opt("completedAt", &AuditEventSpec::completed_at),
                   json::Opt("responseCode", &AuditEventSpec::response_code),
                   json::Opt("message", &AuditEventSpec::message)};
};

// Read both platform-wide and per workspace; declared platform-wide.
struct AuditEventList;
// Carries a spec but no status, like Identity. Its resource name is "auditevents", whereas the
// command line's registry uses the path word "audits" for the same kind.
struct AuditEvent : core::Kind<AuditEvent, AuditEventList> {
  static constexpr core::KindInfo kInfo{kGroup,        kVersion,           "AuditEvent",
                                        "auditevents", core::kGlobalScope, false};
  AuditEventSpec spec;
  static constexpr auto kJsonFields =
      core::KindFields<AuditEvent>(json::Req("spec", &AuditEvent::spec));
};
struct AuditEventList : core::KindList<AuditEventList, AuditEvent> {};
TQ_EXTERN_KIND(AuditEvent);

// ---- The group ---------------------------------------------------------------

// The kinds of the group, in registration order.
std::vector<const core::KindInfo*> Kinds();
// A new, empty object or list of the named kind; nullptr for other names.
std::unique_ptr<core::Object> New(std::string_view kind);
// Takes the name of the element kind, "User", as New does, and the caller owns the result. Test
// the pointer before use, since an unknown name is not reported in another way.
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::org::v2beta1
