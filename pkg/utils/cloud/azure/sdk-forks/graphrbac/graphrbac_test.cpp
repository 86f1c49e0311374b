/*
 * Checks the Graph records' JSON form and the two service clients' requests, answers and refusals.
 * The record tests convert values directly and need no server. The client tests build a Graph,
 * queue answers by method and path before the calls that use them, and then read back the requests
 * the server recorded. Those requests are indexed in call order, so adding or moving a call shifts
 * the indices checked at the end of a test.
 */
#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "pkg/utils/cloud/azure/sdk-forks/graphrbac/client.h"
#include "testing/fake_server.h"
#include "testing/status_matchers.h"

namespace tq::utils::cloud::azure::graphrbac {
namespace {

using testing::Answer;
using testing::FakeServer;

// Holds what a client test needs: a TLS server, a context and the base that clients are built
// from. ctx is initialised from clock, so clock must stay declared before it.
struct Graph {
  std::unique_ptr<FakeServer> server;
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  BaseClient base;
  Graph() {
    FakeServer::Options o;
    o.tls = true;
    server = std::move(*FakeServer::Start(o));
    http::ClientOptions ho;
    // The client has to trust the server's own certificate authority, or the TLS handshake would
    // fail before a request is recorded.
    ho.extra_ca_pem = server->Certificates().ca_pem;
    base = NewWithBaseURI(server->Url() + "/", "tenant-1");
    // Transport and authorizer are set before a client is built, because the clients take their
    // BaseClient by value and later changes to this one would not reach them.
    base.Client.transport = std::make_shared<const http::Client>(ho);
    base.Authorizer = ::tq::azure::NewBearerAuthorizer("graph-token");
  }
};

TEST(GraphRecords, KindsWriteSortedKeysTheirObjectTypeAndKeptKeys) {
  ADGroup g;
  g.DisplayName = "ops";
  g.SecurityEnabled = true;
  // This value and the next two belong to keys that are read but not written, so none of them may
  // show up below. ObjectType is even set to another kind, to prove that the written type does not
  // come from it.
  g.ObjectID = "never-written";
  g.DeletionTimestamp = "2026-01-01T00:00:00Z";
  g.ObjectType = "User";
  EXPECT_EQ(Json(g).dump(), R"({"displayName":"ops","objectType":"Group","securityEnabled":true})");
  // Kept keys are written last, so an objectType placed here by the caller replaces the record's
  // own "Group".
  g.AdditionalProperties["objectType"] = "Custom";
  g.AdditionalProperties["zeta"] = 1;
  EXPECT_EQ(Json(g).dump(),
            R"({"displayName":"ops","objectType":"Custom","securityEnabled":true,"zeta":1})");

  // Unknown keys survive a read and a write; null values are skipped; the
  // read-only keys are read but not sent back.
  auto sp = Json::parse(R"({"appId":"a1","objectId":"o1","objectType":"ServicePrincipal",
      "appDisplayName":"app","oauth2Permissions":[{"id":"p"}],"displayName":null,
      "appRoles":[{"id":"r1","value":"Directory.ReadWrite","extra":1}],
      "signInAudience":"AzureADMyOrg","custom":{"x":[1,2]}})")
                .get<ServicePrincipal>();
  EXPECT_EQ(sp.ObjectID, "o1");
  EXPECT_EQ(sp.AppDisplayName, "app");
  EXPECT_FALSE(sp.DisplayName.has_value());
  ASSERT_TRUE(sp.AppRoles && sp.AppRoles->size() == 1);
  EXPECT_EQ((*sp.AppRoles)[0].Value, "Directory.ReadWrite");
  // The two are signInAudience, which has no field on a service principal, and custom. The null
  // displayName is not counted, because nulls are skipped before the choice between field and kept
  // key.
  EXPECT_EQ(sp.AdditionalProperties.size(), 2u);
  // The role's "extra" is gone because AppRole drops unknown keys, although the service principal
  // around it keeps its own. objectId, appDisplayName and oauth2Permissions are missing because
  // they are read only.
  EXPECT_EQ(
      Json(sp).dump(),
      R"({"appId":"a1","appRoles":[{"id":"r1","value":"Directory.ReadWrite"}],)"
      R"("custom":{"x":[1,2]},"objectType":"ServicePrincipal","signInAudience":"AzureADMyOrg"})");
  EXPECT_TRUE(sp.AsServicePrincipal().has_value());
  EXPECT_FALSE(sp.AsADGroup().has_value());
  // The call goes through the base reference and still reaches the service principal's answer, so
  // it is no plain DirectoryObject.
  EXPECT_FALSE(sp.AsBasicDirectoryObject().AsDirectoryObject().has_value());
  EXPECT_EQ(Json(DirectoryObject{}).dump(), R"({"objectType":"DirectoryObject"})");
  EXPECT_TRUE(DirectoryObject{}.AsDirectoryObject().has_value());
}

TEST(GraphRecords, PasswordKeyIdentifierIsBase64AndBadValuesFail) {
  PasswordCredential p;
  p.KeyID = "k1";
  // The byte 0xff is not valid UTF-8, so it could not be dumped as a JSON string unencoded. The
  // bytes 01 ff become "Af8=" in base64.
  p.CustomKeyIdentifier = std::string("\x01\xff", 2);
  p.AdditionalProperties["note"] = "x";
  EXPECT_EQ(Json(p).dump(), R"({"customKeyIdentifier":"Af8=","keyId":"k1","note":"x"})");
  auto back = Json(p).get<PasswordCredential>();
  EXPECT_EQ(back.CustomKeyIdentifier, p.CustomKeyIdentifier);
  EXPECT_EQ(back.AdditionalProperties.at("note"), "x");
  // Two different failures: the first comes from the base64 check in the record's own reader, the
  // second from the JSON library refusing a number for a string.
  EXPECT_ANY_THROW((void)Json::parse(R"({"customKeyIdentifier":"%%"})").get<PasswordCredential>());
  EXPECT_ANY_THROW((void)Json::parse(R"({"displayName":5})").get<ADGroup>());
  // Records that are not directory objects keep objectType as any other key.
  auto k = Json::parse(R"({"keyId":"k","objectType":"x"})").get<KeyCredential>();
  EXPECT_EQ(k.AdditionalProperties.count("objectType"), 1u);
}

TEST(GraphClient, ListFollowsAnEmptyFirstPageAndSendsTheLinkUnescaped) {
  Graph g;
  g.server->Enqueue(
      "GET", "/tenant-1/servicePrincipals",
      Answer::Json(200, R"({"value":[],"odata.nextLink":"directoryObjects/$/)"
                        R"(Microsoft.DirectoryServices.ServicePrincipal?$skiptoken=X'4A'"})"));
  // The path has "$" and "/" and the query has quotes. This answer is only found if the link from
  // the first page arrives as it was given.
  g.server->Enqueue(
      "GET", "/tenant-1/directoryObjects/$/Microsoft.DirectoryServices.ServicePrincipal",
      Answer::Json(200, R"({"value":[{"objectId":"o2","appId":"a2"}],"odata.nextLink":"next2"})"));
  g.server->Enqueue("GET", "/tenant-1/next2",
                    Answer::Json(200, R"({"value":[{"objectId":"o3"}]})"));
  ServicePrincipalsClient sp(g.base);
  auto page = sp.List(g.ctx, "displayName eq 'Windows Azure Active Directory'");
  TQ_ASSERT_OK(page);
  // List has already stepped over the empty first result, so the page starts at the second answer.
  ASSERT_EQ(page->Values().size(), 1u);
  EXPECT_EQ(page->Values()[0].ObjectID, "o2");
  TQ_ASSERT_OK(page->NextWithContext(g.ctx));
  EXPECT_EQ(page->Values()[0].ObjectID, "o3");
  // The third answer has no next link, so this step ends the page without a request, which is why
  // three are counted below.
  TQ_ASSERT_OK(page->NextWithContext(g.ctx));
  EXPECT_FALSE(page->NotDone());

