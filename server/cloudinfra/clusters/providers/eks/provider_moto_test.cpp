// The provider against the AWS emulator behind the scripting proxy, with a
// loopback TLS issuer for the cluster's OIDC identity provider: what moto
// lacks (version updates) is scripted, and the issuer EKS reports is edited
// to point at the loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "lib/aws/ec2.h"
#include "lib/aws/iam.h"
#include "lib/base/encoding.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "pkg/common/log.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/aws_moto_fixture.h"
#include "testing/fake_server.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

using JsonDoc = nlohmann::json;
using ::testing::Contains;
using ::testing::Not;

// Gives the value IAM should hold as the thumbprint of the issuer's CA: the PEM text is parsed,
// encoded again as DER and hashed, because a certificate's fingerprint is taken over its DER bytes
// and not over the base64 text. The 20 bytes of SHA-1 become 40 hex characters. The argument must
// hold a parsable certificate, and only the first one in it is read.
std::string Sha1OfCa(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  // Starting from a null pointer makes i2d_X509 allocate the buffer itself, which is why it is
  // released with OPENSSL_free once the digest has been taken.
  unsigned char* der = nullptr;
  int n = i2d_X509(c, &der);
  X509_free(c);
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(der, static_cast<size_t>(n), d);
  OPENSSL_free(der);
  return encoding::HexEncode(std::string_view(reinterpret_cast<char*>(d), sizeof d));
}

// Sorts a logged call into read or write by its name alone. REST calls are logged as verb and
// path, the others by operation name, so "GET /clusters/prod" and "DescribeSubnets" are reads
// while "POST /clusters" and "CreateKey" are writes. Whatever matches no read prefix counts as a
// write, so an unfamiliar call makes an expectation of no writes fail instead of slipping through.
bool IsWrite(const std::string& action) {
  if (action.starts_with("GET ")) return false;
  for (const char* read : {"Describe", "Get", "List"}) {
    if (action.starts_with(read)) return false;
  }
  return true;
}

// Holds one cluster spec, one network and a provider that works on both for the whole test. Tests
// edit cluster_.spec after Init and the next provider call sees the change, and they read results
// back from cluster_.status, so cluster_ has to stay the very object that was passed to
// Initialise.
class EksMotoTest : public utils::cloud::aws::MotoTest {
 protected:
  // The order matters: the issuer must be running before ClearLog, whose script copies
  // issuer_url_, and the network and cluster must be filled in before Init hands them to the
  // provider.
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before session_ and the proxy are used.
    if (IsSkipped() || HasFatalFailure()) return;
    common::SetInstanceIdentifier("inst1");
    testing::FakeServer::Options io;
    io.tls = true;
    // The tests expect the thumbprint of the CA, not that of the server's own certificate, so the
    // CA has to be in the chain the server presents.
    io.send_ca_in_chain = true;
    issuer_ = testing::FakeServer::Start(io).value();
    issuer_->SetFallback(
        [](const testing::RecordedRequest&) { return testing::Answer::Json(200, "{}"); });
    // This URL keeps the server's port, which is needed to reach it; the provider's ARN in IAM is
    // built without the port.
    issuer_url_ = issuer_->Url() + "/id/ABC";
    ClearLog();
    ec2_ = std::make_shared<awslib::EC2>(session_);
    std::string vpc = ec2_->CreateVpc(Background(), "10.0.0.0/16", {}).value().VpcId;
    std::vector<std::string> subnets;
    for (const char* cidr : {"10.0.0.0/24", "10.0.1.0/24"}) {
      subnets.push_back(
          ec2_->CreateSubnet(Background(), {"euw2-az1", cidr, vpc, {}}).value().SubnetId);
    }
    group_ = ec2_->CreateSecurityGroup(
                     Background(), "prod-eks-cluster", "eks required group", vpc,
                     {{"security-group",
                       {{"Name", "prod-eks-cluster"}, {"corvane.io/managed", "true"}}}})
                 .value();
    network_.status.aws.emplace();
    network_.status.aws->private_subnet_ids = {subnets[0]};
    network_.status.aws->public_subnet_ids = {subnets[1]};
    network_.status.aws->security_group_ids = {group_};

