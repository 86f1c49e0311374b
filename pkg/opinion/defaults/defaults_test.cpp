/*
 * Pins the built-in package definitions to one expected table, so a change in name, version, order
 * or marking shows up as a failing row. The table is compared by index with the chart list, the
 * asset names and the decoded packages, which makes order part of the contract. The remaining
 * tests cover decode errors, the chart source list and the feature gates, and check that separate
 * calls do not share mutable state.
 */
#include "pkg/opinion/defaults/defaults.h"

#include <gtest/gtest.h>

#include "server/package/apis/package/v2beta1/types.h"

namespace tq::opinion::defaults {
namespace {

namespace pkgv = tq::apis::package::v2beta1;

// One expected package. The release name is not held here, because it equals name except for two
// snapshot packages that the decoding test singles out.
struct Row {
  const char* name;
  const char* chart;
  const char* chart_version;
  // The chart version plus a package revision, so chart 9.29.0 at revision 2 is "9.29.0-2".
  const char* version;
  const char* install_namespace;
  // "None" is a real role value and differs from an absent identity.
  const char* role;  // "" for no workload identity
  // Marks the three definitions that open with a "---" line and carry neither the corvane.io
  // annotations nor the default channel label.
  bool ebs;
};

// The definition table, in its order.
const Row kRows[] = {
    {"aad-pod-identity", "aad-pod-identity", "4.1.17", "4.1.17-1", "kube-system", "", false},
    {"aws-ebs-csi-driver", "aws-ebs-csi-driver", "2.19.0", "2.19.0-1", "kube-system", "None", true},
    {"aws-ebs-csi-snapshot-controller", "snapshot-controller", "1.7.2", "1.7.2-1",
     "snapshot-controller", "", true},
    {"aws-ebs-csi-snapshot-validation-webhook", "snapshot-validation-webhook", "1.7.1", "1.7.1-1",
     "snapshot-controller", "", true},
    {"cert-manager", "cert-manager", "1.12.0", "1.12.0-1", "cert-manager", "CertManager", false},
    {"cluster-autoscaler", "cluster-autoscaler", "9.29.0", "9.29.0-2", "kube-system",
     "ClusterAutoscaler", false},
    {"external-dns-aws", "external-dns", "6.20.3", "6.20.3-1", "external-dns", "ExternalDNS",
     false},
    {"external-dns-azure", "external-dns", "6.20.3", "6.20.3-1", "external-dns", "ExternalDNS",
     false},
    {"external-dns-gcp", "external-dns", "6.20.3", "6.20.3-1", "external-dns", "ExternalDNS",
     false},
    {"ingress-nginx-internal", "ingress-nginx", "4.6.1", "4.6.1-1", "ingress-internal", "", false},
    {"ingress-nginx", "ingress-nginx", "4.6.1", "4.6.1-2", "ingress", "", false},
    {"kyverno", "kyverno", "2.7.3", "2.7.3-3", "kyverno", "", false},
    {"metrics-server", "metrics-server", "3.10.0", "3.10.0-1", "kube-system", "", false},
    {"psa-operator", "psa-operator", "0.0.9", "0.0.9-1", "tq-operators", "", false},
    {"loamstack-controller-aws", "loamstack-controller", "v0.6.8", "v0.6.8-0", "terraform-system",
     "TerraformExecutor", false},
    {"loamstack-controller-azure", "loamstack-controller", "v0.6.8", "v0.6.8-0", "terraform-system",
     "TerraformExecutor", false},
    {"tigera-operator", "tigera-operator", "3.25.1", "3.25.1-1", "kube-system", "", false},
};

// Repeated charts are kept, not merged: external-dns 6.20.3 is expected three times, at indexes 6,
// 7 and 8.
TEST(BuiltinPackages, HelmSourcesInTableOrder) {
  auto sources = HelmPackageSources();
  ASSERT_TRUE(sources.ok()) << sources.error().Text();
  // Must be fatal, since the loop indexes sources by row.
  ASSERT_EQ(sources->size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ((*sources)[i],
              std::pair(std::string(kRows[i].chart), std::string(kRows[i].chart_version)));
  }
}

TEST(BuiltinPackages, EveryDefinitionDecodesInTableOrder) {
  auto names = AssetNames();
  ASSERT_EQ(names.size(), std::size(kRows));
  auto pkgs = DefaultOpinionSource().Packages();
  ASSERT_TRUE(pkgs.ok()) << pkgs.error().Text();
  // A second, literal count: adding a definition means changing this number as well as the table.
  ASSERT_EQ(pkgs->size(), 17u);
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(names[i], std::string(row.name) + ".yaml");
    EXPECT_EQ(MustAsset(names[i]).starts_with("---\n"), row.ebs);
    // Gives null for an object of another type, and the fatal check below stops the test before p
    // is used.
    auto* p = dynamic_cast<pkgv::Package*>((*pkgs)[i].get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetName(), row.name);
    // The std::string on one side makes this compare characters rather than pointers.
    EXPECT_EQ(p->spec.release_name,
              row.name == std::string("aws-ebs-csi-snapshot-controller") ? "snapshot-controller"
              : row.name == std::string("aws-ebs-csi-snapshot-validation-webhook")
                  ? "snapshot-validation-webhook"
                  : row.name);
    // Fatal because the next lines dereference the optional.
    ASSERT_TRUE(p->spec.source.helm.has_value());
    EXPECT_EQ(p->spec.source.helm->name, row.chart);
    EXPECT_EQ(p->spec.source.helm->version, row.chart_version);
    EXPECT_EQ(p->spec.version, row.version);
    EXPECT_EQ(p->spec.install_namespace, row.install_namespace);
    EXPECT_EQ(p->spec.workload_identity ? p->spec.workload_identity->role : "", row.role);
    EXPECT_TRUE(p->spec.GetValues().ok());
    // The two loamstack packages are built in but not read-only, so they carry the first
    // annotation without the second.
    bool loam = std::string(row.name).starts_with("loamstack");
    const auto& ann = p->GetAnnotations();
    EXPECT_EQ(ann.contains("corvane.io/builtin"), !row.ebs);
    EXPECT_EQ(ann.contains("corvane.io/readonly"), !row.ebs && !loam);
    EXPECT_EQ(p->GetLabels().contains("channels.corvane.io/default"), !row.ebs);
    // Every selector is a valid one.
    EXPECT_TRUE(p->spec.selectors.Matches({}).ok());
  }
  // Index 1 is the driver's place in the table. The casts from here on need no null check, because
  // the loop above has already asserted type and helm source for each package.
  auto* ebs = dynamic_cast<pkgv::Package*>((*pkgs)[1].get());
  EXPECT_TRUE(ebs->spec.skip_tests);
  EXPECT_EQ(ebs->spec.dependencies.size(), 2u);
  // A lookup by chart name in list order meets external-dns-aws first.
  for (const auto& o : *pkgs) {
    auto* p = dynamic_cast<pkgv::Package*>(o.get());
    if (p->spec.source.helm->name != "external-dns") continue;
    EXPECT_EQ(p->GetName(), "external-dns-aws");
    break;
  }
}

// Renaming an object from one call must not reach the other call's list, so callers may edit what
// they receive.
TEST(BuiltinPackages, EachCallReturnsNewObjects) {
  auto a = DefaultOpinionSource().Packages();
  auto b = DefaultOpinionSource().Packages();
  ASSERT_TRUE(a.ok() && b.ok());
  (*a)[0]->SetName("changed");
  EXPECT_EQ((*b)[0]->GetName(), "aad-pod-identity");
  EXPECT_FALSE(Asset("missing.yaml").ok());
}

TEST(BuiltinPackages, DecodeResourcesErrors) {
  auto bad = DecodeResources({"", "kind: [\n"});
  ASSERT_FALSE(bad.ok());
  // The message quotes the failing document whole, including its newline, before the parser's own
  // error.
  EXPECT_TRUE(bad.error().Text().starts_with("trying to decode default stage: kind: [\n, error: "));
  // Well-formed YAML still fails when its kind is not one that the decoder accepts.
  auto secret = DecodeResources({"apiVersion: v1\nkind: Secret\n"});
  ASSERT_FALSE(secret.ok());
  // A document of white space alone is skipped, giving success with no objects.
  auto empty = DecodeResources({"  \n"});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ChartSources, Entries) {
  ChartList l = GetSources();
  ASSERT_EQ(l.size(), 13u);
  EXPECT_TRUE(l.Populated());
  // The one entry that is not external and has no source; the loop below holds the other twelve to
  // the opposite.
  const ChartConfig& q = l.at("quillon");
  EXPECT_EQ(q.version, "0.3.2");
  EXPECT_TRUE(q.source.empty());
  EXPECT_FALSE(q.external);
  for (const auto& [name, c] : l) {
    if (name == "quillon") continue;
    EXPECT_TRUE(c.external) << name;
    EXPECT_TRUE(c.source.ends_with("/index.yaml")) << name;
  }
  EXPECT_EQ(l.at("external-dns").version, "6.20.3");
  EXPECT_FALSE(ChartList().Populated());
}

TEST(FeatureGates, DefaultsAreFresh) {
  auto g = DefaultFeatureGates();
  // Compares the whole map, so a new gate or a changed default has to be entered here too.
  EXPECT_EQ(g, (std::map<std::string, bool>{{"permission_learning", true}, {"quillon", false}}));
  g["quillon"] = true;
  // The edit above touched only the local copy, so a new call still reports false.
  EXPECT_FALSE(DefaultFeatureGates().at("quillon"));
}

}  // namespace
}  // namespace tq::opinion::defaults
