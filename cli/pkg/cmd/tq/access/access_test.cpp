/*
 * Runs the access functions and the commands' Run() methods against a test platform server, with a
 * fake clock in place of real waiting. Each test seeds JSON documents built by the helpers below,
 * makes one or more calls, then checks the result, the captured output and the requests the server
 * recorded. The fixture shares one server, clock and output buffer across a whole test, so
 * table-driven tests must reset what they measure before each case. Options are filled in by hand
 * and Run() is called directly, so neither flag parsing nor Validate() takes part.
 */
#include "cli/pkg/cmd/tq/access/access.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <sstream>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/clock.h"
#include "lib/base/time.h"
#include "lib/json/json.h"
#include "testing/command_harness.h"
#include "testing/platform/platform_server.h"

namespace tq::cmd::access {
namespace {

using tq::testing::RecordedRequest;
using tq::testing::platform::PlatformServer;

// Appears in two forms: request paths use it bare, as in /workspaces/team1/, while documents carry
// it as the namespace "ws-team1".
constexpr const char* kWs = "team1";

// Negative polarity inverts the meaning of the status: ProxyWait expects "False" with it to count
// as ready and "True" with it as not ready.
json::Value Condition(const std::string& status, bool negative) {
  json::Value c{{"type", "AuthProxyReady"},
                {"status", status},
                {"lastTransitionTime", "2024-01-01T00:00:00Z"},
                {"reason", ""},
                {"name", ""}};
  // The key is left out rather than set to false, so ordinary conditions also exercise the reading
  // of a document without it.
  if (negative) c["negativePolarity"] = true;
  return c;
}

// The default conditions make the authentication proxy ready, so tests about something else pass
// the proxy wait on its first poll.
json::Value Cluster(const std::string& ws, const std::string& name,
                    json::Value conditions = json::Value::array({Condition("True", false)})) {
  return {
      {"apiVersion", "compute.corvane.io/v2beta1"},
      {"kind", "Cluster"},
      {"metadata", {{"name", name}, {"namespace", "ws-" + ws}}},
      {"spec", {{"provider", "EKS"}}},
      {"status",
       {{"status", "Success"}, {"authProxyEndpoint", "127.0.0.1:1"}, {"conditions", conditions}}}};
}

// A null `enabled` leaves out the annotations object altogether, which is a different input from
// an annotation holding "true".
json::Value Role(const std::string& name, bool cluster_scope, const char* enabled = nullptr) {
  json::Value meta{{"name", name}, {"namespace", std::string("ws-") + kWs}};
  if (enabled != nullptr) meta["annotations"] = {{"corvane.io/enabled", enabled}};
  return {
      {"apiVersion", "policydelivery.corvane.io/v1alpha1"},
      {"kind", "AccessRole"},
      {"metadata", meta},
      {"spec",
       {{"clusterScope", cluster_scope}, {"description", name}, {"rules", json::Value::array()}}}};
}

// Two names matter here: `name` is the claim object's own and ends up in the binding's
// namespaceClaimRef, while `ns` is the namespace it claims, which is what users type and what the
// binding's name contains.
json::Value Claim(const std::string& name, const std::string& ns, const std::string& cluster) {
  return {{"apiVersion", "compute.corvane.io/v2beta1"},
          {"kind", "NamespaceClaim"},
          {"metadata", {{"name", name}, {"namespace", std::string("ws-") + kWs}}},
          {"spec", {{"name", ns}, {"cluster", {{"name", cluster}, {"kind", "Cluster"}}}}}};
}

// The message is the same for every status, so a wait that times out can be checked for quoting it
// from the server's copy.
json::Value Binding(const std::string& name, const std::string& user, const std::string& role,
                    const std::string& status = "Success") {
  return {{"apiVersion", "policydelivery.corvane.io/v1alpha1"},
          {"kind", "AccessRoleBinding"},
          {"metadata", {{"name", name}, {"namespace", std::string("ws-") + kWs}}},
          {"spec",
           {{"accessRoleRef", role},
            {"subject", {{"kind", "User"}, {"name", user}}},
            {"clusterRef", {{"name", "dev"}}}}},
          {"status", {{"status", status}, {"message", "waiting for the agent"}}}};
}

// Waits run on the fake clock through `ctx_`, so two-minute timeouts are measured in simulated
// time and cost no real time.
class AccessTest : public tq::testing::CommandHarness {
 protected:
  void SetUp() override {
    tq::testing::platform::Options opts;
    opts.tokens = {"t"};
    // Capitals and an underscore make the two uses of the name differ: binding names contain
    // "dev-user1", while the subject of a session is matched as "Dev_User1".
    opts.username = "Dev_User1";
    StartHarness({.server = opts, .workspace = kWs});
    ctx_ = WithClock(Background(), clock_);
  }