    cluster_.metadata.name = "prod";
    cluster_.metadata.namespace_ = "ws-admin";
    cluster_.metadata.labels = {{"corvane.io/clusterid", "cl1"}, {"corvane.io/tessaryid", "i1"}};
    cluster_.spec.cloud_resource_name = "prod";
    cluster_.spec.shared.region = "eu-west-2";
    cluster_.spec.shared.version = "1.27";
    cluster_.spec.shared.networking.emplace();
    // The same range that ClearLog reports for a cluster without publicAccessCidrs, so a freshly
    // created cluster shows no difference in its authorised networks.
    cluster_.spec.shared.networking->authorized_master_networks.Get().push_back(
        compute::AuthorizedNetwork{"all", "0.0.0.0/0"});
    cluster_.spec.shared.provider_details.emplace();
    cluster_.spec.shared.provider_details->eks.emplace();
    Init();
  }

  // Clears the proxy's log and scripts; EKS then reports the loopback
  // issuer for the cluster again.
  void ClearLog() {
    // Clear drops the scripts together with the log, so the issuer script has to be added again
    // each time, and a test must add its own scripts and faults after this call, not before.
    Proxy().Clear();
    std::string url = issuer_url_;
    Proxy().AddScript({"GET /clusters/prod", 100000, "", [url](const std::string& body) {
                         // With exceptions switched off, a body that is not JSON gives a discarded
                         // value, which fails is_object. A JSON error reply without "cluster" is
                         // not edited either, so a cluster that does not exist still looks absent
                         // to the provider.
                         auto doc = JsonDoc::parse(body, nullptr, false);
                         if (doc.is_object() && doc.contains("cluster")) {
                           auto& c = doc["cluster"];
                           // Indexing creates the identity and oidc objects where they are
                           // missing, so an issuer is reported whether or not the emulator gave
                           // one.
                           c["identity"]["oidc"]["issuer"] = url;
                           // EKS's default, which the emulator leaves out.
                           auto& vpc = c["resourcesVpcConfig"];
                           if (vpc.is_object() && !vpc.contains("publicAccessCidrs")) {
                             // The braces build a JSON array with one string, the form in which
                             // EKS lists its CIDRs.
                             vpc["publicAccessCidrs"] = {"0.0.0.0/0"};
                           }
                         }
                         return doc.dump();
                       }});
  }

  // Connects the provider to the fixture. It is given the address of network_, and the account
  // number in the credentials is the one that appears in the OIDC provider ARNs the tests expect.
  // The issuer's CA is added so that the TLS connection to the loopback server can be verified.
  void Init() {
    utils::cloud::aws::Session s;
    s.session = session_;
    s.credentials = utils::cloud::aws::Credentials{"fake", "AKIAFAKE", "123456789012"};
    ProviderOpts o;
    o.Network = &network_;
    o.CloudSession = s;
    ASSERT_TRUE(p_.Initialise(cluster_, o).ok());
    p_.extra_ca_pem = issuer_->Certificates().ca_pem;
  }

  // Creates the cluster and polls until it is up with its OIDC provider.
  void CreateUp() {
    // Success is accepted from the second call on, so at least one more Create always follows the
    // first. That makes the helper usable both on an empty account and after a test has already
    // called Create once.
    for (int i = 0; i < 5; ++i) {
      auto s = p_.Create(Background());
      ASSERT_TRUE(s.ok()) << s.error().Text();
      if (s->Status == compute::kProvisioningSucceeded && i > 0) return;
    }
    FAIL() << "cluster never came up";
  }

  // The issuer without the loopback server's port.
  std::string PortlessIssuer() const { return "https://127.0.0.1/id/ABC"; }

  // Lists the writes since the last clear in the order they were logged. Comparing the whole
  // vector therefore proves both that the expected call was made and that nothing else was. Calls
  // a test makes itself through session_ are logged too, so they belong before ClearLog.
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const auto& a : Actions()) {
      if (IsWrite(a)) out.push_back(a);
    }
    return out;
  }

  std::vector<std::string> Ingress() {
    auto groups = ec2_->DescribeSecurityGroups(Background(), {{}, {group_}}).value();
    std::vector<std::string> out;
    for (const auto& perm : groups.at(0).IpPermissions) {
      for (const auto& r : perm.IpRanges) {
        out.push_back(fmt::format("{} {}-{} {}", perm.IpProtocol, perm.FromPort.value_or(-1),
                                  perm.ToPort.value_or(-1), r.CidrIp));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<testing::FakeServer> issuer_;
  std::string issuer_url_;
  std::shared_ptr<awslib::EC2> ec2_;
  std::string group_;
  networking::ClusterNetwork network_;
  compute::Cluster cluster_;
  // Declared after network_ and cluster_, so it is destroyed before the objects it was initialised
  // with.
  eksProvider p_;
};

TEST_F(EksMotoTest, CreateReachesSucceededWithTheIssuersThumbprintAndThenConverges) {
  // The emulator's new cluster is ACTIVE at once: not done until a later
  // poll has made its OIDC provider.
  auto first = p_.Create(Background());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->Status, compute::kProvisioningProvisioning);
  EXPECT_EQ(Proxy().Count("CreateOpenIDConnectProvider"), 0);
  // Goes on from the cluster just created. The count of one afterwards also shows that repeated
  // polls do not register the OIDC provider again.
  CreateUp();
  EXPECT_EQ(Proxy().Count("CreateOpenIDConnectProvider"), 1);
  auto described = p_.findCluster(Background()).value();
  auto connector = p_.getOIDCConnector(described).value();
  EXPECT_TRUE(connector->Exists(Background()).value());
  auto oidc = awslib::IAM(session_).GetOpenIDConnectProvider(Background(), connector->ARN());
  ASSERT_TRUE(oidc.ok()) << oidc.error().Text();
  // The list must match exactly: one entry, the CA's, with no thumbprint of the server's own
  // certificate beside it.
  EXPECT_EQ(oidc->ThumbprintList,
            std::vector<std::string>{Sha1OfCa(issuer_->Certificates().ca_pem)});
  EXPECT_EQ(oidc->ClientIDList, std::vector<std::string>{"sts.amazonaws.com"});

  // Converged: a further Create, IsChanged and Update write nothing.
  ClearLog();
  auto again = p_.Create(Background());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Status, compute::kProvisioningSucceeded);
  auto changed = p_.IsChanged(Background());
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  EXPECT_FALSE(changed->second) << changed->first.Detail;
  ASSERT_TRUE(p_.Update(Background()).ok());
  // The log was cleared just before these three calls, so an empty list covers them all; an
  // unstable comparison in any of them would show up here as a write.
  EXPECT_EQ(Writes(), std::vector<std::string>{});

  ASSERT_TRUE(p_.UpdateStatus(Background()).ok());
  // The status keeps the issuer exactly as EKS reports it, port included, unlike the ARN.
  EXPECT_EQ(cluster_.status.provider_status.eks->oidc, issuer_url_);
  EXPECT_EQ(cluster_.status.version, "1.27");
}

