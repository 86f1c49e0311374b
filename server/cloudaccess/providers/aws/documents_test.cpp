/*
 * Checks the generated AWS documents against golden files and against the errors promised for bad
 * input. The workload-identity tests start from a common fixture, change the one or two fields
 * under test and compare the result or its error text. Further tests put quotes, braces and line
 * breaks into values and then parse the output, to show that the number and shape of the
 * statements stay the same. The golden files can be rewritten from the current output through an
 * environment variable, in which case they are not compared.
 */
#include "server/cloudaccess/providers/aws/documents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/json/json.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::server::cloudaccess::providers::aws {
namespace {

namespace ca = ::tq::apis::cloudaccess::v2beta1;
namespace compute = ::tq::apis::compute::v2beta1;

// Compares with testdata/<name>; TQ_UPDATE_GOLDEN=1 rewrites the file.
void ExpectGolden(const std::string& name, const std::string& got) {
  std::string path =
      std::string(TQ_SOURCE_DIR) + "/server/cloudaccess/providers/aws/testdata/" + name;
  // Any value counts, even "0" or an empty one, since only the variable's presence is tested.
  // Nothing is compared in such a run, so the rewritten files have to be read through by hand.
  if (std::getenv("TQ_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // The assertion leaves only this helper, so a missing file fails the test but the remaining
  // documents are still compared.
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(got, ss.str()) << name;
}

// Pins which documents each role has and their exact text, so that an edit to a CloudFormation
// template shows up as a changed permission.
TEST(AwsDocuments, RolePermissionsMatchTheGoldenDocuments) {
  // The key lists are in alphabetical order because the documents come back in a std::map and are
  // compared in its order.
  const std::map<std::string, std::vector<std::string>> want_keys = {
      {"ClusterManager", {"ClusterManager"}},
      {"AccountManager", {"AccountManager"}},
      {"NetworkManager", {"NetworkManager"}},
      {"DNSZoneManager", {"DNSZoneManager"}},
      {"RegistryManager", {"RegistryManager"}},
      {"AccountFactory", {"AccountFactory", "CloudFormation", "ControlTower"}},
      {"CostsManager", {"CostsRun", "CostsSetup"}},
      {"CloudInfo", {"CostsLookup"}},
  };
  for (const auto& [role, keys] : want_keys) {
    auto docs = GetPolicyDocumentsForRole(role);
    std::vector<std::string> got_keys;
    for (const auto& [k, doc] : docs) {
      got_keys.push_back(k);
      // Compact JSON whose keys are sorted: re-marshalling changes nothing.
      EXPECT_EQ(json::Marshal(json::Parse(doc).value()).value(), doc) << role << "/" << k;
      // The file name joins role and key, as in "policies/CostsManager.CostsRun.json". The line
      // break is added for the file only; the document itself ends without one.
      ExpectGolden("policies/" + role + "." + k + ".json", doc + "\n");
    }
    EXPECT_EQ(got_keys, keys) << role;
  }
  // Roles without a row in the table, the empty name included, give an empty map and do not stop
  // the program.
  for (const char* none : {"DNSZoneEditor", "None", "Unknown", ""}) {
    EXPECT_TRUE(GetPolicyDocumentsForRole(none).empty()) << none;
  }
  auto stackset = GetPolicyDocumentsForRole("AccountManagerForProvider");
  ASSERT_EQ(stackset.size(), 1u);
  // This role's single value is the untouched template, so it is compared with the asset and not
  // parsed as JSON.
  EXPECT_EQ(stackset.at("AccountManagerForProvider"),
            TemplateText("AccountManagerForStackSets.yaml"));
}

// Spot checks on single statements, which still hold a wrong permission back when the golden files
// have been rewritten.
TEST(AwsDocuments, DocumentShapes) {
  auto am = json::Parse(GetPolicyDocumentsForRole("AccountManager").at("AccountManager")).value();
  EXPECT_EQ(am["Statement"][1]["Resource"], json::Value::array({"arn:aws:iam::*:user/"}));
  std::string cm = GetPolicyDocumentsForRole("ClusterManager").at("ClusterManager");
  // With sorted keys "Statement" comes ahead of "Version", so the text has to open with it.
  EXPECT_TRUE(cm.starts_with(R"({"Statement":)"));
  auto third = json::Parse(cm).value()["Statement"][2];
  EXPECT_EQ(third["Action"], "iam:PassRole");
  EXPECT_EQ(third["Condition"]["StringEquals"]["iam:PassedToService"], "eks.amazonaws.com");
  auto nm = json::Parse(GetPolicyDocumentsForRole("NetworkManager").at("NetworkManager")).value();
  // Pins the length of the action list, so that an action added or dropped by accident is noticed.
  EXPECT_EQ(nm["Statement"][0]["Action"].size(), 48u);
  // Every call hands out a map of its own.
  auto first = GetPolicyDocumentsForRole("CostsManager");
  first.clear();
  EXPECT_EQ(GetPolicyDocumentsForRole("CostsManager").size(), 2u);
}

// Covers the filled key policy, each input check in the order it is made, and an ARN that tries to
// add a statement.
TEST(AwsDocuments, KmsKeyPolicy) {
  auto p = GetTessaryKmsSecretsKeyPolicyTemplate("123456789012",
                                                 "arn:aws:iam::123456789012:role/tq-admin");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  ExpectGolden("kms/KmsSecretsKeyPolicy.json", *p);
  struct Case {
    std::string account, arn, error;
  };
  // Each row breaks one input and leaves the other usable, so the message shows which check
  // answered. "123" is non-empty and gets as far as the length check.
  const Case cases[] = {
      {"", "arn:aws:iam::1:role/x",
       "must specify an account id '' for IAM permissions and a specific IAM ARN "
       "'arn:aws:iam::1:role/x' to trust for use"},
      {"123456789012", "",
       "must specify an account id '123456789012' for IAM permissions and a specific IAM ARN '' "
       "to trust for use"},
      {"123", "arn:aws:iam::1:role/x", "invalid aws account specified - 123"},
      {"123456789012", "not-an-arn", "unexpected invalid ARN: \"not-an-arn\": "},
  };
  for (const auto& c : cases) {
    auto r = GetTessaryKmsSecretsKeyPolicyTemplate(c.account, c.arn);
    ASSERT_FALSE(r.ok()) << c.account << " " << c.arn;
    // Only the start is compared, because the ARN parser's own text follows the last message.
    EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
  }
  // A quote in the ARN stays inside its string: the statements are unchanged.
  auto hostile = GetTessaryKmsSecretsKeyPolicyTemplate(
      "123456789012", R"(arn:aws:iam::1:role/x"]},{"Effect":"Allow","Principal":"*)");
  ASSERT_TRUE(hostile.ok());
  auto doc = json::Parse(*hostile).value();
  // The count shows that no statement was added, and the comparison below that the whole ARN,
  // quotes included, came back as one string.
  ASSERT_EQ(doc["Statement"].size(), 2u);
  EXPECT_EQ(doc["Statement"][1]["Principal"]["AWS"][0],
            R"(arn:aws:iam::1:role/x"]},{"Effect":"Allow","Principal":"*)");
}

// A complete set of inputs for both workload-identity policies. Tests build a new one for each
// case, so a changed field cannot carry over into the next.
struct Fixture {
  ca::WorkloadIdentity wi;
  compute::Cluster cluster;
  ca::CloudAccessConfig cfg;
  Fixture() {
    wi.metadata.name = "dns";
    wi.metadata.namespace_ = "ws-a";
    wi.spec.cluster_service_account = ca::ClusterServiceAccount{"kube-system", "external-dns"};
    cluster.spec.cloud_resource_name = "c1";
    cluster.status.provider_status.eks.emplace();
    // The port is there on purpose: the provider path must come out as
    // "oidc.eks.eu-west-2.amazonaws.com/id/ABC123", without ":443".
    cluster.status.provider_status.eks->oidc =
        "https://oidc.eks.eu-west-2.amazonaws.com:443/id/ABC123";
    cfg.spec.identifier = "123456789012";
  }
};

// Fills each role template once with plain values, then checks the trust policy and the three
// special outcomes: no role, a missing parameter and an unknown role.
TEST(AwsDocuments, WorkloadIdentityTemplates) {
  struct Case {
    std::string golden, role;
    std::map<std::string, std::string> params;
  };
  // `golden` is separate from `role` because a role can appear twice with other parameters. The
  // override row shows a parameter replacing the cluster's own resource name, "c2" instead of
  // "c1".
  const Case cases[] = {
      {"CertManager", "CertManager", {{"ZoneIDs", "/hostedzone/Z1,hostedzone/Z2"}}},
      {"ExternalDNS", "ExternalDNS", {{"ZoneIDs", "/hostedzone/Z1,/hostedzone/Z2"}}},
      {"ExternalDNS-NoZones", "ExternalDNS", {{"ZoneIDs", ""}}},
      {"ClusterAutoscaler", "ClusterAutoscaler", {}},
      {"ClusterAutoscaler-Override", "ClusterAutoscaler", {{"ClusterCloudResourceName", "c2"}}},
      {"TerraformExecutor", "TerraformExecutor", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.wi.spec.role = c.role;
    f.wi.spec.role_parameters = c.params;
    auto p = GetWorkloadIdentityRolePolicy(f.wi, f.cluster, f.cfg);
    ASSERT_TRUE(p.ok()) << c.golden << ": " << p.error().Text();
    EXPECT_TRUE(json::Valid(*p)) << c.golden;
    ExpectGolden("workload/" + c.golden + ".json", *p);
  }
  Fixture f;
  auto trust = GetWorkloadIdentityTrustPolicy(f.wi, f.cluster, f.cfg);
  ASSERT_TRUE(trust.ok()) << trust.error().Text();
  ExpectGolden("workload/Trust.json", *trust);

  f.wi.spec.role = "None";
  // "None" succeeds with empty text, which callers must tell apart from an error.
  EXPECT_EQ(GetWorkloadIdentityRolePolicy(f.wi, f.cluster, f.cfg).value(), "");
  f.wi.spec.role = "ExternalDNS";
  // Removing ZoneIDs differs from setting it to "": the empty list fills the template, as in the
  // NoZones case, while the absent key makes the fill fail.
  f.wi.spec.role_parameters.clear();
  auto missing = GetWorkloadIdentityRolePolicy(f.wi, f.cluster, f.cfg);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(
      missing.error().Text().starts_with("unable to compile role template for role "
                                         "ExternalDNS: "))
      << missing.error().Text();
  // An unknown role has to come back as an error that names it; the process must go on running.
  f.wi.spec.role = "Unknown";
  EXPECT_TRUE(GetWorkloadIdentityRolePolicy(f.wi, f.cluster, f.cfg)
                  .error()
                  .Text()
                  .starts_with("unable to load template for role Unknown: "));
}

// The URLs fail in turn for being empty, having no scheme, no host, a port that is not a number, a
// query and user info. The shared prefix is checked because callers see one wording for all of
// them.
TEST(AwsDocuments, TrustPolicyIssuerErrors) {
  for (const char* url :
       {"", "oidc.example/id/1", "https://", "https://h:x/p", "https://h/p?q=1", "https://a@h/p"}) {
    Fixture f;
    f.cluster.status.provider_status.eks->oidc = url;
    auto r = GetWorkloadIdentityTrustPolicy(f.wi, f.cluster, f.cfg);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_TRUE(r.error().Text().starts_with("unable to prepare workload identity trust policy"))
        << r.error().Text();
  }
  Fixture f;
  // A cluster without any EKS status gets the same message as one with an empty issuer.
  f.cluster.status.provider_status.eks.reset();
  EXPECT_EQ(GetWorkloadIdentityTrustPolicy(f.wi, f.cluster, f.cfg).error().Text(),
            "unable to prepare workload identity trust policy - no OIDC URL defined on the "
            "cluster");
}

// Hostile values never change what a statement grants: each gives an
// error or a valid document whose statements are those of a plain value.
TEST(AwsDocuments, HostileValuesCannotRewriteStatements) {
  // These are a quote, a backslash, a brace, a line break, and a text that would close the string
  // and open a statement of its own if it were inserted unescaped.
  const std::string hostile[] = {
      "\"", "\\", "}", "a\nb", R"(x"},{"Effect":"Allow","Action":"*","Resource":"*)",
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h);
    {
      Fixture f;
      f.wi.spec.cluster_service_account->namespace_ = h;
      auto t = GetWorkloadIdentityTrustPolicy(f.wi, f.cluster, f.cfg);
      ASSERT_TRUE(t.ok()) << t.error().Text();
      auto doc = json::Parse(*t).value();
      ASSERT_EQ(doc["Statement"].size(), 1u);
      const auto& cond = doc["Statement"][0]["Condition"]["StringEquals"];
      ASSERT_EQ(cond.size(), 1u);
      // After parsing, the value must equal the raw input again: escaping may change the JSON text
      // but not the string it stands for.
      EXPECT_EQ(cond.begin().value(), "system:serviceaccount:" + h + ":external-dns");
      EXPECT_EQ(doc["Statement"][0]["Action"], "sts:AssumeRoleWithWebIdentity");
    }
    for (const char* role : {"ExternalDNS", "CertManager"}) {
      Fixture f;
      f.wi.spec.role = role;
      // The first entry is valid, so the refusal has to come from the second, which shows that the
      // check does not stop after one entry.
      f.wi.spec.role_parameters["ZoneIDs"] = "/hostedzone/Z1," + h;
      auto p = GetWorkloadIdentityRolePolicy(f.wi, f.cluster, f.cfg);
      ASSERT_FALSE(p.ok()) << *p;
      EXPECT_TRUE(p.error().Text().starts_with(std::string("unable to compile role template for "
                                                           "role ") +
                                               role + ": invalid hosted zone ids"));
      // For "a\nb" the message must hold the escaped form, so that one error stays on one line.
      EXPECT_EQ(p.error().Text().find('\n'), std::string::npos);
    }
    {
      Fixture f;
      f.wi.spec.role = "ClusterAutoscaler";
      f.cluster.spec.cloud_resource_name = h;
      auto p = GetWorkloadIdentityRolePolicy(f.wi, f.cluster, f.cfg);
      ASSERT_TRUE(p.ok()) << p.error().Text();
      auto doc = json::Parse(*p).value();
      ASSERT_EQ(doc["Statement"].size(), 2u);
      const auto& cond = doc["Statement"][1]["Condition"]["StringEquals"];
      ASSERT_EQ(cond.size(), 1u);
      // Here the value lands in a condition key and not in a value, so key positions in the
      // template need the same escaping.
      EXPECT_EQ(cond.begin().key(), "autoscaling:ResourceTag/k8s.io/cluster-autoscaler/" + h);
    }
  }
  EXPECT_TRUE(ValidZoneIDs(""));
  EXPECT_TRUE(ValidZoneIDs("/hostedzone/Z1,hostedzone/Z2"));
  // In turn: no "hostedzone/" prefix, an empty id, an empty last entry, a leading space, two
  // leading slashes where one is allowed, and a lower-case id.
  for (const char* bad : {"Z1", "/hostedzone/", "/hostedzone/Z1,", " /hostedzone/Z1",
                          "//hostedzone/Z1", "/hostedzone/z1"}) {
    EXPECT_FALSE(ValidZoneIDs(bad)) << bad;
  }
}

}  // namespace
}  // namespace tq::server::cloudaccess::providers::aws
