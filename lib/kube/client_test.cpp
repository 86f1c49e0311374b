/*
 * Runs the client end to end against an in-process fake API server, going through real kubeconfig
 * files instead of hand-built settings. A test writes a kubeconfig, loads it into a RestConfig,
 * builds a Client and then checks both the answers and, where it matters, the requests the server
 * recorded. Each test gets its own server and temporary directory, so state carries over only
 * between the steps of one test, where later steps often rely on objects made earlier. The merge
 * patch test at the end needs no server and checks the patch functions against the JSON library's
 * own.
 */
#include "lib/kube/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <type_traits>

#include "lib/base/encoding.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/status.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

namespace tq::kube {
namespace {

using testing::TempDir;
using testing::kube::FakeApiServer;

// The empty group is the core API, whose paths begin with /api/v1 and not with /apis.
const GroupVersionKind kConfigMap{"", "v1", "ConfigMap"};
const GroupVersionKind kNamespace{"", "v1", "Namespace"};
const GroupVersionKind kService{"", "v1", "Service"};

// api_ and dir_ are filled in SetUp, so the helpers work only from a test body.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = FakeApiServer::Start();
    ASSERT_TRUE(api) << api.error().Text();
    api_ = std::move(*api);
    api_->AddToken("admin-token", "admin");
    auto d = TempDir::Create();
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
  }

  // The REST settings of a kubeconfig file holding `yaml`.
  Result<RestConfig> ConfigOf(const std::string& yaml) {
    // Each call overwrites the same file. A failure to write, merge or convert comes back as the
    // error, which the tests of bad kubeconfigs look at.
    TQ_ASSIGN_OR_RETURN(std::string path, dir_->Write("config", yaml));
    TQ_ASSIGN_OR_RETURN(auto merged, LoadMergedKubeConfig({path}));
    return RestConfigFromKubeConfig(merged);
  }

  // EXPECT is used because gtest's ASSERT macros work only in functions that return void.
  std::unique_ptr<Client> AdminClient() {
    auto c = ConfigOf(api_->KubeConfigYaml({{"token", "admin-token"}}));
    EXPECT_TRUE(c) << c.error().Text();
    auto client = Client::New(*c);
    EXPECT_TRUE(client) << client.error().Text();
    return std::move(*client);
  }

  std::unique_ptr<FakeApiServer> api_;
  std::optional<TempDir> dir_;
};

