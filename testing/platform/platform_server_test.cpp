/*
 * Drives the server over real HTTP and compares what a client sees with what was stored or
 * scripted. The fixture starts a server on a free port for each test, and Call turns a request
 * into a Reply with status, parsed body and headers. Tests set the scene through the server's own
 * methods or its admin endpoints, then make ordinary API calls. A second fixture repeats this with
 * provisioning on, where statuses are set by the server. Many tests are one sequence, in which
 * later steps need the versions, tokens or read counts left by earlier ones.
 */
#include "testing/platform/platform_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace tq::testing::platform {
namespace {

using JsonDoc = nlohmann::json;

constexpr char kToken[] = "test-token";

// Holds a server and a client bound to its port. The two belong together, so StartWith replaces
// both at once, and a test may call it again to go on with other options.
class PlatformServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    // This token acts for the default user "admin", while "ann" is known only by her password and
    // may see the workspace "dev".
    o.tokens = {kToken};
    o.users = {{"ann", "pw", {"dev"}}};
    StartWith(o);
  }
  void StartWith(const Options& o) {
    auto s = PlatformServer::Start(o);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    // Assigning destroys the previous server, if there is one, which stops it. The client is then
    // made anew, because the new server has a port of its own.
    server_ = std::move(s).value();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    client_->set_read_timeout(10, 0);
  }

  struct Reply {
    int status = 0;
    JsonDoc body;
    httplib::Headers headers;
  };
  // Sends one request with kToken unless told otherwise; an empty token leaves the Authorization
  // header out altogether. The body is used by POST and PUT only.
  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = kToken) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    // Starts as a failed result, so a method outside the four below is reported as an error.
    httplib::Result res(nullptr, httplib::Error::Unknown);
    if (method == "GET")
      res = client_->Get(path.c_str(), h);
    else if (method == "POST")
      res = client_->Post(path.c_str(), h, body, "application/json");
    else if (method == "PUT")
      res = client_->Put(path.c_str(), h, body, "application/json");
    else if (method == "DELETE")
      res = client_->Delete(path.c_str(), h);
    Reply r;
    if (!res) {
      // Records the failure but does not end the test: the caller gets status 0, which no expected
      // status equals.
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
      return r;
    }
    r.status = res->status;
    // A body that is not JSON gives a discarded value instead of an exception.
    r.body = JsonDoc::parse(res->body, nullptr, false);
    r.headers = res->headers;
    return r;
  }

  std::unique_ptr<PlatformServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

