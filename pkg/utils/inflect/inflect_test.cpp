/*
 * Checks the plural and singular forms of kind names, and the rules added on top of the English
 * ruleset. The first test runs a table of pairs in both directions, so that a plural leads back to
 * the word it came from. The second gives one word to both functions and compares two separate
 * results.
 */
#include "pkg/utils/inflect/inflect.h"

#include <gtest/gtest.h>

namespace tq::utils::inflect {
namespace {

// Every kind word and short name of the kind table with its plural.
constexpr std::pair<std::string_view, std::string_view> kKindWords[] = {
    {"accessrole", "accessroles"},
    {"role", "roles"},
    {"globalaccessrole", "globalaccessroles"},
    {"globalrole", "globalroles"},
    {"accessrolebinding", "accessrolebindings"},
    {"accesspolicy", "accesspolicies"},
    {"globalaccesspolicy", "globalaccesspolicies"},
    {"assignablenetwork", "assignablenetworks"},
    {"configmap", "configmaps"},
    {"cm", "cms"},
    {"cloudaccessconfig", "cloudaccessconfigs"},
    {"cloudidentity", "cloudidentities"},
    {"cloudorg", "cloudorgs"},
    {"managedcloudaccount", "managedcloudaccounts"},
    {"cluster", "clusters"},
    {"cs", "css"},
    {"clusterpolicy", "clusterpolicies"},
    {"globalclusterpolicy", "globalclusterpolicies"},
    {"containerregistry", "containerregistries"},
    {"globalcontainerregistry", "globalcontainerregistries"},
    {"dnszone", "dnszones"},
    {"globaldnszone", "globaldnszones"},
    {"package", "packages"},
    {"packagerelease", "packagereleases"},
    {"packageupdate", "packageupdates"},
    {"repository", "repositories"},
    {"repositoryrelease", "repositoryreleases"},
    {"kubernetesupdate", "kubernetesupdates"},
    {"ku", "kus"},
    {"namespaceclaim", "namespaceclaims"},
    {"clusternetwork", "clusternetworks"},
    {"nodepool", "nodepools"},
    {"nodepoolupdate", "nodepoolupdates"},
    {"npu", "npus"},
    {"clusterplan", "clusterplans"},
    {"clusternetworkplan", "clusternetworkplans"},
    {"peeringrule", "peeringrules"},
    {"peering", "peerings"},
    {"peers", "peers"},
    {"quotalimit", "quotalimits"},
    {"ql", "qls"},
    {"secret", "secrets"},
    {"stage", "stages"},
    {"workloadidentity", "workloadidentities"},
    {"costimport", "costimports"},
    {"audit", "audits"},
    {"channel", "channels"},
    {"ch", "chs"},
    {"identity", "identities"},
    {"ident", "idents"},
    {"workspace", "workspaces"},
    {"workspaceaccesstoken", "workspaceaccesstokens"},
    {"wat", "wats"},
    {"platformaccesstoken", "platformaccesstokens"},
    {"pat", "pats"},
    {"user", "users"},
    {"tessarygroup", "tessarygroups"},
    {"tqgrp", "tqgrps"},
    {"tessaryrole", "tessaryroles"},
    {"tqrole", "tqroles"},
    {"tessaryrolebinding", "tessaryrolebindings"},
    {"tqrolebinding", "tqrolebindings"},
    {"workspacerolebinding", "workspacerolebindings"},
    {"wsrolebinding", "wsrolebindings"},
    {"workspacegroup", "workspacegroups"},
    {"wsgroup", "wsgroups"},
    {"application", "applications"},
    {"app", "apps"},
    {"appcomponent", "appcomponents"},
    {"component", "components"},
    {"appenv", "appenvs"},
    {"cloudresourceplan", "cloudresourceplans"},
};

TEST(Inflect, KindWordsBothWays) {
  for (auto [singular, plural] : kKindWords) {
    // The rows "cs" and "ch" hold only through the endings added in Build. Those endings match at
    // the end of longer words too, so a new kind word ending in "ch", "cs" or "ws" takes the same
    // plain "s" and belongs in the table.
    EXPECT_EQ(Pluralize(singular), plural) << singular;
    // "peers" is a short name in its own right: the lookup also tries the
    // typed word unchanged, so its singular "peer" is fine.
    if (singular == "peers") {
      // The general check below would ask for "peers" here, hence the continue.
      EXPECT_EQ(Singularize(plural), "peer");
      continue;
    }
    // The way back must take off just the one added letter: "css" gives "cs".
    EXPECT_EQ(Singularize(plural), singular) << plural;
  }
  // Singularize is not told which form it receives, so a word that is already singular has to come
  // back unchanged.
  EXPECT_EQ(Singularize("accesspolicy"), "accesspolicy");
  EXPECT_EQ(Singularize("cluster"), "cluster");
}

TEST(Inflect, ProgramRules) {
  // Both results start from word and are not chained: "branch" must give "branchs" and,
  // separately, "branch". Nothing here turns "branchs" back.
  struct Case {
    std::string_view word, plural, singular;
  };
  // The upper-case rows show that matching ignores case and the word keeps its own. "managed
  // kubernetes" and "cloudaccess" show that a rule also applies to the end of a longer text.
  const Case cases[] = {
      // Product names never change.
      {"aks", "aks", "aks"},
      {"AKS", "AKS", "AKS"},
      {"eks", "eks", "eks"},
      {"EKS", "EKS", "EKS"},
      {"kubernetes", "kubernetes", "kubernetes"},
      {"managed kubernetes", "managed kubernetes", "managed kubernetes"},
      // "access" is not a plural.
      {"access", "accesses", "access"},
      {"cloudaccess", "cloudaccesses", "cloudaccess"},
      // The replaced endings ("ws" is a plain suffix rule).
      {"branch", "branchs", "branch"},
      {"news", "newss", "news"},
      {"peers", "peers", "peer"},
  };
  for (const Case& c : cases) {
    // The word is printed on failure, and EXPECT lets the remaining rows run after a wrong one.
    EXPECT_EQ(Pluralize(c.word), c.plural) << c.word;
    EXPECT_EQ(Singularize(c.word), c.singular) << c.word;
  }
}

}  // namespace
}  // namespace tq::utils::inflect
