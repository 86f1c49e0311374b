// lib/kube and kubectl against twin fake API servers: the same steps leave
// equal objects, and the same kubeconfig authenticates the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "lib/base/encoding.h"
#include "lib/kube/client.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/status.h"
#include "lib/os/process.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

namespace tq::kube {
namespace {

using JsonDoc = nlohmann::json;
using testing::TempDir;
using testing::kube::FakeApiServer;

// One twin: a fake server, the path of a kubeconfig naming it, and a library client built from
// that same file. The client is declared last and so destroyed first, before the server it talks
// to.
struct Side {
  std::unique_ptr<FakeApiServer> api;
  std::string kubeconfig;
  std::unique_ptr<Client> client;
};

// Two servers set up alike, one driven by the library and one by the kubectl binary. Every step
// must be done on both sides, or the snapshots drift apart.
class KubectlTwin : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and gtest then leaves the test body out, so nothing below may
    // be relied on for a skipped test.
    if (!os::LookPath("kubectl")) GTEST_SKIP() << "kubectl not installed";
    auto d = TempDir::Create();
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
    for (int i = 0; i < 2; ++i) {
      auto api = FakeApiServer::Start();
      ASSERT_TRUE(api) << api.error().Text();
      sides_[i].api = std::move(*api);
      sides_[i].api->AddToken("tok", "admin");
      // Both files live in one directory, so the index keeps them apart: config0 for the library's
      // twin, config1 for kubectl's.
      auto path = dir_->Write("config" + std::to_string(i),
                              sides_[i].api->KubeConfigYaml({{"token", "tok"}}, "default"));
      ASSERT_TRUE(path);
      sides_[i].kubeconfig = *path;
      auto merged = LoadMergedKubeConfig({*path});
      ASSERT_TRUE(merged);
      auto rc = RestConfigFromKubeConfig(*merged);
      ASSERT_TRUE(rc);
      auto client = Client::New(*rc);
      ASSERT_TRUE(client);
      sides_[i].client = std::move(*client);
    }
  }

  // kubectl on the second twin; the result's success is returned.
  bool Kubectl(std::vector<std::string> args, const std::string& stdin_data = "",
               std::string* out = nullptr) {
    // False means either that the process could not be run or that it exited with a failure. In
    // the first case *out is left as it was.
    os::Command cmd;
    cmd.argv = {"kubectl", "--kubeconfig", sides_[1].kubeconfig};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.stdin_data = stdin_data;
    cmd.capture_stdout = cmd.capture_stderr = true;
    // kubectl keeps its discovery cache under the home directory, so a private one keeps the
    // user's files out of the test and the test's out of theirs.
    cmd.extra_env = {"HOME=" + dir_->Path()};
    auto r = os::Run(cmd);
    if (!r) return false;
    // kubectl prints its errors to stderr, so both streams are joined for callers that search for
    // a message.
    if (out) *out = r->out + r->err;
    return r->Success();
  }

  // The deletion time comes from the clock and differs between the twins. Replacing it with "set"
  // still compares whether an object is being deleted, while all other fields must match exactly.
  std::map<std::string, JsonDoc> Normal(const FakeApiServer& api) {
    auto snap = api.Snapshot();
    for (auto& [k, v] : snap) {
      if (v["metadata"].contains("deletionTimestamp")) v["metadata"]["deletionTimestamp"] = "set";
    }
    return snap;
  }

  Client& Lib() { return *sides_[0].client; }
  // Declared before sides_, so the directory with the kubeconfig files is destroyed after the
  // clients and servers.
  std::optional<TempDir> dir_;
  Side sides_[2];
};

Unstructured U(JsonDoc v) { return Unstructured(std::move(v)); }

// "drop" is there for the patch scenario to remove; "k" must survive it.
const JsonDoc kConfigMap = {
    {"apiVersion", "v1"},
    {"kind", "ConfigMap"},
    {"metadata", {{"name", "a"}, {"namespace", "default"}, {"labels", {{"app", "x"}}}}},
    {"data", {{"k", "v"}, {"drop", "me"}}}};
// A CRD's name has to be its plural and group joined by a dot, here "widgets" and "example.com".
// JsonDoc::array spells out the list of one version, as nested braces alone are ambiguous to the
// JSON library.
const JsonDoc kCrd = {
    {"apiVersion", "apiextensions.k8s.io/v1"},
    {"kind", "CustomResourceDefinition"},
    {"metadata", {{"name", "widgets.example.com"}}},
    {"spec",
     {{"group", "example.com"},
      {"scope", "Namespaced"},
      {"names", {{"kind", "Widget"}, {"plural", "widgets"}, {"singular", "widget"}}},
      {"versions", JsonDoc::array({{{"name", "v1"}, {"served", true}, {"storage", true}}})}}}};