// Follows one cluster from creation to removal. The steps share its resource version, so moving a
// write changes which later PUTs are stale.
TEST_F(PlatformServerTest, ObjectLifecycle) {
  const std::string base = "/api/v1alpha1/workspaces/dev/clusters";
  const std::string c1 = R"({"apiVersion":"compute.tessary.io/v1alpha1","kind":"Cluster",
                            "metadata":{"name":"c1"},"spec":{"size":1}})";
  auto created = Call("POST", base, c1);
  ASSERT_EQ(created.status, 201);
  const JsonDoc& meta = created.body["metadata"];
  // The workspace "dev" shows up in the object as the namespace "ws-dev".
  EXPECT_EQ(meta["namespace"], "ws-dev");
  EXPECT_EQ(meta["generation"], 1);
  EXPECT_FALSE(meta["uid"].get<std::string>().empty());
  EXPECT_FALSE(meta["creationTimestamp"].get<std::string>().empty());
  const std::string rv1 = meta["resourceVersion"];

  // Creating the same name again is a 409 with "dependents" and without the stale-object header,
  // unlike the conflict further down.
  auto again = Call("POST", base, c1);
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(again.body["dependents"].is_array());
  EXPECT_FALSE(again.headers.count("x-tessary-objectmodified"));

  auto one = Call("GET", base + "/c1");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.body["spec"]["size"], 1);

  auto list = Call("GET", base);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body["kind"], "ClusterList");
  EXPECT_EQ(list.body["apiVersion"], "compute.tessary.io/v1alpha1");
  EXPECT_TRUE(list.body["metadata"].is_object());
  ASSERT_EQ(list.body["items"].size(), 1u);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/workspaces/other/clusters").body["items"].size(), 0u);
  // Without a workspace the list spans every workspace.
  EXPECT_EQ(Call("GET", "/api/v1alpha1/clusters").body["items"].size(), 1u);
  // The list may span workspaces, but a single object of a workspace is not found under the
  // platform-wide path.
  EXPECT_EQ(Call("GET", "/api/v1alpha1/clusters/c1").status, 404);

  // A stale resource version is refused with the header.
  JsonDoc stale = one.body;
  stale["metadata"]["resourceVersion"] = "0";
  auto conflict = Call("PUT", base + "/c1", stale.dump());
  EXPECT_EQ(conflict.status, 409);
  auto header = conflict.headers.find("x-tessary-objectmodified");
  ASSERT_NE(header, conflict.headers.end());
  EXPECT_EQ(header->second, "true");

  // `one` was read before the refused writes, and as these changed nothing its version is still
  // the current one.
  JsonDoc changed = one.body;
  changed["spec"]["size"] = 2;
  auto updated = Call("PUT", base + "/c1", changed.dump());
  ASSERT_EQ(updated.status, 200);
  EXPECT_NE(updated.body["metadata"]["resourceVersion"], rv1);
  EXPECT_EQ(updated.body["metadata"]["generation"], 2);
  EXPECT_EQ(updated.body["metadata"]["uid"], meta["uid"]);
  // `changed` still carries the version from before the update, so sending it once more is a
  // conflict.
  EXPECT_EQ(Call("PUT", base + "/c1", changed.dump()).status, 409);  // rv is old now

  // A server dry run changes nothing.
  JsonDoc dry = updated.body;
  // Built from the updated object, so its version is current and the 200 cannot be mistaken for a
  // missed conflict. The size read back stays 2.
  dry["spec"]["size"] = 3;
  EXPECT_EQ(Call("PUT", base + "/c1?dryRun=All", dry.dump()).status, 200);
  EXPECT_EQ(Call("GET", base + "/c1").body["spec"]["size"], 2);
  EXPECT_EQ(
      Call("POST", base + "?dryRun=All", R"({"kind":"Cluster","metadata":{"name":"c9"}})").status,
      201);
  // The dry-run create answered 201 like a real one, yet stored nothing.
  EXPECT_EQ(Call("GET", base + "/c9").status, 404);

  // PUT only updates: an unknown name is a 404, not a create.
  EXPECT_EQ(Call("PUT", base + "/missing", R"({"metadata":{"name":"missing"}})").status, 404);
  EXPECT_EQ(Call("DELETE", base + "/c1").status, 200);
  auto gone = Call("GET", base + "/c1");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body["message"], "clusters \"c1\" not found");
  EXPECT_EQ(Call("DELETE", base + "/c1").status, 404);
}

// Sending an object back as it was read must not count as a change, or each repeated apply would
// give it a new version.
TEST_F(PlatformServerTest, UnchangedPutKeepsItsVersion) {
  const std::string base = "/api/v1alpha1/workspaces/dev/clusters";
  auto created =
      Call("POST", base, R"({"kind":"Cluster","metadata":{"name":"c1"},"spec":{"a":1}})");
  ASSERT_EQ(created.status, 201);
  JsonDoc same = created.body;
  auto put = Call("PUT", base + "/c1", same.dump());
  ASSERT_EQ(put.status, 200);
  EXPECT_EQ(put.body["metadata"]["resourceVersion"], created.body["metadata"]["resourceVersion"]);
  // The first PUT left the version alone, so `same` is still current and this second one passes.
  // It is the first real change, hence generation 2.
  same["spec"]["a"] = 2;
  auto changed = Call("PUT", base + "/c1", same.dump());
  ASSERT_EQ(changed.status, 200);
  EXPECT_NE(changed.body["metadata"]["resourceVersion"],
            created.body["metadata"]["resourceVersion"]);
  EXPECT_EQ(changed.body["metadata"]["generation"], 2);
}

