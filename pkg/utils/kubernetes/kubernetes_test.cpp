/*
 * Checks the Kubernetes helpers against a fake API server, both by what they return and by the
 * requests they send. The fixture starts the server, connects through a kubeconfig file and keeps
 * a client for the test body. A test puts objects in place, through the client or straight into
 * the server's store, then calls a helper and compares the stored object or the request log with
 * what it expects. Where exact requests matter, the log is cleared just before the call, or it
 * would still hold the setup's. The waits run on a fake clock, so long timeouts pass without real
 * delay.
 */
#include "pkg/utils/kubernetes/kubernetes.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/status.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

namespace tq::utils::kubernetes {
namespace {

using JsonDoc = nlohmann::json;
using testing::kube::FakeApiServer;

// GoogleTest builds a new fixture for each test, so objects stored by one test are not seen by the
// next.
class KubeOps : public ::testing::Test {
 protected:
  // Goes the whole way from kubeconfig text to client: the YAML is written to a temporary file,
  // loaded, merged and turned into REST settings. It returns void because the ASSERT macros can
  // only leave a void function. A second call replaces the server, the folder and the client
  // together.
  void Start(FakeApiServer::Options o = {}) {
    auto api = FakeApiServer::Start(o);
    ASSERT_TRUE(api) << api.error().Text();
    api_ = std::move(*api);
    // The token is registered before the client is built, because NewRuntimeClient already talks
    // to the server to read discovery.
    api_->AddToken("t", "admin");
    auto d = testing::TempDir::Create();
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
    auto path = dir_->Write("config", api_->KubeConfigYaml({{"token", "t"}}));
    ASSERT_TRUE(path);
    auto merged = kube::LoadMergedKubeConfig({*path});
    ASSERT_TRUE(merged);
    auto rc = kube::RestConfigFromKubeConfig(*merged);
    ASSERT_TRUE(rc);
    auto c = NewRuntimeClient(*rc);
    ASSERT_TRUE(c) << c.error().Text();
    client_ = std::move(*c);
  }
  void SetUp() override { Start(); }

  // Lists the logged writes as "METHOD path", in order. Reads do not appear, so the lookup a
  // helper makes before it patches does not disturb the comparison.
  std::vector<std::string> Methods() {
    std::vector<std::string> m;
    for (const auto& r : api_->Writes()) m.push_back(r.method + " " + r.path);
    return m;
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  std::unique_ptr<FakeApiServer> api_;
  std::optional<testing::TempDir> dir_;
  std::unique_ptr<Client> client_;
};

// Leaves out clusterIP and nodePort, so values found there later were set by the server or by the
// test. The extra braces around the port make "ports" an array holding one object.
Unstructured Svc(JsonDoc labels) {
  return Unstructured(
      JsonDoc{{"apiVersion", "v1"},
              {"kind", "Service"},
              {"metadata", {{"name", "web"}, {"namespace", "default"}, {"labels", labels}}},
              {"spec", {{"type", "LoadBalancer"}, {"ports", {{{"name", "http"}, {"port", 80}}}}}}});
}

TEST_F(KubeOps, CreateOrUpdateServiceKeepsItsIdentity) {
  auto made = CreateOrUpdate(*client_, Svc({{"a", "1"}, {"b", "2"}}));
  ASSERT_TRUE(made) << made.error().Text();
  std::string uid = made->Object()["metadata"]["uid"], ip = made->Object()["spec"]["clusterIP"];
  // The load balancer's address (status) and node port stay with it.
  auto stored = *api_->Object("", "services", "default", "web");
  // The status and the node port are written straight into the store, standing in for what a
  // cluster would fill in after creation.
  stored["status"] = {{"loadBalancer", {{"ingress", {{{"ip", "203.0.113.7"}}}}}}};
  stored["spec"]["ports"][0]["nodePort"] = 30080;
  ASSERT_TRUE(api_->Put(stored));
  // Read after the Put, so the later comparison is with the very object the update starts from.
  std::string live_uid = (*api_->Object("", "services", "default", "web"))["metadata"]["uid"];
  api_->Http().ClearRequests();

  // Label "b" is left out this time. A merge patch removes a key only when it names it with null,
  // so the update has to work out the difference from the stored labels {a, b}.
  auto again = CreateOrUpdate(*client_, Svc({{"a", "1"}}));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Methods(), std::vector<std::string>{"PATCH /api/v1/namespaces/default/services/web"});
  auto now = *api_->Object("", "services", "default", "web");
  EXPECT_EQ(now["metadata"]["uid"], live_uid);
  EXPECT_EQ(now["spec"]["clusterIP"], ip);
  // A JSON merge patch replaces arrays whole. Sending the ports as Svc gives them would drop
  // 30080, so this catches a patch that forgets to carry the stored node port over.
  EXPECT_EQ(now["spec"]["ports"][0]["nodePort"], 30080);
  EXPECT_EQ(now["metadata"]["labels"], (JsonDoc{{"a", "1"}}));
  EXPECT_EQ(now["status"]["loadBalancer"]["ingress"][0]["ip"], "203.0.113.7");
  auto exposed = CheckServiceExposed(*client_, "default", "web");
  ASSERT_TRUE(exposed);
  EXPECT_TRUE(*exposed);
  (void)uid;