// Each row becomes a kubeconfig, then a client, then one GET /version, and the server's record
// shows which credential really arrived.
TEST_F(ClientTest, AuthMethods) {
  auto ca_file = api_->CaFile();
  ASSERT_TRUE(ca_file);
  auto client_cert = api_->Certificates().IssueClient("alice");
  ASSERT_TRUE(client_cert);
  auto cert_file = dir_->Write("client.crt", client_cert->first);
  auto key_file = dir_->Write("client.key", client_cert->second);
  // The trailing newline must not reach the header: the row expects exactly "Bearer file-token".
  auto token_file = dir_->Write("token", "file-token\n");
  api_->AddToken("file-token", "from-file");
  api_->AddToken("exec-token", "from-exec");
  api_->AddToken("oidc-id", "from-oidc");
  // A batch file on Windows, which runs through cmd.
  constexpr bool kWindows = std::is_same_v<std::filesystem::path::value_type, wchar_t>;
  // Both scripts exit with 3 when KUBERNETES_EXEC_INFO is not set, and the shell one also when it
  // does not mention ExecCredential, so the row passes only if the client hands the plug-in that
  // variable. The choice is made at run time by the platform's path character type, wchar_t on
  // Windows.
  auto script =
      kWindows
          ? dir_->Write("plugin.cmd",
                        "@echo off\r\nif not defined KUBERNETES_EXEC_INFO exit /b 3\r\n"
                        "echo {\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"kind\":"
                        "\"ExecCredential\",\"status\":{\"token\":\"exec-token\"}}\r\n")
          : dir_->Write("plugin.sh", R"(#!/bin/sh
case "$KUBERNETES_EXEC_INFO" in *ExecCredential*) ;; *) exit 3 ;; esac
echo '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"exec-token"}}'
)");
  ASSERT_TRUE(cert_file && key_file && token_file && script);
  ::chmod(script->c_str(), 0700);
  std::string ca_data = encoding::Base64Encode(api_->Certificates().ca_pem);
  auto other = testing::TestCertificates::Generate();
  ASSERT_TRUE(other);

  // The token and certificate name are compared only for rows with ok set; a failing row stops at
  // the failed request. An empty cluster_extra is a JSON null and keeps the server's own CA data.
  struct Case {
    const char* name;
    nlohmann::json cluster_extra;  // replaces the CA data when set
    nlohmann::json user;
    std::string want_token;  // Authorization header sent
    std::string want_cn;     // client certificate seen
    bool ok;
  } cases[] = {
      {"token", {}, {{"token", "admin-token"}}, "Bearer admin-token", "", true},
      {"token file", {}, {{"tokenFile", *token_file}}, "Bearer file-token", "", true},
      {"client certificate files",
       {},
       {{"client-certificate", *cert_file}, {"client-key", *key_file}},
       "",
       "alice",
       true},
      {"client certificate data",
       {},
       {{"client-certificate-data", encoding::Base64Encode(client_cert->first)},
        {"client-key-data", encoding::Base64Encode(client_cert->second)}},
       "",
       "alice",
       true},
      {"exec plug-in",
       {},
       {{"exec",
         {{"apiVersion", "client.authentication.k8s.io/v1beta1"},
          {"command", *script},
          {"interactiveMode", "Never"}}}},
       "Bearer exec-token",
       "",
       true},
      {"oidc id-token",
       {},
       {{"auth-provider", {{"name", "oidc"}, {"config", {{"id-token", "oidc-id"}}}}}},
       "Bearer oidc-id",
       "",
       true},
      {"CA file",
       {{"certificate-authority", *ca_file}},
       {{"token", "admin-token"}},
       "Bearer admin-token",
       "",
       true},
      {"wrong CA",
       {{"certificate-authority-data", encoding::Base64Encode(other->ca_pem)}},
       {{"token", "admin-token"}},
       "",
       "",
       false},
      {"unknown token", {}, {{"token", "nope"}}, "Bearer nope", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = nlohmann::json::parse(api_->KubeConfigYaml(c.user));
    if (!c.cluster_extra.is_null()) {
      // Inline CA data wins over a file, so without the erase the "CA file" row would pass without
      // its file being read.
      doc["clusters"][0]["cluster"].erase("certificate-authority-data");
      doc["clusters"][0]["cluster"].update(c.cluster_extra);
    }
    auto config = ConfigOf(doc.dump());
    ASSERT_TRUE(config) << config.error().Text();
    // This must succeed for the failing rows too, as a wrong CA or an unknown token is noticed
    // only when a request is sent. The exec plug-in has already run by the time New returns.
    auto client = Client::New(*config);
    ASSERT_TRUE(client) << client.error().Text();
    api_->Http().ClearRequests();
    auto v = (*client)->ServerVersion();
    EXPECT_EQ(v.ok(), c.ok) << (v ? v->dump() : v.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ((*v)["gitVersion"], "v1.32.0");
    auto reqs = api_->Http().Requests();
    // Exactly one request: asking for the version triggers no discovery and no separate login, so
    // reqs[0] is the one to inspect.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("Authorization"), c.want_token);
    EXPECT_EQ(reqs[0].client_cn, c.want_cn);
  }
}

TEST_F(ClientTest, ConfigErrorsAndInsecure) {
  // The file names a current context but defines none, so loading fails before there is any
  // client.
  auto bad_ctx = ConfigOf("current-context: nope\n");
  ASSERT_FALSE(bad_ctx);
  EXPECT_EQ(bad_ctx.error().Text(), "context \"nope\" does not exist");
  EXPECT_FALSE(ConfigOf(""));

  auto doc = nlohmann::json::parse(api_->KubeConfigYaml({{"token", "admin-token"}}));
  doc["clusters"][0]["cluster"]["insecure-skip-tls-verify"] = true;
  EXPECT_FALSE(ConfigOf(doc.dump())) << "insecure together with a CA is refused";
  // Skipping verification is accepted only once the CA is gone from the cluster entry.
  doc["clusters"][0]["cluster"].erase("certificate-authority-data");
  auto config = ConfigOf(doc.dump());
  ASSERT_TRUE(config) << config.error().Text();
  std::vector<std::string> warnings;
  // The callback has to be set before New, which gives the warning: it is counted before any
  // request is made. The vector is declared before the client and so outlives it.
  config->warn = [&](const std::string& w) { warnings.push_back(w); };
  auto client = Client::New(*config);
  ASSERT_TRUE(client);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("insecure-skip-tls-verify"), std::string::npos);
  EXPECT_TRUE((*client)->ServerVersion());

  // Without the key written, an unknown CA is never trusted.
  doc["clusters"][0]["cluster"].erase("insecure-skip-tls-verify");
  // Loading and building still work with neither a CA nor the insecure key; the request is what
  // fails, because the test server's CA is not among the system's roots.
  auto strict = ConfigOf(doc.dump());
  ASSERT_TRUE(strict);
  auto sc = Client::New(*strict);
  ASSERT_TRUE(sc);
  EXPECT_FALSE((*sc)->ServerVersion());
}

