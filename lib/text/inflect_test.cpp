#include "lib/text/inflect.h"

#include <gtest/gtest.h>

namespace tq::text {
namespace {

// The English rules with the additions the kind registry makes: cloud
// product names never change, "...access" is already singular, and short
// words in "ch", "cs", "ws" take a plain "s".
Inflections KindRules() {
  Inflections r = Inflections::English();
  for (const char* w : {"aks", "eks", "kubernetes"}) r.AddUncountable(w);
  r.AddSingular("access", "access");
  r.AddPlural("ch", "chs");
  r.AddPlural("cs", "css");
  r.AddPlural("ws", "wss");
  return r;
}

// Every kind name and short name of the registry, with its plural.
constexpr std::pair<std::string_view, std::string_view> kPlurals[] = {
    {"accessrole", "accessroles"},
    {"role", "roles"},
    {"globalaccessrole", "globalaccessroles"},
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

TEST(Inflections, KindPluralsAreThePathWordsAndAliases) {
  Inflections r = KindRules();
  for (auto [word, plural] : kPlurals) EXPECT_EQ(r.Pluralize(word), plural) << word;
}

TEST(Inflections, TypedPluralsReduceToTheKindWord) {
  Inflections r = KindRules();
  for (auto [word, plural] : kPlurals) {
    // "peers" is a short name in its own right: the lookup also tries the
    // typed word unchanged, so its singular "peer" is fine.
    if (word == "peers") {
      EXPECT_EQ(r.Singularize(plural), "peer");
      continue;
    }
    EXPECT_EQ(r.Singularize(plural), word) << plural;
  }
  EXPECT_EQ(r.Singularize("globalroles"), "globalrole");
  EXPECT_EQ(r.Singularize("accesspolicy"), "accesspolicy");
  EXPECT_EQ(r.Singularize("cluster"), "cluster");
}

TEST(Inflections, ProgramAdditionsTakePrecedence) {
  Inflections base = Inflections::English();
  EXPECT_EQ(base.Pluralize("ch"), "ches");
  EXPECT_EQ(base.Pluralize("cs"), "cs");
  EXPECT_EQ(base.Singularize("access"), "acces");
  Inflections r = KindRules();
  EXPECT_EQ(r.Singularize("access"), "access");
  EXPECT_EQ(r.Singularize("cloudaccess"), "cloudaccess");
  EXPECT_EQ(r.Pluralize("news"), "newss");  // "ws" rule is a plain suffix rule
  for (const char* w : {"aks", "eks", "kubernetes", "AKS", "managed kubernetes"}) {
    EXPECT_EQ(r.Pluralize(w), w);
    EXPECT_EQ(r.Singularize(w), w);
  }
}

TEST(Inflections, EnglishIrregularAndUncountableWords) {
  Inflections r = Inflections::English();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"person", "people"},
      {"child", "children"},
      {"box", "boxes"},
      {"wolf", "wolves"},
      {"knife", "knives"},
      {"status", "statuses"},
      {"matrix", "matrices"},
      {"sheep", "sheep"},
      {"mouse", "mice"},
      {"quiz", "quizzes"},
      {"city", "cities"},
      {"day", "days"},
      {"", ""},
  };
  for (auto [s, p] : cases) {
    EXPECT_EQ(r.Pluralize(s), p) << s;
    EXPECT_EQ(r.Singularize(p), s) << p;
  }
  Inflections empty;
  EXPECT_EQ(empty.Pluralize("box"), "boxs");
  EXPECT_EQ(empty.Singularize("boxes"), "boxes");
}

}  // namespace
}  // namespace tq::text