TEST_F(EksMotoTest, VersionGoesFirstAndAnUpdateInProgressIsNoError) {
  CreateUp();
  // EKS versions have only a major and a minor part, so the patch number must be cut before
  // comparing: 1.28.2 is reported as a move from 1.27 to 1.28.
  cluster_.spec.shared.version = "1.28.2";
  auto changed = p_.IsChanged(Background());
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->first.Detail, "cluster version update from 1.27 to 1.28");
  ClearLog();
  Proxy().AddScript({"POST /clusters/prod/updates", 1,
                     R"({"update":{"id":"u1","status":"InProgress","type":"VersionUpdate"}})"});
  // A second difference is pending along with the version. The single write expected below shows
  // that Update stops after starting the version change and leaves the networks for a later pass.
  cluster_.spec.shared.networking->authorized_master_networks.Get().push_back(
      compute::AuthorizedNetwork{"office", "10.9.0.0/16"});
  auto updated = p_.Update(Background());
  ASSERT_TRUE(updated.ok()) << updated.error().Text();
  EXPECT_EQ(Writes(), std::vector<std::string>{"POST /clusters/prod/updates"});
  // The next pass, with the update running, is not an error either.
  ClearLog();
  // The scripted answer changed nothing in the emulator, so the cluster still differs in version
  // and Update asks again. A 409 for a resource in use then means that work is going on, not that
  // the pass has failed.
  Proxy().AddFault({"POST /clusters/prod/updates", 1, 409, "ResourceInUseException", "busy"});
  auto busy = p_.Update(Background());
  EXPECT_TRUE(busy.ok()) << busy.error().Text();
}

