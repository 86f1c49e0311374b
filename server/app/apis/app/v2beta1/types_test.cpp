/*
 * Pins down the behaviour of the app kinds: their JSON form, the lookups on specs and
 * environments, and the readiness rules that combine pod, certificate, endpoint and cloud resource
 * state into a component and then a deployment. Tests build a record in memory, change a field or
 * two and ask again, so statement order within a test matters. The readiness tests for components
 * and deployments start from a component that carries just a name, which makes each later
 * assignment the sole cause of a changed result. The fixture test alone reads from disk.
 */
#include "server/app/apis/app/v2beta1/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "lib/json/json.h"
#include "testing/golden_kinds.h"

namespace tq::apis::app::v2beta1 {
namespace {

const std::filesystem::path kDir =
    std::filesystem::path(TQ_SOURCE_DIR) / "server/app/apis/app/v2beta1/testdata";

// Every kind: the full fixture survives a strict decode and re-encode byte
// for byte; a never-set object writes the minimal fixture.
TEST(AppKinds, GoldenFixturesRoundTrip) {
  // Fatal on purpose: the checks after the loop index up to Kinds()[2], which would read past the
  // end of a shorter list.
  ASSERT_EQ(Kinds().size(), 3u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    testing::CheckKindRoundTrip(kDir, info->kind, New);
    auto list = NewList(info->ListKind());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ObjectType()->APIPath(), info->resource);
    EXPECT_TRUE(info->namespaced);
  }
  // The order of Kinds() is part of what is tested, so a kind inserted in front breaks these two
  // lines.
  EXPECT_EQ(Kinds()[0]->kind, "AppComponent");
  EXPECT_EQ(Kinds()[2]->resource, "applications");
  EXPECT_EQ(New("Cluster"), nullptr);
}

TEST(AppKinds, GetComponentsByTypeIsExact) {
  ApplicationSpec spec;
  // std::pair decays the literals to const char*, so strings of different lengths still give one
  // element type for the loop.
  for (auto [name, type] : {std::pair{"a", "container"}, std::pair{"b", "Container"},
                            std::pair{"c", "CloudResource"}}) {
    spec.components.emplace_back();
    spec.components.back().name = name;
    spec.components.back().type = type;
  }
  // The match is case-sensitive: of "container", "Container" and "CloudResource" only the entry
  // named b qualifies.
  auto got = spec.GetComponentsByType("Container");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "b");
  EXPECT_TRUE(spec.GetComponentsByType("OwnManifests").empty());
}

TEST(AppKinds, CloudResourceValues) {
  ApplicationComponentCloudResource cr;
  auto empty = cr.GetValues();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(cr.SetValues(json::Value{{"size", "small"}, {"n", 2}}).ok());
  auto got = cr.GetValues();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->at("size"), "small");
  // Keys come out sorted, n before size, although they were set the other way round.
  EXPECT_EQ(*json::Encode(cr), R"({"plan":"","variables":{"n":2,"size":"small"}})");

  // A value that cannot be written keeps the previous variables.
  EXPECT_FALSE(cr.SetValues(json::Value{{"x", std::nan("")}}).ok());
  // NaN has no JSON form, so the write fails; the raw bytes show that nothing was half replaced.
  EXPECT_EQ(cr.variables.bytes, R"({"n":2,"size":"small"})");

  ASSERT_TRUE(cr.SetValues(json::Value()).ok());
  EXPECT_EQ(*json::Encode(cr), R"({"plan":"","variables":null})");

  AppComponentCloudResource arr;
  // Bytes are set directly to get past SetValues. A JSON array is refused because values must form
  // an object, while null reads as an empty one.
  arr.variables.bytes = "[1,2]";
  EXPECT_FALSE(arr.GetValues().ok());
  arr.variables.bytes = "null";
  ASSERT_TRUE(arr.GetValues().ok());
  EXPECT_TRUE(arr.GetValues()->empty());
}

TEST(AppKinds, PresenceOfOptionalRecords) {
  AppComponent c;
  c.spec.type = "CloudResource";
  c.spec.cloud_resource.emplace().plan = "p";
  std::string out = *c.MarshalJSON();
  EXPECT_EQ(out.find("\"container\""), std::string::npos);
  EXPECT_NE(out.find(R"("cloudResource":{"plan":"p","variables":null})"), std::string::npos);

  AppComponentContainer ct;
  ct.expose.emplace();
  ct.containers.push_back({});
  // An engaged but untouched expose still writes its empty container and port 0.
  EXPECT_EQ(*json::Encode(ct), R"({"expose":{"container":"","port":0},"securityContext":{},)"
                               R"("containers":[{"image":""}]})");
}

AppEnvDeployedComponentStatus Comp(std::string name) {
  AppEnvDeployedComponentStatus c;
  c.component = std::move(name);
  return c;
}