TEST_F(PlatformServerTest, ListsFilterByLabelAndField) {
  const std::string base = "/api/v1alpha1/workspaces/dev/clusters";
  Call("POST", base, R"({"kind":"Cluster","metadata":{"name":"a","labels":{"tier":"x"}}})");
  Call("POST", base, R"({"kind":"Cluster","metadata":{"name":"b","labels":{"tier":"y"}}})");
  Call("POST", base, R"({"kind":"Cluster","metadata":{"name":"c"}})");
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    // Kept in a named variable because the loop below refers into its body; a temporary would be
    // gone before the first step.
    Reply reply = Call("GET", base + "?" + query);
    for (const auto& i : reply.body["items"]) out.push_back(i["metadata"]["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  // The selectors are percent-encoded: %3D is "=" and %21 is "!".
  EXPECT_EQ(names("labelSelector=tier%3Dx"), V{"a"});
  // "c" has no "tier" label at all and still matches "!=", which holds for objects without the
  // label.
  EXPECT_EQ(names("labelSelector=tier%21%3Dx"), (V{"b", "c"}));
  EXPECT_EQ(names("labelSelector=tier"), (V{"a", "b"}));
  EXPECT_EQ(names("labelSelector=%21tier"), V{"c"});
  EXPECT_EQ(names("fieldSelector=metadata.name%3Db"), V{"b"});
  // Both selectors must hold: "tier" leaves a and b, and the name test then drops a.
  EXPECT_EQ(names("labelSelector=tier&fieldSelector=metadata.name%21%3Da"), V{"b"});
}

// Text that is not JSON and JSON that is no object are both blamed on "(root)". A missing name, or
// one that differs from the name in the path, is blamed on "metadata.name".
TEST_F(PlatformServerTest, BadBodiesGetValidationErrors) {
  struct Case {
    std::string path, body, field;
  };
  const Case cases[] = {
      {"/api/v1alpha1/users", "not json", "(root)"},
      {"/api/v1alpha1/users", "[1]", "(root)"},
      {"/api/v1alpha1/users", R"({"kind":"User"})", "metadata.name"},
      {"/api/v1alpha1/users/u1", R"({"metadata":{"name":"u2"}})", "metadata.name"},
  };
  for (const auto& c : cases) {
    auto r = Call("POST", c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    ASSERT_TRUE(r.body["fieldErrors"].is_array()) << c.body;
    EXPECT_EQ(r.body["fieldErrors"][0]["field"], c.field) << c.body;
  }
}

TEST_F(PlatformServerTest, SubResourcesAndOwners) {
  // The owner comes from the query, not from the object, and is what the ownedresources calls
  // below search by.
  ASSERT_EQ(Call("POST", "/api/v1alpha1/accesspolicies?owner=ci",
                 R"({"kind":"AccessPolicy","metadata":{"name":"p1"}})")
                .status,
            201);
  // A sub-resource does not exist until something is sent to it, even though its object does.
  EXPECT_EQ(Call("GET", "/api/v1alpha1/accesspolicies/p1/enable").status, 404);
  EXPECT_EQ(Call("POST", "/api/v1alpha1/accesspolicies/p1/enable", "").status, 200);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/accesspolicies/p1/enable").status, 200);
  // The object has to exist before a sub-resource can be stored for it.
  EXPECT_EQ(Call("POST", "/api/v1alpha1/accesspolicies/nope/enable", "").status, 404);
  auto owned = Call("GET", "/api/v1alpha1/ownedresources?owner=ci&scope=platform");
  ASSERT_EQ(owned.status, 200);
  ASSERT_EQ(owned.body.size(), 1u);
  EXPECT_EQ(owned.body[0]["name"], "p1");
  EXPECT_EQ(owned.body[0]["kind"], "AccessPolicy");
  // Another owner gets an empty list rather than an error, even with the widest scope.
  EXPECT_EQ(Call("GET", "/api/v1alpha1/ownedresources?owner=other&scope=all").body.size(), 0u);
}

TEST_F(PlatformServerTest, BearerTokens) {
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users", "", "").status, 401);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users", "", "wrong").status, 401);
  // The session endpoints whoami and serverinfo need a token as well.
  EXPECT_EQ(Call("GET", "/api/v1alpha1/whoami", "", "").status, 401);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/serverinfo", "", "").status, 401);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users").status, 200);
  // A negative lifetime gives a token that is correctly issued but already expired, so the 401 is
  // due to its age alone.
  std::string expired = server_->IssueToken("ann", std::chrono::seconds(-10));
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users", "", expired).status, 401);
  std::string fresh = server_->IssueToken("ann", std::chrono::seconds(60));
  EXPECT_EQ(Call("GET", "/api/v1alpha1/whoami", "", fresh).body["username"], "ann");

  Options open;
  open.require_auth = false;
  // The restarted server does not know kToken, and the call below sends no token at all.
  StartWith(open);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users", "", "").status, 200);
}

