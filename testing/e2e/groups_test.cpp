// enable/disable and the verb groups (create, deploy, import, generate
// docs) of the built tq against the local platform server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

namespace fs = std::filesystem;
using platform::Fault;
using platform::PlatformServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using JsonDoc = nlohmann::json;

// Each object carries a field no client knows ("future"): it must come
// back as it was sent.
constexpr std::string_view kGroupsSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessPolicy",
   "metadata":{"name":"p1","namespace":"ws-dev","annotations":{"team":"ops","corvane.io/enabled":"false"}},
   "spec":{"description":"d","future":{"kept":[1,2]}}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRole",
   "metadata":{"name":"r1","namespace":"ws-dev"},"spec":{"future":"x"}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"GlobalAccessPolicy",
   "metadata":{"name":"g1"},"spec":{"future":true}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"GlobalAccessRole",
   "metadata":{"name":"gr1","annotations":{"corvane.io/enabled":"false"}},"spec":{"future":1}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan",
   "metadata":{"name":"plan1","annotations":{"corvane.io/enabled":"true"}},"spec":{"future":{}}},
  {"apiVersion":"networking.corvane.io/v2beta1","kind":"ClusterNetworkPlan",
   "metadata":{"name":"np1"},"spec":{"future":[]}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"User","metadata":{"name":"u1"},
   "spec":{"username":"u1","disabled":false,"future":"kept"}}
]})";