// Follows ConfigMap "a" through its life, so the order matters: each step starts from the state
// the one before it left.
TEST_F(ClientTest, VerbsAndStatusReasons) {
  auto c = AdminClient();
  ASSERT_TRUE(c);
  Unstructured cm(nlohmann::json{
      {"apiVersion", "v1"},
      {"kind", "ConfigMap"},
      {"metadata", {{"name", "a"}, {"namespace", "default"}, {"labels", {{"app", "x"}}}}},
      {"data", {{"k", "v"}, {"drop", "me"}}}});
  auto created = c->Create(cm);
  ASSERT_TRUE(created) << created.error().Text();
  // The default "" makes a missing uid fail like an empty one. The uid is set by the server, so
  // this shows that Create returns the stored object and not the one sent.
  EXPECT_FALSE(created->Object()["metadata"].value("uid", "").empty());
  auto again = c->Create(cm);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsAlreadyExists(again.error()));
  EXPECT_EQ(again.error().Text(), "configmaps \"a\" already exists");

  auto missing = c->Get(kConfigMap, "default", "zzz");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));

  // A stale resourceVersion is a conflict; the live one updates.
  Unstructured stale = *created;
  // Only the version differs from the live object, so the refusal can come from nothing else.
  stale.Object()["metadata"]["resourceVersion"] = "1";
  auto conflict = c->Update(stale);
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(IsConflict(conflict.error()));
  // The refused update changed nothing, so the version Create returned is still the live one.
  Unstructured fresh = *created;
  fresh.Object()["data"]["k"] = "v2";
  auto updated = c->Update(fresh);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(updated->Object()["data"]["k"], "v2");

  auto patched =
      c->Patch(kConfigMap, "default", "a", kMergePatch, R"({"data":{"drop":null,"new":"n"}})");
  ASSERT_TRUE(patched) << patched.error().Text();
  // The "v2" is left from the update above: {"k":"v2","drop":"me"} loses "drop" to the null and
  // gains "new".
  EXPECT_EQ(patched->Object()["data"], (nlohmann::json{{"k", "v2"}, {"new", "n"}}));
  EXPECT_EQ(patched->GetKind(), "ConfigMap");

  // Makes b0 to b6. The odd numbers 1, 3 and 5 get the label "odd", the other four "even";
  // together with "a" the namespace holds eight.
  for (int i = 0; i < 7; ++i) {
    Unstructured o(nlohmann::json{{"apiVersion", "v1"},
                                  {"kind", "ConfigMap"},
                                  {"metadata",
                                   {{"name", "b" + std::to_string(i)},
                                    {"namespace", "default"},
                                    {"labels", {{"app", i % 2 ? "odd" : "even"}}}}}});
    ASSERT_TRUE(c->Create(o));
  }
  ListOptions paged;
  // Eight objects at three a page take three requests of 3, 3 and 2 items, which List joins into
  // one answer.
  paged.limit = 3;
  auto all = c->List(kConfigMap, "default", paged);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ((*all)["items"].size(), 8u);
  EXPECT_EQ((*all)["items"][0]["kind"], "ConfigMap");
  // A continue token left in the joined list would tell a caller that there is more to read.
  EXPECT_FALSE((*all)["metadata"].contains("continue"));
  ListOptions by_label;
  // The spaces and parentheses must be escaped in the query for this to arrive whole. "a" has the
  // label app=x and does not match, which leaves b1, b3 and b5.
  by_label.label_selector = "app in (odd)";
  auto odd = c->List(kConfigMap, "", by_label);
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)["items"].size(), 3u);
  ListOptions by_field;
  by_field.field_selector = "metadata.name=b2";
  auto named = c->List(kConfigMap, "default", by_field);
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)["items"].size(), 1u);

  DeleteOptions dry;
  // A dry run must report success and leave the object in place; the Get proves it before the real
  // delete.
  dry.dry_run = true;
  ASSERT_TRUE(c->Delete(kConfigMap, "default", "a", dry));
  EXPECT_TRUE(c->Get(kConfigMap, "default", "a"));
  ASSERT_TRUE(c->Delete(kConfigMap, "default", "a"));
  auto gone = c->Delete(kConfigMap, "default", "a");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotFound(gone.error()));
  auto writes = api_->Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().method, "DELETE");

  // A fault queued on the server comes back as its Status.
  api_->Http().Enqueue("GET", "/api/v1/namespaces/default/configmaps/b0",
                       testing::Answer::Json(503, "upstream down"));
  // b0 exists, so only the queued answer can make this Get fail.
  auto fault = c->Get(kConfigMap, "default", "b0");
  ASSERT_FALSE(fault);
  EXPECT_TRUE(IsServiceUnavailable(fault.error()));
}