TEST_F(EksMotoTest, PrivateClusterUpdateAddsTheRuleRemovesTheLegacyOneAndKeepsOthers) {
  CreateUp();
  // Two rules are in place before the update: one with the provider's own description and the wide
  // range 0-443, which must give way to 443-443, and an unrelated ssh rule that must survive.
  ASSERT_TRUE(
      ec2_->AuthorizeSecurityGroupIngress(
              Background(), group_,
              {{"tcp", 0, 443, {{"0.0.0.0/0", std::string(kFirewallRuleDescription)}}, {}, {}, {}},
               {"tcp", 22, 22, {{"10.0.0.0/8", std::string("ssh")}}, {}, {}, {}}})
          .ok());
  cluster_.spec.shared.enable_private_cluster = true;
  auto changed = p_.IsChanged(Background());
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  EXPECT_EQ(changed->first.Detail, "firewall rule change for private cluster");
  auto r = p_.Update(Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Ingress(), (std::vector<std::string>{"tcp 22-22 10.0.0.0/8", "tcp 443-443 0.0.0.0/0"}));
  // The switch to private went as a configuration update (after which the
  // emulator, unlike EKS, keeps only the fields the update named).
  EXPECT_EQ(Proxy().Count("POST /clusters/prod/update-config"), 1);
}