  // Tests that loop seed the same names again and count on the new document replacing the old or
  // deleted one. A failed assertion here leaves only this helper, and the calling test carries on.
  void Seed(const std::vector<json::Value>& items) {
    ASSERT_TRUE(server_->Seed(json::Value{{"items", items}}.dump()).ok());
  }

  // The requests of `method` whose path ends with `suffix`.
  std::vector<RecordedRequest> Sent(const std::string& method, const std::string& suffix) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_->Requests()) {
      // An empty suffix matches every path, which gives all requests of the method.
      if (r.method == method && r.path.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }

  // The clock keeps running from case to case, so a loop must set `start_` again before each
  // measured call.
  Duration Elapsed() const { return clock_.Now() - start_; }

  FakeClock clock_;
  // Initialised from `clock_`, so it has to stay declared after it.
  TimePoint start_ = clock_.Now();
  Context ctx_;
};

TEST_F(AccessTest, BindingNameAndBody) {
  const std::string long_role(70, 'r');
  struct Case {
    std::string role;
    bool with_claim;
    std::string prefix;  // the name before the five random characters
  };
  // The long role shows the length limit: 58 characters are kept and five random ones added, 63 in
  // all. Cluster, namespace, user and even the final dash fall off the end, but the random part
  // stays whole.
  const Case cases[] = {
      {"namespace.admin", true, "namespace.admin.dev.web.dev-user1-"},
      {"cluster.view", false, "cluster.view.dev.dev-user1-"},
      {long_role, true, long_role.substr(0, 58)},
  };
  // The 600 ms check that the expiry is cut to whole seconds: 17:30:00.6 must come out as
  // 17:30:00Z, not 17:30:01Z.
  const TimePoint expiry = TimePoint(std::chrono::sys_days(std::chrono::year(2025) / 3 / 5)) +
                           std::chrono::hours(17) + std::chrono::minutes(30) +
                           std::chrono::milliseconds(600);
  const json::Value cluster = Cluster(kWs, "dev");
  const json::Value claim = Claim("web-claim", "web", "dev");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    // The role is namespace-scoped in every case, so the claim pointer alone decides whether the
    // name gets a namespace part and the spec a claim reference.
    auto b = GenerateAccessRoleBinding(*factory_, WorkspaceKey(kWs), cluster, Role(c.role, false),
                                       c.with_claim ? &claim : nullptr, expiry);
    ASSERT_TRUE(b.ok()) << b.error().Text();
    const std::string name = (*b)["metadata"]["name"];
    // Has to stop the test on a mismatch, because the substr below throws when the name is shorter
    // than the prefix.
    ASSERT_EQ(name.size(), c.prefix.size() + 5);
    EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix);
    // The random characters leave out vowels, y and the digits 0, 1 and 3. FullMatch anchors both
    // ends, so exactly five must follow the prefix.
    EXPECT_TRUE(RE2::FullMatch(name.substr(c.prefix.size()), "[bcdfghjklmnpqrstvwxz2456789]{5}"));
    json::Value want_spec{{"expiration", "2025-03-05T17:30:00Z"},
                          {"accessRoleRef", c.role},
                          {"clusterRef",
                           {{"group", "compute.corvane.io"},
                            {"version", "v2beta1"},
                            {"kind", "Cluster"},
                            {"namespace", "ws-team1"},
                            {"name", "dev"}}},
                          {"subject", {{"kind", ""}, {"name", ""}}}};
    if (c.with_claim) want_spec["namespaceClaimRef"] = "web-claim";
    // Whole documents are compared, so an unexpected extra field fails too, such as a claim
    // reference on a binding made without a claim.
    json::Value want{{"apiVersion", "policydelivery.corvane.io/v1alpha1"},
                     {"kind", "AccessRoleBinding"},
                     {"metadata", {{"name", name}, {"namespace", "ws-team1"}}},
                     {"spec", want_spec}};
    EXPECT_EQ(*b, want) << b->dump(2);
  }
}

