// An AWS account for end-to-end runs of the installer: moto behind the
// scripted proxy, a Kubernetes API server that the EKS cluster's endpoint
// and CA point at (moto's clusters are ACTIVE at once with no API server,
// so the proxy edits DescribeCluster), a TLS OIDC issuer for the cluster's
// identity provider, and the environment that runs tq-fakeclouds with the
// shipped AWS infrastructure provider. The servers live in the test
// process, so they outlive every tq run (a killed one included).
//
//   auto world = AwsInstallWorld::Start(TQ_BINARY_DIR "/tq-fakeclouds", &why);
//   if (!*world) GTEST_SKIP() << why;
//   auto r = (*world)->Run((*world)->InfraArgs());
//   EXPECT_THAT((*world)->Writes(), IsEmpty());  // after a second run
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"
#include "testing/aws_fakes.h"
#include "testing/fake_server.h"
#include "testing/kube/api_server.h"
#include "testing/run_tq.h"
#include "testing/temp_dir.h"

namespace tq::aws {
class Session;
}  // namespace tq::aws

namespace tq::testing {

class AwsInstallWorld {
 public:
  static constexpr char kAccount[] = "123456789012";  // moto's
  static constexpr char kRegion[] = "eu-west-2";
  static constexpr char kNetworkRange[] = "10.0.0.0/16";
  // Distinct, so that a test can look for it in what tq printed.
  static constexpr char kSecretKey[] = "tqE2eSecretAccessKey0123456789abcdefWXYZ";

  // `binary` is the tq-fakeclouds program. Null (with the reason in `why`)
  // when moto_server cannot run here.
  static Result<std::unique_ptr<AwsInstallWorld>> Start(std::string binary, std::string* why);
  ~AwsInstallWorld();

  // An empty AWS account, an empty proxy log and a new, empty cluster API.
  Result<void> Reset();
  // Forgets the proxy's log (the EKS scripts stay).
  void ClearLog();

  // The arguments of `install infra` for cluster `cluster`.
  std::vector<std::string> InfraArgs(const std::string& cluster = "tessary") const;
  // The options RunProcess needs for a run of tq-fakeclouds with `args`
  // (for harnesses that start and stop the program themselves); the
  // fakeclouds file is written first.
  Result<RunOptions> Command(std::vector<std::string> args);
  Result<RunResult> Run(std::vector<std::string> args);

  // The tq-fakeclouds settings ("real_clouds": ["aws"] preset): add "dns",
  // "password" and so on before a run.
  json::Value& Script() { return script_; }
  // Every run's working directory (installation files land here).
  const std::string& Dir() const { return dir_.Path(); }

  // The OIDC issuer EKS reports for every cluster.
  std::string Issuer() const;
  AwsProxy& Proxy() { return *proxy_; }
  MotoServer& Moto() { return *moto_; }
  kube::FakeApiServer& Api() { return *api_; }
  // The AWS endpoint, for clients of the test process.
  std::string Endpoint() const { return proxy_->Url(); }
  // A session of the test process on that endpoint, in the region, with
  // the keys tq runs with: for reading back what a run made (its requests
  // are logged like tq's).
  std::shared_ptr<aws::Session> Session() const;

  // Requests the proxy saw since the last ClearLog, and the writes among
  // them (anything but Describe*, Get*, List* and REST GETs).
  std::vector<std::string> Actions() const { return proxy_->Actions(); }
  std::vector<std::string> Writes() const;
  static bool IsWrite(const std::string& action);

 private:
  AwsInstallWorld(TempDir dir) : dir_(std::move(dir)) {}
  Result<void> StartApi();
  void AddScripts();

  TempDir dir_;
  std::string binary_;
  MotoServer* moto_ = nullptr;
  std::unique_ptr<AwsProxy> proxy_;
  std::unique_ptr<kube::FakeApiServer> api_;
  std::unique_ptr<FakeServer> issuer_;
  std::string ca_file_;
  json::Value script_;
};

}  // namespace tq::testing
