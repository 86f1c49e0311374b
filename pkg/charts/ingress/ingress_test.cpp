// The ingress controller's values by cloud, built as a tree.
#include "pkg/charts/ingress/ingress.h"

#include <gtest/gtest.h>

namespace tq::charts::ingress {
namespace {

using json::Value;

// Looked up by two table rows, once with a joined list of ids and once with null.
constexpr const char* kEip = "service.beta.kubernetes.io/aws-load-balancer-eip-allocations";

TEST(IngressValues, ServiceSettingsByCloud) {
  struct Case {
    const char* name;
    Settings s;
    Value annotations;  // the service's annotations
    Value lb_ip;        // loadBalancerIP, null when absent
  };
  const Value eks = {{"service.beta.kubernetes.io/aws-load-balancer-backend-protocol", "tcp"},
                     {"service.beta.kubernetes.io/aws-load-balancer-cross-zone-load-balancing-"
                      "enabled",
                      "true"},
                     {"service.beta.kubernetes.io/aws-load-balancer-type", "nlb"}};
  Value eks_two = eks;
  eks_two[kEip] = "eipalloc-1,eipalloc-2";
  // An empty `allocations` must still leave the key in place with null as its value. The whole
  // annotations object is compared, so dropping the key would fail the row just as a wrong text
  // would.
  Value eks_none = eks;
  eks_none[kEip] = nullptr;
  const Case cases[] = {
      {"aws, two allocations", {"EKS", true, "eipalloc-1,eipalloc-2"}, eks_two, nullptr},
      {"aws, no allocation", {"EKS", true, ""}, eks_none, nullptr},
      {"gcp", {"GKE", true, "", "", "", "203.0.113.5"}, nullptr, "203.0.113.5"},
      {"azure",
       {"AKS", true, "", "", "tq-mgmt-rg", "203.0.113.6"},
       {{"service.beta.kubernetes.io/azure-load-balancer-resource-group", "tq-mgmt-rg"}},
       "203.0.113.6"},
      {"no cloud", {"", true, "", "", "", "203.0.113.7"}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = Value::object();
    ASSERT_TRUE(GetValues(v, c.s));
    const Value& svc = v["controller"]["service"];
    EXPECT_EQ(svc["annotations"], c.annotations);
    EXPECT_EQ(svc.contains("loadBalancerIP") ? svc["loadBalancerIP"] : Value(nullptr), c.lb_ip);
    EXPECT_EQ(svc["externalTrafficPolicy"], "Local");
    // No row sets `ingress_class`, so "external" is the fallback for an empty class, and it has to
    // reach both the class resource and the controller's argument.
    EXPECT_EQ(v["controller"]["ingressClassResource"]["name"], "external");
    EXPECT_EQ(v["controller"]["extraArgs"]["ingress-class"], "external");
    EXPECT_EQ(v["fullnameOverride"], "ingress");
    EXPECT_EQ(v["defaultBackend"]["image"]["tag"], "1.5");
  }
}

TEST(IngressValues, FlagTextsStayOneValue) {
  // Each text holds a line break followed by "key: value". Pasted into YAML source it would add
  // keys; set as a tree node it stays one string.
  Settings s{"AKS", true, "", "a: b\nc: d", "rg\ninjected: true", "1.2.3.4\nx: y"};
  Value v = Value::object();
  ASSERT_TRUE(GetValues(v, s));
  EXPECT_EQ(v["controller"]["ingressClassResource"]["name"], "a: b\nc: d");
  EXPECT_EQ(v["controller"]["service"]["loadBalancerIP"], "1.2.3.4\nx: y");
  // One annotation is the resource group's; "injected" must not appear as a second.
  EXPECT_EQ(v["controller"]["service"]["annotations"].size(), 1u);
  EXPECT_FALSE(v.contains("c"));
  EXPECT_FALSE(v["controller"]["service"].contains("x"));
}

TEST(IngressChart, UnknownVersionsAreRefusedBeforeAnyFetch) {
  // The folder does not exist, so an attempt to read it could not end in the exact texts expected
  // below.
  auto empty = GetIngressChart(Background(), "", Settings{}, {.chart_dir = "/nonexistent"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "version is empty");
  auto unknown = GetIngressChart(Background(), "4.5.0", Settings{}, {.chart_dir = "/nonexistent"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "no data found");
}

}  // namespace
}  // namespace tq::charts::ingress
