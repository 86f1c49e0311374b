/*
 * Checks the org kinds in two ways: golden JSON files must survive decoding and encoding
 * unchanged, and the small lookups that kinds add must give exact answers. Objects come from New
 * by kind name, or are built directly where a concrete type's own methods are needed. Many tests
 * hold a local Case table and one loop, so a new kind or rule usually means a new row. No test
 * leaves state behind for another.
 */
#include "server/org/apis/org/v2beta1/types.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "pkg/utils/random/random.h"
#include "testing/golden_kinds.h"

namespace tq::apis::org::v2beta1 {
namespace {

const std::filesystem::path kDir =
    std::filesystem::path(TQ_SOURCE_DIR) / "server/org/apis/org/v2beta1/testdata";

std::string Fixture(std::string_view kind, std::string_view variant) {
  return testing::GoldenFixture(kDir, kind, variant);
}

// Every kind: a fixture with every field set survives decode and encode
// byte for byte; a never-set object encodes as the minimal fixture.
TEST(OrgKinds, GoldenFixturesRoundTrip) {
  // Without the count, an empty list would let the loop below pass with nothing checked. Adding a
  // kind to the group means raising it and supplying fixtures.
  ASSERT_EQ(Kinds().size(), 15u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    testing::CheckKindRoundTrip(kDir, info->kind, New);
    auto list = NewList(info->kind);
    // ASSERT leaves the test here, because the next lines dereference the pointer.
    ASSERT_NE(list, nullptr);
    // The list reports the type of its items, not its own: the list for "User" answers "User", not
    // "UserList".
    EXPECT_EQ(list->ObjectType()->Info().kind, info->kind);
    // The list kind's name works as well as the item's, so "UserList" and "User" lead to the same
    // item type, whose API path is the plural resource name.
    EXPECT_EQ(NewList(info->ListKind())->ObjectType()->APIPath(), info->resource);
  }
  // A kind outside this group gives a null pointer, so callers must test the result before use.
  EXPECT_EQ(New("Cluster"), nullptr);
  EXPECT_EQ(NewList("Cluster"), nullptr);
}

TEST(OrgKinds, ListItemsRoundTrip) {
  // The item text is spliced into the list unchanged, so the final comparison also covers every
  // byte of the item.
  std::string item = Fixture("User", "full");
  std::string text = R"({"kind":"UserList","apiVersion":"org.corvane.io/v2beta1","metadata":)"
                     R"({"resourceVersion":"9","continue":"c"},"items":[)" +
                     item + "]}";
  UserList list;
  ASSERT_TRUE(list.UnmarshalJSON(text).ok());
  // Stops the test before items[0] is read from an empty list.
  ASSERT_EQ(list.Len(), 1u);
  EXPECT_EQ(list.items[0].spec.username, "alice@example.com");
  // Compares text, not parsed values: key order, the resource version and the continue token must
  // all come back as they were.
  EXPECT_EQ(*list.MarshalJSON(), text);
}

// Fixed kinds answer with their built-in identity whatever their type metadata says. The others
// (Identity, Stage and AuditEvent) report what the metadata holds.
TEST(OrgKinds, GroupVersionKindFixedOrFromTypeMeta) {
  struct Case {
    std::string_view kind;
    bool fixed;
  };
  const Case cases[] = {{"Workspace", true},
                        {"WorkspaceInvitation", true},
                        {"User", true},
                        {"Identity", false},
                        {"TessaryGroup", true},
                        {"WorkspaceGroup", true},
                        {"DefaultWorkspaceGroup", true},
                        {"TessaryRole", true},
                        {"TessaryRoleBinding", true},
                        {"WorkspaceRoleBinding", true},
                        {"WorkspaceAccessToken", true},
                        {"PlatformAccessToken", true},
                        {"Stage", false},
                        {"Channel", true},
                        {"AuditEvent", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto obj = New(c.kind);
    // Starts out empty, which is the expected answer for a kind that is not fixed while its type
    // metadata is still blank.
    kube::GroupVersionKind want;
    if (c.fixed) want = {"org.corvane.io", "v2beta1", std::string(c.kind)};
    EXPECT_EQ(obj->GroupVersionKind(), want);
    // Type metadata naming something else.
    obj->type_meta = {"Cluster", "compute.corvane.io/v2beta1"};
    // The apiVersion is split at the slash: "compute.corvane.io/v2beta1" gives that group and
    // version "v2beta1". A fixed kind keeps the earlier expectation.
    if (!c.fixed) want = {"compute.corvane.io", "v2beta1", "Cluster"};
    EXPECT_EQ(obj->GroupVersionKind(), want);
    EXPECT_EQ(obj->type_meta.kind, "Cluster");  // never rewritten
  }
}

// A null common status means the kind offers no access to one, so generic code has to check before
// writing. Whether a missing status counts as success is a separate answer: Workspace has a status
// and still says no.
TEST(OrgKinds, CommonStatusAccess) {
  struct Case {
    std::string_view kind;
    bool has_status;
    bool defaults_to_success;
  };
  const Case cases[] = {{"Workspace", true, false},
                        {"WorkspaceInvitation", false, false},
                        {"User", true, true},
                        {"Identity", false, false},
                        {"TessaryGroup", true, true},
                        {"WorkspaceGroup", true, true},
                        {"DefaultWorkspaceGroup", true, true},
                        {"TessaryRole", true, true},
                        {"TessaryRoleBinding", true, true},
                        {"WorkspaceRoleBinding", true, true},
                        {"WorkspaceAccessToken", true, true},
                        {"PlatformAccessToken", true, false},
                        {"Stage", true, true},
                        {"Channel", true, false},
                        {"AuditEvent", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto obj = New(c.kind);
    core::CommonStatus* s = obj->GetCommonStatus();
    EXPECT_EQ(s != nullptr, c.has_status);
    EXPECT_EQ(obj->DefaultsToSuccess(), c.defaults_to_success);
    if (s != nullptr) {
      // A fresh object must show blank text even for kinds that default to success; the default is
      // reported by DefaultsToSuccess and not stored.
      EXPECT_EQ(s->status, "");  // reading never writes
    }
  }
  // The invitation carries a status block all the same.
  WorkspaceInvitation inv;
  // The common part is inlined, so its status key sits directly inside the outer status object
  // with no "common" level between them.
  inv.status.common.status = "Success";
  EXPECT_NE(inv.MarshalJSON()->find(R"("status":{"status":"Success"})"), std::string::npos);
  EXPECT_EQ(inv.GetCommonStatus(), nullptr);
}

TEST(OrgKinds, SubjectEqualityAndJson) {
  struct Case {
    Subject a, b;
    bool equal;
  };
  // Kind, name and workspace must all match exactly. Letter case and a trailing space count, and a
  // subject scoped to "dev" differs from the same name with no workspace.
  const Case cases[] = {
      {{"User", "alice", {}}, {"User", "alice", {}}, true},
      {{"User", "alice", {}}, {"User", "Alice", {}}, false},
      {{"User", "alice", "dev"}, {"User", "alice", {}}, false},
      {{"User", "alice", "dev"}, {"User", "alice", "dev"}, true},
      {{"User", "alice ", {}}, {"User", "alice", {}}, false},
      {{"TessaryGroup", "alice", {}}, {"User", "alice", {}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Equals(c.b), c.equal) << c.a.name << "/" << c.b.name;
  }
  // An empty workspace is left out of the JSON altogether.
  EXPECT_EQ(*json::Encode(Subject{"User", "alice", {}}), R"({"kind":"User","name":"alice"})");
}

TEST(OrgKinds, WorkspaceKeyIsObjectName) {
  Workspace w;
  w.SetName("alpha");
  // Set to a different value on purpose: if Key read the spec, the result would be "beta". The
  // namespace then follows from the name with "ws-" in front.
  w.spec.key = "beta";
  EXPECT_EQ(w.Key(), "alpha");
  EXPECT_EQ(w.Key().Namespace(), "ws-alpha");
}

// HasMember does not count a member tied to a workspace, while the scoped lookup and HasSubject
// also compare the workspace. So alice in "dev" fails the first and passes the other two, and bob,
// listed both ways, passes all three.
TEST(OrgKinds, GroupMembership) {
  GroupSpec scoped{"", {{"User", "alice", "dev"}}};
  GroupSpec plain{"", {{"User", "bob", {}}, {"User", "bob", "dev"}}};
  GroupSpec empty{};
  struct Case {
    const GroupSpec* g;
    std::string_view kind, name, ws;
    bool member, scoped_member;
  };
  const Case cases[] = {
      {&scoped, "User", "alice", "dev", false, true},
      {&scoped, "User", "alice", "prod", false, false},
      {&scoped, "TessaryGroup", "alice", "dev", false, false},
      {&plain, "User", "bob", "dev", true, true},
      {&plain, "User", "Bob", "", false, false},
      {&empty, "User", "alice", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "@" + std::string(c.ws));
    EXPECT_EQ(c.g->HasMember(c.kind, c.name), c.member);
    EXPECT_EQ(c.g->HasWorkspaceScopedMember(c.kind, c.name, c.ws), c.scoped_member);
    EXPECT_EQ(c.g->HasSubject({std::string(c.kind), std::string(c.name), std::string(c.ws)}),
              c.scoped_member);
  }
}

// Unlike HasMember, this lookup counts alice even when her entry is scoped to "dev". The kind
// still has to be User, so a group named alice does not match.
TEST(OrgKinds, HasUserNameLooksAtUserMembersOnly) {
  struct Case {
    std::vector<Subject> members;
    std::string_view user;
    bool want;
  };
  const Case cases[] = {
      {{{"User", "alice", "dev"}}, "alice", true},  // workspace not looked at
      {{{"User", "alice", {}}}, "alice", true},
      {{{"TessaryGroup", "alice", {}}}, "alice", false},
      {{{"WorkspaceGroup", "x", {}}, {"User", "alice", {}}}, "alice", true},
      {{{"User", "alice", {}}}, "Alice", false},
      {{}, "alice", false},
  };
  for (const Case& c : cases) {
    TessaryGroup g;
    g.spec.members = c.members;
    EXPECT_EQ(g.HasUserName(c.user), c.want) << c.user;
  }
}

TEST(OrgKinds, ToSubject) {
  // Takes the object by value with a deduced type, so each row calls the ToSubject of its concrete
  // kind on a private copy.
  auto ns = [](auto obj, std::string n) {
    obj.SetName("x");
    obj.SetNamespace(std::move(n));
    return obj.ToSubject();
  };
  struct Case {
    Subject got, want;
  };
  // Only the workspace token, among these kinds, turns its namespace into a workspace: "ws-dev"
  // loses its prefix, "dev" stays as it is and an empty one gives none. The workspace group and
  // platform token ignore "ws-dev".
  const Case cases[] = {
      {ns(User{}, ""), {"User", "x", {}}},
      {ns(TessaryGroup{}, ""), {"TessaryGroup", "x", {}}},
      {ns(WorkspaceGroup{}, "ws-dev"), {"WorkspaceGroup", "x", {}}},
      {ns(WorkspaceAccessToken{}, "ws-dev"), {"WorkspaceAccessToken", "x", "dev"}},
      {ns(WorkspaceAccessToken{}, "dev"), {"WorkspaceAccessToken", "x", "dev"}},
      {ns(WorkspaceAccessToken{}, ""), {"WorkspaceAccessToken", "x", {}}},
      {ns(PlatformAccessToken{}, "ws-dev"), {"PlatformAccessToken", "x", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.got.Equals(c.want)) << c.want.kind << " " << c.got.workspace;
  }
}

TEST(OrgKinds, RolesAndBindings) {
  // A null role is accepted and yields an empty list, so callers need no check of their own.
  EXPECT_TRUE(GetRules(nullptr).empty());
  TessaryRole role;
  EXPECT_TRUE(GetRules(&role).empty());
  role.spec.rules.push_back({{"get"}, {}, {"clusters"}, {}, {}});
  // Compares addresses: the result refers to the role's own vector, so it must not be used after
  // the role is gone.
  EXPECT_EQ(&GetRules(&role), &role.spec.rules);  // the role's own list
  // An empty rule list is still written, as null and not as [].
  EXPECT_EQ(*json::Encode(TessaryRoleSpec{}), R"({"rules":null})");

  RoleRef ref{"TessaryRole", "viewer", ""};
  // The pair holds the namespace first, empty here, and the name second.
  EXPECT_EQ(ref.ToNamespacedName(), (std::pair<std::string, std::string>{"", "viewer"}));

  RoleBindingSpec b{ref, {{"WorkspaceAccessToken", "ci", "dev"}}};
  EXPECT_TRUE(b.HasSubject({"WorkspaceAccessToken", "ci", "dev"}));
  // The same token without its workspace is a different subject, so a binding for "dev" does not
  // reach it.
  EXPECT_FALSE(b.HasSubject({"WorkspaceAccessToken", "ci", {}}));
  EXPECT_FALSE(RoleBindingSpec{}.HasSubject({"WorkspaceAccessToken", "ci", "dev"}));
}

TEST(OrgKinds, UsersAndIdentities) {
  User u;
  u.spec.username = "alice@example.com";
  // The flag is written even when false, so readers of the JSON see the key.
  EXPECT_NE(u.MarshalJSON()->find(R"("disabled":false)"), std::string::npos);
  UpdateBasicAuthIdentity up;
  up.username = "alice";
  up.password = "pw";
  // The old password was not set, yet its key appears with an empty string.
  EXPECT_EQ(*json::Encode(up), R"({"oldPassword":"","password":"pw","username":"alice"})");
  // Distinct user names may share one object name; the platform relies on
  // the mapping, so it is kept as it is.
  EXPECT_EQ(utils::random::UserObjectName("a_b@x"), "a-b-at-x");
  // An underscore and a dash both end up as a dash and "@" becomes "-at-", which is how these two
  // names meet.
  EXPECT_EQ(utils::random::UserObjectName("a-b@x"), "a-b-at-x");
}

TEST(OrgKinds, AccessTokenCommonView) {
  WorkspaceAccessToken wat;
  PlatformAccessToken pat;
  // Both token kinds are handled through their shared interface. The accessors return references
  // into the concrete object, so the writes below must show up in wat and pat themselves.
  for (PlatformOrWorkspaceAccessToken* t :
       std::initializer_list<PlatformOrWorkspaceAccessToken*>{&wat, &pat}) {
    t->GetAccessTokenSpec().description = "changed";
    t->GetAccessTokenStatus().common.status = "Pending";
    // AsObject must lead back to the same object, not a copy, or the status just written would be
    // missing.
    EXPECT_EQ(t->AsObject().GetCommonStatus()->status, "Pending");
  }
  EXPECT_EQ(wat.spec.description, "changed");
  EXPECT_EQ(pat.spec.description, "changed");
  auto clone = wat.Clone();
  // Casting by reference throws if the clone lost its concrete type, which fails the test.
  EXPECT_EQ(dynamic_cast<WorkspaceAccessToken&>(*clone).spec.description, "changed");
}

TEST(OrgKinds, ChannelKubernetesVersion) {
  Channel ch;
  // One provider entry: "1.26" is the general version and "1.25" overrides it for eu-west-2.
  ch.status.versions["EKS"] = {"1.26", {{"eu-west-2", "1.25"}}, {}};
  EXPECT_EQ(ch.KubernetesVersion("EKS", "eu-west-2"), "1.25");
  // A region with no override, or an empty region, falls back to the general version. An unknown
  // provider gives empty text, not an error.
  EXPECT_EQ(ch.KubernetesVersion("EKS", "us-east-1"), "1.26");
  EXPECT_EQ(ch.KubernetesVersion("EKS", ""), "1.26");
  EXPECT_EQ(ch.KubernetesVersion("GKE", "eu-west-2"), "");
}

}  // namespace
}  // namespace tq::apis::org::v2beta1