  // An immutable-field refusal is the one case that recreates.
  Unstructured moved = Svc({});
  // Differs from the address the server allocated, which a Service may not change once it is set.
  moved.Object()["spec"]["clusterIP"] = "10.1.2.3";
  api_->Http().ClearRequests();
  auto recreated = CreateOrUpdate(*client_, moved);
  ASSERT_TRUE(recreated) << recreated.error().Text();
  // The three writes are the refused patch, the delete and the create.
  EXPECT_EQ(Methods().size(), 3u);
  EXPECT_EQ((*api_->Object("", "services", "default", "web"))["spec"]["clusterIP"], "10.1.2.3");
}

TEST_F(KubeOps, CreateOrUpdateStrategies) {
  Unstructured cm(JsonDoc{{"apiVersion", "v1"},
                          {"kind", "ConfigMap"},
                          {"metadata", {{"name", "c"}, {"namespace", "default"}}},
                          {"data", {{"a", "1"}}}});
  ASSERT_TRUE(CreateOrUpdate(*client_, cm));
  // The new data has no "a". The replacing PUT must drop it, leaving {b: 2} and not a merge of
  // both.
  cm.Object()["data"] = {{"b", "2"}};
  api_->Http().ClearRequests();
  auto updated = CreateOrUpdate(*client_, cm);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(Methods(), std::vector<std::string>{"PUT /api/v1/namespaces/default/configmaps/c"});
  EXPECT_EQ(updated->Object()["data"], (JsonDoc{{"b", "2"}}));
  EXPECT_EQ(updated->GetKind(), "ConfigMap");

  // A Role stands for the kinds that are patched. The "extra" field exists only to be removed in
  // the second call.
  Unstructured role(
      JsonDoc{{"apiVersion", "rbac.authorization.k8s.io/v1"},
              {"kind", "Role"},
              {"metadata", {{"name", "r"}, {"namespace", "default"}}},
              {"rules", {{{"verbs", {"get"}}, {"resources", {"pods"}}, {"apiGroups", {""}}}}},
              {"extra", "gone-later"}});
  ASSERT_TRUE(CreateOrUpdate(*client_, role));
  role.Object().erase("extra");
  api_->Http().ClearRequests();
  ASSERT_TRUE(CreateOrUpdate(*client_, role));
  auto writes = api_->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PATCH");
  EXPECT_EQ(writes[0].Header("Content-Type"), "application/merge-patch+json");
  // Comparing the whole body shows that unchanged fields are not sent, and that metadata found
  // only on the stored copy is not turned into null deletions.
  EXPECT_EQ(JsonDoc::parse(writes[0].body), (JsonDoc{{"extra", nullptr}}));
  EXPECT_FALSE(
      api_->Object("rbac.authorization.k8s.io", "roles", "default", "r")->contains("extra"));

  // CreateIfNotExist gives the stored copy and sends nothing.
  Unstructured other = cm;
  // The data differs from the stored {b: 2}, so the result tells which copy came back.
  other.Object()["data"] = {{"z", "9"}};
  api_->Http().ClearRequests();
  auto kept = CreateIfNotExist(*client_, other);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Object()["data"], (JsonDoc{{"b", "2"}}));
  EXPECT_TRUE(api_->Writes().empty());

