/*
 * Checks the service-account manager in two layers: policy merging, policy removal, key-file
 * attributes and ownership texts are tested as plain functions, while creation, deletion, policy
 * retries and key rotation run through real clients against a fake GCP server. The fixture gives
 * each server test a manager, a context on a fake clock and a project policy that already holds
 * another user's binding. A test then plants accounts, faults or concurrent writers in the fake,
 * calls the manager, and inspects the stored policies, accounts, recorded requests, logs and
 * sleeps. Counts rest on requests recorded since the last ClearRequests, so tests with a set-up
 * call or several rounds clear them first.
 */
#include "pkg/utils/cloud/gcp/serviceaccounts.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/gcp/error.h"
#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp {
namespace {

using JsonDoc = nlohmann::json;
using ::tq::testing::GcpFake;
using ::tq::testing::GcpFault;

// Builds a policy from its bindings alone. The tests using it look only at bindings, so the
// version and etag are filler.
Policy P(std::vector<Binding> bindings) {
  Policy p;
  p.version = 1;
  p.etag = "e";
  p.bindings = std::move(bindings);
  return p;
}

// Roles come out in binding order with duplicates kept, so comparing the list also checks order
// and count.
std::vector<std::string> Roles(const Policy& p) {
  std::vector<std::string> out;
  for (const auto& b : p.bindings) out.push_back(b.role);
  return out;
}

// Each row checks both the edited policy and the returned flag. The flag counts as much as the
// bindings: a repeated ensure is expected to send no policy write, which needs the merge to tell a
// real change from a wish already met.
TEST(PolicyMergeTest, Table) {
  // Stands for any condition that is not null. A binding without one has nullptr here, and the
  // merge must see the two as different even when the role is the same.
  const JsonDoc cond = {{"expression", "request.time < timestamp('2030-01-01T00:00:00Z')"},
                        {"title", "until 2030"}};
  struct Case {
    std::string name;
    Policy before;
    std::vector<Binding> wanted;
    bool changed;
    std::vector<Binding> after;
  };
  const Case cases[] = {
      {"member joins the binding of its role",
       P({{"r/a", {"user:x"}, nullptr}}),
       {{"r/a", {"serviceAccount:s"}, nullptr}},
       true,
       {{"r/a", {"user:x", "serviceAccount:s"}, nullptr}}},
      {"present member changes nothing",
       P({{"r/a", {"serviceAccount:s"}, nullptr}}),
       {{"r/a", {"serviceAccount:s"}, nullptr}},
       false,
       {{"r/a", {"serviceAccount:s"}, nullptr}}},
      {"new role appended at the end",
       P({{"r/a", {"user:x"}, nullptr}}),
       {{"r/b", {"serviceAccount:s"}, nullptr}},
       true,
       {{"r/a", {"user:x"}, nullptr}, {"r/b", {"serviceAccount:s"}, nullptr}}},
      {"two wishes of one role land in the first appended",
       P({}),
       {{"r/a", {"m1"}, nullptr}, {"r/a", {"m2"}, nullptr}},
       true,
       {{"r/a", {"m1", "m2"}, nullptr}}},
      {"a conditional binding of the role is never widened",
       P({{"r/a", {"user:x"}, cond}}),
       {{"r/a", {"serviceAccount:s"}, nullptr}},
       true,
       {{"r/a", {"user:x"}, cond}, {"r/a", {"serviceAccount:s"}, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The merge edits its argument in place and the table is const, so each row works on a copy.
    Policy p = c.before;
    EXPECT_EQ(addBindingsToCloudResourcePolicy(p, c.wanted), c.changed);
    // Stops the test on a length mismatch, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(p.bindings.size(), c.after.size());
    for (size_t i = 0; i < p.bindings.size(); ++i) {
      EXPECT_EQ(p.bindings[i].role, c.after[i].role);
      EXPECT_EQ(p.bindings[i].members, c.after[i].members);
      // In the conditional row this proves two things: the old binding still has its condition,
      // and the appended one has none.
      EXPECT_EQ(p.bindings[i].condition, c.after[i].condition);
    }
  }
}

// The account sits in r/a, r/b and r/c. The first two are left with no members and must vanish;
// being neighbours, they would also expose a loop that skips an element after erasing one. r/c
// survives with its other member, and r/d is not touched.
TEST(PolicyRemoveTest, DropsEmptiedBindingsOnly) {
  Policy p = P({{"r/a", {"serviceAccount:s@p"}, nullptr},
                {"r/b", {"serviceAccount:s@p"}, nullptr},
                {"r/c", {"user:x", "serviceAccount:s@p"}, nullptr},
                {"r/d", {"user:y"}, nullptr}});
  // The caller passes the bare e-mail, while the policy stores it with the "serviceAccount:"
  // prefix, so the removal has to match the prefixed form.
  EXPECT_TRUE(removeServiceAccountFromPolicy("s@p", p));
  EXPECT_EQ(Roles(p), (std::vector<std::string>{"r/c", "r/d"}));
  // Index 0 is now r/c, because the two bindings before it are gone.
  EXPECT_EQ(p.bindings[0].members, (std::vector<std::string>{"user:x"}));
  // A second removal finds nothing and reports no change.
  EXPECT_FALSE(removeServiceAccountFromPolicy("s@p", p));
}

// An empty list must give no binding at all, not a binding without members. Several e-mails share
// one binding, in the order given.
TEST(GetSABindingsTest, OneTokenCreatorBindingOrNone) {
  EXPECT_TRUE(GetSABindings({}).empty());
  auto b = GetSABindings({"a@p", "b@p"});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].role, "roles/iam.serviceAccountTokenCreator");
  EXPECT_EQ(b[0].members, (std::vector<std::string>{"serviceAccount:a@p", "serviceAccount:b@p"}));
}

// A number and a missing attribute both read as empty text without an error; only a file that does
// not parse is an error.
TEST(KeyAttributeTest, TextsOnly) {
  const std::string key =
      R"({"type":"service_account","client_email":"a@p.iam.gserviceaccount.com","n":3})";
  EXPECT_EQ(*GetServiceAccountKeyAttribute(key, "client_email"), "a@p.iam.gserviceaccount.com");
  EXPECT_EQ(*GetServiceAccountKeyAttribute(key, "n"), "");
  EXPECT_EQ(*GetServiceAccountKeyAttribute(key, "missing"), "");
  // The JSON is cut off inside the secret value. A parser's message may quote its input, so the
  // error text is checked for the secret: a key file holds a private key, and errors end up in
  // logs.
  auto bad = GetServiceAccountKeyAttribute("{\"private_key\":\"SECRET", "client_email");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().find("SECRET"), std::string::npos);
}

// Shared ground for the tests that talk to the fake server. The clock is declared before the
// context, so it is destroyed after the context that was built on it.
class ServiceAccountsTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    GcpFakeTest::SetUp();
    // Puts back-off on the fake clock, so retries take no real time and their lengths can be read
    // from clock.Sleeps().
    ctx = WithClock(Background(), clock);
    mgr = NewServiceAcctMgr(Options());
    // A binding that belongs to someone else. The manager must add after it and leave exactly this
    // behind once the account is deleted.
    fake->SetPolicy(
        "projects/p1",
        {{"bindings", {{{"role", "roles/viewer"}, {"members", {"user:ann@example.com"}}}}}});
  }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::shared_ptr<cloudresource::Interface> Crm() {
    auto c = cloudresource::New(ctx, Options());
    EXPECT_TRUE(c.ok());
    return *c;
  }
  // The basic wish: one project role, one token creator from another project, and no organisation.
  // Tests that need organisation roles or more token creators change their own copy. The owner
  // matches the one in the ownership table's descriptions.
  ServiceAccountSpec Spec() {
    ServiceAccountSpec s;
    s.AccountID = s.DisplayName = "tq-clustermanager-abc123";
    s.Project = "p1";
    s.ProjectRoles = {"roles/owner"};
    s.TokenCreators = {"platform@p0.iam.gserviceaccount.com"};
    s.Owner = "CloudAccessConfig/ws-a/cfg";
    return s;
  }
  FakeClock clock;
  Context ctx;
  ServiceAcctMgr mgr;
};

