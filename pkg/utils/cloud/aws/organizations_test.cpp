/*
 * Tests the lookup of an organisational unit by name and the stack set built on it against an AWS
 * emulator, through a proxy that records the requests. The fixture sets up one organisation with
 * several units below its root, one of them nested a level deeper and two sharing a name. Results
 * are judged by the returned values and error texts, and also by which calls reached the proxy and
 * what their forms held. The last test stands outside the fixture and looks only at the format of
 * the request token.
 */
#include "pkg/utils/cloud/aws/organizations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "lib/http/url.h"
#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;
using JsonDoc = nlohmann::json;
using ::testing::ElementsAre;

// Declares the two parameters that Client passes by default. Because the role has a fixed
// RoleName, CloudFormation asks for CAPABILITY_NAMED_IAM, which the create request is checked for
// below.
constexpr char kTemplate[] =
    R"({"Parameters":{"AllowAssumeFromARN":{"Type":"String"},"AdministratorAccountId":{"Type":"String"}},"Resources":{"Role":{"Type":"AWS::IAM::Role","Properties":{"RoleName":"tessary-admin","AssumeRolePolicyDocument":{"Version":"2012-10-17","Statement":[]}}}}})";

class OrgTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the calls below would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    auto org = awslib::CallJson(*session_, Background(), awslib::kOrganizations,
                                "CreateOrganization", {{"FeatureSet", "ALL"}});
    ASSERT_TRUE(org.ok()) << org.error().Text();
    root_ = GetRoots(session_).value().at(0).Id;
    // Dup is created twice under the same map key, so ids_ keeps only the id of the second one
    // while the organisation holds both.
    for (std::string name : {"A", "B", "Other", "C", "Workloads", "Dup", "Dup"}) {
      ids_[name] = MakeOU(root_, name);
    }
    MakeOU(ids_["Other"], "Nested");
    // Answers in pages of two.
    Proxy().SetJsonField("ListOrganizationalUnitsForParent", "MaxResults", 2);
  }
  // Creates the unit by a raw JSON call rather than through the functions under test, and returns
  // its Id, which can be the parent of a further unit.
  std::string MakeOU(const std::string& parent, const std::string& name) {
    auto r = awslib::CallJson(*session_, Background(), awslib::kOrganizations,
                              "CreateOrganizationalUnit", {{"ParentId", parent}, {"Name", name}});
    return r.value()["OrganizationalUnit"]["Id"];
  }
  AccountClient Client(const std::string& ou, const std::string& region,
                       std::map<std::string, std::string> params = {
                           {"AdministratorAccountId", "123456789012"},
                           {"AllowAssumeFromARN", "arn:aws:iam::123456789012:role/x"}}) {
    // Only the unit's name is set on the account. The region goes in as a separate argument, so a
    // test can see what the constructor function does with it.
    Account account;
    account.ManagedOrganizationalUnit = ou;
    return NewAccountClientFromSession(session_, "", region, kTemplate, std::move(params), account);
  }
  // The decoded form of the last request of an action.
  std::multimap<std::string, std::string> LastForm(const std::string& action) {
    // Each matching request empties the map before filling it, so only the last one remains. An
    // action that was not sent gives an empty map.
    std::multimap<std::string, std::string> out;
    for (const auto& r : Proxy().Requests()) {
      if (testing::AwsAction(r) != action) continue;
      out.clear();
      http::QueryValues q = http::ParseQuery(r.body).value();
      for (const auto& [k, vs] : q) {
        for (const auto& v : vs) out.emplace(k, v);
      }
    }
    return out;
  }
  std::string root_;
  std::map<std::string, std::string> ids_;
};

TEST_F(OrgTest, OULookupFollowsPagesAndSearchesOnlyBelowTheRoot) {
  EXPECT_EQ(GetOUID(session_, "Workloads").value(), ids_["Workloads"]);
  // Seven units lie directly below the root, which at two a page makes four answers (2 + 2 + 2 +
  // 1). Fewer requests would mean the lookup stopped before the last page and could miss a
  // duplicate name there.
  EXPECT_GE(Proxy().Count("ListOrganizationalUnitsForParent"), 4);
  EXPECT_TRUE(IsTop(GetOUID(session_, "Nested").error(), ErrInvalidOU));
  auto dup = Client("Dup", "eu-west-2").EnsureTessaryAccessStackSet(Background());
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().Text(),
            "error obtaining ou from name Dup - more than one ou matching Dup "
            "from root with id " +
                root_);
  auto nested = Client("Nested", "eu-west-2").EnsureTessaryAccessStackSet(Background());
  EXPECT_EQ(nested.error().Text(), "cannot find OU specified - Nested");
  EXPECT_EQ(Client("", "eu-west-2").VerifyOU().error().Text(), "ou not specified");
  EXPECT_EQ(Proxy().Count("CreateStackSet"), 0);
}