const JsonDoc kNs = {
    {"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "doomed"}}}};

// The scenarios share the two servers and run in order, each building on the last: patch, conflict
// and delete need the "a" that create made, and namespace termination needs its "doomed". Moving
// or removing one changes what the later ones find.
TEST_F(KubectlTwin, ScenariosLeaveEqualObjects) {
  struct Scenario {
    const char* name;
    std::function<void()> lib;
    std::function<void()> kubectl;
  } scenarios[] = {
      {"create",
       [&] {
         ASSERT_TRUE(Lib().Create(U(kConfigMap)));
         ASSERT_TRUE(Lib().Create(U(kNs)));
       },
       [&] {
         // With validation off, kubectl does not need a schema from the fake server before it
         // sends the object.
         ASSERT_TRUE(Kubectl({"create", "--validate=false", "-f", "-"}, kConfigMap.dump()));
         ASSERT_TRUE(Kubectl({"create", "--validate=false", "-f", "-"}, kNs.dump()));
       }},
      {"patch",
       [&] {
         // Null removes a key, so data goes from {"k":"v","drop":"me"} to {"k":"v","n":"1"}.
         ASSERT_TRUE(Lib().Patch({"", "v1", "ConfigMap"}, "default", "a", kMergePatch,
                                 R"({"data":{"drop":null,"n":"1"}})"));
       },
       [&] {
         ASSERT_TRUE(Kubectl({"patch", "configmap", "a", "--type", "merge", "-p",
                              R"({"data":{"drop":null,"n":"1"}})"}));
       }},
      {"conflict",
       [&] {
         JsonDoc stale = kConfigMap;
         // After create and patch the live object no longer has version "1", so the update must be
         // refused. Neither twin may change, which the comparison after the step confirms.
         stale["metadata"]["resourceVersion"] = "1";
         auto r = Lib().Update(U(stale));
         ASSERT_FALSE(r);
         EXPECT_TRUE(IsConflict(r.error()));
       },
       [&] {
         JsonDoc stale = kConfigMap;
         stale["metadata"]["resourceVersion"] = "1";
         std::string out;
         EXPECT_FALSE(Kubectl({"replace", "--validate=false", "-f", "-"}, stale.dump(), &out));
         // Only success or failure comes back from kubectl, so the conflict is told from other
         // failures by its message.
         EXPECT_NE(out.find("the object has been modified"), std::string::npos) << out;
       }},
      {"CRD established",
       [&] {
         ASSERT_TRUE(Lib().Create(U(kCrd)));
         auto got = Lib().Get({"apiextensions.k8s.io", "v1", "CustomResourceDefinition"}, "",
                              "widgets.example.com");
         ASSERT_TRUE(got);
         bool established = false;
         // There is no waiting on this side: the condition must already be there on the first Get.
         // A missing list leaves established false and fails the check.
         for (const auto& c : got->Object()["status"]["conditions"]) {
           established = established || (c["type"] == "Established" && c["status"] == "True");
         }
         EXPECT_TRUE(established);
         // Drops what discovery has cached, so that Widget is looked up on the server now that its
         // CRD exists.
         Lib().ResetDiscovery();
         ASSERT_TRUE(Lib().Create(U({{"apiVersion", "example.com/v1"},
                                     {"kind", "Widget"},
                                     {"metadata", {{"name", "w"}, {"namespace", "default"}}},
                                     {"spec", {{"size", 1}}}})));
       },
       [&] {
         ASSERT_TRUE(Kubectl({"create", "--validate=false", "-f", "-"}, kCrd.dump()));
         std::string out;
         EXPECT_TRUE(Kubectl(
             {"wait", "--for=condition=Established", "--timeout=10s", "crd/widgets.example.com"},
             "", &out))
             << out;
         ASSERT_TRUE(Kubectl({"create", "--validate=false", "-f", "-"},
                             JsonDoc({{"apiVersion", "example.com/v1"},
                                      {"kind", "Widget"},
                                      {"metadata", {{"name", "w"}, {"namespace", "default"}}},
                                      {"spec", {{"size", 1}}}})
                                 .dump(),
                             &out))
             << out;
       }},
      {"namespace termination",
       [&] {
         ASSERT_TRUE(Lib().Delete({"", "v1", "Namespace"}, "", "doomed"));
         JsonDoc cm = kConfigMap;
         cm["metadata"]["namespace"] = "doomed";
         auto r = Lib().Create(U(cm));
         ASSERT_FALSE(r);
         EXPECT_TRUE(IsForbidden(r.error()));
       },
       [&] {
         std::string out;
         // By default kubectl delete blocks until the object is gone, and nothing here finishes
         // the namespace's deletion. It has to stay terminating for the refused create below.
         ASSERT_TRUE(Kubectl({"delete", "namespace", "doomed", "--wait=false"}, "", &out)) << out;
         JsonDoc cm = kConfigMap;
         cm["metadata"]["namespace"] = "doomed";
         EXPECT_FALSE(Kubectl({"create", "--validate=false", "-f", "-"}, cm.dump(), &out));
         EXPECT_NE(out.find("being terminated"), std::string::npos) << out;
       }},
      {"delete",
       [&] {
         ASSERT_TRUE(Lib().Delete({"", "v1", "ConfigMap"}, "default", "a"));
       },
       [&] {
         ASSERT_TRUE(Kubectl({"delete", "configmap", "a"}));
       }},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    // An ASSERT inside a step returns only from that lambda, so the other side's step and the
    // comparison still run, and SCOPED_TRACE names the scenario in each failure.
    s.lib();
    s.kubectl();
    EXPECT_EQ(Normal(*sides_[0].api), Normal(*sides_[1].api));
  }
}

// Uses only the second twin: kubectl and the library read the same file and talk to the same
// server, and both must match the expected outcome.
TEST_F(KubectlTwin, AuthAgrees) {
  FakeApiServer& api = *sides_[1].api;
  auto cert = api.Certificates().IssueClient("bob");
  ASSERT_TRUE(cert);
  auto cert_file = dir_->Write("c.crt", cert->first);
  auto key_file = dir_->Write("c.key", cert->second);
  // The file ends in a newline but the registered token is "tf" without one, so the row passes
  // only if the reader trims it.
  auto token_file = dir_->Write("tokenfile", "tf\n");
  auto ca_file = api.CaFile();
  api.AddToken("tf", "tf");
  api.AddToken("ex", "ex");
  auto script = dir_->Write("plugin.sh", R"(#!/bin/sh
echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"ex"}}'
)");
  ASSERT_TRUE(cert_file && key_file && token_file && ca_file && script);
  ::chmod(script->c_str(), 0700);
  // An unrelated CA, which did not sign the server's certificate, so the TLS handshake must fail
  // for whoever trusts only this one.
  auto other = testing::TestCertificates::Generate();
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    JsonDoc cluster;  // replaces the CA data when set
    JsonDoc user;
    bool ok;
  } cases[] = {
      {"token", {}, {{"token", "tok"}}, true},
      {"token file", {}, {{"tokenFile", *token_file}}, true},
      {"client certificate",
       {},
       {{"client-certificate", *cert_file}, {"client-key", *key_file}},
       true},
      {"exec",
       {},
       {{"exec",
         {{"apiVersion", "client.authentication.k8s.io/v1"},
          {"command", *script},
          {"interactiveMode", "Never"}}}},
       true},
      {"CA file", {{"certificate-authority", *ca_file}}, {{"token", "tok"}}, true},
      {"wrong CA",
       {{"certificate-authority-data", encoding::Base64Encode(other->ca_pem)}},
       {{"token", "tok"}},
       false},
      {"bad token", {}, {{"token", "nope"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kubeconfig text is JSON, which is also valid YAML, so it can be parsed, edited and
    // written back as JSON.
    auto doc = JsonDoc::parse(api.KubeConfigYaml(c.user));
    if (!c.cluster.is_null()) {
      // Inline CA data takes precedence over a CA file in a kubeconfig, so it must go first or the
      // "CA file" row would never read the file.
      doc["clusters"][0]["cluster"].erase("certificate-authority-data");
      doc["clusters"][0]["cluster"].update(c.cluster);
    }
    auto path = dir_->Write("auth-config", doc.dump());
    ASSERT_TRUE(path);
    // Points Kubectl at this case's file; the same name is overwritten on each round.
    sides_[1].kubeconfig = *path;
    std::string out;
    // A raw GET of /version needs no discovery, and it is the same request ServerVersion makes
    // below.
    bool kubectl_ok = Kubectl({"get", "--raw", "/version"}, "", &out);
    EXPECT_EQ(kubectl_ok, c.ok) << out;
    auto merged = LoadMergedKubeConfig({*path});
    ASSERT_TRUE(merged);
    auto rc = RestConfigFromKubeConfig(*merged);
    ASSERT_TRUE(rc);
    auto client = Client::New(*rc);
    // Building the client succeeds even for the rows that must fail, since it sends nothing; the
    // wrong CA or token shows only in the request.
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->ServerVersion().ok(), c.ok);
  }
}

}  // namespace
}  // namespace tq::kube