// Each concurrent writer adds a binding and causes one write to be refused. A retry that reused
// its first read would overwrite that binding or be refused again, so success here proves that
// every attempt reads the policy afresh.
TEST_F(ServiceAccountsTest, ConcurrentChangesAreRetriedFromAFreshRead) {
  const JsonDoc cond = {{"expression", "resource.name.startsWith('x')"}, {"title", "x only"}};
  // One to four refusals are the counts that five attempts can absorb, the last attempt being the
  // one that succeeds. Five refusals have their own test below.
  for (int refusals = 1; refusals <= 4; ++refusals) {
    SCOPED_TRACE(refusals);
    // The fake is shared by all rounds, so the policy is put back to one conditional binding
    // before each. It has the role about to be added, which tempts the merge to widen it.
    fake->SetPolicy("projects/p1", {{"bindings",
                                     {{{"role", "roles/owner"},
                                       {"members", {"user:boss@example.com"}},
                                       {"condition", cond}}}}});
    fake->InjectConcurrentWriters("projects/p1", refusals);
    fake->ClearRequests();
    auto crm = Crm();
    auto changed = addBindingsToProjectIAM(
        ctx, *crm, {{"roles/owner", {"serviceAccount:s@p1"}, nullptr}}, "p1");
    TQ_ASSERT_OK(changed);
    EXPECT_TRUE(*changed);
    JsonDoc p = fake->Policy("projects/p1");
    // The conditional binding is kept whole, the other writers' bindings
    // too, and ours is a binding of its own.
    ASSERT_EQ(p["bindings"].size(), static_cast<size_t>(2 + refusals));
    // The bindings are the conditional one, one for each other writer, and ours: with 4 refusals,
    // 2 + 4 = 6. Ours is last because the final attempt appends to what the others wrote.
    EXPECT_EQ(p["bindings"][0]["condition"], cond);
    EXPECT_EQ(p["bindings"][0]["members"], JsonDoc({"user:boss@example.com"}));
    EXPECT_EQ(p["bindings"].back()["members"], JsonDoc({"serviceAccount:s@p1"}));
    // IAM accepts conditions only in a version 3 policy, so the write has to raise the version
    // even though the added binding has no condition.
    EXPECT_EQ(p["version"], 3);
    EXPECT_EQ(CountRequests("POST", ":setIamPolicy"), refusals + 1);
    // Removal meets the same number of other writers and keeps their work.
    fake->InjectConcurrentWriters("projects/p1", refusals);
    TQ_ASSERT_OK_AND_ASSIGN(bool removed,
                            removeServiceAccountBindingsFromProjectIAM(ctx, *crm, "s@p1", "p1"));
    EXPECT_TRUE(removed);
    JsonDoc after = fake->Policy("projects/p1");
    // Ours is gone and a second set of writers has come: with 4 refusals, 1 conditional + 4 + 4 =
    // 9.
    ASSERT_EQ(after["bindings"].size(), static_cast<size_t>(1 + 2 * refusals));
    EXPECT_EQ(after["bindings"][0]["condition"], cond);
    EXPECT_EQ(after.dump().find("serviceAccount:s@p1"), std::string::npos);
    // Every read asked for version 3; every write carried the read etag.
    for (const auto& r : fake->Requests()) {
      JsonDoc body = JsonDoc::parse(r.body);
      if (r.path.ends_with(":getIamPolicy")) {
        // Without asking for version 3 the service does not return conditions in full, and writing
        // such an answer back would lose them.
        EXPECT_EQ(body["options"]["requestedPolicyVersion"], 3);
      }
      if (r.path.ends_with(":setIamPolicy")) {
        // The etag is what lets the service refuse a write based on an outdated read; a write
        // without it could silently undo another writer's change.
        EXPECT_TRUE(body["policy"].contains("etag"));
      }
    }
  }
  int warnings = 0;
  for (const auto& l : Logs()) {
    if (l.find("Failed to set GCP project IAM policy due to invalid argument or concurrent "
               "updates, retrying after back-off") != std::string::npos) {
      ++warnings;
    }
  }
  // One warning for each refusal, and each round is refused equally often while adding and while
  // removing: 2 * (1 + 2 + 3 + 4) = 20. The logs are not cleared between rounds, so this is the
  // total.
  EXPECT_EQ(warnings, 2 * (1 + 2 + 3 + 4));
}

