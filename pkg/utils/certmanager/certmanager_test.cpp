// Cluster issuers and the certificate manager's network policies.
#include "pkg/utils/certmanager/certmanager.h"

#include <gtest/gtest.h>

namespace tq::utils::certmanager {
namespace {

using json::Value;

// Builds an issuer per row and compares the solver list as a whole, so a wrong order or a surplus
// field fails as well as a missing one.
TEST(Issuer, SolversNamesAndDirectories) {
  // Filled by position in the order DNSSolverOptions declares its fields: provider, zone ID, zone
  // FQDN, region. Reordering that struct changes what these lines mean.
  DNSSolverOptions aws{"aws", "Z123", "example.org", "eu-west-2"};
  DNSSolverOptions other{"other", "Z9", "other.example"};
  struct Case {
    const char* name;
    bool production;
    std::string issuer;
    std::vector<DNSSolverOptions> dns;
    bool http;
    // Expected twice in the object: as its own name and as the name of the private key secret.
    std::string want_name;
    std::string want_directory;
    Value want_solvers;
  };
  // The class "external" is the one the loop below passes for every row.
  const Value http01 = {
      {"http01", {{"ingress", {{"class", "external"}, {"serviceType", "ClusterIP"}}}}}};
  const Case cases[] = {
      {"staging default name",
       false,
       "",
       {},
       true,
       "tessary-managed-staging",
       std::string(kStagingDirectory),
       Value::array({http01})},
      {"production default name",
       true,
       "",
       {},
       true,
       "tessary-managed",
       std::string(kProductionDirectory),
       Value::array({http01})},
      {"route53 before http",
       true,
       "prod-le-http01",
       {aws},
       true,
       "prod-le-http01",
       std::string(kProductionDirectory),
       Value::array({{{"dns01", {{"route53", {{"region", "eu-west-2"}, {"hostedZoneID", "Z123"}}}}},
                      {"selector", {{"dnsZones", Value::array({"example.org"})}}}},
                     http01})},
      {"unknown provider keeps its selector",
       true,
       "x",
       {other},
       false,
       "x",
       std::string(kProductionDirectory),
       Value::array({{{"dns01", Value::object()},
                      {"selector", {{"dnsZones", Value::array({"other.example"})}}}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The email is empty throughout, which is what the null check further down relies on.
    auto r = GetIssuer(c.production, c.issuer, "", c.dns, c.http, "external");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->directory, c.want_directory);
    const Value& o = r->object;
    EXPECT_EQ(o["kind"], "ClusterIssuer");
    EXPECT_EQ(o["metadata"]["name"], c.want_name);
    EXPECT_EQ(o["metadata"]["labels"]["corvane.io/owned"], "true");
    // The directory is handed back beside the object and also written inside it; the two must
    // agree, or a caller reading `directory` would be told of another server than the issuer uses.
    EXPECT_EQ(o["spec"]["acme"]["server"], c.want_directory);
    EXPECT_EQ(o["spec"]["acme"]["privateKeySecretRef"]["name"], c.want_name);
    EXPECT_TRUE(o["spec"]["acme"]["email"].is_null());
    EXPECT_EQ(o["spec"]["acme"]["solvers"], c.want_solvers);
  }
}

// In a text template, the line break in these inputs would start a new YAML line and "extra: 1"
// would become a field. Built as a tree, the text stays inside one string value.
TEST(Issuer, GivenTextsAddNoFields) {
  auto r = GetIssuer(true, "n", "a@example.org\nextra: 1", {}, true, "a: b\nc: d");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->object["spec"]["acme"]["email"], "a@example.org\nextra: 1");
  EXPECT_EQ(r->object["spec"]["acme"]["solvers"][0]["http01"]["ingress"]["class"], "a: b\nc: d");
  // Looks for the field beside `email`, where the second line of that text would have landed.
  EXPECT_FALSE(r->object["spec"]["acme"].contains("extra"));
}

// The ports are compared as an array, so their order counts too: TCP 80, 443 and 53, then UDP 53.
TEST(Policies, EgressPortsInOrderAndWebhookFromAnywhere) {
  Value e = CertManagerEgressPolicy();
  EXPECT_EQ(e["metadata"]["namespace"], "cert-manager");
  EXPECT_EQ(e["spec"]["egress"][0]["ports"], Value::array({{{"protocol", "TCP"}, {"port", 80}},
                                                           {{"protocol", "TCP"}, {"port", 443}},
                                                           {{"protocol", "TCP"}, {"port", 53}},
                                                           {{"protocol", "UDP"}, {"port", 53}}}));
  EXPECT_EQ(e["spec"]["egress"][0]["to"][0]["ipBlock"]["cidr"], "0.0.0.0/0");
  EXPECT_EQ(e["spec"]["policyTypes"], Value::array({"Egress"}));
  Value w = CertManagerWebhookIngressPolicy();
  EXPECT_EQ(w["metadata"]["name"], "cert-manager-webhook-allow-ingress");
  // The key must be absent, not merely empty: that is how the rule leaves the port open.
  EXPECT_FALSE(w["spec"]["ingress"][0].contains("ports"));
  EXPECT_EQ(w["spec"]["podSelector"]["matchLabels"]["app.kubernetes.io/component"], "webhook");
}

}  // namespace
}  // namespace tq::utils::certmanager