// Walks through the ways to get a token: login by password, renewal by refresh token, and exchange
// of an access token. Each new token is then tried on whoami, since an answer that merely looks
// right proves little.
TEST_F(PlatformServerTest, SessionEndpoints) {
  auto methods = Call("GET", "/api/v1alpha1/login/methods", "", "");
  EXPECT_EQ(methods.status, 200);
  EXPECT_EQ(methods.body, JsonDoc::array({"local"}));

  EXPECT_EQ(Call("POST", "/api/v1alpha1/login", R"({"username":"ann","password":"no"})", "").status,
            401);
  auto login = Call("POST", "/api/v1alpha1/login", R"({"username":"ann","password":"pw"})", "");
  ASSERT_EQ(login.status, 200);
  std::string token = login.body["token"], refresh = login.body["refresh-token"];
  EXPECT_TRUE(login.body["expires"].is_number_integer());
  // A JWT has three parts joined by two dots.
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);

  auto who = Call("GET", "/api/v1alpha1/whoami", "", token);
  ASSERT_EQ(who.status, 200);
  EXPECT_EQ(who.body["username"], "ann");
  EXPECT_EQ(who.body["workspaces"], JsonDoc::array({"dev"}));
  EXPECT_EQ(who.body["subjectKind"], "User");

  const std::string issued = JsonDoc{{"refresh-token", refresh}}.dump();
  // The refresh token is sent twice, in the body and as the bearer token.
  auto renewed = Call("POST", "/api/v1alpha1/login/token", issued, refresh);
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/whoami", "", renewed.body["token"]).status, 200);
  EXPECT_EQ(Call("POST", "/api/v1alpha1/login/token", R"({"refresh-token":"bad"})", "bad").status,
            401);

  // A token issued for exchange is kept apart from the API tokens, so whoami refuses it until it
  // has been exchanged.
  std::string access = server_->IssueToken("bot", std::chrono::hours(1), /*exchange=*/true);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/whoami", "", access).status, 401);  // not an API token
  auto exchanged = Call("POST", "/api/v1alpha1/exchange?ttl=30m0s", "", access);
  ASSERT_EQ(exchanged.status, 200);
  long long exp = exchanged.body["expires"];
  long long now = static_cast<long long>(std::time(nullptr));
  // "30m0s" is 1800 seconds. The margin of 60 allows for the time between the server's clock
  // reading and this one.
  EXPECT_NEAR(static_cast<double>(exp - now), 1800.0, 60.0);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/whoami", "", exchanged.body["token"]).body["username"],
            "bot");
  // The reverse holds too: an ordinary API token cannot be exchanged.
  EXPECT_EQ(Call("POST", "/api/v1alpha1/exchange?ttl=30m0s", "", kToken).status, 401);

  auto info = Call("GET", "/api/v1alpha1/serverinfo");
  ASSERT_EQ(info.status, 200);
  EXPECT_TRUE(info.body["version"].contains("release"));
  EXPECT_TRUE(info.body["version"].contains("sha"));
  EXPECT_TRUE(info.body.contains("instanceIdentifier"));
}

Fault MakeFault(std::string method, std::string path, int status, int count = 1) {
  Fault f;
  f.method = std::move(method);
  f.path = std::move(path);
  f.status = status;
  f.count = count;
  return f;
}