// Five refusals use up kPolicyAttempts, so the fifth ends the call with the last error wrapped in
// the attempt count.
TEST_F(ServiceAccountsTest, FiveRefusalsEndTheAmendment) {
  fake->InjectConcurrentWriters("projects/p1", 5);
  auto crm = Crm();
  auto r =
      addBindingsToProjectIAM(ctx, *crm, {{"roles/owner", {"serviceAccount:s@p1"}, nullptr}}, "p1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "failed to amend project policy after 5 attempts: googleapi: Error 409: There were "
            "concurrent policy changes. Please retry the whole read-modify-write with exponential "
            "backoff.");
  // The added text must not hide the status code, since callers can tell errors apart with IsCode.
  EXPECT_TRUE(::tq::gcp::IsCode(r.error(), 409));
  EXPECT_EQ(CountRequests("POST", ":setIamPolicy"), 5);
  // Back-off on the injected clock: between 1 s and 2 s each.
  for (Duration d : clock.Sleeps()) {
    EXPECT_GE(d, std::chrono::seconds(1));
    EXPECT_LE(d, std::chrono::seconds(2));
  }
  // The range checks above also pass for an empty list, so this makes sure that a back-off took
  // place.
  EXPECT_FALSE(clock.Sleeps().empty());
}

// Only a conflict is worth another try. A denied write and a failed read both return at once, with
// the client's text unchanged and no sleep.
TEST_F(ServiceAccountsTest, OtherRefusalsAndReadFailuresAreNotRetried) {
  fake->AddFault({"POST", ":setIamPolicy", 1, 403, "PERMISSION_DENIED", "denied"});
  auto crm = Crm();
  auto r = addBindingsToProjectIAM(ctx, *crm, {{"roles/owner", {"m"}, nullptr}}, "p1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "googleapi: Error 403: denied");
  fake->AddFault({"POST", ":getIamPolicy", 1, 500, "INTERNAL", "boom"});
  r = addBindingsToProjectIAM(ctx, *crm, {{"roles/owner", {"m"}, nullptr}}, "p1");
  ASSERT_FALSE(r.ok());
  // The single write belongs to the first call: it was not repeated, and the second call stopped
  // at its read.
  EXPECT_EQ(CountRequests("POST", ":setIamPolicy"), 1);
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(ServiceAccountsTest, OrganisationAmendment) {
  auto crm = Crm();
  // An empty organisation is refused with an error of its own, although the bindings are valid.
  auto none = addBindingsToOrgIAM(ctx, *crm, {{"r", {"m"}, nullptr}}, "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "organization ID must be provided to set org-level role bindings");
  fake->InjectConcurrentWriters("organizations/42", 1);
  TQ_ASSERT_OK(
      addBindingsToOrgIAM(ctx, *crm, {{"roles/browser", {"serviceAccount:s@p1"}, nullptr}}, "42"));
  bool warned = false;
  for (const auto& l : Logs()) {
    warned |= l.find(
                  "Failed to set GCP project IAM org due to invalid argument or concurrent "
                  "updates, retrying after back-off") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  // The other writer's binding was stored first, so ours is the last.
  EXPECT_EQ(fake->Policy("organizations/42")["bindings"].back()["role"], "roles/browser");
}

TEST_F(ServiceAccountsTest, EnsureCreatesBindsAndIsIdempotent) {
  // Two pages of other accounts first: the search walks them all.
  fake->AddServiceAccount("p1", "other-one", "Other one");
  fake->AddServiceAccount("p1", "other-two", "Other two");
  fake->AddServiceAccount("p1", "other-three", "Other three");
  ::testing::internal::CaptureStdout();
  TQ_ASSERT_OK_AND_ASSIGN(EnsuredServiceAccount first, mgr.EnsureServiceAccount(ctx, Spec()));
  // The organisation line is the manager's only expected output, and this spec has no organisation
  // roles, so stdout stays empty.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.email, "tq-clustermanager-abc123@p1.iam.gserviceaccount.com");
  EXPECT_FALSE(first.unique_id.empty());
  JsonDoc project = fake->Policy("projects/p1");
  // Whole-object equality also shows that no condition was written, and that the role was appended
  // after the viewer binding from SetUp.
  EXPECT_EQ(project["bindings"].back(),
            JsonDoc({{"role", "roles/owner"}, {"members", {"serviceAccount:" + first.email}}}));
  JsonDoc own = fake->Policy("projects/p1/serviceAccounts/" + first.email);
  EXPECT_EQ(own["bindings"][0]["role"], "roles/iam.serviceAccountTokenCreator");
  // No organisation roles: the organisation policy is never read.
  EXPECT_EQ(CountRequests("POST", "organizations/"), 0);

  fake->ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(EnsuredServiceAccount again, mgr.EnsureServiceAccount(ctx, Spec()));
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.unique_id, first.unique_id);
  EXPECT_EQ(CountRequests("POST", ":setIamPolicy"), 0);
  // Reading an account's policy is a POST whose path also contains /serviceAccounts. A second
  // create would therefore raise this count to 2.
  EXPECT_EQ(CountRequests("POST", "/serviceAccounts"), 1);  // the account's policy read only
}

// The planted account has the caller's own id and no description, so it is adopted, not refused.
// Two other writers' bindings plus ours make the three counted below.
TEST_F(ServiceAccountsTest, AccountPolicyWritesGetTheSameBoundedRetry) {
  JsonDoc a = fake->AddServiceAccount("p1", "tq-clustermanager-abc123", "tq-clustermanager-abc123");
  const std::string resource = a["name"];
  fake->InjectConcurrentWriters(resource, 2);
  TQ_ASSERT_OK_AND_ASSIGN(EnsuredServiceAccount done, mgr.EnsureServiceAccount(ctx, Spec()));
  EXPECT_TRUE(done.changed);
  // Ours merged into the other writers' policy.
  EXPECT_EQ(fake->Policy(resource)["bindings"].size(), 3u);

  ServiceAccountSpec more = Spec();
  // After the first call every wish is met and nothing would be written. The extra token creator
  // forces a write, which the five refusals can then exhaust.
  more.TokenCreators.push_back("second@p0.iam.gserviceaccount.com");
  fake->InjectConcurrentWriters(resource, 5);
  auto r = mgr.EnsureServiceAccount(ctx, more);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "failed to add service-account level bindings: failed to amend service account policy "
            "after 5 attempts: unable to set service account policy: googleapi: Error 409: There "
            "were concurrent policy changes. Please retry the whole read-modify-write with "
            "exponential backoff.");
}

// The roles are printed in brackets, separated by spaces, in the order given. Each role becomes a
// binding of its own.
TEST_F(ServiceAccountsTest, OrganisationRolesArePrintedAndBound) {
  ServiceAccountSpec s = Spec();
  s.OrgID = "42";
  s.OrgRoles = {"roles/browser", "roles/billing.user"};
  ::testing::internal::CaptureStdout();
  TQ_ASSERT_OK(mgr.EnsureServiceAccount(ctx, s));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Adding org bindings to 42 [roles/browser roles/billing.user]\n");
  EXPECT_EQ(fake->Policy("organizations/42")["bindings"].size(), 2u);
}

TEST_F(ServiceAccountsTest, FailuresCarryTheirStep) {
  struct Case {
    GcpFault fault;
    std::string prefix;
  };
  // The rows share one fake, so their order matters. The create fault must come before the third
  // row, where creation succeeds and leaves the account behind. In that row the fault matches any
  // policy read and is met by the account's own, which shows that account bindings are handled
  // before project bindings. The fourth row gets past that step and fails at the project.
  const Case cases[] = {
      {{"POST", "/serviceAccounts", 1, 400, "INVALID_ARGUMENT", "bad id"},
       "Projects.ServiceAccounts.Create: googleapi: Error 400: bad id"},
      {{"GET", "/serviceAccounts", 1, 403, "PERMISSION_DENIED", "no list"},
       "unable to list service accounts: googleapi: Error 403: no list"},
      {{"POST", ":getIamPolicy", 1, 403, "PERMISSION_DENIED", "no read"},
       "failed to add service-account level bindings: googleapi: Error 403: no read"},
      {{"POST", "projects/p1:getIamPolicy", 1, 403, "PERMISSION_DENIED", "no project"},
       "failed to add project level bindings: googleapi: Error 403: no project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    fake->AddFault(c.fault);
    auto r = mgr.EnsureServiceAccount(ctx, Spec());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.prefix);
  }
}

TEST_F(ServiceAccountsTest, DeletionWithdrawsBindingsThenDeletes) {
  ServiceAccountSpec s = Spec();
  s.OrgID = "42";
  s.OrgRoles = {"roles/browser"};
  ::testing::internal::CaptureStdout();
  TQ_ASSERT_OK_AND_ASSIGN(EnsuredServiceAccount made, mgr.EnsureServiceAccount(ctx, s));
  ::testing::internal::GetCapturedStdout();
  TQ_ASSERT_OK(mgr.EnsureServiceAccountDeleted(ctx, s));
  EXPECT_TRUE(fake->ServiceAccounts("p1").empty());
  // Exactly the policy from SetUp: the other user's binding stays and the emptied owner binding is
  // gone.
  EXPECT_EQ(fake->Policy("projects/p1")["bindings"],
            JsonDoc({{{"role", "roles/viewer"}, {"members", {"user:ann@example.com"}}}}));
  EXPECT_EQ(fake->Policy("organizations/42")["bindings"], JsonDoc::array());
  // Gone already: nothing to do.
  TQ_EXPECT_OK(mgr.EnsureServiceAccountDeleted(ctx, s));
  // The delete's own failure carries the client's text.
  TQ_ASSERT_OK(mgr.EnsureServiceAccount(ctx, Spec()));
  // The account has just been made again, so the deletion has something to delete. Its error comes
  // back without a step prefix, unlike the ensure errors above.
  fake->AddFault({"DELETE", "/serviceAccounts/", 1, 403, "PERMISSION_DENIED", "no"});
  auto r = mgr.EnsureServiceAccountDeleted(ctx, Spec());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unable to delete service account: googleapi: Error 403: no");
  (void)made;
}

// Whose an account of the caller's display name is: its own and what an
// earlier version made under the caller's own id are used (the latter gets
// the owner); another owner's, or an unmarked or legacy one under another
// id, is refused by Ensure and left in place by removal without a write.
TEST_F(ServiceAccountsTest, OnlyTheCallersOwnAccountIsUsedOrDeleted) {
  // Serves as the display name of every planted account and as the caller's account id. The row
  // under another id is still refused, so the search goes by display name and ownership is decided
  // afterwards.
  const std::string name = "tq-clustermanager-abc123";
  const std::string owned = "Created by Tessary [tessary-owner=CloudAccessConfig/ws-a/cfg]";
  struct Case {
    std::string what;
    std::string account_id;
    std::string description;
    bool ours;
    bool stamped;  // the first Ensure writes the owner
  };
  // The first three rows are the caller's: one already carries the owner, two have the caller's id
  // with an empty or merely marked description and get the owner added. The last three share the
  // display name but fail on the recorded owner, the id or a foreign description.
  const Case cases[] = {
      {"this caller's own", name, owned, true, false},
      {"an earlier version's, under this caller's id", name, "", true, true},
      {"an earlier version's with the mark, under this caller's id", name, "Created by Tessary",
       true, true},
      {"another config's of the same name", name,
       "Created by Tessary [tessary-owner=CloudAccessConfig/ws-b/cfg]", false, false},
      {"an earlier version's under another id", "tq-other-abc123", "", false, false},
      {"someone else's, described by them", name, "the payments team's robot", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each row leaves one account in the project, which is why index 0 is enough
    // below. The token and project policy are set again, and the manager is rebuilt because the
    // one from SetUp was made with the previous fake in place.
    auto fresh = GcpFake::Start();
    ASSERT_TRUE(fresh.ok());
    fake = std::move(fresh).value();
    fake->AcceptToken("tok");
    fake->SetPolicy("projects/p1", {{"bindings", JsonDoc::array()}});
    mgr = NewServiceAcctMgr(Options());
    // Keeps the account as first stored, so the refused rows can show that no field of it changed.
    JsonDoc before = fake->AddServiceAccount("p1", c.account_id, name, c.description);

    auto ensured = mgr.EnsureServiceAccount(ctx, Spec());
    if (c.ours) {
      ASSERT_TRUE(ensured.ok()) << ensured.error().Text();
      EXPECT_EQ(ensured->email, before["email"]);
      EXPECT_EQ(fake->ServiceAccounts("p1")[0]["description"], owned);
      EXPECT_EQ(CountRequests("PATCH", "/serviceAccounts/"), c.stamped ? 1 : 0);
      fake->ClearRequests();
      // Once the owner is written, the next ensure sees the account as fully its own and neither
      // patches it nor writes a policy.
      TQ_ASSERT_OK_AND_ASSIGN(EnsuredServiceAccount again, mgr.EnsureServiceAccount(ctx, Spec()));
      EXPECT_FALSE(again.changed);
      EXPECT_EQ(CountRequests("PATCH", "/"), 0);
      EXPECT_EQ(CountRequests("POST", ":setIamPolicy"), 0);
    } else {
      ASSERT_FALSE(ensured.ok());
      EXPECT_EQ(ensured.error().Text(),
                "GCP service account " + before["email"].get<std::string>() +
                    " already exists, but was not made by CloudAccessConfig/ws-a/cfg");
      EXPECT_EQ(fake->ServiceAccounts("p1")[0], before);
    }

    fake->ClearRequests();
    // Leaving a foreign account alone is a success that carries a text, not an error, so a caller
    // has to look at the value to learn that the account still exists.
    TQ_ASSERT_OK_AND_ASSIGN(std::string left, mgr.EnsureServiceAccountDeleted(ctx, Spec()));
    if (c.ours) {
      EXPECT_EQ(left, "");
      EXPECT_TRUE(fake->ServiceAccounts("p1").empty());
    } else {
      EXPECT_EQ(left, "left in place: GCP service account " + before["email"].get<std::string>() +
                          ", not made by CloudAccessConfig/ws-a/cfg");
      EXPECT_EQ(fake->ServiceAccounts("p1"), std::vector<JsonDoc>{before});
      // Policy reads are POST requests, so GET alone means that ownership was settled before any
      // policy was even read.
      for (const auto& r : fake->Requests()) EXPECT_EQ(r.method, "GET") << r.path;
    }
  }
}

// The owner tag is appended to a plain description and replaced where one exists, so tags never
// pile up. It counts only at the very end of the text. ProjectOf reads the project from a
// service-account e-mail or a resource URL and gives empty text for an ordinary user's address.
TEST(OwnershipTest, DescriptionsAndProjects) {
  EXPECT_EQ(DescribeOwned("Created by Tessary, workspace: ws", "ClusterNetwork/ws-a/net"),
            "Created by Tessary, workspace: ws [tessary-owner=ClusterNetwork/ws-a/net]");
  EXPECT_EQ(DescribeOwned("Created by Tessary [tessary-owner=a]", "b"),
            "Created by Tessary [tessary-owner=b]");
  EXPECT_EQ(DescribedOwner("Created by Tessary [tessary-owner=Cluster/ws-a/c]"), "Cluster/ws-a/c");
  EXPECT_EQ(DescribedOwner("Created by Tessary, workspace: ws"), std::nullopt);
  EXPECT_EQ(DescribedOwner("[tessary-owner=x] and more"), std::nullopt);
  EXPECT_EQ(ProjectOf("a@p-1.iam.gserviceaccount.com"), "p-1");
  EXPECT_EQ(ProjectOf("https://x/compute/v1/projects/p2/global/networks/n"), "p2");
  EXPECT_EQ(ProjectOf("user@example.com"), "");
  TQ_EXPECT_OK(RequireProject("network n", "p1", "p1"));
  auto other = RequireProject("GCP service account a@p2.iam.gserviceaccount.com", "p2", "p1");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(),
            "GCP service account a@p2.iam.gserviceaccount.com is in GCP project \"p2\", not in "
            "this session's project \"p1\"; refusing it");
}

// Three user-managed keys and the new one make four, so one has to go. The keys are planted out of
// age order and mixed with older system-managed ones, so neither list position nor age alone picks
// the right key.
TEST_F(ServiceAccountsTest, KeyRotationKeepsThreeUserManagedKeys) {
  JsonDoc a = fake->AddServiceAccount("p1", "keyed", "keyed");
  const std::string email = a["email"];
  const std::string uid = a["uniqueId"];
  fake->AddKey(email, "sys1", "SYSTEM_MANAGED", "2026-01-01T00:00:00Z", "2026-03-01T00:00:00Z");
  fake->AddKey(email, "u-new", "USER_MANAGED", "2026-05-01T00:00:00Z", "9999-12-31T23:59:59Z");
  fake->AddKey(email, "u-old", "USER_MANAGED", "2026-02-01T00:00:00Z", "9999-12-31T23:59:59Z");
  fake->AddKey(email, "sys2", "SYSTEM_MANAGED", "2026-01-02T00:00:00Z", "2026-03-02T00:00:00Z");
  fake->AddKey(email, "u-mid", "USER_MANAGED", "2026-03-01T00:00:00Z", "9999-12-31T23:59:59Z");

  // The account is named by its unique id here, while the keys were planted under its e-mail; both
  // must lead to the same account.
  TQ_ASSERT_OK_AND_ASSIGN(std::string file, mgr.EnsureServiceAccountKey(ctx, "p1", uid));
  EXPECT_EQ(*GetServiceAccountKeyAttribute(file, "client_email"), email);
  // Gives the short id for a system-managed key but only the type for any other, so counting
  // "USER_MANAGED" counts the user's keys, including new ones whose ids the test does not know.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& k : fake->Keys(email)) {
      std::string n = k["name"];
      out.push_back(k["keyType"] == "SYSTEM_MANAGED" ? n.substr(n.rfind('/') + 1)
                                                     : std::string(k["keyType"]));
    }
    return out;
  };
  // The oldest user-managed key went; system-managed keys stayed.
  std::vector<std::string> ids;
  for (const auto& k : fake->Keys(email))
    ids.push_back(k["name"].get<std::string>().substr(k["name"].get<std::string>().rfind('/') + 1));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "u-old"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "u-mid"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "sys1"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "sys2"), 1);
  auto n = names();
  EXPECT_EQ(std::count(n.begin(), n.end(), "USER_MANAGED"), 3);
  // The create body is fixed.
  for (const auto& r : fake->Requests()) {
    if (r.method == "POST" && r.path.ends_with("/keys")) {
      EXPECT_EQ(JsonDoc::parse(r.body),
                JsonDoc({{"keyAlgorithm", "KEY_ALG_RSA_2048"},
                         {"privateKeyType", "TYPE_GOOGLE_CREDENTIALS_FILE"}}));
    }
  }
  // Again: still three, and the key just made is never the one deleted.
  TQ_ASSERT_OK(mgr.EnsureServiceAccountKey(ctx, "p1", uid));
  n = names();
  EXPECT_EQ(std::count(n.begin(), n.end(), "USER_MANAGED"), 3);
}