TEST_F(AccessTest, RolesOfferedToUsers) {
  // Only the exact text "false" hides a role: "False" with a capital does not, and neither does a
  // missing annotation.
  Seed({Role("ns.admin", false), Role("cluster.admin", true), Role("off", false, "false"),
        Role("kept-capital", false, "False"), Role("kept-true", false, "true")});
  struct Case {
    bool include_cluster;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {false, {"kept-capital", "kept-true", "ns.admin"}},
      {true, {"cluster.admin", "kept-capital", "kept-true", "ns.admin"}},
  };
  for (const auto& c : cases) {
    auto names = ListAllAccessRoleNames(*factory_, WorkspaceKey(kWs), c.include_cluster);
    ASSERT_TRUE(names.ok()) << names.error().Text();
    // Sorted because the order of the listing is not part of what is checked.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, c.want);
  }
  auto sent = Sent("GET", "/workspaces/team1/accessroles");
  // Guards the back() below, which is undefined on an empty vector.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().query, "availability=User");
}

TEST_F(AccessTest, MissingRolesAndBindingsAreNotErrors) {
  // Makes the role listing itself answer 404, which must read as an empty list and not as a
  // failure.
  tq::testing::platform::Fault gone;
  gone.method = "GET";
  gone.path = "workspaces/team1/accessroles";
  gone.status = 404;
  server_->AddFault(gone);
  auto roles = ListAllAccessRoles(*factory_, WorkspaceKey(kWs), true);
  ASSERT_TRUE(roles.ok()) << roles.error().Text();
  EXPECT_TRUE(roles->empty());
  auto role = GetAccessRole(*factory_, WorkspaceKey(kWs), "nope");
  ASSERT_TRUE(role.ok());
  EXPECT_FALSE(role->has_value());
  auto binding = GetAccessRoleBinding(*factory_, WorkspaceKey(kWs), "nope");
  ASSERT_TRUE(binding.ok());
  // Absence looks different for the two lookups: a role gives an empty optional, a binding an
  // empty JSON object, so callers must test for each in its own way.
  EXPECT_EQ(*binding, json::Value::object());

  // No Stdio is passed, so a question would go to the console; the empty list has to end the call
  // before anything is asked.
  auto chosen = ChooseAccessRoleWithDefault(*factory_, WorkspaceKey(kWs), "", true);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().Text(),
            "no roles are available in the workspace team1 - use -w to specify a different "
            "workspace");
}

TEST_F(AccessTest, ProxyWait) {
  const std::string kProxyMessage =
      "authentication proxy is not available in cluster, cannot assume role at this time - "
      "check health of cluster and retry";
  struct Case {
    const char* name;
    json::Value conditions;
    bool ready;
  };
  const Case cases[] = {
      {"true", json::Value::array({Condition("True", false)}), true},
      {"false with negative polarity", json::Value::array({Condition("False", true)}), true},
      {"false", json::Value::array({Condition("False", false)}), false},
      {"true with negative polarity", json::Value::array({Condition("True", true)}), false},
      {"no condition", json::Value::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seed({Cluster(kWs, "dev", c.conditions)});
    out_.str("");
    start_ = clock_.Now();
    // The cluster passed in is always a ready one, while the server's copy has the case's
    // conditions. A not-ready result therefore proves that the wait reads the server and does not
    // trust its argument.
    auto r = WaitForClusterReady(*factory_, WorkspaceKey(kWs), ctx_, Cluster(kWs, "dev"));
    if (c.ready) {
      EXPECT_TRUE(r.ok()) << r.error().Text();
      // The first poll comes before any sleep, so a ready proxy costs no time and prints no
      // waiting message, only the closing newline.
      EXPECT_EQ(Elapsed(), Duration::zero());
      EXPECT_EQ(out_.str(), "\n");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), kProxyMessage);
    EXPECT_GE(Elapsed(), std::chrono::seconds(120));
    // The limit is the timeout plus one longest delay: a sleep that starts just before 120 s can
    // end up to 4 s after it.
    EXPECT_LE(Elapsed(), std::chrono::seconds(124));
    const std::string out = out_.str();
    EXPECT_TRUE(out.starts_with(std::string(utils::IconWaiting) +
                                " Waiting for authentication proxy to be available in cluster "
                                "before assuming role..."))
        << out;
    EXPECT_TRUE(out.ends_with("..\n")) << out;
  }
  // Polls start at 2 s and grow to at most 4 s.
  for (Duration d : clock_.Sleeps()) {
    // Entries of zero or less are not poll delays and would fail the lower bound.
    if (d <= Duration::zero()) continue;
    EXPECT_GE(d, std::chrono::seconds(2));
    EXPECT_LE(d, std::chrono::seconds(4));
  }
}