// Queues all faults first, then uses them up. They differ in method or path, so one does not take
// the place of another.
TEST_F(PlatformServerTest, ScriptedFaults) {
  // Counts for two requests, so the third GET below reaches the real list again.
  server_->AddFault(MakeFault("GET", "users", 429, 2));
  Fault invalid = MakeFault("POST", "users", 400);
  invalid.message = "invalid user";
  invalid.field_errors = {{"spec.email", "required", "email is required"}};
  server_->AddFault(invalid);
  Fault modified_fault = MakeFault("PUT", "users/*", 409);
  modified_fault.object_modified = true;
  server_->AddFault(modified_fault);

  EXPECT_EQ(Call("GET", "/api/v1alpha1/users").status, 429);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users").status, 429);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users").status, 200);
  // This user would be accepted without the fault, so the 400 can only come from the script.
  auto bad = Call("POST", "/api/v1alpha1/users", R"({"metadata":{"name":"u"}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["message"], "invalid user");
  EXPECT_EQ(bad.body["fieldErrors"][0]["errCode"], "required");
  // The path ends in "*" and so covers "users/u", a user that was never created; the fault answers
  // before anything is looked up.
  auto modified = Call("PUT", "/api/v1alpha1/users/u", "{}");
  EXPECT_EQ(modified.status, 409);
  EXPECT_EQ(modified.headers.find("x-tessary-objectmodified")->second, "true");

  // A stall answers late; the client's limit decides.
  Fault stall = MakeFault("*", "/api/v1alpha1/slow", 200);
  stall.delay = std::chrono::seconds(5);
  server_->AddFault(stall);
  // The limit is 0 seconds and 300000 microseconds, so 0.3 seconds against a stall of 5.
  client_->set_read_timeout(0, 300000);
  httplib::Headers h{{"Authorization", std::string("Bearer ") + kToken}};
  // Calls the client directly, because Call would report the expected timeout as a failure.
  EXPECT_FALSE(client_->Get("/api/v1alpha1/slow", h));
}

// With two reads per step, reads 1 to 4 give the indexes 0, 0, 1, 1. The object is stored with Put
// so that no GET is spent before the loop.
TEST_F(PlatformServerTest, StatusAdvancesOverReads) {
  ASSERT_TRUE(
      server_->Put("clusters", "dev", R"({"kind":"Cluster","metadata":{"name":"c1"}})").ok());
  StatusProgression p;
  p.resource = "clusters";
  p.workspace = "dev";
  p.name = "c1";
  p.values = {"Pending", "Success"};
  p.reads_per_step = 2;
  server_->AddProgression(p);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    seen.push_back(
        Call("GET", "/api/v1alpha1/workspaces/dev/clusters/c1").body["status"]["status"]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Pending", "Pending", "Success", "Success"}));
}

TEST_F(PlatformServerTest, SeedsFromJsonAndYaml) {
  // Shows the element forms side by side: resource from the kind, workspace from the namespace,
  // and both given outright. The last is needed for "kinds-odd", which is not the plural of "Odd".
  ASSERT_TRUE(server_
                  ->Seed(R"([
    {"apiVersion":"org.tessary.io/v1alpha1","kind":"Workspace","metadata":{"name":"dev"}},
    {"kind":"AccessPolicy","metadata":{"name":"p1","namespace":"ws-dev"}},
    {"resource":"kinds-odd","workspace":"dev","object":{"kind":"Odd","metadata":{"name":"o1"}}}
  ])")
                  .ok());
  EXPECT_TRUE(server_->Get("workspaces", "", "dev"));
  EXPECT_TRUE(server_->Get("accesspolicies", "dev", "p1"));
  EXPECT_TRUE(server_->Get("kinds-odd", "dev", "o1"));

  // The first document only names the kind of a resource. Without it the empty dnszones list below
  // would have no object to take its kind from.
  auto yaml = server_->Seed(
      "kinds:\n  dnszones: DNSZone\n---\n"
      "kind: Cluster\nmetadata:\n  name: c2\n  namespace: ws-dev\nspec:\n  size: 3\n");
  ASSERT_TRUE(yaml.ok()) << yaml.error().Text();
  auto c2 = server_->Get("clusters", "dev", "c2");
  ASSERT_TRUE(c2);
  EXPECT_EQ(JsonDoc::parse(*c2)["spec"]["size"], 3);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/dnszones").body["kind"], "DNSZoneList");
  // whoami of a token user lists the workspaces that exist.
  EXPECT_EQ(Call("GET", "/api/v1alpha1/whoami").body["workspaces"], JsonDoc::array({"dev"}));

  // Each text fails at another point: an object with neither kind nor resource, an element that is
  // no object, and YAML that cannot be parsed.
  for (const char* bad : {R"([{"metadata":{"name":"x"}}])", "[1]", "a: [unclosed"}) {
    EXPECT_FALSE(server_->Seed(bad).ok()) << bad;
  }
  EXPECT_FALSE(server_->SeedFile("/nonexistent/seed.json").ok());
}