TEST(AppEnvReadiness, ComponentRules) {
  struct Case {
    // The component is held by value, so a block can go on changing its local c after pushing a
    // case.
    const char* what;
    AppEnvDeployedComponentStatus c;
    bool ready;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing to wait for", Comp("a"), true});
  {
    auto c = Comp("a");
    // With 1 of 3 pods ready the component still passes, since counts matter only once the pod
    // list has an entry.
    c.pods_ready = 1;
    c.pods_total = 3;
    cases.push_back({"counts without pod entries", c, true});
    c.pods.emplace_back();
    cases.push_back({"pods not all ready", c, false});
  }
  {
    auto c = Comp("a");
    c.tls = true;
    cases.push_back({"tls without certificate, not exposed", c, false});
    c.cert_ready = true;
    cases.push_back({"tls with certificate", c, true});
  }
  {
    auto c = Comp("a");
    c.exposed = true;
    cases.push_back({"exposed without endpoint", c, false});
    c.endpoint = "e";
    cases.push_back({"exposed with endpoint", c, true});
  }
  {
    auto c = Comp("a");
    // Engaging the optional is enough to make the component wait; an absent cloud resource does
    // not hold it back.
    c.cloud_resource.emplace();
    cases.push_back({"cloud resource not ready", c, false});
    c.cloud_resource->ready = true;
    cases.push_back({"cloud resource ready", c, true});
  }
  for (const auto& tc : cases) EXPECT_EQ(tc.c.IsReady(), tc.ready) << tc.what;

  auto c = Comp("a");
  c.endpoint = "e";
  EXPECT_TRUE(c.IsIngressReady());
  // False with no cloud resource at all, although IsReady() accepts such a component.
  EXPECT_FALSE(c.IsCloudResourceReady());
  EXPECT_TRUE(c.PodsAllReady());
  EXPECT_FALSE(c.PodsDefined());
}

TEST(AppEnvReadiness, DeploymentAndNamedComponents) {
  AppEnvDeploymentStatus d;
  d.components.push_back(Comp("a"));
  EXPECT_FALSE(d.IsReady());
  // Until deployed is set, even an empty list of names is not ready.
  EXPECT_FALSE(d.ComponentsReady({}));
  EXPECT_FALSE(d.ComponentsReady({"a"}));

  d.deployed = true;
  EXPECT_TRUE(d.IsReady());
  EXPECT_TRUE(d.ComponentsReady({}));
  EXPECT_TRUE(d.ComponentsReady({"a"}));
  EXPECT_FALSE(d.ComponentsReady({"a", "missing"}));

  auto bad = Comp("a");
  bad.exposed = true;
  d.components.push_back(bad);  // a second entry of the same name, not ready
  EXPECT_FALSE(d.IsReady());
  // The first "a" is ready, but one unready entry of that name is enough to fail it.
  EXPECT_FALSE(d.ComponentsReady({"a"}));

  AppEnvDeploymentStatus none;
  none.deployed = true;
  // With no components there is nothing to wait for, yet a name that is asked for must exist.
  EXPECT_TRUE(none.IsReady());
  EXPECT_FALSE(none.ComponentsReady({"a"}));
}

TEST(AppEnvReadiness, Pods) {
  EXPECT_FALSE(IsReady(nullptr));
  AppEnvPodStatus pod;
  EXPECT_TRUE(IsReady(&pod));
  pod.container_statuses.emplace_back().ready = true;
  // One unready init container outweighs the ready regular one.
  pod.init_container_statuses.emplace_back().ready = false;
  EXPECT_FALSE(IsReady(&pod));

  auto nil = GetPodErrorCondition(nullptr);
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(nil.error().Text(), "pod status is nil");

  for (const char* phase : {"Unknown", ""}) {
    pod.phase = phase;
    auto r = GetPodErrorCondition(&pod);
    ASSERT_FALSE(r.ok());
    // For the empty phase the text ends in the space after "phase".
    EXPECT_EQ(r.error().Text(), std::string("unknown pod phase ") + phase);
  }
  pod.phase = "Running";
  auto none = GetPodErrorCondition(&pod);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  for (auto [type, message] :
       {std::pair{"Initialized", ""}, std::pair{"Ready", "first"}, std::pair{"Ready", "second"}}) {
    pod.conditions.emplace_back();
    pod.conditions.back().type = type;
    pod.conditions.back().message = message;
  }
  auto got = GetPodErrorCondition(&pod);
  ASSERT_TRUE(got.ok() && got->has_value());
  // Initialized is passed over and the earlier of the two Ready entries is returned.
  EXPECT_EQ((*got)->message, "first");
}

TEST(AppEnvReadiness, EnvironmentHelpers) {
  AppEnv env;
  env.metadata.namespace_ = "ws-a";
  env.spec.cluster_ref.namespace_ = "ws-b";
  EXPECT_TRUE(env.HostedByMultitenantCluster());
  env.spec.cluster_ref.namespace_ = "ws-a";
  EXPECT_FALSE(env.HostedByMultitenantCluster());

  EXPECT_EQ(GetComponentStatus(nullptr, "a"), nullptr);
  env.status.deployment.components = {Comp("a"), Comp("b"), Comp("b")};
  EXPECT_EQ(GetComponentStatus(&env, "x"), nullptr);
  AppEnvDeployedComponentStatus* b = GetComponentStatus(&env, "b");
  ASSERT_NE(b, nullptr);
  // The pointer leads into env itself and to the first "b", index 1; the duplicate at index 2
  // stays untouched.
  b->endpoint = "changed";
  EXPECT_EQ(env.status.deployment.components[1].endpoint, "changed");
  EXPECT_EQ(env.status.deployment.components[2].endpoint, "");
}

}  // namespace
}  // namespace tq::apis::app::v2beta1