TEST_F(EksMotoTest, NodeGroupsWithLaunchTemplatesFromCreateToDelete) {
  CreateUp();
  compute::NodePool pool;
  pool.spec.logical_name = "workers";
  pool.spec.cloud_resource_name = "prod-workers";
  pool.spec.machine = "m5.large";
  pool.spec.image = "CUSTOM";
  pool.spec.size = 2;
  pool.spec.disk_size = 30;
  pool.spec.autoscaling = compute::AutoScalingOptions{true, 1, 4};
  pool.spec.provider_details = compute::NodePoolProviderDetails{};
  pool.spec.provider_details->eks = compute::EKSNodePoolSpec{"ami-1", "", {}, ""};
  auto& nodes = p_.NodePools();
  auto created = nodes.Create(Background(), pool);
  ASSERT_TRUE(created.ok()) << created.error().Text();
  // The template name is made of the cluster's resource name, the pool's resource name and the
  // instance identifier set in SetUp: "prod", "prod-workers" and "inst1".
  std::string lt = "prod-prod-workers-inst1";
  EXPECT_EQ(Proxy().Count("CreateLaunchTemplate"), 1);
  auto exists = nodes.Exists(Background(), "prod-workers");
  ASSERT_TRUE(exists.ok() && exists->second);
  EXPECT_EQ(exists->first.NodeCount, 2);

  // The template is reused as it is.
  auto described = p_.findCluster(Background()).value();
  // Asking again with an unchanged spec returns the same name, and the count stays at one, so
  // repeated passes do not pile up templates.
  EXPECT_EQ(p_.createLaunchTemplateDefinition(Background(), pool.spec, network_, described).value(),
            lt);
  EXPECT_EQ(Proxy().Count("CreateLaunchTemplate"), 1);

  // Pinned to the version the node group runs, so that only scaling differs.
  pool.spec.version =
      static_cast<nodeImpl&>(nodes).findNodePool(Background(), "prod-workers").value().Version;
  // Scaled within bounds (scripted: the emulator's server has no route
  // for the node-group configuration update).
  pool.spec.autoscaling = compute::AutoScalingOptions{true, 3, 5};
  EXPECT_TRUE(nodes.IsChanged(Background(), pool)->second);
  ClearLog();
  Proxy().AddScript({"POST /clusters/prod/node-groups/prod-workers/update-config", 1,
                     R"({"update":{"id":"u0","status":"InProgress","type":"ConfigUpdate"}})"});
  auto scaled = nodes.Update(Background(), pool);
  ASSERT_TRUE(scaled.ok()) << scaled.error().Text();
  EXPECT_EQ(Writes(),
            std::vector<std::string>{"POST /clusters/prod/node-groups/prod-workers/update-config"});
  for (const auto& r : Proxy().Requests()) {
    if (r.path.ends_with("/update-config")) {
      // The pool was created with 2 nodes, which is below the new minimum of 3, so the desired
      // size has to be raised to 3 for the request to be consistent.
      EXPECT_EQ(JsonDoc::parse(r.body)["scalingConfig"],
                (JsonDoc{{"minSize", 3}, {"maxSize", 5}, {"desiredSize", 3}}));
    }
  }
  // The scripted answer left the emulator's node group at 1 to 4. Going back to those bounds
  // removes the scaling difference, so the next Update is about the image alone.
  pool.spec.autoscaling = compute::AutoScalingOptions{true, 1, 4};

  // A new image: a new template version, and the node group moved to it.
  pool.spec.provider_details->eks->ami = "ami-2";
  ClearLog();
  Proxy().AddScript({"POST /clusters/prod/node-groups/prod-workers/update-version", 2,
                     R"({"update":{"id":"u2","status":"InProgress","type":"VersionUpdate"}})"});
  auto moved = nodes.Update(Background(), pool);
  ASSERT_TRUE(moved.ok()) << moved.error().Text();
  EXPECT_EQ(Proxy().Count("CreateLaunchTemplateVersion"), 1);
  // The requests are kept in a local variable so that the iterator found in them stays valid for
  // the checks below.
  auto reqs = Proxy().Requests();
  auto it = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) {
    return r.path == "/clusters/prod/node-groups/prod-workers/update-version";
  });
  ASSERT_NE(it, reqs.end());
  auto body = JsonDoc::parse(it->body);
  // Creating the pool made version 1 of the template and the new image made version 2, which the
  // node group is told to use by name. The version is sent as a string, not as a number.
  EXPECT_EQ(body["launchTemplate"], (JsonDoc{{"name", lt}, {"version", "2"}}));
  EXPECT_EQ(body["force"], true);

  // A version of its own (scripted: the emulator has no version updates).
  pool.spec.version = "1.28";
  ClearLog();
  Proxy().AddScript({"POST /clusters/prod/node-groups/prod-workers/update-version", 1,
                     R"({"update":{"id":"u3","status":"InProgress","type":"VersionUpdate"}})"});
  ASSERT_TRUE(nodes.Update(Background(), pool).ok());
  // The template already carries ami-2, so a change of Kubernetes version alone must not add
  // another template version.
  EXPECT_EQ(Writes(), std::vector<std::string>{
                          "POST /clusters/prod/node-groups/prod-workers/update-version"});

  // Deleted with its template; its role is remembered once.
  ASSERT_TRUE(nodes.Delete(Background(), "prod-workers").ok());
  EXPECT_EQ(Proxy().Count("DeleteLaunchTemplate"), 1);
  // Deleting the node group does not delete its role at once: the role is recorded in the
  // cluster's status, and the last step of this test removes it through DeleteObsoleteResource.
  ASSERT_EQ(cluster_.status.common.obsolete_resources.size(), 1u);
  EXPECT_EQ(cluster_.status.common.obsolete_resources[0].kind, "IAMRole");
  EXPECT_FALSE(nodes.Exists(Background(), "prod-workers")->second);
  auto lts = ec2_->DescribeLaunchTemplates(Background(), {lt});
  // A lookup by a name that is gone may come back as an error or as an empty list; both mean that
  // the template was deleted.
  EXPECT_TRUE(!lts.ok() || lts->empty());
  ASSERT_TRUE(
      p_.DeleteObsoleteResource(Background(), cluster_.status.common.obsolete_resources[0]).ok());
}