// Scripts the server as another process would. The calls pass an empty token, so they also show
// that the admin endpoints work without one while the API requires it.
TEST_F(PlatformServerTest, AdminEndpoints) {
  auto admin = [&](const std::string& method, const std::string& path, const std::string& body) {
    return Call(method, "/_admin/" + path, body, "");
  };
  EXPECT_EQ(
      admin("POST", "fault", R"({"path":"users","status":500,"count":1,"message":"boom"})").status,
      200);
  // The path is missing. The fault is refused, so only the one before it is pending when the list
  // is read next.
  EXPECT_EQ(admin("POST", "fault", R"({"status":500})").status, 400);
  auto boom = Call("GET", "/api/v1alpha1/users");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body["message"], "boom");

  // The seed endpoint takes YAML, while the other admin bodies must be JSON.
  EXPECT_EQ(admin("POST", "seed", "kind: User\nmetadata:\n  name: u1\n").status, 200);
  EXPECT_EQ(
      admin("POST", "progress", R"({"resource":"users","values":["Pending","Success"]})").status,
      200);
  // No "readsPerStep" was given, so the status moves on with every read.
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users/u1").body["status"]["status"], "Pending");
  EXPECT_EQ(Call("GET", "/api/v1alpha1/users/u1").body["status"]["status"], "Success");
  auto minted = admin("POST", "token", R"({"username":"zed"})");
  EXPECT_EQ(Call("GET", "/api/v1alpha1/whoami", "", minted.body["token"]).body["username"], "zed");

  auto log = admin("GET", "requests", "");
  ASSERT_EQ(log.status, 200);
  // The four are the failed list, the two reads of u1 and the whoami call. Another API call above
  // this line would change the number.
  ASSERT_EQ(log.body.size(), 4u);  // admin calls are not logged
  EXPECT_EQ(log.body[0]["path"], "/api/v1alpha1/users");
  EXPECT_EQ(log.body[0]["headers"]["Authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(admin("DELETE", "requests", "").status, 200);
  EXPECT_EQ(admin("GET", "requests", "").body.size(), 0u);
  // Clearing the log leaves the objects alone: u1 is still there.
  EXPECT_EQ(admin("GET", "objects", "").body.size(), 1u);
  // The method is tested before the name, so an unknown endpoint answers a GET with 405 instead of
  // 404.
  EXPECT_EQ(admin("GET", "nothing", "").status, 405);
}

// What a typed client sends for a new object: the server's fields as null.
TEST_F(PlatformServerTest, FillsNullMetadataAndUpdatesSuchObjects) {
  const std::string body = R"({"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace",
      "metadata":{"name":"qat","creationTimestamp":null,"uid":null},"spec":{"key":"qat"}})";
  auto created = Call("POST", "/api/v1alpha1/workspaces", body);
  ASSERT_EQ(created.status, 201);
  EXPECT_TRUE(created.body["metadata"]["creationTimestamp"].is_string());
  EXPECT_TRUE(created.body["metadata"]["uid"].is_string());
  // Starts again from the original body, so the PUT has null metadata and no resource version. It
  // must be accepted, and the stored uid and creation time must survive the nulls.
  JsonDoc changed = JsonDoc::parse(body);
  changed["spec"]["summary"] = "QA";
  auto updated = Call("PUT", "/api/v1alpha1/workspaces/qat", changed.dump());
  ASSERT_EQ(updated.status, 200) << updated.body.dump();
  EXPECT_EQ(updated.body["metadata"]["uid"], created.body["metadata"]["uid"]);
  EXPECT_EQ(updated.body["metadata"]["creationTimestamp"],
            created.body["metadata"]["creationTimestamp"]);
}

