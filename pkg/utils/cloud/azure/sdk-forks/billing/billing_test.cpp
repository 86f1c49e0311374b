/*
 * Drives the billing clients against a fake TLS server and checks both the requests they send and
 * the records they read back. The Billing fixture ties together server, clock, context and client
 * settings. Each test queues an answer before the call that needs it, then looks up recorded
 * requests by position, so the order of calls matters.
 */
#include "pkg/utils/cloud/azure/sdk-forks/billing/billing.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "testing/fake_server.h"
#include "testing/status_matchers.h"

namespace tq::utils::cloud::azure::billing {
namespace {

using testing::Answer;
using testing::FakeServer;

// Ends in a slash so that each test can append the operation's own last segment.
constexpr const char* kSection =
    "/providers/Microsoft.Billing/billingAccounts/acct/billingProfiles/prof/invoiceSections/sec/";

struct Billing {
  std::unique_ptr<FakeServer> server;
  FakeClock clock;
  // Uses clock, so it has to be declared after it: members are initialised in declaration order.
  Context ctx = WithClock(Background(), clock);
  BaseClient base;
  Billing() {
    FakeServer::Options o;
    o.tls = true;
    server = std::move(*FakeServer::Start(o));
    http::ClientOptions ho;
    // The server presents its own certificate, so the client must be given the authority behind it
    // or the TLS connection fails.
    ho.extra_ca_pem = server->Certificates().ca_pem;
    base = NewWithBaseURI(server->Url() + "/", "sub-1");
    // Set on the inner Client, which Settings copies whole before replacing the address and
    // authorizer, so every call uses this transport.
    base.Client.transport = std::make_shared<const http::Client>(ho);
    base.Authorizer = ::tq::azure::NewBearerAuthorizer("arm-token");
  }
};

TEST(BillingClient, AssignmentBodyVersionAndStatuses) {
  Billing b;
  b.server->Enqueue("POST", std::string(kSection) + "createBillingRoleAssignment",
                    Answer::Json(201, R"({"value":[{"id":"ra1","properties":{"scope":"s"}}]})"));
  RoleAssignmentsClient ra(b.base);
  RoleAssignmentCreateProperties p;
  p.PrincipalID = "o1";
  p.RoleDefinitionID = "/providers/Microsoft.Billing/x/billingRoleDefinitions/30000000";
  auto r = ra.AddByInvoiceSectionName(b.ctx, "acct", "prof", "sec", p);
  TQ_ASSERT_OK(r);
  ASSERT_TRUE(r->Value && r->Value->size() == 1);
  EXPECT_EQ((*r->Value)[0].RoleAssignmentProperties->Scope, "s");
  auto req = b.server->Requests().at(0);
  // Comparing the whole text pins the capital P in "Properties" and shows that no further keys are
  // sent.
  EXPECT_EQ(
      req.body,
      R"({"Properties":{"principalId":"o1","roleDefinitionId":"/providers/Microsoft.Billing/x/billingRoleDefinitions/30000000"}})");
  EXPECT_EQ(req.Param("api-version"), "2019-10-01-preview");
  EXPECT_EQ(req.Header("Content-Type"), "application/json; charset=utf-8");

  // 201 is not an answer to the list.
  b.server->Enqueue("GET", std::string(kSection) + "billingRoleDefinitions",
                    Answer::Json(201, R"({"value":[]})"));
  RoleDefinitionsClient defs(b.base);
  auto listed = defs.ListByInvoiceSection(b.ctx, "acct", "prof", "sec");
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error().Text().find("billing.RoleDefinitionsClient#ListByInvoiceSection"),
            std::string::npos);
  EXPECT_EQ(b.server->Requests().at(1).Param("api-version"), "2020-05-01");
}

TEST(BillingClient, EmptyFirstPageFollowsTheLinkUnchanged) {
  Billing b;
  // Built at run time because the link must name this server's own address to be followed.
  std::string next = b.server->Url() + "/page2?$skiptoken=abc";
  b.server->Enqueue("GET", std::string(kSection) + "billingRoleDefinitions",
                    Answer::Json(200, Json{{"value", Json::array()}, {"nextLink", next}}.dump()));
  b.server->Enqueue(
      "GET", "/page2",
      Answer::Json(200, R"({"value":[{"id":"d1","name":"n","properties":{"roleName":)"
                        R"("Invoice section contributor","permissions":[{"actions":["a"]}]}}]})"));
  RoleDefinitionsClient defs(b.base);
  auto page = defs.ListByInvoiceSection(b.ctx, "acct", "prof", "sec");
  TQ_ASSERT_OK(page);
  // The test never asks for a next page, so a value here proves that the listing itself moved past
  // the empty first result.
  auto values = page->Values();
  ASSERT_EQ(values.size(), 1u);
  const RoleDefinition& d = values[0];
  EXPECT_EQ(d.RoleDefinitionProperties->RoleName, "Invoice section contributor");
  auto req = b.server->Requests().at(1);
  EXPECT_EQ(req.query, "$skiptoken=abc");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  // Written back, a definition carries only its permissions, each empty.
  EXPECT_EQ(Json(d).dump(), R"({"properties":{"permissions":[{}]}})");

  // A next link elsewhere is refused.
  b.server->Enqueue("GET", std::string(kSection) + "billingRoleDefinitions",
                    Answer::Json(200, R"({"value":[],"nextLink":"https://evil.example/page2"})"));
  auto foreign = defs.ListByInvoiceSection(b.ctx, "acct", "prof", "sec");
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(foreign.error().Text().find("another host"), std::string::npos);
  // Two requests from the listing above plus this listing's first make three; a fourth would mean
  // the foreign link had been contacted.
  EXPECT_EQ(b.server->Requests().size(), 3u);
}

}  // namespace
}  // namespace tq::utils::cloud::azure::billing
