/*
 * Assembles and resets a fake AWS account for installer runs, and prepares the environment those
 * runs get. Start builds the long-lived parts, then Reset empties moto, replaces the cluster API
 * server and reinstalls the proxy script that points cluster descriptions at it. Command turns the
 * current settings into a file and process options, and Run executes them. Both the installer and
 * the session made here talk to the proxy, so its action log covers the two alike.
 */
#include "testing/aws_install_world.h"

#include <nlohmann/json.hpp>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/base/encoding.h"

namespace tq::testing {
namespace {

using JsonDoc = nlohmann::json;

}  // namespace

Result<std::unique_ptr<AwsInstallWorld>> AwsInstallWorld::Start(std::string binary,
                                                                std::string* why) {
  MotoServer* moto = MotoServer::Shared(why);
  // An unavailable emulator is a success holding null, which lets the caller skip the test; the
  // error path is kept for set-up that fails.
  if (moto == nullptr) return std::unique_ptr<AwsInstallWorld>();
  TQ_ASSIGN_OR_RETURN(auto dir, TempDir::Create("tq-aws-install"));
  std::unique_ptr<AwsInstallWorld> w(new AwsInstallWorld(std::move(dir)));
  w->binary_ = std::move(binary);
  w->moto_ = moto;
  TQ_ASSIGN_OR_RETURN(w->proxy_, AwsProxy::Start(moto->Url()));
  FakeServer::Options io;
  io.tls = true;
  // The provider takes the thumbprint of the last certificate served.
  io.send_ca_in_chain = true;
  TQ_ASSIGN_OR_RETURN(w->issuer_, FakeServer::Start(io));
  w->issuer_->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "{}"); });
  // tq trusts the issuer through OpenSSL's default file, as an operator's
  // machine trusts a public CA.
  TQ_ASSIGN_OR_RETURN(w->ca_file_,
                      w->dir_.Write("trust/ca.pem", w->issuer_->Certificates().ca_pem));
  w->script_ = {{"real_clouds", {"aws"}}, {"calls_file", w->Dir() + "/calls.txt"}};
  // Must come after the proxy and the issuer exist, since Reset clears the one and puts the
  // other's URL into the script.
  TQ_TRY(w->Reset());
  return w;
}

AwsInstallWorld::~AwsInstallWorld() = default;