// Runs with provisioning on and reuses the base fixture's server, client and Call. Its SetUp
// replaces the base one, so the user "ann" does not exist here.
class ProvisionTest : public PlatformServerTest {
 protected:
  void SetUp() override {
    Options o;
    o.tokens = {kToken};
    o.provision = true;
    StartWith(o);
  }
  // Gives an empty string for an object without a status, so a missing one fails the comparison
  // instead of throwing.
  static std::string Status(const JsonDoc& obj) {
    return obj.contains("status") ? obj["status"].value("status", "") : "";
  }
};

// The bodies carry an empty status, none at all, or already "Success". All must read "Pending"
// when created, whatever was sent.
TEST_F(ProvisionTest, CreatedObjectsReadSuccessAfterPending) {
  // Each is first read as `first`: the object itself, or a list holding it.
  struct Case {
    // `collection` takes the POST and `object` is the address of the result. `first` varies how
    // the object is read first, because a list must settle it just as a direct read does.
    std::string collection, object, first;
    std::string body;
  } cases[] = {
      {"/api/v1alpha1/workspaces", "/api/v1alpha1/workspaces/qat", "/api/v1alpha1/workspaces/qat",
       R"({"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"qat"},
           "spec":{"key":"qat"},"status":{"status":""}})"},
      {"/api/v1alpha1/workspaces/qat/clusters", "/api/v1alpha1/workspaces/qat/clusters/c1",
       "/api/v1alpha1/clusters",
       R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c1"},
           "spec":{"provider":"EKS","stage":"dev"}})"},
      {"/api/v1alpha1/workspaces/qat/namespaceclaims",
       "/api/v1alpha1/workspaces/qat/namespaceclaims/c1-apps",
       "/api/v1alpha1/workspaces/qat/namespaceclaims",
       R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim",
           "metadata":{"name":"c1-apps"},"spec":{"name":"apps"},"status":{"status":"Success"}})"},
      // The access area fills in the subject, then the platform puts it in force.
      {"/api/v1alpha1/workspaces/qat/accessrolebindings",
       "/api/v1alpha1/workspaces/qat/accessrolebindings/namespace.admin.c1.apps.me-x2b4c",
       "/api/v1alpha1/workspaces/qat/accessrolebindings/namespace.admin.c1.apps.me-x2b4c",
       R"({"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRoleBinding",
           "metadata":{"name":"namespace.admin.c1.apps.me-x2b4c"},
           "spec":{"accessRoleRef":"namespace.admin","subject":{"kind":"","name":""}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    // A dry run stores nothing and leaves nothing to settle.
    EXPECT_EQ(Call("POST", c.collection + "?dryRun=All", c.body).status, 201);
    // Also shows that the object is absent before the real create, so the 201 below is no leftover
    // of the dry run.
    EXPECT_EQ(Call("GET", c.object).status, 404);
    auto created = Call("POST", c.collection, c.body);
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(Status(created.body), "Pending");
    // The first read is already past the controller's work.
    JsonDoc read = Call("GET", c.first).body;
    // A list was read. Each listed resource holds only the object just created, so it is the first
    // item.
    if (c.first != c.object) read = read["items"][0];
    EXPECT_EQ(Status(read), "Success");
    // The move to "Success" is a stored change with a version of its own, so a client still
    // holding the created version is out of date.
    EXPECT_NE(read["metadata"]["resourceVersion"], created.body["metadata"]["resourceVersion"]);
    EXPECT_EQ(Status(Call("GET", c.object).body), "Success");
  }
  // This is the cluster from the second case, so it has to come after the loop. The endpoint is
  // made of the cluster's name and its workspace.
  auto cluster = Call("GET", "/api/v1alpha1/workspaces/qat/clusters/c1").body;
  EXPECT_EQ(cluster["status"]["authProxyEndpoint"], "c1.qat.invalid");
  // Ready for access, as tq's access waits for.
  ASSERT_EQ(cluster["status"]["conditions"].size(), 1u);
  EXPECT_EQ(cluster["status"]["conditions"][0]["type"], "AuthProxyReady");
  EXPECT_EQ(cluster["status"]["conditions"][0]["status"], "True");
}