// A failed read ends this wait at once, even a 404, unlike the binding wait, which keeps polling
// when its object is missing.
TEST_F(AccessTest, ProxyWaitEndsOnAFailedRead) {
  auto r = WaitForClusterReady(*factory_, WorkspaceKey(kWs), ctx_, Cluster(kWs, "missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "clusters \"missing\" not found");
  EXPECT_EQ(Elapsed(), Duration::zero());
}

TEST_F(AccessTest, BindingWait) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;  // over the GETs; none: the binding is absent
    std::string err;
  };
  // A timeout quotes the message in the binding's status. For b3 there is no binding to take one
  // from, so the text ends after the dash.
  const Case cases[] = {
      {"b1", {"Pending", "Pending", "Success"}, ""},
      {"b2", {"Pending"}, "session (accessrolebinding b2) is not ready - waiting for the agent"},
      // A 404 counts as not ready, not as an error.
      {"b3", {}, "session (accessrolebinding b3) is not ready - "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.statuses.empty()) {
      Seed({Binding(c.name, "Dev_User1", "r", "Pending")});
      // Replaces the seeded status step by step as the binding is read; with a single "Pending" it
      // never becomes ready and the wait runs out.
      server_->AddProgression({"accessrolebindings", kWs, c.name, "status.status", c.statuses, 1});
    }
    out_.str("");
    start_ = clock_.Now();
    // The binding passed in already says "Success", so only a wait that polls the server can see
    // the pending states.
    auto r =
        WaitForAccessRoleBindingReady(*factory_, WorkspaceKey(kWs), ctx_, Binding(c.name, "", "r"));
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Text();
      // Two reads answer "Pending" and the third "Success", which must end the wait without a
      // further read.
      EXPECT_EQ(Sent("GET", std::string("/accessrolebindings/") + c.name).size(), 3u);
      EXPECT_EQ(out_.str(), std::string(utils::IconWaiting) +
                                " Waiting for access role binding to be ready......\n");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.err);
    EXPECT_GE(Elapsed(), std::chrono::seconds(30));
    EXPECT_LE(Elapsed(), std::chrono::seconds(34));
  }
}

TEST_F(AccessTest, ProxyNeverReadyCreatesNoBinding) {
  // Everything the request needs exists except the proxy condition, so the proxy wait is the only
  // step that can fail.
  Seed({Cluster(kWs, "dev", json::Value::array()), Role("namespace.admin", false),
        Claim("web", "web", "dev")});
  AccessOptions o;
  o.factory = factory_.get();
  o.Workspace = WorkspaceKey(kWs);
  o.Args = {"dev", "web"};
  o.Role = "namespace.admin";
  o.Context = ctx_;
  auto r = o.Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "authentication proxy is not available in cluster, cannot assume role at this time - "
            "check health of cluster and retry");
  EXPECT_GE(Elapsed(), std::chrono::seconds(120));
  // The proxy wait must come before the POST; otherwise a cluster that cannot be reached would be
  // left with a granted binding.
  EXPECT_TRUE(Sent("POST", "/accessrolebindings").empty());
}