Result<void> AwsInstallWorld::StartApi() {
  // Assigning drops the server of the previous test along with its objects. The new one has its
  // own URL and certificates, so scripts made earlier no longer fit it.
  TQ_ASSIGN_OR_RETURN(api_, kube::FakeApiServer::Start());
  // The tokens tq signs itself for EKS ("k8s-aws-v1." and a presigned
  // caller-identity request) change with the clock.
  api_->AddTokenPrefix("k8s-aws-v1.", "kubernetes-admin");
  api_->AddKind({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig", "cloudaccessconfigs"});
  // EKS writes aws-auth when the first node group joins; the provider only
  // edits it.
  auto put = api_->Put(
      {{"apiVersion", "v1"},
       {"kind", "ConfigMap"},
       {"metadata", {{"name", "aws-auth"}, {"namespace", "kube-system"}}},
       {"data",
        {{"mapRoles", std::string("- rolearn: arn:aws:iam::") + kAccount +
                          ":role/eks-nodes\n  username: system:node:{{EC2PrivateDNSName}}\n"
                          "  groups:\n  - system:bootstrappers\n  - system:nodes\n"}}}});
  if (!put) return put.error();
  return Ok();
}

// The order matters: ClearLog rebuilds the proxy script from api_, so the new API server has to be
// running first.
Result<void> AwsInstallWorld::Reset() {
  TQ_TRY(moto_->Reset());
  TQ_TRY(StartApi());
  ClearLog();
  return Ok();
}

void AwsInstallWorld::ClearLog() {
  // Clear removes scripts as well as logs. Without the next call, clusters would be described with
  // the emulator's own endpoint.
  proxy_->Clear();
  AddScripts();
}

// The prefix matches actions named by method and path: "GET /clusters/demo" is edited, while the
// list call "GET /clusters" lacks the final slash and is not. The count of 1 << 30 keeps the
// script from running out during a test.
void AwsInstallWorld::AddScripts() {
  std::string endpoint = api_->Url();
  std::string ca = encoding::Base64Encode(api_->Certificates().ca_pem);
  std::string issuer = Issuer();
  // The values are captured by copy, so the edit does not touch this object when it runs on a
  // server thread. A body that is not JSON, or has no "cluster", is returned as it came.
  auto edit = [endpoint, ca, issuer](const std::string& body) {
    auto doc = JsonDoc::parse(body, nullptr, false);
    if (!doc.is_object() || !doc.contains("cluster")) return body;
    auto& c = doc["cluster"];
    c["endpoint"] = endpoint;
    c["certificateAuthority"]["data"] = ca;
    c["identity"]["oidc"]["issuer"] = issuer;
    // EKS's default, which the emulator leaves out.
    auto& vpc = c["resourcesVpcConfig"];
    // An existing list is kept, so a test that restricts public access reads its own ranges back.
    if (vpc.is_object() && !vpc.contains("publicAccessCidrs")) {
      vpc["publicAccessCidrs"] = {"0.0.0.0/0"};
    }
    return doc.dump();
  };
  // Every cluster's description; node groups and updates have no "cluster".
  proxy_->AddScript({"GET /clusters/", 1 << 30, "", edit, /*prefix=*/true});
}

// The issuer server is not restarted by Reset, so this URL stays the same for the whole life of
// the world.
std::string AwsInstallWorld::Issuer() const {
  return issuer_->Url() + "/id/EXAMPLED539D4633E53DE1B71EXAMPLE";
}

std::vector<std::string> AwsInstallWorld::InfraArgs(const std::string& cluster) const {
  return {"install",  "infra", "--cloud",         "aws",         "--cluster-name",   cluster,
          "--region", kRegion, "--network-range", kNetworkRange, "--non-interactive"};
}

Result<RunOptions> AwsInstallWorld::Command(std::vector<std::string> args) {
  // Written anew for each command, so changes made through Script() between runs take effect. The
  // same file name is reused, which means a later call replaces the settings of an earlier one.
  TQ_ASSIGN_OR_RETURN(std::string file, dir_.Write("fakeclouds.json", script_.dump()));
  RunOptions o;
  o.binary = binary_;
  o.args = std::move(args);
  o.cwd = Dir();
  // The two AWS file variables name paths in the test directory that Start does not create, which
  // keeps the developer's own ~/.aws files out of the run.
  o.env = {{"TQ_FAKECLOUDS", file},
           {"AWS_ENDPOINT_URL", proxy_->Url()},
           {"AWS_ACCESS_KEY_ID", "AKIAFAKE"},
           {"AWS_SECRET_ACCESS_KEY", kSecretKey},
           {"AWS_REGION", kRegion},
           {"AWS_DEFAULT_REGION", kRegion},
           {"AWS_CONFIG_FILE", Dir() + "/no-aws-config"},
           {"AWS_SHARED_CREDENTIALS_FILE", Dir() + "/no-aws-credentials"},
           {"SSL_CERT_FILE", ca_file_}};
  // Inherited values of these could select another profile, role, cluster or certificate directory
  // than the ones set above.
  o.unset_env = {"AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ROLE_ARN", "AWS_WEB_IDENTITY_TOKEN_FILE",
                 "KUBECONFIG",  "SSL_CERT_DIR"};
  o.timeout = std::chrono::seconds(120);
  return o;
}

Result<RunResult> AwsInstallWorld::Run(std::vector<std::string> args) {
  TQ_ASSIGN_OR_RETURN(RunOptions o, Command(std::move(args)));
  return RunProcess(std::move(o));
}

std::shared_ptr<aws::Session> AwsInstallWorld::Session() const {
  aws::Config c;
  c.region = kRegion;
  c.credentials = std::make_shared<aws::StaticProvider>(aws::Credentials{"AKIAFAKE", kSecretKey});
  std::string endpoint = Endpoint();
  // Answers for the endpoint alone and reports every other name as unset, so settings in the test
  // process's environment do not come in through this lookup. The endpoint is copied, so the
  // function does not depend on this object.
  c.env = [endpoint](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") return endpoint;
    return std::nullopt;
  };
  return std::make_shared<aws::Session>(aws::Session::New(c));
}

// REST actions are judged by method and the others by their leading verb: "POST /clusters" and
// "CreateVpc" are writes, "GET /clusters/demo" and "DescribeVpcs" are not. A verb outside the list
// counts as a write, so an unfamiliar read shows up in a test instead of being hidden.
bool AwsInstallWorld::IsWrite(const std::string& action) {
  if (action.starts_with("GET ")) return false;
  for (const char* read : {"Describe", "Get", "List"}) {
    if (action.starts_with(read)) return false;
  }
  return true;
}

// Keeps the order and the repeats of the log, so a write that was retried appears twice.
std::vector<std::string> AwsInstallWorld::Writes() const {
  std::vector<std::string> out;
  for (const auto& a : Actions()) {
    if (IsWrite(a)) out.push_back(a);
  }
  return out;
}

}  // namespace tq::testing
