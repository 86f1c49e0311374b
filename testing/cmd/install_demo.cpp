// tq-install-demo: `tq install` for AWS from start to removal with every
// outside system on loopback: moto for the cloud (behind the scripted proxy
// that gives EKS clusters an API server), the Kubernetes API stand-in, a
// TLS OIDC issuer, a fixed Kubernetes version feed, DNS answers and the
// stand-in charts of testing/charts. It runs tq-fakeclouds (tq with those
// addresses replaced; the cluster's dependencies deployed by the shipped
// code, the platform chart's deployment scripted), prints what each run
// printed, and lists what the cloud and the cluster hold
// after the install and after the removal. Exits non-zero when a run
// fails or the removal leaves something the install made.
//   tq-install-demo [TQ_FAKECLOUDS]   default: beside this program
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "lib/aws/ec2.h"
#include "lib/aws/eks.h"
#include "lib/aws/iam.h"
#include "lib/aws/kms.h"
#include "testing/aws_install_world.h"
#include "testing/chart_archive.h"
#include "testing/kube/readiness.h"
#include "testing/run_tq.h"

namespace {

using tq::testing::AwsInstallWorld;

// The listing, or nothing when the emulator refuses it.
template <class T>
std::vector<T> Or(tq::Result<std::vector<T>> r) {
  return r ? std::move(*r) : std::vector<T>();
}

tq::aws::Selector By(const std::string& filter, const std::string& value) {
  tq::aws::Selector s;
  s.Filters.push_back({filter, {value}});
  return s;
}

constexpr char kCluster[] = "tessary";
constexpr char kInstance[] = "demo1";

std::vector<std::string> Settings() {
  return {"--non-interactive",      "--cloud",         "aws",
          "--cluster-name",         kCluster,          "--region",
          AwsInstallWorld::kRegion, "--network-range", AwsInstallWorld::kNetworkRange,
          "--instance-identifier",  kInstance};
}

bool Run(AwsInstallWorld& w, const std::string& title, std::vector<std::string> args,
         const std::string& want) {
  std::string line = "$ tq";
  for (const auto& a : args) line += " " + a;
  std::cout << "\n" << title << "\n" << line << "\n" << std::flush;
  auto started = std::chrono::steady_clock::now();
  auto o = w.Command(std::move(args));
  if (!o) {
    std::cerr << "install-demo: " << o.error().Text() << "\n";
    return false;
  }
  o->env.push_back({"TQ_CHART_FOLDER", w.Dir() + "/charts"});
  auto r = tq::testing::RunProcess(std::move(*o));
  if (!r) {
    std::cerr << "install-demo: " << r.error().Text() << "\n";
    return false;
  }
  std::cout << r->out << r->err;
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  std::cout << "(exit " << r->exit_code << ", " << s << " s)\n" << std::flush;
  if (r->exit_code != 0 || (r->out + r->err).find(want) == std::string::npos) {
    std::cerr << "install-demo: the run did not end with \"" << want << "\"\n";
    return false;
  }
  return true;
}

// What the emulator holds of the installation; the number of objects.
int List(AwsInstallWorld& w, const std::vector<std::string>& roles) {
  auto session = w.Session();
  const tq::Context ctx = tq::Background();
  tq::aws::EC2 ec2(session);
  int n = 0;
  auto show = [&](const std::string& what, const std::string& detail) {
    std::cout << "  " << what << " " << detail << "\n";
    ++n;
  };
  for (const auto& v : Or(ec2.DescribeVpcs(ctx, {}))) {
    if (v.Tags.empty()) continue;  // the account's default VPC
    show("VPC", v.VpcId + " " + v.CidrBlock);
    for (const auto& s : Or(ec2.DescribeSubnets(ctx, By("vpc-id", v.VpcId)))) {
      show("  subnet", s.SubnetId + " " + s.CidrBlock + " " + s.AvailabilityZone);
    }
    for (const auto& g : Or(ec2.DescribeNatGateways(ctx, By("vpc-id", v.VpcId)))) {
      if (g.State != "deleted") show("  NAT gateway", g.NatGatewayId + " " + g.State);
    }
  }
  for (const auto& a : Or(ec2.DescribeAddresses(ctx, {}))) {
    std::string name;
    for (const auto& t : a.Tags) {
      if (t.Key == "Name") name = t.Value;
    }
    show("Elastic IP", a.PublicIp + " " + name);
  }
  tq::aws::EKS eks(session);
  if (auto c = eks.DescribeCluster(ctx, kCluster); c) {
    show("EKS cluster", c->Name + " " + c->Version + " " + c->Status);
    for (const auto& g : Or(eks.ListNodegroups(ctx, kCluster))) show("  node group", g);
    // What the dependencies' charts put on the cluster, as Helm records
    // it. The stand-in API outlives the cluster; a real cluster's objects
    // go with it.
    for (const auto& s : w.Api().Objects("", "secrets")) {
      const std::string name = s["metadata"].value("name", "");
      if (name.starts_with("sh.helm.release.v1.")) {
        show("  Helm release", s["metadata"].value("namespace", "") + "/" + name.substr(19));
      }
    }
  }
  tq::aws::IAM iam(session);
  for (const auto& r : roles) {
    if (iam.GetRole(ctx, r)) show("IAM role", r);
  }
  tq::aws::KMS kms(session);
  for (const auto& a : Or(kms.ListAliases(ctx))) {
    if (!a.AliasName.starts_with("alias/aws/")) show("KMS alias", a.AliasName);
  }
  if (n == 0) std::cout << "  (nothing)\n";
  std::cout << std::flush;
  return n;
}

// The roles the runs since the last ClearLog created.
std::vector<std::string> CreatedRoles(AwsInstallWorld& w) {
  std::vector<std::string> out;
  for (const auto& r : w.Proxy().Requests()) {
    if (tq::testing::AwsAction(r) != "CreateRole") continue;
    auto at = r.body.find("RoleName=");
    if (at == std::string::npos) continue;
    at += 9;
    out.push_back(r.body.substr(at, r.body.find('&', at) - at));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary;
  if (argc > 1) {
    binary = argv[1];
  } else {
    std::string self = argv[0];
    auto slash = self.rfind('/');
    binary =
        (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/tq-fakeclouds";
  }
  // The runs start in a directory of their own.
  char* full = realpath(binary.c_str(), nullptr);
  if (full == nullptr || access(full, X_OK) != 0) {
    std::cerr << "install-demo: no program at " << binary << "\n";
    return 2;
  }
  binary = full;
  free(full);
  std::string why;
  std::cout << "install-demo: starting the AWS emulator and the stand-ins\n" << std::flush;
  auto world = AwsInstallWorld::Start(binary, &why);
  if (!world || *world == nullptr) {
    std::cerr << "install-demo: the AWS emulator cannot run here: "
              << (world ? why : world.error().Text()) << "\n";
    return 2;
  }
  AwsInstallWorld& w = **world;
  // The cluster takes what the dependencies' charts hold and reports each
  // workload ready at once.
  w.Api().AddKind({"networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies"});
  w.Api().AddKind(tq::testing::kube::kClusterIssuerKind);
  w.Api().SetReadinessHook(tq::testing::kube::InstantReadiness());
  w.Script()["real_kube_deps"] = true;
  for (auto [name, version] :
       {std::pair{"ingress-nginx", "4.6.1"}, std::pair{"cert-manager", "v1.12.0"},
        std::pair{"aws-ebs-csi-driver", "2.19.0"}}) {
    std::filesystem::create_directories(w.Dir() + "/charts");
    std::ofstream out(w.Dir() + "/charts/" + name + "-" + version + ".tgz", std::ios::binary);
    out << tq::testing::PackChartFolder(tq::testing::StandInChart(name));
    if (!out.flush()) {
      std::cerr << "install-demo: cannot write the chart folder in " << w.Dir() << "\n";
      return 2;
    }
  }
  std::cout << "install-demo: AWS at " << w.Endpoint() << ", the cluster's API at " << w.Api().Url()
            << ", OIDC issuer " << w.Issuer() << "\n";

  std::vector<std::string> infra = w.InfraArgs(kCluster);
  infra.push_back("--instance-identifier");
  infra.push_back(kInstance);
  if (!Run(w, "1. The network, the EKS cluster and the ingress addresses", infra,
           "Cluster built and K8S API access available")) {
    return 1;
  }
  // The platform's host names answer with the ingress addresses, as the
  // operator's DNS would once pointed at them.
  tq::json::Value ips = tq::json::Value::array();
  tq::aws::EC2 ec2(w.Session());
  for (const char* n : {"1", "2"}) {
    for (const auto& a : Or(ec2.DescribeAddresses(
             tq::Background(), By("tag:Name", std::string(kCluster) + "-ingress-" + n)))) {
      ips.push_back(a.PublicIp);
    }
  }
  w.Script()["dns"] = {{"api.example.org", ips}, {"portal.example.org", ips}};
  w.Script()["password"] = "demo-admin-password";

  std::vector<std::string> install = {"install"};
  for (auto& s : Settings()) install.push_back(s);
  for (const char* s : {"--domain", "example.org", "--api-host", "api.example.org", "--ui-host",
                        "portal.example.org"}) {
    install.push_back(s);
  }
  if (!Run(w, "2. The installation", install, "Tessary is installed")) return 1;
  std::vector<std::string> roles = CreatedRoles(w);

  std::cout << "\n3. What the AWS emulator and the cluster hold now\n";
  int made = List(w, roles);

  std::vector<std::string> remove = {"install", "--remove", "--confirm-instance-id-for-remove",
                                     kInstance};
  for (auto& s : Settings()) remove.push_back(s);
  if (!Run(w, "4. The removal", remove, "Tessary has been uninstalled")) return 1;

  std::cout << "\n5. What the AWS emulator holds after the removal\n";
  int left = List(w, roles);
  std::cout << "\ninstall-demo: " << made << " objects made, " << left << " left\n";
  return made > 0 && left == 0 ? 0 : 1;
}