// Fixture that gives each test its own folder, server and configuration, so nothing carries over
// between tests. Run starts tq as a separate process, while Sent and Stored look at the outcome
// from the server's side: the requests it got and the objects it now holds. Within one test the
// server keeps its state, so later commands see what earlier ones changed.
class GroupsE2E : public ::testing::Test {
 protected:
  // The server has to be running before the configuration is written, since its URL goes into that
  // file.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-groups"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    // Must match the token of user "local" in the configuration written below.
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kGroupsSeed));
    config_ = dir_->Path() + "/config";
    // The stream closes when SetUp returns, so the file is complete before a test body starts tq.
    std::ofstream out(config_);
    // The profile's workspace, dev, is the default that lets cases below leave out -w.
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
    // Drops whatever setup recorded, so the first Sent() of a test holds just that test's
    // requests.
    server_->ClearRequests();
  }

  // Runs tq with the fixture's configuration. A process that could not be run is recorded as a
  // failure without stopping the test, and the caller gets a default RunResult to go on with.
  RunResult Run(std::vector<std::string> args, std::string cwd = "") {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    o.cwd = std::move(cwd);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Requests since the last call, as "METHOD path[?query]".
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      // A request without a query gets no trailing "?", so plain paths compare equal as written.
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    // Clearing here is what limits the next call to newer requests. A test that also needs the
    // bodies has to copy Requests() before it calls Sent().
    server_->ClearRequests();
    return out;
  }

  // Reads the object straight from the server, which adds nothing to Sent. The name comes before
  // the workspace here, while the server's Get takes the workspace first. A missing object gives a
  // null document; a nested lookup in it yields null instead of throwing, so a comparison with an
  // expected value fails in the normal way.
  JsonDoc Stored(std::string_view resource, std::string_view name, std::string_view ws = "") {
    auto text = server_->Get(resource, ws, name);
    return text ? JsonDoc::parse(*text) : JsonDoc();
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

// Each case takes a snapshot of the stored object, runs the command, and then compares three
// things with it: the output, the two requests, and the object as sent and as stored afterwards.
TEST_F(GroupsE2E, SwitchesSendTheFetchedObjectBackWithTheAnnotation) {
  struct Case {
    std::vector<std::string> args;
    // The workspace is the one Stored needs and is empty for kinds that live outside a workspace.
    // It is not added to the command line, where a row gives its own -w if it wants one.
    std::string resource, workspace, name;
    std::string get, put;
    std::string out;
    std::string want;  // the enabled annotation afterwards
  };
  const std::string api = "/api/v1alpha1/";
  // Rows run in order on one server, so a row can start from what an earlier one left. Disabling
  // also PUTs to the path ending in /enable; the annotation in the body carries the direction. The
  // cluster plan is read from clusterplans/plan1 but written to plans/plan1/enable, and -w on a
  // global kind leaves its path without a workspace.
  const Case cases[] = {
      {{"enable", "accesspolicy", "p1", "-w", "dev"},
       "accesspolicies",
       "dev",
       "p1",
       api + "workspaces/dev/accesspolicies/p1",
       api + "workspaces/dev/accesspolicies/p1/enable",
       "AccessPolicy: \"p1\" has been enabled\n",
       "true"},
      {{"disable", "accesspolicy", "p1"},
       "accesspolicies",
       "dev",
       "p1",
       api + "workspaces/dev/accesspolicies/p1",
       api + "workspaces/dev/accesspolicies/p1/enable",
       "AccessPolicy: \"p1\" has been disabled\n",
       "false"},
      {{"enable", "role", "r1"},
       "accessroles",
       "dev",
       "r1",
       api + "workspaces/dev/accessroles/r1",
       api + "workspaces/dev/accessroles/r1/enable",
       "AccessRole: \"r1\" has been enabled\n",
       "true"},
      {{"disable", "role", "r1"},
       "accessroles",
       "dev",
       "r1",
       api + "workspaces/dev/accessroles/r1",
       api + "workspaces/dev/accessroles/r1/enable",
       "AccessRole: \"r1\" has been disabled\n",
       "false"},
      {{"disable", "globalaccesspolicy", "g1"},
       "globalaccesspolicies",
       "",
       "g1",
       api + "globalaccesspolicies/g1",
       api + "globalaccesspolicies/g1/enable",
       "GlobalAccessPolicy: \"g1\" has been disabled\n",
       "false"},
      {{"enable", "globalaccessrole", "gr1", "-w", "dev"},
       "globalaccessroles",
       "",
       "gr1",
       api + "globalaccessroles/gr1",
       api + "globalaccessroles/gr1/enable",
       "GlobalAccessRole: \"gr1\" has been enabled\n",
       "true"},
      // Already enabled: the plan is still sent.
      {{"enable", "clusterplan", "plan1"},
       "clusterplans",
       "",
       "plan1",
       api + "clusterplans/plan1",
       api + "plans/plan1/enable",
       "Cluster Plan: \"plan1\" has been enabled\n",
       "true"},
      {{"disable", "clusterplan", "plan1"},
       "clusterplans",
       "",
       "plan1",
       api + "clusterplans/plan1",
       api + "plans/plan1/enable",
       "Cluster Plan: \"plan1\" has been disabled\n",
       "false"},
      {{"enable", "clusternetworkplan", "np1"},
       "clusternetworkplans",
       "",
       "np1",
       api + "clusternetworkplans/np1",
       api + "clusternetworkplans/np1/enable",
       "Cluster network plan: \"np1\" has been enabled\n",
       "true"},
      {{"disable", "clusternetworkplan", "np1"},
       "clusternetworkplans",
       "",
       "np1",
       api + "clusternetworkplans/np1",
       api + "clusternetworkplans/np1/enable",
       "Cluster network plan: \"np1\" has been disabled\n",
       "false"},
  };
  for (const Case& c : cases) {
    const std::string label = c.args[0] + " " + c.args[1];
    // Must be read before the command runs, because it is the base for the expected body.
    JsonDoc before = Stored(c.resource, c.name, c.workspace);
    ASSERT_TRUE(before.is_object()) << label;
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << label << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
    // A copy, taken before Sent() clears the server's list; the PUT body is read from it further
    // down.
    auto requests = server_->Requests();
    EXPECT_THAT(Sent(), ElementsAre("GET " + c.get, "PUT " + c.put)) << label;
    // Fatal, because requests[1] is read next.
    ASSERT_EQ(requests.size(), 2u) << label;
    // What went back is what came, changed only in the annotation.
    JsonDoc sent = JsonDoc::parse(requests[1].body);
    // An object without annotations gets them created by the lookup. For r1 the expected metadata
    // becomes its name, its namespace and annotations holding just corvane.io/enabled. Comparing
    // whole documents also catches a field that tq dropped or added.
    JsonDoc expected = before;
    expected["metadata"]["annotations"]["corvane.io/enabled"] = c.want;
    EXPECT_EQ(sent, expected) << label;
    JsonDoc after = Stored(c.resource, c.name, c.workspace);
    EXPECT_EQ(after["metadata"]["annotations"]["corvane.io/enabled"], c.want) << label;
    // The unknown field has a different JSON type in several kinds, such as an object, a string, a
    // boolean or an empty list, so this also shows that its type survives the round trip.
    EXPECT_EQ(after["spec"]["future"], before["spec"]["future"]) << label;
  }
  // Other annotations stay; an object without any gets exactly one.
  EXPECT_EQ(Stored("accesspolicies", "p1", "dev")["metadata"]["annotations"]["team"], "ops");
  // g1 was seeded without annotations. The value is the string "false" and not a boolean, as with
  // the other annotations here.
  EXPECT_EQ(Stored("globalaccesspolicies", "g1")["metadata"]["annotations"],
            JsonDoc({{"corvane.io/enabled", "false"}}));
}

// Users keep their state in the boolean spec.disabled instead of an annotation, and tq skips the
// PUT when that already has the wanted value. The steps build on each other: u1 starts enabled, so
// enable sends a GET alone, disable adds a PUT, a second disable sends a GET alone, and the last
// enable adds a PUT again.
TEST_F(GroupsE2E, UsersAreSentOnlyWhenTheirStateChanges) {
  auto enabled = Run({"enable", "user", "u1"});
  EXPECT_EQ(enabled.exit_code, 0) << enabled.err;
  // The enable message has the name without quotes, while the disable message quotes it.
  EXPECT_EQ(enabled.out, "User: u1 has been enabled\n");
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/users/u1"));

  auto disabled = Run({"disable", "user", "u1"});
  EXPECT_EQ(disabled.exit_code, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "User: \"u1\" has been disabled\n");
  // The PUT goes to the user itself, with no /enable at the end.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/users/u1", "PUT /api/v1alpha1/users/u1"));
  JsonDoc user = Stored("users", "u1");
  EXPECT_EQ(user["spec"]["disabled"], true);
  EXPECT_EQ(user["spec"]["future"], "kept");

  // Nothing is left to change, yet the command reports success just as the first time.
  auto again = Run({"disable", "user", "u1"});
  EXPECT_EQ(again.out, "User: \"u1\" has been disabled\n");
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/users/u1"));

  auto back = Run({"enable", "user", "u1"});
  EXPECT_EQ(back.out, "User: u1 has been enabled\n");
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/users/u1", "PUT /api/v1alpha1/users/u1"));
  EXPECT_EQ(Stored("users", "u1")["spec"]["disabled"], false);
  EXPECT_EQ(Stored("users", "u1")["spec"]["future"], "kept");
}

TEST_F(GroupsE2E, SwitchFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // Tells how far the command got: 0 means it was refused before any request, 1 that the GET was
    // sent and no PUT followed.
    size_t requests;
  };
  // An explicit empty -w counts as given and overrides the profile's workspace dev, so workspace
  // kinds fail without a request. Two names are reported with the same error as none.
  const Case cases[] = {
      {{"enable", "role", "r1", "-w", ""},
       "Error: resource is workspace scoped and requires a workspace name\n",
       0},
      {{"disable", "accesspolicy", "p1", "-w", ""},
       "Error: resource is workspace scoped and requires a workspace name\n",
       0},
      {{"enable", "accesspolicy", "nope"}, "Error: AccessPolicy does not exist\n", 1},
      {{"disable", "globalaccessrole", "nope"}, "Error: GlobalAccessRole does not exist\n", 1},
      {{"enable", "clusterplan", "nope"}, "Error: cluster plan does not exist\n", 1},
      {{"enable", "clusternetworkplan", "x"}, "Error: cluster network plan does not exist\n", 1},
      {{"disable", "user", "nope"}, "Error: user does not exist\n", 1},
      {{"enable", "user"}, "Error: name is missing\n", 0},
      {{"disable", "clusterplan", "a", "b"}, "Error: name is missing\n", 0},
  };
  for (const Case& c : cases) {
    const std::string label = c.args[0] + " " + c.args[1];
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << label;
    EXPECT_EQ(r.err, c.err) << label;
    // Sent() also empties the list for the next case.
    EXPECT_EQ(Sent().size(), c.requests) << label;
    // For a wrong number of names the usage goes to standard output while the error stays on
    // standard error. The other failures leave standard output empty.
    if (c.err == "Error: name is missing\n") {
      EXPECT_THAT(r.out, HasSubstr("Usage:")) << label << ": the help comes first";
    } else {
      EXPECT_EQ(r.out, "") << label;
    }
  }

  // A refused PUT prints nothing and changes nothing.
  Fault conflict;
  // Limiting the fault to PUT lets the GET before it succeed, so the failure comes from the write.
  // The path is given without the /api/v1alpha1/ prefix.
  conflict.method = "PUT";
  conflict.path = "workspaces/dev/accesspolicies/p1/enable";
  conflict.status = 403;
  conflict.message = "not allowed";
  server_->AddFault(conflict);
  auto refused = Run({"enable", "accesspolicy", "p1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: not allowed\n");
  // p1 was seeded with "false", so still finding "false" shows that the refused enable left no
  // mark.
  EXPECT_EQ(Stored("accesspolicies", "p1", "dev")["metadata"]["annotations"]["corvane.io/enabled"],
            "false");
}

TEST_F(GroupsE2E, NamesStayOnePathSegment) {
  // Unescaped, "?" and "#" would end the path and start a query or fragment.
  TQ_ASSERT_OK(server_->Seed(R"({"items":[
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"a?b#c"}},
    {"apiVersion":"networking.corvane.io/v2beta1","kind":"ClusterNetworkPlan","metadata":{"name":"n?x"}}]})"));
  // Called just to empty the list of requests.
  Sent();
  auto plan = Run({"enable", "clusterplan", "a?b#c"});
  EXPECT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(plan.out, "Cluster Plan: \"a?b#c\" has been enabled\n");
  // The server lists paths in decoded form, so the name appears here as it was typed.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/clusterplans/a?b#c",
                                  "PUT /api/v1alpha1/plans/a?b#c/enable"));
  EXPECT_EQ(Stored("clusterplans", "a?b#c")["metadata"]["annotations"]["corvane.io/enabled"],
            "true");
  auto network = Run({"disable", "clusternetworkplan", "n?x"});
  // The success matters here, because Sent() joins path and query with "?" and would print a name
  // cut at "?" the same way. Such a request would ask for a plan named "n", which was not seeded,
  // and would fail.
  EXPECT_EQ(network.exit_code, 0) << network.err;
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/clusternetworkplans/n?x",
                                  "PUT /api/v1alpha1/clusternetworkplans/n?x/enable"));
}