TEST_F(ProvisionTest, UpdatesKeepTheStoredStatus) {
  const std::string path = "/api/v1alpha1/workspaces/dev/clusters/c1";
  // Put keeps the status as given, unlike a create over HTTP, so the test starts from a finished
  // object with a known endpoint.
  ASSERT_TRUE(server_
                  ->Put("clusters", "dev",
                        R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
                            "metadata":{"name":"c1"},"spec":{"stage":"dev"},
                            "status":{"status":"Success","authProxyEndpoint":"p:443"}})")
                  .ok());
  JsonDoc obj = Call("GET", path).body;
  const std::string rv = obj["metadata"]["resourceVersion"];
  // An exported object carries no status: applied back it changes nothing.
  obj.erase("status");
  // The status is missing but the rest is the same. The version staying equal shows that the
  // stored status was filled in before the two were compared.
  auto same = Call("PUT", path, obj.dump());
  ASSERT_EQ(same.status, 200);
  EXPECT_EQ(same.body["metadata"]["resourceVersion"], rv);
  EXPECT_EQ(same.body["status"]["authProxyEndpoint"], "p:443");
  obj["spec"]["stage"] = "prod";
  // Tries to overwrite the status together with a real change: the new stage is stored, "Failure"
  // is not.
  obj["status"] = {{"status", "Failure"}};
  auto changed = Call("PUT", path, obj.dump());
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body["spec"]["stage"], "prod");
  EXPECT_EQ(Status(changed.body), "Success");
  // Only the changed stage counts; the PUT without a status did not raise the generation.
  EXPECT_EQ(changed.body["metadata"]["generation"], 2);
}

TEST_F(ProvisionTest, CoreObjectsAndSubresourcesStayAsSent) {
  // The apiVersion is plain "v1", without a group, so this is not a platform object and gets no
  // status.
  auto secret = Call("POST", "/api/v1alpha1/workspaces/dev/secrets",
                     R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"s"},"data":{}})");
  ASSERT_EQ(secret.status, 201);
  EXPECT_FALSE(secret.body.contains("status"));
  ASSERT_TRUE(server_
                  ->Put("clusters", "dev",
                        R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
                            "metadata":{"name":"c1"},"spec":{}})")
                  .ok());
  // The kept status protects the object only: what is sent to a sub-resource is stored as it is,
  // including a status of its own.
  auto sub = Call("PUT", "/api/v1alpha1/workspaces/dev/clusters/c1/config",
                  R"({"status":{"status":"Failure"}})");
  ASSERT_EQ(sub.status, 200);
  EXPECT_EQ(Call("GET", "/api/v1alpha1/workspaces/dev/clusters/c1/config").body["status"]["status"],
            "Failure");
}

// The counterpart to the provisioning tests: by default no status is added, neither on the create
// nor on the first read.
TEST_F(PlatformServerTest, WithoutProvisionObjectsKeepTheirStatus) {
  auto created = Call("POST", "/api/v1alpha1/workspaces",
                      R"({"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace",
                          "metadata":{"name":"qat"},"spec":{}})");
  ASSERT_EQ(created.status, 201);
  EXPECT_FALSE(created.body.contains("status"));
  EXPECT_FALSE(Call("GET", "/api/v1alpha1/workspaces/qat").body.contains("status"));
}

}  // namespace
}  // namespace tq::testing::platform