TEST_F(ClientTest, DiscoveryIsLazyAndKnowsNewKinds) {
  auto c = AdminClient();
  ASSERT_TRUE(c);
  // Starts the count at zero, so that the three requests below include the first discovery.
  api_->Http().ClearRequests();
  {
    auto g = c->Get(kNamespace, "", "default");
    ASSERT_TRUE(g) << g.error().Text() << ReasonForError(g.error())
                   << (StatusOf(g.error()) ? StatusOf(g.error())->code : -1);
  }
  ASSERT_TRUE(c->Get(kNamespace, "", "kube-system"));
  auto reqs = api_->Http().Requests();
  // One read of /api/v1 and two of namespaces: the second Get reuses the discovery of the first.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/api/v1");
  // Asked before the CRD exists, so the lookup of the kind fails and there is no path to request.
  auto unknown = c->Get({"example.com", "v1", "Widget"}, "default", "w");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "no matches for kind \"Widget\" in version \"example.com/v1\"");

  Unstructured crd(nlohmann::json{
      {"apiVersion", "apiextensions.k8s.io/v1"},
      {"kind", "CustomResourceDefinition"},
      {"metadata", {{"name", "widgets.example.com"}}},
      {"spec",
       {{"group", "example.com"},
        {"scope", "Namespaced"},
        {"names", {{"kind", "Widget"}, {"plural", "widgets"}}},
        {"versions",
         nlohmann::json::array({{{"name", "v1"}, {"served", true}, {"storage", true}}})}}}});
  auto made = c->Create(crd);
  ASSERT_TRUE(made) << made.error().Text();
  // The client has already looked for example.com/v1 and found no Widget. Forgetting that makes
  // the next Create read discovery again and find it.
  c->ResetDiscovery();
  Unstructured w(nlohmann::json{{"apiVersion", "example.com/v1"},
                                {"kind", "Widget"},
                                {"metadata", {{"name", "w"}, {"namespace", "default"}}},
                                {"spec", {{"size", 3}}}});
  auto cw = c->Create(w);
  ASSERT_TRUE(cw) << cw.error().Text();
  // KnownResources lists only what has been read, so everything is read first.
  ASSERT_TRUE(c->Discover());
  bool found = false;
  for (const auto& r : c->KnownResources()) found = found || r.name == "widgets";
  EXPECT_TRUE(found);
}

