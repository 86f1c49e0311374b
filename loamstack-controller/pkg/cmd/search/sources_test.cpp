/*
 * Runs the registry and GitHub sources against local fake servers and checks both the records they
 * return and the requests they sent. A test starts a fake, points SSL_CERT_FILE at its CA and, for
 * GitHub, GITHUB_API_URL at its address, then builds the source and calls it. That order matters,
 * because a source sets up its HTTP client and API address when it is constructed. The fakes keep
 * a log of requests, which the tests read for paths, queries, headers and page counts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "loamstack-controller/pkg/cmd/search/github/github.h"
#include "loamstack-controller/pkg/cmd/search/terraform/terraform.h"
#include "testing/module_fakes.h"
#include "testing/scoped_env.h"
#include "testing/status_matchers.h"

namespace tq::loamstack::search {
namespace {

using testing::Answer;
using testing::RecordedRequest;

// The sources trust the fake's CA the way Go programs do: SSL_CERT_FILE.
using ::tq::testing::ScopedEnv;

// Even rows belong to other and odd rows to acme, so four rows give two modules in each namespace.
// Downloads and the number in the source repeat the row index, which lets a test tell which row it
// got. The git:: prefixes are there to be stripped by the source.
std::vector<testing::RegistryModule> Catalogue(int n) {
  std::vector<testing::RegistryModule> out;
  for (int i = 0; i < n; ++i) {
    testing::RegistryModule m;
    m.ns = i % 2 ? "acme" : "other";
    m.name = fmt::format("vpc{:02d}", i);
    m.provider = "aws";
    m.description = "A vpc module";
    m.source = "git::https://github.com/acme/terraform-aws-vpc" + std::to_string(i);
    m.downloads = i;
    m.versions = {"1.0.0", "1.1.0"};
    m.download = "git::https://github.com/acme/terraform-aws-vpc?ref=v1.1.0";
    out.push_back(m);
  }
  return out;
}

TEST(TerraformSource, NewAcceptsRootOrNamespace) {
  struct Case {
    std::string src;
    bool ok;
  };
  // One trailing slash after the name is accepted. The rejected addresses have the wrong first
  // part or one part too many, and both give the same message.
  for (const auto& c : std::vector<Case>{{"terraform://registry.example.com", true},
                                         {"https://registry.terraform.io/namespaces/acme", true},
                                         {"https://registry.terraform.io/namespaces/acme/", true},
                                         {"https://registry.terraform.io/modules/acme", false},
                                         {"https://registry.terraform.io/namespaces/a/b", false}}) {
    SCOPED_TRACE(c.src);
    auto s = terraform::New(c.src);
    EXPECT_EQ(s.ok(), c.ok);
    if (s.ok()) {
      EXPECT_EQ((*s)->Source(), c.src);
    } else {
      EXPECT_EQ(s.error().Text(),
                "invalid endpoint, supports only one path i.e. "
                "https://registry.terraform.io/namespaces/NAME");
    }
  }
}

// Seventy modules at 20 a page take four requests, with 10 modules on the last page.
TEST(TerraformSource, FindFollowsPagesWithTheProtocolHeaders) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::RegistryFake::Start(Catalogue(70)));
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake->Server().CaFile());
  ScopedEnv env("SSL_CERT_FILE", ca);
  TQ_ASSERT_OK_AND_ASSIGN(auto src, terraform::New(fake->Source()));
  TQ_ASSERT_OK_AND_ASSIGN(auto mods, src->Find(Background(), Query{"", "aws", "vpc"}));
  ASSERT_EQ(mods.size(), 70u);
  EXPECT_EQ(mods[0].Name, "vpc00");
  EXPECT_EQ(mods[69].Name, "vpc69");
  // Row 3 carried a git:: prefix in the catalogue, and it is gone here.
  EXPECT_EQ(mods[3].Source, "https://github.com/acme/terraform-aws-vpc3");
  EXPECT_EQ(mods[3].Registry, fake->Source());
  EXPECT_EQ(mods[3].RegistryType, "TF");
  EXPECT_EQ(mods[3].Downloads, 3);
  EXPECT_EQ(mods[3].Version, "1.1.0");
  // The registry source does not set Private or Stars, so they keep their defaults.
  EXPECT_FALSE(mods[3].Private);
  EXPECT_EQ(mods[3].Stars, 0);

  auto log = fake->Server().Requests();
  ASSERT_EQ(log.size(), 4u);
  std::vector<std::string> offsets;
  for (const auto& r : log) offsets.push_back(r.Param("offset"));
  // Each offset is the next_offset of the page before it, starting from 0.
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "20", "40", "60"}));
  EXPECT_EQ(log[0].path, "/v1/modules/search");
  EXPECT_EQ(log[0].query, "limit=20&offset=0&provider=aws&q=vpc");
  EXPECT_EQ(log[0].Header("Accept"), "application/json");
  EXPECT_EQ(log[0].Header("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].Header("User-Agent"), "loamstack-controller/0.0.1");
}

// Covers a source tied to one namespace, then the version list and download address of a module it
// found.
TEST(TerraformSource, NamespacesListingAndDownloads) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::RegistryFake::Start(Catalogue(4)));
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake->Server().CaFile());
  ScopedEnv env("SSL_CERT_FILE", ca);
  std::string base = fmt::format("https://127.0.0.1:{}", fake->Server().Port());
  TQ_ASSERT_OK_AND_ASSIGN(auto scoped, terraform::New(base + "/namespaces/acme"));
  TQ_ASSERT_OK_AND_ASSIGN(auto mods, scoped->Find(Background(), Query{}));
  ASSERT_EQ(mods.size(), 2u);
  auto log = fake->Server().Requests();
  // With no search terms the plain listing is asked, and the query has neither q nor provider.
  EXPECT_EQ(log.back().path, "/v1/modules");
  EXPECT_EQ(log.back().query, "limit=20&namespace=acme&offset=0");
  // A query's namespace replaces the source's.
  TQ_ASSERT_OK_AND_ASSIGN(mods, scoped->Find(Background(), Query{"other", "", ""}));
  EXPECT_EQ(mods.size(), 2u);
  EXPECT_EQ(mods[0].Namespace, "other");

  // The first module of other is catalogue row 0, which explains vpc00 in the download path below.
  Module m = mods[0];
  TQ_ASSERT_OK_AND_ASSIGN(auto versions, scoped->Versions(Background(), m));
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0.0", "1.1.0"}));
  // The version is part of the download path, so it is set before the address is resolved.
  m.Version = "1.1.0";
  TQ_ASSERT_OK_AND_ASSIGN(auto addr, scoped->ResolveSource(Background(), m));
  EXPECT_EQ(addr, "https://github.com/acme/terraform-aws-vpc?ref=v1.1.0");
  EXPECT_EQ(fake->Server().Requests().back().path, "/v1/modules/other/vpc00/aws/1.1.0/download");

  // An unknown module is treated differently by the two calls: the version list comes back empty,
  // while resolving accepts only status 204 and so reports the 404.
  Module missing = m;
  missing.Name = "nope";
  TQ_ASSERT_OK_AND_ASSIGN(versions, scoped->Versions(Background(), missing));
  EXPECT_TRUE(versions.empty());
  auto r = scoped->ResolveSource(Background(), missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unexpected status code 404");
}

TEST(TerraformSource, Failures) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::RegistryFake::Start({}));
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake->Server().CaFile());
  ScopedEnv env("SSL_CERT_FILE", ca);
  TQ_ASSERT_OK_AND_ASSIGN(auto src, terraform::New(fake->Source()));
  // Connection: close tells the client not to reuse this connection for the requests that follow.
  Answer unavailable = Answer::Json(503, "{}");
  unavailable.headers.push_back({"Connection", "close"});
  fake->Server().Enqueue("GET", "/v1/modules/search", unavailable);
  // The term x sends the request to the search route, where the 503 is queued.
  auto r = src->Find(Background(), Query{"", "", "x"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unexpected status code: 503");

  // A registry that keeps naming its own offset is not asked forever.
  fake->Server().Handle("GET", "/v1/modules", [](const RecordedRequest&) {
    return Answer::Json(200, R"({"meta":{"current_offset":0,"next_offset":0},"modules":[]})");
  });
  // Without terms the request goes to the plain listing route, which the handler above answers.
  TQ_EXPECT_OK(src->Find(Background(), Query{}));

  Module m{.Name = "n", .Namespace = "ns", .Provider = "aws", .Version = "1"};
  // The status is the expected 204, so the error has to come from the missing header.
  fake->Server().Enqueue("GET", "/v1/modules/ns/n/aws/1/download", Answer::Json(204, ""));
  r = src->Find(Background(), Query{});
  auto res = src->ResolveSource(Background(), m);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Text(), "unexpected response, no X-Terraform-Get header");
}

// Each row exercises a rule of the filter. Id 3 has too few name parts and id 4 has the pattern in
// the wrong place, so four of the six are modules. They keep this order, and the tests rely on it:
// index 0 is the vpc module, 2 the private one and 3 the one without tags. The tags of id 1 are
// deliberately out of version order.
std::vector<testing::GitHubRepo> Repos() {
  return {
      {.id = 1,
       .owner = "acme",
       .name = "terraform-aws-vpc",
       .description = "S3 bucket, versioned",
       .stars = 5,
       .tags = {"v1.10.0", "v1.2.0", "v1.9.1"}},
      {.id = 2, .owner = "acme", .name = "terraform-google-storage", .description = "GCS"},
      {.id = 3, .owner = "acme", .name = "terraform-aws", .description = "not a module"},
      {.id = 4, .owner = "acme", .name = "docs-terraform-aws-vpc", .description = "docs"},
      {.id = 5,
       .owner = "acme",
       .name = "terraform-aws-eks-cluster",
       .description = "EKS",
       .is_private = true,
       .tags = {"v0.1.0"}},
      {.id = 6, .owner = "acme", .name = "terraform-aws-empty", .description = "no tags"},
  };
}

// New only checks and splits the address, so this test needs no fake server.
TEST(GitHubSource, NewChecksTheAddress) {
  EXPECT_EQ(github::New("", "").error().Text(), "missing required argument: \"endpoint\"");
  EXPECT_EQ(github::New("https://github.com", "").error().Text(),
            "must must a user or organizations /user or /org");
  // An address without a scheme is read as https.
  EXPECT_TRUE(github::New("github.com/acme", "").ok());
  EXPECT_TRUE(github::New("https://github.com/acme", "").ok());
}

TEST(GitHubSource, ContainsTermsMatchesWholeWords) {
  // The comma becomes a space, so bucket stands as a word of its own. One of the two terms is
  // enough.
  EXPECT_TRUE(
      github::ContainsTerms("Storage Bucket", "S3 bucket, versioned", {}, "terraform-aws-x"));
  // Here storage comes from the name, split at its hyphens.
  EXPECT_TRUE(github::ContainsTerms("Storage Bucket", "", {}, "terraform-google-storage"));
  // Topics are lower-cased too, so Network matches network.
  EXPECT_TRUE(github::ContainsTerms("network", "", {"Network", "vpc"}, "terraform-aws-x"));
  EXPECT_FALSE(
      github::ContainsTerms("buck", "S3 bucket, versioned", {}, "terraform-google-storage"));
}

// The last argument of the fake sets two repositories a page, so six repositories fill three
// pages. Filtering happens after paging, which is why the two rejected ones still count towards
// the pages.
TEST(GitHubSource, FindListsEveryPageOfUsersAndOrganisations) {
  for (bool org : {false, true}) {
    SCOPED_TRACE(org ? "organisation" : "user");
    TQ_ASSERT_OK_AND_ASSIGN(
        auto fake,
        testing::GitHubFake::Start(
            Repos(), org ? std::vector<std::string>{"acme"} : std::vector<std::string>{}, 2));
    TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake->Server().CaFile());
    ScopedEnv env("SSL_CERT_FILE", ca);
    // Has to be in place before New, since the source reads the API address once, in its
    // constructor.
    ScopedEnv api("GITHUB_API_URL", fake->Url());
    TQ_ASSERT_OK_AND_ASSIGN(auto src, github::New("github.com/acme", "secret-token"));
    TQ_ASSERT_OK_AND_ASSIGN(auto mods, src->Find(Background(), Query{}));
    std::vector<std::string> names;
    for (const auto& m : mods) names.push_back(m.Name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"terraform-aws-vpc", "terraform-google-storage",
                                        "terraform-aws-eks-cluster", "terraform-aws-empty"}));
    EXPECT_EQ(mods[0].ID, "1");
    EXPECT_EQ(mods[0].Namespace, "acme");
    EXPECT_EQ(mods[0].Stars, 5);
    EXPECT_EQ(mods[0].RegistryType, "GH");
    EXPECT_EQ(mods[0].Source, "https://github.com/acme/terraform-aws-vpc");
    // Nothing in a repository record is mapped to Provider or Downloads, so they stay at their
    // defaults.
    EXPECT_EQ(mods[0].Provider, "");
    EXPECT_EQ(mods[0].Downloads, 0);

    // Taken before the later searches, which add requests of their own.
    auto log = fake->Server().Requests();
    ASSERT_EQ(log.size(), 4u);  // the user, then three pages of two
    EXPECT_EQ(log[1].path, org ? "/orgs/acme/repos" : "/users/acme/repos");
    EXPECT_EQ(log[1].Param("per_page"), "100");
    if (org) {
      EXPECT_EQ(log[1].Param("type"), "all");
    }
    EXPECT_EQ(log[3].Param("page"), "3");
    // The next links stay on the API host, so the later pages carry the token as well.
    for (const auto& r : log) EXPECT_EQ(r.Header("Authorization"), "Bearer secret-token");

    // The vpc module matches through bucket in its description and the storage module through its
    // name.
    TQ_ASSERT_OK_AND_ASSIGN(auto terms, src->Find(Background(), Query{"", "", "Storage Bucket"}));
    EXPECT_EQ(terms.size(), 2u);
    // The owner filter respects case, so Acme does not find acme.
    TQ_ASSERT_OK_AND_ASSIGN(auto other, src->Find(Background(), Query{"Acme", "", ""}));
    EXPECT_TRUE(other.empty());
  }
}

TEST(GitHubSource, VersionsResolveAndTokens) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::GitHubFake::Start(Repos(), {}, 2));
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake->Server().CaFile());
  ScopedEnv env("SSL_CERT_FILE", ca);
  ScopedEnv api("GITHUB_API_URL", fake->Url());
  TQ_ASSERT_OK_AND_ASSIGN(auto src, github::New("https://github.com/acme", ""));
  TQ_ASSERT_OK_AND_ASSIGN(auto mods, src->Find(Background(), Query{}));
  // An empty token means no Authorization header at all, not an empty one.
  for (const auto& r : fake->Server().Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));

  Module vpc = mods[0];
  TQ_ASSERT_OK_AND_ASSIGN(auto tags, src->Versions(Background(), vpc));
  // The tags come back in the order they were served: v1.10.0 stays ahead of v1.2.0.
  EXPECT_EQ(tags, (std::vector<std::string>{"v1.10.0", "v1.2.0", "v1.9.1"}));
  vpc.Version = "v1.2.0";
  EXPECT_EQ(*src->ResolveSource(Background(), vpc),
            "https://github.com/acme/terraform-aws-vpc?ref=v1.2.0");
  // The private module gets an SSH address in place of its https one.
  Module eks = mods[2];
  eks.Version = "v0.1.0";
  EXPECT_EQ(*src->ResolveSource(Background(), eks),
            "git::ssh://git@github.com/acme/terraform-aws-eks-cluster?ref=v0.1.0");
  // This module has no tags, which is an error here and not an empty list.
  auto none = src->Versions(Background(), mods[3]);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no tags found in source repository");

  TQ_ASSERT_OK_AND_ASSIGN(auto missing, github::New("github.com/nobody", ""));
  EXPECT_EQ(missing->Find(Background(), Query{}).error().Text(), "\"nobody\" not found");
}

// The API answers the account request with a redirect to a second server. The source must follow
// it, but without the token, since the origin has changed.
TEST(GitHubSource, TokenStaysOnTheApiHost) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::GitHubFake::Start(Repos(), {}));
  testing::FakeServer::Options other_options;
  other_options.tls = true;
  other_options.certificates = fake->Server().Certificates();
  other_options.keep_alive_seconds = 1;
  TQ_ASSERT_OK_AND_ASSIGN(auto elsewhere, testing::FakeServer::Start(other_options));
  // The second server uses the certificates of the first, so one CA file covers both.
  TQ_ASSERT_OK_AND_ASSIGN(std::string both, fake->Server().CaFile());
  ScopedEnv env("SSL_CERT_FILE", both);
  ScopedEnv api("GITHUB_API_URL", fake->Url());
  std::string other = fmt::format("https://localhost:{}/users/acme", elsewhere->Port());
  fake->Server().Enqueue(
      "GET", "/users/acme",
      Answer{.status = 302, .headers = {{"Location", other}, {"Connection", "close"}}});
  // The answer says the account is a user, which lets Find go on to the listing. That request is
  // built from the API address again, not from the redirect target.
  elsewhere->SetFallback(
      [](const RecordedRequest&) { return Answer::Json(200, R"({"type":"User"})"); });
  TQ_ASSERT_OK_AND_ASSIGN(auto src, github::New("github.com/acme", "secret-token"));
  TQ_EXPECT_OK(src->Find(Background(), Query{}));
  // Shows that the redirect was followed, and guards the index on the next line.
  ASSERT_FALSE(elsewhere->Requests().empty());
  EXPECT_FALSE(elsewhere->Requests()[0].HasHeader("Authorization"));
}

}  // namespace
}  // namespace tq::loamstack::search