// A group called without a subcommand is no error: it prints its help to standard output and exits
// with 0.
TEST_F(GroupsE2E, GroupsPrintTheirHelp) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> children;
  };
  // deploy and import have no children to check, so the usage line is enough for them. gen is a
  // second name for generate and has to list the same child.
  const Case cases[] = {
      {{"enable"},
       {"accesspolicy", "clusternetworkplan", "clusterplan", "globalaccesspolicy",
        "globalaccessrole", "role", "user"}},
      {{"disable"},
       {"accesspolicy", "clusternetworkplan", "clusterplan", "globalaccesspolicy",
        "globalaccessrole", "role", "user"}},
      {{"create"}, {"configmap", "secret"}},
      {{"deploy"}, {}},
      {{"import"}, {}},
      {{"generate"}, {"docs"}},
      {{"gen"}, {"docs"}},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_THAT(r.out, HasSubstr("Usage:")) << c.args[0];
    for (const auto& child : c.children) {
      // The spaces on both sides make this match a whole name at the start of a column: "  role "
      // is not found inside "globalaccessrole".
      EXPECT_THAT(r.out, HasSubstr("  " + child + " ")) << c.args[0] << " lists " << child;
    }
  }
  // import and generate run when called by name but are left out of the root help.
  auto root = Run({"--help"});
  EXPECT_THAT(root.out, HasSubstr("  enable "));
  EXPECT_THAT(root.out, HasSubstr("  disable "));
  EXPECT_THAT(root.out, HasSubstr("  deploy "));
  EXPECT_THAT(root.out, Not(HasSubstr("  import ")));
  EXPECT_THAT(root.out, Not(HasSubstr("  generate ")));
  // Covers all runs above: printing help contacts no server.
  EXPECT_THAT(Sent(), ElementsAre());
}