  Unstructured gen(JsonDoc{{"apiVersion", "v1"},
                           {"kind", "ConfigMap"},
                           {"metadata", {{"generateName", "g-"}, {"namespace", "default"}}}});
  // With generateName there is no name to look up, so each call creates a new object. The argument
  // is taken by value, which leaves gen without a name for the second call.
  auto g1 = CreateOrForceUpdate(*client_, gen), g2 = CreateOrForceUpdate(*client_, gen);
  ASSERT_TRUE(g1 && g2);
  EXPECT_NE(g1->GetName(), g2->GetName());

  Unstructured secret(JsonDoc{{"apiVersion", "v1"},
                              {"kind", "Secret"},
                              {"metadata", {{"name", "s"}, {"namespace", "default"}}},
                              {"data", {{"k", encoding::Base64Encode("1")}}}});
  ASSERT_TRUE(CreateOrUpdateSecret(*client_, secret));
  secret.Object()["data"]["k"] = encoding::Base64Encode("2");
  ASSERT_TRUE(CreateOrUpdateSecret(*client_, secret));
  EXPECT_EQ((*api_->Object("", "secrets", "default", "s"))["data"]["k"],
            encoding::Base64Encode("2"));

  EXPECT_TRUE(*DeleteIfExistsWithResult(*client_, secret));
  // Deleting an object that is already gone is a normal false result, not an error.
  EXPECT_FALSE(*DeleteIfExistsWithResult(*client_, secret));
}

TEST_F(KubeOps, EnsureNamespace) {
  EXPECT_EQ(EnsureNamespace(*client_, nullptr).error().Text(), "no namespace defined");
  // Neither apiVersion nor kind is given. EnsureNamespace fills them in through the pointer, as
  // the kind check below shows.
  Unstructured ns(JsonDoc{{"metadata", {{"name", "team"}, {"labels", {{"a", "1"}, {"b", "2"}}}}}});
  ASSERT_TRUE(EnsureNamespace(*client_, &ns));
  EXPECT_EQ(ns.GetKind(), "Namespace");
  // Labels and annotations others set stay; ours are added or changed.
  Unstructured fewer(
      JsonDoc{{"metadata",
               {{"name", "team"}, {"labels", {{"a", "9"}}}, {"annotations", {{"note", "ours"}}}}}});
  ASSERT_TRUE(EnsureNamespace(*client_, &fewer));
  auto stored = *api_->Object("", "namespaces", "", "team");
  // "a" goes from 1 to 9 and the omitted "b" stays, whereas CreateOrUpdate removes labels that the
  // new object leaves out.
  EXPECT_EQ(stored["metadata"]["labels"], (JsonDoc{{"a", "9"}, {"b", "2"}}));
  EXPECT_EQ(stored["metadata"]["annotations"], (JsonDoc{{"note", "ours"}}));
  EXPECT_EQ(stored["status"]["phase"], "Active");
  // Converged: no write.
  const size_t writes = api_->Writes().size();
  ASSERT_TRUE(EnsureNamespace(*client_, &fewer));
  EXPECT_EQ(api_->Writes().size(), writes);
  // A deleted namespace lingers as terminating instead of vanishing at once, so the next call
  // finds it and must report that rather than create or patch.
  ASSERT_TRUE(client_->Delete({"", "v1", "Namespace"}, "", "team"));
  auto r = EnsureNamespace(*client_, &fewer);
  ASSERT_FALSE(r);
  EXPECT_TRUE(kube::IsResourceExpired(r.error()));
  EXPECT_EQ(kube::StatusOf(r.error())->code, 410);
  EXPECT_EQ(r.error().Text(), "namespace terminating");
}

// A namespaced owner may only own objects in its own namespace, while a cluster-scoped owner may
// own objects of either scope. An empty string in the table means cluster-scoped.
TEST(OwnerReferences, ScopesAndDuplicates) {
  auto obj = [](const char* ns) {
    Unstructured u(
        JsonDoc{{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "o"}}}});
    // The namespace is left unset for cluster scope, not stored as an empty string.
    if (*ns) u.SetNamespace(ns);
    return u;
  };
  auto owner = [](const char* ns, const char* uid) {
    Unstructured u(JsonDoc{{"apiVersion", "compute.example.io/v2"},
                           {"kind", "Cluster"},
                           {"metadata", {{"name", "c"}, {"uid", uid}}}});
    if (*ns) u.SetNamespace(ns);
    return u;
  };
  struct Case {
    const char* obj_ns;
    const char* owner_ns;
    const char* error_start;  // empty: added
  } cases[] = {
      {"a", "b", "failed to set owner reference, namespaced objects must specify"},
      {"", "b", "failed to set owner reference, cluster-scoped objects must specify"},
      {"a", "", ""},
      {"a", "a", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Unstructured o = obj(c.obj_ns);
    auto r = EnsureOwnerReference(o, owner(c.owner_ns, "u1"), true);
    if (*c.error_start) {
      ASSERT_FALSE(r) << c.obj_ns << "/" << c.owner_ns;
      // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
      // rest of the message free.
      EXPECT_EQ(r.error().Text().rfind(c.error_start, 0), 0u) << r.error().Text();
      continue;
    }
    ASSERT_TRUE(r);
    ASSERT_EQ(o.Object()["metadata"]["ownerReferences"].size(), 1u);
    EXPECT_EQ(o.Object()["metadata"]["ownerReferences"][0]["apiVersion"], "compute.example.io/v2");
    EXPECT_EQ(o.Object()["metadata"]["ownerReferences"][0]["blockOwnerDeletion"], true);
    // Same uid under a new name: the list must stay at one entry, so a changed name alone does not
    // make a second owner.
    Unstructured renamed = owner(c.owner_ns, "u1");
    renamed.SetName("other");
    AddOwnerReference(o, renamed, false);
    EXPECT_EQ(o.Object()["metadata"]["ownerReferences"].size(), 1u);
  }
  // The core group has no name in apiVersion, so "core" is put in front of "v1". The kind is
  // written in lower case.
  EXPECT_EQ(GetRuntimeSelfLink(Unstructured(
                JsonDoc{{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", "x"}}}})),
            "core/v1/secret/x");
  EXPECT_EQ(GetUnstructuredSelfLink(owner("", "u")), "compute.example.io/v2/cluster/c");
}

TEST_F(KubeOps, ServiceAccountTokenWait) {
  FakeClock clock;
  // The 30 second wait below is measured on this clock.
  Context ctx = WithClock(Context(), clock);
  auto none =
      WaitForServiceAccountToken(ctx, *client_, "kube-system", "missing", std::chrono::seconds(30));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(),
            "timeout after: 30s waiting for service account: kube-system/missing secrets");

  FakeApiServer::Options legacy;
  legacy.legacy_tokens = true;
  // The option is given when a server starts, so a new one is needed. Nothing stored on the first
  // server carries over.
  Start(legacy);
  Unstructured sa(JsonDoc{{"apiVersion", "v1"},
                          {"kind", "ServiceAccount"},
                          {"metadata", {{"name", "importer"}, {"namespace", "kube-system"}}}});
  ASSERT_TRUE(client_->Create(sa));
  auto secret = WaitForServiceAccountToken(ctx, *client_, "kube-system", "importer",
                                           std::chrono::seconds(30));
  ASSERT_TRUE(secret) << secret.error().Text();
  // value() gives an empty string when the key is absent, so a Secret without a token fails the
  // check too.
  EXPECT_FALSE(secret->Object()["data"].value("token", "").empty());
}

TEST_F(KubeOps, WaitsAndProbes) {
  FakeClock clock;
  Context ctx = WithClock(Context(), clock);
  // Two refusals are queued, so the third poll succeeds. Two sleeps in total show that the first
  // poll comes at once and that nothing is slept after success.
  api_->Http().Enqueue("GET", "/healthz", testing::Answer::Json(503, "{}"), 2);
  ASSERT_TRUE(WaitOnKubeAPI(ctx, *client_, std::chrono::seconds(5), std::chrono::seconds(300)));
  EXPECT_EQ(clock.Sleeps().size(), 2u);
  // Far more failures than 20 seconds of polling every 5 seconds can use up, so the timeout ends
  // the wait and not a late success.
  api_->Http().Enqueue("GET", "/healthz", testing::Answer::Json(500, "{}"), 1000);
  auto late = WaitOnKubeAPI(ctx, *client_, std::chrono::seconds(5), std::chrono::seconds(20));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "timed out waiting for the condition");

  ASSERT_TRUE(WaitForAllCRDReady(ctx, *client_));
  ASSERT_TRUE(WaitForAllAPIServiceReady(ctx, *client_));
  Unstructured crd(JsonDoc{{"apiVersion", "apiextensions.k8s.io/v1"},
                           {"kind", "CustomResourceDefinition"},
                           {"metadata", {{"name", "ws.example.com"}}},
                           {"spec",
                            {{"group", "example.com"},
                             {"scope", "Namespaced"},
                             {"names", {{"kind", "W"}, {"plural", "ws"}}},
                             {"versions", JsonDoc::array({{{"name", "v1"}, {"served", true}}})}}}});
  ASSERT_TRUE(client_->Create(crd));
  // Now there is a CRD to check. If it never became Established, the wait would end in an error at
  // the default limit.
  ASSERT_TRUE(WaitForAllCRDReady(ctx, *client_));

  // A deployment that does not exist counts as not ready and is not an error.
  auto d = CheckDeploymentMinReplicas(*client_, "default", "none");
  ASSERT_TRUE(d);
  EXPECT_FALSE(*d);
  // The Available condition is True and one replica is available, but readyReplicas is 0. The
  // expected false shows that the condition alone is not enough.
  ASSERT_TRUE(api_->Put({{"apiVersion", "apps/v1"},
                         {"kind", "Deployment"},
                         {"metadata", {{"name", "d"}, {"namespace", "default"}}},
                         {"status",
                          {{"readyReplicas", 0},
                           {"availableReplicas", 1},
                           {"conditions",
                            {{{"type", "Available"},
                              {"status", "True"},
                              {"reason", "MinimumReplicasAvailable"}}}}}}}));
  EXPECT_FALSE(*CheckDeploymentMinReplicas(*client_, "default", "d"));
  ASSERT_TRUE(api_->Put({{"apiVersion", "v1"},
                         {"kind", "Endpoints"},
                         {"metadata", {{"name", "e"}, {"namespace", "default"}}},
                         {"subsets",
                          {{{"addresses", {{{"ip", "1.1.1.1"}}, {{"ip", "1.1.1.2"}}}},
                            {"notReadyAddresses", {{{"ip", "1.1.1.3"}}}}}}}}));
  // Two addresses are ready and one is not. A minimum of 2 is met and 3 is not, so the bound is
  // inclusive and notReadyAddresses do not count.
  EXPECT_TRUE(*CheckServiceMinEndpoints(*client_, "default", "e", 2));
  EXPECT_FALSE(*CheckServiceMinEndpoints(*client_, "default", "e", 3));

  api_->Http().ClearRequests();
  auto none = ListServicesByTypes(*client_, "default", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Requests() covers reads as well as writes, so an empty type list must return before the server
  // is contacted.
  EXPECT_TRUE(api_->Http().Requests().empty());
}

TEST(RuntimeClient, UnreachableServerFailsAtBuild) {
  kube::RestConfig c;
  // Nothing is expected to listen on this port, so reading discovery fails while the client is
  // being built.
  c.host = "https://127.0.0.1:1";
  auto r = NewRuntimeClient(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("failed to create mapper for client: ", 0), 0u);
  // "ca.crt" is left out on purpose, to show that a missing key gives an empty field while the
  // other two are decoded.
  Unstructured secret(JsonDoc{{"data",
                               {{"endpoint", encoding::Base64Encode("https://h:6443")},
                                {"token", encoding::Base64Encode("tk")}}}});
  auto rc = RestConfigFromSecret(secret);
  EXPECT_EQ(rc.host, "https://h:6443");
  EXPECT_EQ(rc.bearer_token, "tk");
  EXPECT_EQ(rc.ca_data, "");
}

}  // namespace
}  // namespace tq::utils::kubernetes