// Runs Delete as a controller would, once per pass. A status in the result means there is more to
// do, and an empty optional means that everything is gone. The first pass must be busy with the
// node pool, since EKS refuses to delete a cluster that still has node groups.
TEST_F(EksMotoTest, DeletionWithNodePoolsFirstRunsToNoStatus) {
  CreateUp();
  compute::NodePool pool;
  pool.spec.logical_name = "w";
  pool.spec.cloud_resource_name = "prod-w";
  pool.spec.machine = "m5.large";
  pool.spec.image = "AL2_x86_64";
  pool.spec.size = 1;
  ASSERT_TRUE(p_.NodePools().Create(Background(), pool).ok());
  std::optional<Status> last;
  int rounds = 0;
  for (; rounds < 10; ++rounds) {
    auto d = p_.Delete(Background(), true);
    ASSERT_TRUE(d.ok()) << d.error().Text();
    if (rounds == 0) {
      ASSERT_TRUE(*d);
      EXPECT_EQ((*d)->Detail, "Deleting one of more nodepools from the cluster");
    }
    if (!*d) break;
  }
  // Reaching 10 would mean that the loop ran out without Delete ever returning an empty status.
  EXPECT_LT(rounds, 10);
  EXPECT_FALSE(p_.Exists(Background())->second);
  // Nothing cleared the log, so this count covers all the passes: the OIDC provider is deleted
  // once and not again in later rounds.
  EXPECT_EQ(Proxy().Count("DeleteOpenIDConnectProvider"), 1);
  auto role = awslib::IAM(session_).GetRole(Background(), "prod-eks-cluster");
  EXPECT_FALSE(role.ok());
}

TEST_F(EksMotoTest, AClusterWithoutAnIssuerIsProvisioningWithoutAnIamCall) {
  ASSERT_TRUE(p_.Create(Background()).ok());
  // Plain Clear is used instead of ClearLog, whose script would put the issuer back into the
  // answer. The script added here removes the whole identity object instead.
  Proxy().Clear();
  Proxy().AddScript({"GET /clusters/prod", 100000, "", [](const std::string& body) {
                       auto doc = JsonDoc::parse(body, nullptr, false);
                       if (doc.is_object() && doc.contains("cluster")) {
                         doc["cluster"].erase("identity");
                       }
                       return doc.dump();
                     }});
  auto s = p_.ensureOIDCConnector(Background());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  ASSERT_TRUE(*s);
  EXPECT_EQ((*s)->Status, compute::kProvisioningProvisioning);
  for (const auto& a : Actions()) EXPECT_FALSE(a.find("OpenIDConnect") != std::string::npos) << a;
  // Without an issuer there is no ARN to look up, so deletion has nothing to do and succeeds. The
  // log is not cleared between the two loops, so the second covers both calls.
  EXPECT_TRUE(p_.ensureOIDCConnectorDeletion(Background()).ok());
  for (const auto& a : Actions()) EXPECT_FALSE(a.find("OpenIDConnect") != std::string::npos) << a;
}

TEST_F(EksMotoTest, AnObsoleteNodePoolRoleNamedByItsArnIsDeleted) {
  compute::NodePoolSpec pool;
  pool.cloud_resource_name = "old";
  // Makes the role "prod-old-eks-nodepool", named after the cluster and the pool, and returns its
  // ARN. IAM deletes roles by name, so DeleteObsoleteResource has to take the name out of the ARN.
  auto arn = p_.ensureNodePoolRole(Background(), pool);
  ASSERT_TRUE(arn.ok()) << arn.error().Text();
  ASSERT_TRUE(arn->starts_with("arn:aws:iam::")) << *arn;
  awslib::IAM iam(session_);
  ASSERT_TRUE(iam.GetRole(Background(), "prod-old-eks-nodepool").ok());
  ::tq::apis::core::v1alpha1::ObsoleteResource other{"Other", *arn};
  // A resource of a kind the provider does not handle is passed over without error, and the role
  // must still exist afterwards even though the entry carries its ARN.
  ASSERT_TRUE(p_.DeleteObsoleteResource(Background(), other).ok());
  ASSERT_TRUE(iam.GetRole(Background(), "prod-old-eks-nodepool").ok());
  ::tq::apis::core::v1alpha1::ObsoleteResource role{"IAMRole", *arn};
  auto d = p_.DeleteObsoleteResource(Background(), role);
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_FALSE(iam.GetRole(Background(), "prod-old-eks-nodepool").ok());
  // Gone already: no error.
  EXPECT_TRUE(p_.DeleteObsoleteResource(Background(), role).ok());
}