// Runs the generator with its default directory, with a nested new one and with one that cannot be
// made, and checks the set of pages, their links and the modes of new directories.
TEST_F(GroupsE2E, GenDocsWritesOnePagePerVisibleCommand) {
  const fs::path work = dir_->Path();
  fs::create_directories(work / "generated");
  // A long old page: if the file were overwritten without being truncated, a tail of x could
  // remain behind the new text. The search for "xxx" below looks for that.
  std::ofstream(work / "generated" / "tq_create.md") << std::string(10000, 'x');
  auto r = Run({"gen", "docs"}, work.string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const fs::path dir = work / "generated";

  std::set<std::string> pages;
  for (const auto& e : fs::directory_iterator(dir)) pages.insert(e.path().filename().string());
  // A sample at different depths. Spaces in a command become underscores, so "tq create secret
  // generic" gives tq_create_secret_generic.md.
  for (std::string_view want :
       {"tq.md", "tq_create.md", "tq_create_configmap.md", "tq_create_secret_generic.md",
        "tq_enable_user.md", "tq_disable_clusterplan.md", "tq_deploy.md", "tq_get.md"}) {
    EXPECT_TRUE(pages.count(std::string(want))) << want;
  }
  // Looks at each page written, so a hidden command that gains a page is noticed. A hidden child
  // such as "get pods" must be missing although its parent "get" has a page.
  for (const auto& page : pages) {
    EXPECT_TRUE(page.starts_with("tq")) << page;
    EXPECT_TRUE(page.ends_with(".md")) << page;
    EXPECT_FALSE(page.starts_with("tq_generate") || page.starts_with("tq_gen_") ||
                 page.starts_with("tq_import") || page.starts_with("tq_describe") ||
                 page.starts_with("tq_get_pods") || page == "tq_logs.md")
        << "hidden: " << page;
  }

  const std::string configmap = ReadFile(dir / "tq_create_configmap.md");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(
      configmap.rfind("---\ntitle: \"tq create configmap\"\n---\n## tq create configmap\n", 0), 0u)
      << configmap;
  EXPECT_THAT(configmap, HasSubstr("* [tq create](tq_create)\t - Creates one or more resources\n"));
  EXPECT_THAT(configmap, HasSubstr("### Options inherited from parent commands"));
  // Links name the page without its extension, as in (tq_create).
  EXPECT_THAT(configmap, Not(HasSubstr(".md)")));
  EXPECT_THAT(configmap, Not(HasSubstr("Auto generated")));

  const std::string create = ReadFile(dir / "tq_create.md");
  EXPECT_EQ(create.rfind("---\ntitle: \"tq create\"\n---\n", 0), 0u)
      << "the stale page is replaced";
  EXPECT_THAT(create, Not(HasSubstr("xxx")));
  EXPECT_THAT(create, HasSubstr("* [tq create configmap](tq_create_configmap)\t - "));
  const std::string root = ReadFile(dir / "tq.md");
  EXPECT_THAT(root, HasSubstr("* [tq enable](tq_enable)\t - Enables a resource\n"));
  // Hidden commands must be missing from their parent's links too, not just from the directory.
  EXPECT_THAT(root, Not(HasSubstr("[tq generate]")));
  EXPECT_THAT(root, Not(HasSubstr("[tq import]")));
  EXPECT_THAT(ReadFile(dir / "tq_enable_accesspolicy.md"),
              HasSubstr("### Synopsis\n\n\nEnables an AccessPolicy for use with access and "
                        "assume commands.\n"));

  // --directory: parents made with 0775 (less the umask).
  auto nested = Run({"generate", "docs", "--directory", "out/ref"}, work.string());
  ASSERT_EQ(nested.exit_code, 0) << nested.err;
  // The umask can be read only by setting it, so it is put back at once. The child process
  // inherits it, which makes it part of the expected mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const fs::path& d : {work / "out", work / "out" / "ref"}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    // With a umask of 022, for example, 0775 becomes 0755. Both new levels are checked, not just
    // the last one.
    EXPECT_EQ(st.st_mode & 0777, 0775u & ~mask) << d;
  }
  EXPECT_TRUE(fs::exists(work / "out" / "ref" / "tq_enable_role.md"));

  // A directory that cannot be made ends with that error.
  std::ofstream(work / "afile") << "x";
  auto bad = Run({"gen", "docs", "--directory", "afile/sub"}, work.string());
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, HasSubstr("Error: "));
  EXPECT_THAT(Sent(), ElementsAre());
}

}  // namespace
}  // namespace tq::testing