TEST_F(ClientTest, NamespaceTermination) {
  auto c = AdminClient();
  ASSERT_TRUE(c);
  Unstructured ns(nlohmann::json{
      {"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "doomed"}}}});
  ASSERT_TRUE(c->Create(ns));
  // A successful Delete only starts the termination: the namespace can still be read, with the
  // phase Terminating, until its deletion is finished below.
  ASSERT_TRUE(c->Delete(kNamespace, "", "doomed"));
  auto live = c->Get(kNamespace, "", "doomed");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->Object()["status"]["phase"], "Terminating");
  Unstructured cm(nlohmann::json{{"apiVersion", "v1"},
                                 {"kind", "ConfigMap"},
                                 {"metadata", {{"name", "x"}, {"namespace", "doomed"}}}});
  auto refused = c->Create(cm);
  ASSERT_FALSE(refused);
  // Forbidden and not NotFound, since the namespace still exists but takes no new objects.
  EXPECT_TRUE(IsForbidden(refused.error()));
  // Does the part of a cluster's namespace controller, which removes the namespace once it has
  // been emptied.
  api_->FinishNamespaceDeletion("doomed");
  EXPECT_TRUE(IsNotFound(c->Get(kNamespace, "", "doomed").error()));
}

TEST_F(ClientTest, ServiceKeepsItsAddressOnUpdate) {
  auto c = AdminClient();
  ASSERT_TRUE(c);
  Unstructured svc(nlohmann::json{{"apiVersion", "v1"},
                                  {"kind", "Service"},
                                  {"metadata", {{"name", "s"}, {"namespace", "default"}}},
                                  {"spec", {{"ports", {{{"port", 80}}}}}}});
  auto made = c->Create(svc);
  ASSERT_TRUE(made);
  // The object was sent without an address, so this one was assigned by the server. The conversion
  // throws if the field is not a string.
  std::string ip = made->Object()["spec"]["clusterIP"];
  // svc is still the object as first written, with neither a resourceVersion nor an address, so
  // the replacement must keep the assigned address and not clear it.
  auto put = c->Update(svc);
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_EQ(put->Object()["spec"]["clusterIP"], ip);
  // Naming another address is refused as invalid, because a service's address cannot be changed
  // once set. This relies on the assigned one not being 10.0.0.1.
  svc.Object()["spec"]["clusterIP"] = "10.0.0.1";
  auto changed = c->Update(svc);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(IsInvalid(changed.error()));
}

TEST_F(ClientTest, SecretDataIsRedactedInTraces) {
  auto config = ConfigOf(api_->KubeConfigYaml({{"token", "admin-token"}}));
  ASSERT_TRUE(config);
  std::string trace;
  // Set before New, as the client is built from this config. The string is declared before the
  // client and outlives it.
  config->trace = [&](const http::TraceEvent& e) { trace += http::FormatTrace(e); };
  auto c = Client::New(*config);
  ASSERT_TRUE(c);
  Unstructured s(nlohmann::json{{"apiVersion", "v1"},
                                {"kind", "Secret"},
                                {"metadata", {{"name", "s"}, {"namespace", "default"}}},
                                {"data", {{"password", encoding::Base64Encode("hunter2")}}}});
  ASSERT_TRUE((*c)->Create(s));
  // Create puts the secret in a request body and Get brings it back in an answer, so both
  // directions are traced.
  ASSERT_TRUE((*c)->Get({"", "v1", "Secret"}, "default", "s"));
  // Shows that the trace did record these calls; without it, an empty trace would pass the two
  // checks below.
  EXPECT_NE(trace.find("/api/v1/namespaces/default/secrets"), std::string::npos);
  // Secret data travels in base64, so the encoded form is the one that could leak.
  EXPECT_EQ(trace.find(encoding::Base64Encode("hunter2")), std::string::npos) << trace;
  EXPECT_EQ(trace.find("admin-token"), std::string::npos);
}

// In the first row "a" is equal and "d" is gone, so the patch is {"b":{"c":4,"d":null}}. The
// second replaces a list whole and the third an object by a string. The last has a null in the
// target, which a merge patch can only read as a removal.
TEST(MergePatch, Rfc7386) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
      {R"({"a":1,"b":{"c":2,"d":3}})", R"({"a":1,"b":{"c":4}})"},
      {R"({"l":[1,2]})", R"({"l":[2]})"},
      {R"({"a":{"b":1}})", R"({"a":"s"})"},
      {R"({})", R"({"n":{"x":null}})"},
  };
  for (const auto& c : cases) {
    auto from = nlohmann::json::parse(c.from), to = nlohmann::json::parse(c.to);
    auto patch = CreateMergePatch(from, to);
    auto got = ApplyMergePatch(from, patch);
    auto want = from;
    // The JSON library applies the same patch as an independent reference for ApplyMergePatch.
    want.merge_patch(patch);
    EXPECT_EQ(got, want) << c.from << " -> " << c.to;
    // A target holding null cannot be reached by a merge patch, so the round trip back to "to" is
    // checked only for the rows without one.
    if (to.dump().find("null") == std::string::npos) {
      EXPECT_EQ(got, to) << patch.dump();
    }
  }
}

}  // namespace
}  // namespace tq::kube