TEST_F(EksMotoTest, AKeyPrincipalNotYetKnownOrAClusterInUseIsUnknownWithoutError) {
  cluster_.spec.shared.provider_details->eks->encryption.emplace();
  cluster_.spec.shared.provider_details->eks->encryption->secrets_encryption_enabled = true;
  // IAM is eventually consistent, so a key policy that names a role just created can be refused
  // for a short while. The provider has to report this as unknown, to be tried again, and not as a
  // failure.
  Proxy().AddFault({"CreateKey", 1, 400, "MalformedPolicyDocumentException",
                    "Policy contains a statement with one or more invalid principals."});
  auto first = p_.Create(Background());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->Status, compute::kProvisioningUnknown);
  // The key comes before the cluster, because the encryption configuration refers to it; without a
  // key the cluster must not be requested at all.
  EXPECT_EQ(Proxy().Count("POST /clusters"), 0);

  Proxy().AddFault({"POST /clusters", 1, 409, "ResourceInUseException", "in use"});
  auto second = p_.Create(Background());
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(second->Status, compute::kProvisioningUnknown);
  // The key made on the second run is reused on the third, which creates
  // the cluster encrypted with it.
  auto third = p_.Create(Background());
  ASSERT_TRUE(third.ok()) << third.error().Text();
  EXPECT_NE(third->Status, compute::kProvisioningUnknown);
  // The log is never cleared here, so the two calls are the refused one from the first run and the
  // successful one from the second. A third would mean that the key had not been found again.
  EXPECT_EQ(Proxy().Count("CreateKey"), 2);
  auto described = p_.findCluster(Background());
  ASSERT_TRUE(described.ok()) << described.error().Text();
  ASSERT_EQ(described->EncryptionConfig.size(), 1u);
  EXPECT_EQ(cluster_.status.provider_status.eks->encryption->kms_key_status, "Success");
}

TEST_F(EksMotoTest, ThumbprintsKeepTheFiveNewestWithTheIssuersLast) {
  auto iam = std::make_shared<awslib::IAM>(session_);
  awslib::OpenIDConnectProvider old;
  // Registered as the connector registers it: without the port.
  old.Url = PortlessIssuer();
  old.ClientIDList = {"sts.amazonaws.com"};
  // Five made-up thumbprints of 40 characters, the length of a SHA-1 in hex, fill the list to the
  // five that IAM allows, so adding the issuer's own forces one out.
  for (char c : std::string("12345")) old.ThumbprintList.push_back(std::string(40, c));
  ASSERT_TRUE(iam->CreateOpenIDConnectProvider(Background(), old).ok());
  auto connector =
      NewOIDCConnector(iam, "123456789012", issuer_url_, {}, issuer_->Certificates().ca_pem);
  ASSERT_TRUE(connector.ok()) << connector.error().Text();
  EXPECT_TRUE((*connector)->Exists(Background()).value());
  EXPECT_TRUE((*connector)->IsChanged(Background()).value());
  ASSERT_TRUE((*connector)->Update(Background()).ok());
  auto got = iam->GetOpenIDConnectProvider(Background(), (*connector)->ARN()).value();
  std::string own = Sha1OfCa(issuer_->Certificates().ca_pem);
  // The new thumbprint goes to the end and the oldest entry, the one of all 1s, is dropped from
  // the front: 1 2 3 4 5 becomes 2 3 4 5 own.
  EXPECT_EQ(got.ThumbprintList,
            (std::vector<std::string>{std::string(40, '2'), std::string(40, '3'),
                                      std::string(40, '4'), std::string(40, '5'), own}));
  EXPECT_FALSE((*connector)->IsChanged(Background()).value());
  int updates = Proxy().Count("UpdateOpenIDConnectProviderThumbprint");
  // A second Update finds the issuer's thumbprint already in the list and must not send it again,
  // so the count stays as it was.
  ASSERT_TRUE((*connector)->Update(Background()).ok());
  EXPECT_EQ(Proxy().Count("UpdateOpenIDConnectProviderThumbprint"), updates);
  // Create on an existing provider makes nothing.
  ASSERT_TRUE((*connector)->Create(Background()).ok());
  // The one call counted is the test's own registration above.
  EXPECT_EQ(Proxy().Count("CreateOpenIDConnectProvider"), 1);
}