// The number deleted is the user-managed keys present, plus the new one, minus kKeysKept: 2 + 1 -
// 3 = 0, 3 + 1 - 3 = 1, 5 + 1 - 3 = 3. Equal times fall back to list order. Without keyType, a key
// with a real end date counts as system-managed, so x stays although it is the oldest.
TEST_F(ServiceAccountsTest, KeyRotationTable) {
  struct Key {
    const char* id;
    const char* type;  // "" for an answer without keyType
    const char* after;
    const char* before;
  };
  constexpr const char* kNever = "9999-12-31T23:59:59Z";
  struct Case {
    std::string name;
    std::vector<Key> keys;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {"two keys: none goes",
       {{"a", "USER_MANAGED", "2026-01-01T00:00:00Z", kNever},
        {"b", "USER_MANAGED", "2026-01-02T00:00:00Z", kNever}},
       {}},
      {"three of one time: the first listed goes",
       {{"a", "USER_MANAGED", "2026-01-01T00:00:00Z", kNever},
        {"b", "USER_MANAGED", "2026-01-01T00:00:00Z", kNever},
        {"c", "USER_MANAGED", "2026-01-01T00:00:00Z", kNever}},
       {"a"}},
      {"system-managed keys neither count nor go",
       {{"s1", "SYSTEM_MANAGED", "2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z"},
        {"s2", "SYSTEM_MANAGED", "2025-01-02T00:00:00Z", "2025-03-02T00:00:00Z"},
        {"a", "USER_MANAGED", "2026-01-01T00:00:00Z", kNever}},
       {}},
      {"five user keys: the two oldest go",
       {{"e", "USER_MANAGED", "2026-05-01T00:00:00Z", kNever},
        {"a", "USER_MANAGED", "2026-01-01T00:00:00Z", kNever},
        {"d", "USER_MANAGED", "2026-04-01T00:00:00Z", kNever},
        {"b", "USER_MANAGED", "2026-02-01T00:00:00Z", kNever},
        {"c", "USER_MANAGED", "2026-03-01T00:00:00Z", kNever}},
       {"a", "b", "c"}},
      {"without keyType, the never-expiring keys are the user's",
       {{"x", "", "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
        {"a", "", "2026-01-01T00:00:00Z", kNever},
        {"b", "", "2026-02-01T00:00:00Z", kNever},
        {"c", "", "2026-03-01T00:00:00Z", kNever}},
       {"a"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new account for each row keeps the keys of earlier rows out of the count.
    JsonDoc a = fake->AddServiceAccount("p1", "rot" + std::to_string(++n) + "-acct", "rot");
    for (const Key& k : c.keys) fake->AddKey(a["email"], k.id, k.type, k.after, k.before);
    fake->ClearRequests();
    TQ_ASSERT_OK(mgr.EnsureServiceAccountKey(ctx, "p1", a["uniqueId"]));
    std::vector<std::string> deleted;
    for (const auto& r : fake->Requests()) {
      // The last path segment is the key id. The list is compared in request order, so the
      // deletions must also run from oldest to newest.
      if (r.method == "DELETE") deleted.push_back(r.path.substr(r.path.rfind('/') + 1));
    }
    EXPECT_EQ(deleted, c.deleted);
  }
}

// The account is at its limit of three when creation fails. Deleting first to make room would have
// cost it a working key, so no delete request may be sent at all.
TEST_F(ServiceAccountsTest, FailedKeyCreationDeletesNothing) {
  JsonDoc a = fake->AddServiceAccount("p1", "keyed", "keyed");
  const std::string email = a["email"];
  for (const char* id : {"k1", "k2", "k3"}) {
    fake->AddKey(email, id, "USER_MANAGED", "2026-01-01T00:00:00Z", "9999-12-31T23:59:59Z");
  }
  fake->AddFault({"POST", "/keys", 1, 429, "RESOURCE_EXHAUSTED", "too many keys"});
  auto r = mgr.EnsureServiceAccountKey(ctx, "p1", a["uniqueId"]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "googleapi: Error 429: too many keys");
  EXPECT_EQ(fake->Keys(email).size(), 3u);
  EXPECT_EQ(CountRequests("DELETE", "/keys/"), 0);
}

TEST_F(ServiceAccountsTest, KeyDataNeverReachesTheLog) {
  // The most detailed level, so that request and response logging is covered too.
  SetLogLevel(LogLevel::kTrace);
  JsonDoc a = fake->AddServiceAccount("p1", "keyed", "keyed");
  for (const char* id : {"k1", "k2", "k3"}) {
    fake->AddKey(a["email"], id, "USER_MANAGED", "2026-01-01T00:00:00Z", "9999-12-31T23:59:59Z");
  }
  // With three old keys and a new one, the rotation tries to delete one and fails. That brings the
  // error path's logging into the check as well.
  fake->AddFault({"DELETE", "/keys/", 1, 500, "INTERNAL", "delete failed"});
  TQ_ASSERT_OK_AND_ASSIGN(std::string file, mgr.EnsureServiceAccountKey(ctx, "p1", a["uniqueId"]));
  SetLogLevel(LogLevel::kInfo);
  auto data = encoding::Base64Encode(file);
  bool warned = false;
  for (const auto& l : Logs()) {
    // The service sends the key file in base64, so both forms are searched for: the first 24
    // encoded characters, which cover 18 bytes of the file, and the marker of the decoded private
    // key.
    EXPECT_EQ(l.find(data.substr(0, 24)), std::string::npos);
    EXPECT_EQ(l.find("PRIVATE KEY"), std::string::npos);
    warned |= l.find("unable to delete old service account key") != std::string::npos;
  }
  // The delete failed after the key was made: the key is still returned.
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tq::utils::cloud::gcp