  auto reqs = g.server->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Param("$filter"), "displayName eq 'Windows Azure Active Directory'");
  EXPECT_EQ(reqs[0].Param("api-version"), "1.6");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer graph-token");
  // The version is joined with "&" when the link has a query of its own, and is the whole query
  // when it has none, as for "next2".
  EXPECT_EQ(reqs[1].query, "$skiptoken=X'4A'&api-version=1.6");
  EXPECT_EQ(reqs[2].query, "api-version=1.6");
}

TEST(GraphClient, StatusesBodiesAndRefusals) {
  Graph g;
  ServicePrincipalsClient sp(g.base);
  GroupsClient groups(g.base);

  // No url: refused before any request.
  auto none = groups.AddMember(g.ctx, "grp", GroupAddMemberParameters{});
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().Text().find("graphrbac.GroupsClient#AddMember: Invalid input"),
            std::string::npos);
  EXPECT_NE(none.error().Text().find("parameters.URL"), std::string::npos);
  EXPECT_TRUE(g.server->Requests().empty());

  // AddMember has to succeed on a status that brings no body.
  g.server->Enqueue("POST", "/tenant-1/groups/grp/$links/members", Answer::Json(204, ""));
  GroupAddMemberParameters m;
  m.URL = "https://graph/tenant-1/directoryObjects/o1";
  TQ_ASSERT_OK(groups.AddMember(g.ctx, "grp", m));

  g.server->Enqueue("POST", "/tenant-1/servicePrincipals/o1/appRoleAssignments",
                    Answer::Json(201, "{}"));
  ServicePrincipalAddRoleAssignmentParameters p;
  p.ID = "role";
  p.PrincipalID = "o1";
  p.ResourceID = "dir";
  TQ_ASSERT_OK(sp.AddAppRoleAssignment(g.ctx, "o1", p));

  g.server->Enqueue("GET", "/tenant-1/servicePrincipals/o1/appRoleAssignedTo",
                    Answer::Json(201, R"({"value":[{"id":"role","principalId":"o1"}]})"));
  auto assigned = sp.ListAppRoleAssignments(g.ctx, "o1");
  TQ_ASSERT_OK(assigned);
  ASSERT_TRUE(assigned->Value && assigned->Value->size() == 1);
  EXPECT_EQ((*assigned->Value)[0].ID, "role");

  // An empty filter sends none; 201 is not an answer to List.
  g.server->Enqueue("GET", "/tenant-1/servicePrincipals", Answer::Json(201, R"({"value":[]})"));
  auto listed = sp.List(g.ctx, "");
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error().Text().find("graphrbac.ServicePrincipalsClient#List"),
            std::string::npos);

  // A next link on another host never gets the token.
  g.server->Enqueue("GET", "/tenant-1/servicePrincipals",
                    Answer::Json(200, R"({"value":[],"odata.nextLink":"https://evil.example/x"})"));
  // The first result is empty but has a link, so List follows it at once and the refusal comes out
  // of List rather than a later step.
  auto foreign = sp.List(g.ctx, "x");
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(foreign.error().Text().find("another host"), std::string::npos);

  auto reqs = g.server->Requests();
  // One AddMember, one AddAppRoleAssignment, one ListAppRoleAssignments and two List calls. The
  // AddMember without a url and the link to the other host add nothing.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].body, R"({"url":"https://graph/tenant-1/directoryObjects/o1"})");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reqs[1].body, R"({"id":"role","principalId":"o1","resourceId":"dir"})");
  EXPECT_FALSE(reqs[3].HasParam("$filter"));
}

}  // namespace
}  // namespace tq::utils::cloud::azure::graphrbac