TEST_F(EksMotoTest, OIDCConnectorIssuersAndItsTexts) {
  auto iam = std::make_shared<awslib::IAM>(session_);
  // Each row gives either the ARN an issuer leads to or the error that refuses it. The ARN takes
  // host and path only: the port, query and fragment are dropped, while the brackets of an IPv6
  // address stay.
  struct Case {
    std::string issuer;
    std::string want_arn;  // empty: refused with want_error
    std::string want_error;
  } cases[] = {
      {"https://oidc.eks.eu-west-2.amazonaws.com/id/ABC",
       "arn:aws:iam::123456789012:oidc-provider/oidc.eks.eu-west-2.amazonaws.com/id/ABC", ""},
      // An explicit port is for fetching only.
      {"https://issuer.example:8443/id/X?q#f",
       "arn:aws:iam::123456789012:oidc-provider/issuer.example/id/X", ""},
      {"https://[::1]:8443/id/Y", "arn:aws:iam::123456789012:oidc-provider/[::1]/id/Y", ""},
      {"https://[::1]/id/Y", "arn:aws:iam::123456789012:oidc-provider/[::1]/id/Y", ""},
      {"http://oidc.example/id/ABC", "", "unsupported URL scheme \"http\""},
      {"", "", "unsupported URL scheme \"\""},
      {"https://oidc.example/\n", "", "parsing issuer: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    // Building a connector does not contact the issuer, so host names that cannot be reached will
    // do here.
    auto connector = NewOIDCConnector(iam, "123456789012", c.issuer, {});
    if (c.want_arn.empty()) {
      ASSERT_FALSE(connector.ok()) << c.issuer;
      EXPECT_EQ(connector.error().Text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(connector.ok()) << c.issuer << ": " << connector.error().Text();
    EXPECT_EQ((*connector)->ARN(), c.want_arn);
  }

  // The loopback issuer (with its port): registered and found under the
  // ARN without the port, the thumbprint fetched with it.
  auto connector = NewOIDCConnector(iam, "123456789012", issuer_url_, {{"k", "v"}},
                                    issuer_->Certificates().ca_pem)
                       .value();
  EXPECT_EQ(connector->ARN(), "arn:aws:iam::123456789012:oidc-provider/127.0.0.1/id/ABC");
  // Before registration the connector counts as missing and as changed, and Update refuses to
  // create it by itself. Its message keeps the text of the IAM error, so NoSuchEntity can still be
  // found in it.
  EXPECT_FALSE(connector->Exists(Background()).value());
  EXPECT_TRUE(connector->IsChanged(Background()).value());
  auto update = connector->Update(Background());
  ASSERT_FALSE(update.ok());
  EXPECT_TRUE(update.error().Text().starts_with("no oidc provider - must create before update - "))
      << update.error().Text();
  EXPECT_NE(update.error().Text().find("NoSuchEntity"), std::string::npos) << update.error().Text();
  ASSERT_TRUE(connector->Create(Background()).ok());
  auto got = iam->GetOpenIDConnectProvider(Background(), connector->ARN());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->ThumbprintList,
            std::vector<std::string>{Sha1OfCa(issuer_->Certificates().ca_pem)});
  EXPECT_TRUE(connector->Exists(Background()).value());
  EXPECT_FALSE(connector->IsChanged(Background()).value());
  ASSERT_TRUE(connector->Delete(Background()).ok());
  EXPECT_FALSE(connector->Exists(Background()).value());

  // An answer that came without TLS has no certificate to take.
  auto plain = testing::FakeServer::Start().value();
  plain->SetFallback(
      [](const testing::RecordedRequest&) { return testing::Answer::Json(200, "{}"); });
  auto none = findPeerCertificate(Background(), plain->Url() + "/id/ABC", "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no tls certificate returned");
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::eks
