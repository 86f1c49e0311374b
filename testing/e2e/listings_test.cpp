// The per-kind listings, secrets, config maps, pods and logs of the built
// tq against the local platform server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using JsonDoc = nlohmann::json;

// Entries come in two forms: a plain object, or a wrapper that names the resource and workspace
// around the object. The audit event uses the wrapper to be placed in workspace dev, while b1
// carries the namespace ws-dev and is listed under dev.
constexpr std::string_view kListingsSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"resource":"audits","workspace":"dev","object":{"apiVersion":"org.corvane.io/v2beta1","kind":"AuditEvent","metadata":{"name":"a1"},
   "spec":{"operation":"CREATE","resourceURI":"/workspaces/dev/clusters/c1","user":"alice","workspace":"dev","responseCode":201}}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"dev"},"spec":{"description":"Development stage"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"prod"},"spec":{"description":"Production stage"}},
  {"apiVersion":"package.corvane.io/v2beta1","kind":"Package","metadata":{"name":"pkg1"},"spec":{"version":"1.2.3"},"status":{"status":"Success"}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRoleBinding","metadata":{"name":"b1","namespace":"ws-dev"},"status":{"status":"Success"}}
]})";

// Each test gets its own server, directory and config. The server's request log is shared state
// within a test: Sent() empties it, so the order of Run and Sent calls decides what a check sees.
class ListingsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-listings"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    // Must match the token written to the config below, or tq's requests would not carry an
    // accepted one.
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kListingsSeed));
    config_ = dir_->Path() + "/config";
    // Written after the server has started because it needs the URL. The stream closes when SetUp
    // returns, before a test can call Run.
    std::ofstream out(config_);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
    // The tests compare the log exactly, so it starts empty whatever the setup added to it.
    server_->ClearRequests();
  }

  // A non-zero exit is a normal result that the caller checks; the EXPECT fails just when tq could
  // not be run at all.
  RunResult Run(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Binary mode keeps "\r\n" as written, which the env file test depends on. Returns the full
  // path, ready to pass as an argument.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_->Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Returns the requests logged since the last clearing, as "METHOD path?query", and clears the
  // log. A bare Sent() therefore discards what earlier runs sent, so that the next check covers
  // later runs alone.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    server_->ClearRequests();
    return out;
  }

  // Reads the server's store directly, so a check doesn't depend on tq's own output. An absent
  // object gives a null document, which fails the comparison instead of throwing in parse.
  JsonDoc Stored(std::string_view resource, std::string_view name, std::string_view ws = "dev") {
    auto text = server_->Get(resource, ws, name);
    return text ? JsonDoc::parse(*text) : JsonDoc();
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

TEST_F(ListingsE2E, AuditSinceAndWorkspaceRules) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  };
  // Without a flag the period is 30 minutes. Durations are sent in normalized form, so 90s becomes
  // 1m30s and 1500ms becomes 1.5s. --all drops the workspace from the path, and -w replaces the
  // profile's dev.
  const Case cases[] = {
      {{"get", "audit"}, "GET /api/v1alpha1/workspaces/dev/audits?since=30m0s"},
      {{"get", "audit", "--all", "-s", "2h"}, "GET /api/v1alpha1/audits?since=2h0m0s"},
      {{"get", "audit", "--since", "90s", "-w", "ops"},
       "GET /api/v1alpha1/workspaces/ops/audits?since=1m30s"},
      {{"get", "audit", "--since", "1500ms"}, "GET /api/v1alpha1/workspaces/dev/audits?since=1.5s"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(Sent(), ElementsAre(c.sent));
  }

  auto table = Run({"get", "audit"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("TIME"));
  EXPECT_THAT(table.out, HasSubstr("OPERATION"));
  EXPECT_THAT(table.out, HasSubstr("/workspaces/dev/clusters/c1"));
  EXPECT_THAT(table.out, HasSubstr("alice"));
  EXPECT_THAT(table.out, HasSubstr("201"));

  // Discards the table run's request, which would otherwise break the empty check below.
  Sent();
  // An explicit empty -w overrides the profile's workspace instead of falling back to it.
  auto none = Run({"get", "audit", "-w", ""});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Error: resource is workspace scoped and requires a workspace name\n");
  EXPECT_THAT(Sent(), ElementsAre()) << "nothing is sent";
  // "soon" is no duration and is refused before a request goes out.
  auto bad = Run({"get", "audit", "-s", "soon"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(Sent(), ElementsAre());
}

TEST_F(ListingsE2E, StagesAndPackages) {
  // A name selects one stage through the path, so the other stage can't appear in the output.
  auto one = Run({"get", "stage", "dev", "-o", "yaml"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_THAT(one.out, HasSubstr("description: Development stage"));
  EXPECT_THAT(one.out, Not(HasSubstr("Production")));
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/stages/dev"));

  auto all = Run({"get", "stages"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("DESCRIPTION"));
  EXPECT_THAT(all.out, HasSubstr("Development stage"));
  EXPECT_THAT(all.out, HasSubstr("Production stage"));

  auto missing = Run({"get", "stage", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: "));

  // Drops the requests of the stage listing and the failed lookup.
  Sent();
  auto pkgs = Run({"get", "packages", "-w", "dev"});
  EXPECT_EQ(pkgs.exit_code, 0) << pkgs.err;
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/packages")) << "packages are platform-wide";
  EXPECT_THAT(pkgs.out, HasSubstr("VERSION"));
  EXPECT_THAT(pkgs.out, HasSubstr("1.2.3"));
  // Parsing all of stdout also proves that nothing but the JSON document is printed there.
  auto pkg = Run({"get", "package", "pkg1", "-o", "json"});
  EXPECT_EQ(JsonDoc::parse(pkg.out)["spec"]["version"], "1.2.3");
}

TEST_F(ListingsE2E, AccessRoleBindingsBySubject) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  };
  // The positional name never reaches the path; the token flags become query parameters instead.
  // Each subject has its own subjectkind, and the workspace token comes first even when the
  // platform flag is given first.
  const Case cases[] = {
      {{"get", "accessrolebindings"}, "GET /api/v1alpha1/workspaces/dev/accessrolebindings"},
      {{"get", "accessrolebinding", "ignored", "--workspace-access-token", "ci"},
       "GET /api/v1alpha1/workspaces/dev/accessrolebindings?subject=ci&subjectkind=AccessToken"},
      {{"get", "accessrolebinding", "--platform-access-token", "p", "--workspace-access-token",
        "w"},
       "GET "
       "/api/v1alpha1/workspaces/dev/"
       "accessrolebindings?subject=w&subject=p&subjectkind=AccessToken&subjectkind=AccessToken"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("b1")) << "a listing whatever the arguments";
    EXPECT_THAT(Sent(), ElementsAre(c.sent));
  }
  auto none = Run({"get", "accessrolebinding", "-w", ""});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Error: resource is workspace scoped and requires a workspace name\n");
}

TEST_F(ListingsE2E, CreateGroupHelps) {
  // A command group without a subcommand prints its help to stdout and exits with 0, without
  // contacting the server.
  auto group = Run({"create"});
  EXPECT_EQ(group.exit_code, 0) << group.err;
  EXPECT_THAT(group.out, HasSubstr("configmap"));
  EXPECT_THAT(group.out, HasSubstr("secret"));
  auto secret = Run({"create", "secret"});
  EXPECT_EQ(secret.exit_code, 0) << secret.err;
  EXPECT_THAT(secret.out, HasSubstr("generic"));
  EXPECT_THAT(Sent(), ElementsAre());
}

TEST_F(ListingsE2E, GenericSecretSources) {
  // The comment, the indented line and the line holding just a carriage return must all be
  // skipped, which leaves USER and PASS. PASS=a=b is split at the first "=", so its value is a=b,
  // stored as YT1i.
  std::string env =
      Write("app.env", "# settings\r\n  indented=skipped\r\n\r\nUSER=admin\r\nPASS=a=b\r\n");
  auto r = Run({"create", "secret", "generic", "s1", "-d", "creds", "--from-env-file", env,
                "--from-literal", "ignored=1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Successfully requested the resource"));
  JsonDoc stored = Stored("secrets", "s1");
  EXPECT_EQ(stored["data"], JsonDoc({{"USER", "YWRtaW4="}, {"PASS", "YT1i"}}))
      << "the env file wins, without carriage returns";
  // The description comes from -d, and the type is generic when --type is not given.
  EXPECT_EQ(stored["metadata"]["annotations"], JsonDoc({{"corvane.io/description", "creds"},
                                                        {"corvane.io/owner", "true"},
                                                        {"corvane.io/type", "generic"}}));

  auto again = Run({"create", "secret", "generic", "s1", "-d", "x", "--from-literal", "k=v"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("already exists, please edit instead"));
  // k=v=w gives key k and value v=w, which is dj13 in base64. The exact match also shows that
  // --force replaces the data: USER and PASS are gone.
  auto forced = Run({"create", "secret", "generic", "s1", "-d", "x", "--from-literal", "k=v=w",
                     "--force", "--type", "tls"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(Stored("secrets", "s1")["data"], JsonDoc({{"k", "dj13"}}));

  std::string file = Write("key.pem", "KEY\n");
  Sent();
  // The part before "=" names the data key and the rest is the path. The file is encoded whole, so
  // KEY and its newline give S0VZCg==. A file also wins over a literal, so key a must not appear;
  // "a: " with the space doesn't match the bare "data:" and "metadata:" lines.
  auto dry = Run({"create", "secret", "generic", "s2", "-d", "d", "--from-file", "tls.key=" + file,
                  "--from-literal", "a=b", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("tls.key: S0VZCg=="));
  EXPECT_THAT(dry.out, HasSubstr("kind: Secret"));
  EXPECT_THAT(dry.out, Not(HasSubstr("a: ")));
  EXPECT_THAT(Sent(), ElementsAre()) << "a dry run sends nothing";
}

TEST_F(ListingsE2E, GenericSecretErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first line is valid, so the error has to come from the dashes in the second key.
  std::string bad_env = Write("bad.env", "OK=1\nkey-with-dash=v\n");
  // Two names are refused with the same message as none. A literal needs text on both sides of
  // "=", so "a=" fails here although a config map accepts an empty value.
  const Case cases[] = {
      {{"create", "secret", "generic", "-d", "x"}, "Error: name is missing\n"},
      {{"create", "secret", "generic", "a", "b", "-d", "x"}, "Error: name is missing\n"},
      {{"create", "secret", "generic", "s", "-d", "x"},
       "Error: you must choose to create from --from-env-file, --from-file or --from-literal\n"},
      {{"create", "secret", "generic", "s", "-d", "x", "--from-literal", "a=b", "-w", ""},
       "Error: you must specify a workspace\n"},
      {{"create", "secret", "generic", "s", "-d", "x", "--from-literal", "a="},
       "Error: failed to create secret: invalid value: a= must conform to: ^.+=.+$\n"},
      {{"create", "secret", "generic", "s", "-d", "x", "--from-env-file", bad_env},
       "Error: failed to create secret: invalid format: key-with-dash=v, must conform to: "
       "^[a-zA-Z0-9_]*=.*$\n"},
      {{"create", "secret", "generic", "s", "-d", "x", "--from-file", "nokey"},
       "Error: failed to create secret: invalid value, must be KEY=FILEPATH\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    // A substring match, as stderr may hold more than the message. The last argument labels the
    // failing case.
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args.back();
  }
  auto nodesc = Run({"create", "secret", "generic", "s", "--from-literal", "a=b"});
  EXPECT_EQ(nodesc.exit_code, 1) << "the description is required";
  EXPECT_THAT(nodesc.err, HasSubstr("description"));
  // The log was not cleared in between, so this one check covers every run above.
  EXPECT_THAT(Sent(), ElementsAre()) << "nothing is sent before the local checks pass";
}

TEST_F(ListingsE2E, ConfigMaps) {
  // A repeated key keeps its last value, so a ends as 3,4 and not 1=2. The comma doesn't split the
  // value, and "empty=" stores an empty string.
  auto r = Run(
      {"create", "configmap", "app", "--value", "a=1=2", "--value", "empty=", "--value", "a=3,4"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Successfully created config: app\n"));
  JsonDoc stored = Stored("configmaps", "app");
  EXPECT_EQ(stored["data"], JsonDoc({{"a", "3,4"}, {"empty", ""}}));
  EXPECT_EQ(stored["kind"], "ConfigMap");

  // Drops the requests of the successful create, so that the next check sees just the second
  // attempt.
  Sent();
  auto again = Run({"create", "configmap", "app", "--value", "b=2"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("\"app\" already exists, please edit instead\n"));
  // The lone GET is the existence check; a write would add a second entry.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/workspaces/dev/configmaps/app"))
      << "no update";

  // An empty key is refused locally, unlike an empty value.
  auto nokey = Run({"create", "configmap", "x", "--value", "=v"});
  EXPECT_EQ(nokey.exit_code, 1);
  EXPECT_EQ(nokey.err, "Error: invalid parameter: \"value\", value: \"=v\"\n");
  auto nows = Run({"create", "configmap", "x", "--value", "a=b", "-w", ""});
  EXPECT_EQ(nows.err, "Error: resource is workspace scoped and requires a workspace name\n");
  auto noname = Run({"create", "configmap", "--value", "a=b"});
  EXPECT_THAT(noname.err, HasSubstr("Error: name is missing\n"));
  EXPECT_THAT(Sent(), ElementsAre());
}

// Pod listings are stored under names like team1.dev, while the logs sit under plain dev, because
// the two commands build the cluster segment differently. Logs are keyed by namespace/pod. The
// namespace "empty" exists with no pods, and the log of "quiet" exists with no text.
constexpr std::string_view kPods = R"({"items":[
  {"resource":"clusterpods","workspace":"team1","object":{"metadata":{"name":"team1.dev"},
   "pods":{"default":[
     {"metadata":{"name":"web-1","namespace":"default","creationTimestamp":"2020-01-01T00:00:00Z"},"status":{"phase":"Running"},"spec":{"nodeName":"n1"}}],
    "empty":[]}}},
  {"resource":"clusterpods","workspace":"team1","object":{"metadata":{"name":"team2.dev"},
   "pods":{"default":[{"metadata":{"name":"other-1","namespace":"default"},"status":{"phase":"Pending"}}]}}},
  {"resource":"clusterpods","workspace":"team1","object":{"metadata":{"name":"dev"},
   "logs":{"default/web-1":"one\ntwo\nthree","default/a?b":"odd\n","default/quiet":""}}}
]})";

TEST_F(ListingsE2E, PodsOfAClusterNamespace) {
  // Adds to the fixture's seed; the Sent() after it leaves the log empty for the path check.
  TQ_ASSERT_OK(server_->Seed(kPods));
  Sent();
  // Workspace team1 and cluster dev are joined to team1.dev in the path.
  auto r = Run({"get", "pods", "-w", "team1", "-c", "dev", "-n", "default"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Sent(), ElementsAre("GET "
                                  "/api/v1alpha1/workspaces/team1/resources/clusters/team1.dev/"
                                  "namespaces/default/pods"));
  EXPECT_THAT(r.out, HasSubstr("NAMESPACE"));
  EXPECT_THAT(r.out, HasSubstr("web-1"));
  EXPECT_THAT(r.out, HasSubstr("Running"));

  // A dotted argument is taken as the full cluster name and gets no workspace prefix, so team2.dev
  // is looked up within workspace team1.
  auto other = Run({"get", "po", "team2.dev", "-w", "team1", "-c", "dev", "-n", "default"});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_THAT(other.out, HasSubstr("other-1")) << "the argument replaces -c";

  auto json_out = Run({"get", "pods", "-w", "team1", "-c", "dev", "-n", "default", "-o", "json"});
  EXPECT_EQ(JsonDoc::parse(json_out.out)["items"][0]["spec"]["nodeName"], "n1");

  auto empty = Run({"get", "pods", "-w", "team1", "-c", "dev", "-n", "empty"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  // The first newline is also the last character, so the output is a single line.
  EXPECT_EQ(empty.out.find('\n'), empty.out.size() - 1) << "only the header line: " << empty.out;
  // With the header turned off, an empty listing prints nothing at all.
  auto bare =
      Run({"get", "pods", "-w", "team1", "-c", "dev", "-n", "empty", "--show-headers=false"});
  EXPECT_EQ(bare.out, "");

  Sent();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The plain argument "dev" has no dot and doesn't count as a cluster without -c. Each case
  // leaves out one required part, and all are refused before a request is sent.
  const Case cases[] = {
      {{"get", "pods", "dev", "-n", "default", "-w", "team1"}, "Error: cluster is required\n"},
      {{"get", "pods", "-c", "dev", "-w", "team1"}, "Error: namespace is required\n"},
      {{"get", "pods", "-c", "dev", "-n", "x", "-w", ""},
       "Error: resource is workspace scoped and requires a workspace name\n"},
  };
  for (const auto& c : cases) {
    auto e = Run(c.args);
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_EQ(e.err, c.err);
  }
  EXPECT_THAT(Sent(), ElementsAre());
  auto help = Run({"get", "--help"});
  EXPECT_THAT(help.out, Not(HasSubstr("pods"))) << "hidden";
}

TEST_F(ListingsE2E, PodLogs) {
  TQ_ASSERT_OK(server_->Seed(kPods));
  Sent();
  // The first argument is the pod; "extra" is ignored and doesn't show in the path.
  auto r = Run({"logs", "-w", "team1", "-c", "dev", "-n", "default", "web-1", "extra"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "one\ntwo\nthree") << "the last partial line too";
  EXPECT_THAT(Sent(), ElementsAre("GET "
                                  "/api/v1alpha1/workspaces/team1/resources/clusters/dev/"
                                  "namespaces/default/pods/web-1/logs"))
      << "no unique-name split for logs";

  // The unterminated "three" counts as a line, so a tail of 2 starts at "two". The count is passed
  // to the server as a query parameter.
  auto tail = Run({"logs", "-w", "team1", "-c", "dev", "-n", "default", "web-1", "--tail", "2"});
  EXPECT_EQ(tail.out, "two\nthree");
  EXPECT_THAT(Sent(), ElementsAre(HasSubstr("/pods/web-1/logs?tail=2")));

  // An existing but empty log is a success with no output, whereas the unknown pod "nope" below
  // exits with 1.
  auto quiet = Run({"logs", "-w", "team1", "-c", "dev", "-n", "default", "quiet"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");

  // A "?" in a value stays in its segment instead of starting a query.
  Sent();
  auto odd = Run({"logs", "-w", "team1", "-c", "dev", "-n", "default", "a?b"});
  EXPECT_EQ(odd.exit_code, 0) << odd.err;
  // This output is what proves the point: Sent() joins path and query with "?", so a split name
  // would give the same string there, but just the pod a?b has the log "odd".
  EXPECT_EQ(odd.out, "odd\n");
  EXPECT_THAT(Sent(), ElementsAre("GET "
                                  "/api/v1alpha1/workspaces/team1/resources/clusters/dev/"
                                  "namespaces/default/pods/a?b/logs"));

  auto missing = Run({"logs", "-w", "team1", "-c", "dev", "-n", "default", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: "));
  // The wording for a missing namespace differs from that of get pods, so the two messages can't
  // share one expected text.
  auto nons = Run({"logs", "-w", "team1", "-c", "dev", "p"});
  EXPECT_EQ(nons.err, "Error: namespace claim is required\n");
  auto nocluster = Run({"logs", "-w", "team1", "-n", "x", "p"});
  EXPECT_EQ(nocluster.err, "Error: cluster is required\n");
}

}  // namespace
}  // namespace tq::testing