TEST_F(AccessTest, RequestErrorsBeforeAnyPost) {
  Seed({Cluster(kWs, "dev"), Role("namespace.admin", false), Role("cluster.admin", true),
        Claim("web", "web", "dev")});
  struct Case {
    std::vector<std::string> args;
    std::string role;
    std::string err;
  };
  // Each case fails at a different lookup: the role, then the claim for the namespace, then the
  // cluster. The claim is searched by namespace within the cluster, hence both names in its error.
  const Case cases[] = {
      {{"dev", "web"}, "nope", "no role exists in the current workspace called nope"},
      {{"dev", "db"},
       "namespace.admin",
       "namespace claim for namespace db not found for cluster dev"},
      {{"other"}, "namespace.admin", "clusters \"other\" not found"},
  };
  for (const auto& c : cases) {
    AccessOptions o;
    o.factory = factory_.get();
    o.Workspace = WorkspaceKey(kWs);
    o.Args = c.args;
    o.Role = c.role;
    o.Context = ctx_;
    auto r = o.Run();
    ASSERT_FALSE(r.ok()) << c.err;
    EXPECT_EQ(r.error().Text(), c.err);
  }
  EXPECT_TRUE(Sent("POST", "/accessrolebindings").empty());
}

TEST_F(AccessTest, EnvironmentPicksClusterAndNamespace) {
  // An environment has a full object name and a short name within its app. `ref_ns` is the
  // namespace of the cluster's workspace, which may differ from the environment's own.
  auto env = [](const std::string& name, const std::string& app, const std::string& short_name,
                const std::string& ref_ns, const std::string& ns) {
    return json::Value{{"apiVersion", "app.corvane.io/v2beta1"},
                       {"kind", "AppEnv"},
                       {"metadata", {{"name", name}, {"namespace", "ws-team1"}}},
                       {"spec",
                        {{"application", app},
                         {"name", short_name},
                         {"clusterRef", {{"namespace", ref_ns}, {"name", "dev"}}},
                         {"namespace", ns}}}};
  };
  // No cluster is seeded, so a run that finds its environment stops at the cluster read, and the
  // path of that read shows which cluster was picked.
  Seed({env("shop-dev", "shop", "dev", "ws-team1", "shop-dev-ns"),
        env("shop-prod", "shop", "prod", "ws-other", "shop-prod-ns"),
        env("cart-dev", "cart", "dev", "ws-team1", "cart-ns")});
  struct Case {
    std::string app, env;
    std::string err;  // the run stops on the cluster read when the env was found
    std::string cluster_read;
  };
  // The environment may be given by short name ("dev") or object name ("shop-prod"). A cluster in
  // ws-other is read from team1 as "other.dev". App and environment must match together: "prod"
  // exists for shop, but not for cart.
  const Case cases[] = {
      {"shop", "dev", "clusters \"dev\" not found", "/workspaces/team1/clusters/dev"},
      {"shop", "shop-prod", "clusters \"dev\" not found", "/workspaces/team1/clusters/other.dev"},
      {"cart", "prod", "cannot find environment prod for app cart - check the app and env exist",
       ""},
      {"shop", "", "usage: `tq access env APP ENV`", ""},
  };
  for (const auto& c : cases) {
    // Without this, a case that never reads a cluster would find the read of the case before it.
    server_->ClearRequests();
    AccessOptions o;
    o.factory = factory_.get();
    o.accessMode = kAccessEnv;
    o.Workspace = WorkspaceKey(kWs);
    o.Args = {c.app, c.env};
    o.Namespace = "from-flag";
    o.Role = "namespace.admin";
    o.Context = ctx_;
    auto r = o.Run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.err) << c.app << " " << c.env;
    auto reads = Sent("GET", "");
    std::string last_cluster;
    for (const auto& q : reads) {
      if (q.path.find("/clusters/") != std::string::npos) last_cluster = q.path;
    }
    EXPECT_EQ(last_cluster, c.cluster_read.empty() ? "" : "/api/v1alpha1" + c.cluster_read);
  }
}