TEST_F(OrgTest, StackSetCreateNoOpAndUpdate) {
  AccountClient c = Client("Workloads", "eu-west-2");
  // Client leaves this field empty, so the value must have come from the region argument.
  EXPECT_EQ(c.account.PrimaryResourceRegion, "eu-west-2");
  auto arn = c.EnsureTessaryAccessStackSet(Background());
  ASSERT_TRUE(arn.ok()) << arn.error().Text();
  EXPECT_THAT(*arn, ::testing::HasSubstr("stackset/tq-roles-for-member-accounts-ou-Workloads"));
  auto form = LastForm("CreateStackSet");
  EXPECT_EQ(form.find("StackSetName")->second, "tq-roles-for-member-accounts-ou-Workloads");
  EXPECT_EQ(form.find("Description")->second,
            "Tessary managed stackset to enable provision an admin role to managed accounts");
  // With the service-managed model and auto deployment, accounts that join the unit later get the
  // stack without another run, and the retain flag keeps it in accounts that leave.
  EXPECT_EQ(form.find("PermissionModel")->second, "SERVICE_MANAGED");
  EXPECT_EQ(form.find("AutoDeployment.Enabled")->second, "true");
  EXPECT_EQ(form.find("AutoDeployment.RetainStacksOnAccountRemoval")->second, "true");
  EXPECT_EQ(form.find("Capabilities.member.1")->second, "CAPABILITY_NAMED_IAM");
  EXPECT_TRUE(RE2::FullMatch(form.find("ClientRequestToken")->second, "0|[1-9][0-9]{0,10}"));

  // A rerun, and a wanted parameter the stack set lacks: reads only.
  Proxy().Clear();
  auto params = c.templateParams;
  params["Extra"] = "x";
  AccountClient same = Client("Workloads", "eu-west-2", params);
  EXPECT_EQ(same.EnsureTessaryAccessStackSet(Background()).value(), *arn);
  EXPECT_EQ(Proxy().Count("CreateStackSet") + Proxy().Count("UpdateStackSet"), 0);

  // A changed template or a changed value of a shared parameter: one update.
  struct Case {
    std::string name;
    std::string template_body;
    std::map<std::string, std::string> params;
  } cases[] = {
      {"template", std::string(kTemplate) + " ", c.templateParams},
      {"parameter",
       std::string(kTemplate) + " ",
       {{"AdministratorAccountId", "210987654321"},
        {"AllowAssumeFromARN", "arn:aws:iam::123456789012:role/x"}}},
  };
  // The cases build on each other. The first leaves the stack set with the longer template, and
  // the second sends that same template, so its one update can come only from the changed
  // AdministratorAccountId. Clearing the proxy each time keeps the counts per case.
  for (const auto& k : cases) {
    Proxy().Clear();
    AccountClient u = Client("Workloads", "eu-west-2", k.params);
    u.tessaryAccessStackTemplate = k.template_body;
    EXPECT_EQ(u.EnsureTessaryAccessStackSet(Background()).value(), *arn) << k.name;
    EXPECT_EQ(Proxy().Count("UpdateStackSet"), 1) << k.name;
    auto update = LastForm("UpdateStackSet");
    EXPECT_EQ(update.find("PermissionModel")->second, "SERVICE_MANAGED");
    EXPECT_EQ(update.find("AutoDeployment.Enabled")->second, "true");
    EXPECT_EQ(update.count("ClientRequestToken"), 0u);
  }
}

TEST_F(OrgTest, NoRegionGivesTheDistinguishedErrorAndCreatesNothing) {
  // The session has no region and Client is given none either. Client reads session_, so the
  // global session must be put there, while prev keeps the regional one for the last check.
  AwsSession global = GetSession({"fake", "AKIAFAKE", ""}, "", false);
  auto prev = session_;
  session_ = global;
  AccountClient c = Client("Workloads", "");
  auto r = c.EnsureTessaryAccessStackSet(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsTop(r.error(), ErrControlTowerRegionNotSpecified));
  EXPECT_EQ(r.error().Text(), "control tower region not specified");
  EXPECT_EQ(Proxy().Count("CreateStackSet"), 0);
  // The client works on its own copy of the session.
  AccountClient other = NewAccountClientFromSession(prev, "", "us-west-1", kTemplate, {}, {});
  EXPECT_EQ(other.session->Region(), "us-west-1");
  EXPECT_EQ(prev->Region(), "eu-west-2");
}

TEST(StackSetToken, DecimalBelowTheBound) {
  for (int i = 0; i < 200; ++i) {
    std::string t = getAwsStringToken();
    EXPECT_TRUE(RE2::FullMatch(t, "0|[1-9][0-9]{0,10}")) << t;
    // The pattern also accepts 99999999999, which has eleven digits, so this comparison is what
    // checks the strict bound. The value can exceed 32 bits, hence stoll.
    EXPECT_LT(std::stoll(t), 99999999999LL);
  }
}

}  // namespace
}  // namespace tq::utils::cloud::aws
