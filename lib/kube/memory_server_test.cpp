/*
 * Drives the in-memory server through the ordinary client, so URL building, routing and the
 * decoding of Status answers are tested together. One long test shares one server, and its steps
 * build on each other: a stored secret is updated, then labelled by a patch, and the label is what
 * the selector cases look for. A cluster-wide binding is created and deleted to cover names
 * without a namespace.
 */
#include "lib/kube/memory_server.h"

#include <gtest/gtest.h>

#include "lib/kube/status.h"
#include "testing/status_matchers.h"

namespace tq::kube {
namespace {

kube::ListOptions Selected(std::string selector) {
  kube::ListOptions o;
  o.label_selector = std::move(selector);
  return o;
}

TEST(MemoryServer, VerbsThroughTheClientWithTheServersAnswers) {
  auto server = std::make_shared<MemoryServer>();
  TQ_ASSERT_OK(server->Add({{"apiVersion", "v1"},
                            {"kind", "Secret"},
                            {"metadata", {{"name", "s"}, {"namespace", "a"}}},
                            {"data", {{"k", "dg=="}}}}));
  // The unknown kind is refused before the version counter moves, so the secret's version is still
  // 1.
  EXPECT_FALSE(server->Add({{"apiVersion", "x/v1"}, {"kind", "Widget"}}).ok());
  auto client = MemoryServer::NewClient(server);
  TQ_ASSERT_OK_AND_ASSIGN(auto secret, client->Get({"", "v1", "Secret"}, "a", "s"));
  EXPECT_EQ(secret.Object()["data"]["k"], "dg==");

  // An update from a stale copy conflicts; from the current one it lands.
  Unstructured stale = secret;
  secret.Object()["data"]["k"] = "dw==";
  TQ_ASSERT_OK(client->Update(secret));
  // The first update raised the stored version from 1 to 2, while this copy still says 1.
  auto conflict = client->Update(stale);
  ASSERT_FALSE(conflict.ok());
  EXPECT_TRUE(IsConflict(conflict.error())) << conflict.error().Text();

  // The label set here is what the selector cases below match on.
  TQ_ASSERT_OK(client->Patch({"", "v1", "Secret"}, "a", "s", kMergePatch,
                             R"({"metadata":{"labels":{"team":"x"}}})"));
  TQ_ASSERT_OK(client->Create(Unstructured(
      json::Value{{"apiVersion", "rbac.authorization.k8s.io/v1"},
                  {"kind", "ClusterRoleBinding"},
                  {"metadata", {{"name", "admins"}}},
                  {"roleRef", {{"kind", "ClusterRole"}, {"name", "cluster-admin"}}}})));

  struct Case {
    std::string ns, selector;
    // Expected counts for the one secret, which is in namespace "a" with team=x. "b" is empty
    // although its selector accepts everything, and the empty namespace in the last case searches
    // all of them.
    size_t want;
  } cases[] = {{"a", "team=x", 1}, {"a", "team!=x", 0}, {"a", "!team", 0},
               {"a", "team", 1},   {"b", "", 0},        {"", "team==x", 1}};
  for (const auto& c : cases) {
    auto listed = client->List({"", "v1", "Secret"}, c.ns, Selected(c.selector));
    ASSERT_TRUE(listed.ok()) << c.selector << ": " << listed.error().Text();
    EXPECT_EQ((*listed)["items"].size(), c.want) << c.ns << " " << c.selector;
  }
  // What it cannot judge is refused, never answered with everything.
  EXPECT_FALSE(client->List({"", "v1", "Secret"}, "a", Selected("team in (x)")).ok());

  TQ_ASSERT_OK(
      client->Delete({"rbac.authorization.k8s.io", "v1", "ClusterRoleBinding"}, "", "admins"));
  // The second delete finds nothing, which shows that the first one removed the object.
  auto gone =
      client->Delete({"rbac.authorization.k8s.io", "v1", "ClusterRoleBinding"}, "", "admins");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(IsNotFound(gone.error()));
  // The text shows that resource, group and name all survive the trip through the Status body.
  EXPECT_EQ(gone.error().Text(),
            "clusterrolebindings.rbac.authorization.k8s.io \"admins\" not found");
}

}  // namespace
}  // namespace tq::kube