TEST_F(AccessTest, AssumeWithoutWaitPollsTheProxyOnly) {
  Seed({Cluster(kWs, "dev"), Role("namespace.admin", false), Claim("web", "web", "dev")});
  AssumeOptions o;
  o.factory = factory_.get();
  o.Workspace = WorkspaceKey(kWs);
  // The role is the positional argument here and the cluster and namespace come from fields, the
  // reverse of AccessOptions, whose arguments are cluster and namespace.
  o.Args = {"namespace.admin"};
  o.ClusterUniqueName = "dev";
  o.Namespace = "web";
  // Skips only the wait for the binding after it is created; the proxy is still checked before.
  o.NoWait = true;
  o.Context = ctx_;
  auto r = o.Run();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Sent("GET", "/workspaces/team1/clusters/dev").size(), 2u);  // lookup, proxy
  ASSERT_EQ(Sent("POST", "/workspaces/team1/accessrolebindings").size(), 1u);
  for (const auto& q : server_->Requests()) {
    EXPECT_FALSE(q.method == "GET" && q.path.find("/accessrolebindings/") != std::string::npos)
        << q.path;
  }
  // The match stops before the expiry, whose text depends on the local time zone.
  EXPECT_NE(out_.str().find(" Successfully assumed access to cluster dev with role "
                            "namespace.admin (expiration "),
            std::string::npos)
      << out_.str();
}

TEST_F(AccessTest, Revoke) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool all = false;
    std::string failing;  // a DELETE of this name answers 500
    std::vector<std::string> deleted;
    std::string err;
    std::string out;
  };
  // A name selects just that session, no name selects the caller's own, and `all` takes in other
  // users' too. Deletion stops at the first error: with b2 failing, b1 is already gone and b3 is
  // left alone. A missing b9 is an error here, although looking up a missing binding is not.
  const Case cases[] = {
      {"one by name, though others match",
       {"b2"},
       false,
       "",
       {"b2"},
       "",
       "Deleted the session: b2\n"},
      {"every one of mine, in list order",
       {},
       false,
       "",
       {"b1", "b2"},
       "",
       "Deleted the session: b1\nDeleted the session: b2\n"},
      {"every user's", {}, true, "", {"b1", "b2", "b3"}, "", ""},
      {"a failure stops the rest",
       {},
       true,
       "b2",
       {"b1"},
       "trying to delete session: b2, error: broken",
       "Deleted the session: b1\n"},
      {"a named one that fails",
       {"b9"},
       false,
       "",
       {},
       "trying to delete session: b9, error: "
       "accessrolebindings \"b9\" not found",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the previous case deleted, so every case starts from the same three sessions.
    Seed({Binding("b1", "Dev_User1", "r1"), Binding("b2", "Dev_User1", "r2"),
          Binding("b3", "someone", "r1")});
    if (!c.failing.empty()) {
      tq::testing::platform::Fault f;
      f.method = "DELETE";
      f.path = "workspaces/team1/accessrolebindings/" + c.failing;
      f.message = "broken";
      server_->AddFault(f);
    }
    server_->ClearRequests();
    out_.str("");
    SessionsOptions o;
    o.factory = factory_.get();
    o.Workspace = WorkspaceKey(kWs);
    o.Revoke = true;
    o.All = c.all;
    o.Args = c.args;
    auto r = o.Run();
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.err);
    }
    // Collected in a fixed order, so this shows which sessions went but not in what order; the
    // output lines check the order.
    std::vector<std::string> gone;
    for (const char* n : {"b1", "b2", "b3"}) {
      if (!server_->Get("accessrolebindings", kWs, n)) gone.push_back(n);
    }
    EXPECT_EQ(gone, c.deleted);
    // An empty `out` means the output is not checked, not that nothing may be printed.
    if (!c.out.empty()) {
      EXPECT_EQ(out_.str(), c.out);
    }
  }
}

// The role filter matches b3, but b3 belongs to someone else: filtering by role narrows the
// caller's own sessions and does not widen the choice to other users. Finding none is a success
// with a message, and no DELETE is sent.
TEST_F(AccessTest, RevokeWithNothingToRevoke) {
  Seed({Binding("b3", "someone", "r1")});
  SessionsOptions o;
  o.factory = factory_.get();
  o.Workspace = WorkspaceKey(kWs);
  o.Revoke = true;
  o.Roles = {"r1"};
  auto r = o.Run();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(out_.str(), "No sessions to revoke\n");
  EXPECT_TRUE(server_->Get("accessrolebindings", kWs, "b3").has_value());
  EXPECT_TRUE(Sent("DELETE", "b3").empty());
}

}  // namespace
}  // namespace tq::cmd::access
