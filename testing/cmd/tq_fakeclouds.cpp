// tq with scripted clouds: the same command tree as the shipped program,
// with the installer's infrastructure providers, version feed, DNS resolver
// and deployment replaced by fakes described in the JSON file that
// TQ_FAKECLOUDS names. The calls the fakes saw are written to the file's
// "calls_file" when the program ends. For end-to-end tests and the
// installer benchmark only; the shipped tq has no such switch.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/pkg/cmd/tq/install/awsprovider/provider.h"
#include "cli/pkg/cmd/tq/install/azureprovider/provider.h"
#include "cli/pkg/cmd/tq/install/gcpprovider/provider.h"
#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "cli/pkg/cmd/tq/root.h"
#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/console.h"
#include "lib/azure/environment.h"
#include "lib/base/clock.h"
#include "lib/http/client.h"
#include "lib/json/value.h"
#include "pkg/apiserver/types/version.h"
#include "pkg/client/client.h"
#include "pkg/client/config/config.h"
#include "server/cloudinfra/clusters/providers/register_clusters.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks.h"
#include "testing/install_fakes.h"

namespace {

using tq::json::Value;

// Answers host lookups from a JSON object that maps a host to a list of addresses, or to a string
// that becomes the error text. With {"a": "boom"}, looking up "a" fails with "boom" and any other
// host is not found.
class FileResolver : public tq::utils::dns::Resolver {
 public:
  explicit FileResolver(Value answers) : answers_(std::move(answers)) {}
  tq::Result<std::vector<std::string>> LookupHost(const tq::Context&,
                                                  const std::string& host) override {
    // Checked before the lookup below, since operator[] on a JSON object that is not const would
    // add the missing host as null.
    if (!answers_.contains(host)) return tq::Error(tq::utils::dns::ErrNotFound);
    const Value& a = answers_[host];
    if (a.is_string()) return tq::Error(a.get<std::string>());
    return a.get<std::vector<std::string>>();
  }

 private:
  Value answers_;
};

// Stands in for the platform's deployment by recording each operation as a step of the shared
// script, whose result decides whether the operation succeeds. Two parts can still be real: the
// management credentials in Install and the cluster's dependencies.
class FakeDeployment : public tq::cmd::install::Deployment {
 public:
  FakeDeployment(tq::testing::CloudScript& s, std::string password, Value platform)
      : s_(s), password_(std::move(password)), platform_(std::move(platform)) {}
  tq::Result<void> Install(const tq::Context& ctx, const InstallOptions& o,
                           std::string& password) override {
    // A failing step returns here, before the password is set and before any credentials are made.
    TQ_TRY(s_.Step("deploy.Install " + o.ns + " " + o.release));
    password = password_;
    // With a platform ("platform" {server, token}), the platform's cloud
    // identity is made as the real deployment makes it once its API is up.
    if (platform_.is_object() && o.provider != nullptr && !o.provider->UseImplicitCredentials()) {
      // The configuration is built in memory, with a server, a login and a profile all named
      // "platform". The profile ties the first two together and has to be current for the client
      // to use them.
      auto config = std::make_shared<tq::client::config::Config>();
      config->AddServer("platform", {platform_.value("server", std::string()), ""});
      tq::client::config::AuthInfo auth;
      auth.token = platform_.value("token", std::string());
      config->AddAuthInfo("platform", auth);
      config->AddProfile("platform", {"platform", "platform", ""});
      config->current_profile = "platform";
      TQ_ASSIGN_OR_RETURN(auto client, tq::client::New(config));
      // The provider makes the cloud identity through the client just built, so the server named
      // in the script file must answer by now.
      TQ_TRY(o.provider->EnsureManagementCredentials(ctx, *client, ""));
    }
    return tq::Ok();
  }
  tq::Result<void> Remove(const tq::Context&, const std::string& ns,
                          const std::string& release) override {
    return s_.Step("deploy.Remove " + ns + " " + release);
  }
  tq::Result<void> DumpEmbeddedHelm(std::ostream& out) override {
    // Written before the step is recorded, so the text appears even when the script makes the step
    // fail.
    out << "# the embedded chart\n";
    return s_.Step("deploy.DumpEmbeddedHelm");
  }
  tq::Result<void> InstallKubeDependencies(const tq::Context& ctx,
                                           const tq::cmd::install::conf::DepsOptions& deps,
                                           const std::string& cloud, const std::string& account,
                                           tq::apis::compute::v2beta1::Cluster& cluster) override {
    // Recorded in both cases, so the calls file shows this step whether or not the real deployment
    // then runs.
    TQ_TRY(s_.Step("deploy.InstallKubeDependencies " + cloud));
    if (kube_deps_ == nullptr) return tq::Ok();
    return kube_deps_->InstallKubeDependencies(ctx, deps, cloud, account, cluster);
  }
  // The shipped deployment of the cluster's dependencies (charts from
  // TQ_CHART_FOLDER), in place of the scripted step.
  void UseRealKubeDependencies(std::unique_ptr<tq::cmd::install::Deployment> real) {
    // Takes ownership. Once set, InstallKubeDependencies passes its arguments on to this object
    // after the scripted step, and the other operations stay scripted.
    kube_deps_ = std::move(real);
  }

 private:
  // Not owned. The script is a static in SetUpFakes, so it outlives each deployment the factory
  // makes.
  tq::testing::CloudScript& s_;
  std::string password_;
  Value platform_;
  std::unique_ptr<tq::cmd::install::Deployment> kube_deps_;
};

// Writes the recorded calls when it goes out of scope, so each way out of main that unwinds the
// stack produces the file, failed commands included. A direct call to exit would skip it.
struct CallsWriter {
  tq::testing::CloudScript* script = nullptr;
  std::string path;
  ~CallsWriter() {
    // The script stays null when TQ_FAKECLOUDS is unset or its file is rejected, and the path is
    // empty when no "calls_file" is given. Nothing is written then.
    if (script == nullptr || path.empty()) return;
    std::ofstream out(path);
    for (const auto& c : script->calls) out << c << "\n";
  }
};

// Reads the script file and replaces the installer's hooks before the command tree is built.
// Without TQ_FAKECLOUDS it changes nothing and succeeds. It returns false only after printing the
// reason.
bool SetUpFakes(CallsWriter& writer) {
  const char* path = std::getenv("TQ_FAKECLOUDS");
  if (path == nullptr) return true;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Exceptions are turned off, so bad JSON yields a discarded value. A file that cannot be opened
  // leaves the text empty and ends in the same error.
  Value cfg = Value::parse(text.str(), nullptr, false);
  if (cfg.is_discarded() || !cfg.is_object()) {
    std::cerr << "Error: TQ_FAKECLOUDS does not name a JSON object\n";
    return false;
  }
  // Static, because the providers, the deployments and the CallsWriter in main refer to it long
  // after this function returns.
  static tq::testing::CloudScript script;
  if (cfg.contains("addresses")) script.addresses = cfg["addresses"];
  if (cfg.contains("create_states")) {
    auto states = cfg["create_states"].get<std::vector<std::string>>();
    script.create_states.assign(states.begin(), states.end());
  }
  // By default there is no cluster yet but the network exists, so a file that leaves both out
  // describes an install into a network already there.
  script.cluster_exists = cfg.value("cluster_exists", false);
  script.network_exists = cfg.value("network_exists", true);
  script.cluster_detail = cfg.value("cluster_detail", std::string());
  if (cfg.contains("api")) {
    script.client_config.host = cfg["api"].value("host", std::string());
    script.client_config.ca_data = cfg["api"].value("ca", std::string());
    script.client_config.bearer_token = cfg["api"].value("token", std::string());
  }
  // From here on the calls file is written even if a later check makes this function return false.
  writer.script = &script;
  writer.path = cfg.value("calls_file", std::string());
  // Clouds named in "real_clouds" keep the shipped provider, for runs
  // against the cloud fakes (moto, AzureFake, GcpFake); the rest are scripted.
  const struct {
    const char* cloud;
    void (*register_real)();
  } kClouds[] = {
      {"aws", &tq::cmd::install::awsprovider::Register},
      {"gcp", &tq::cmd::install::gcpprovider::Register},
      {"azure", &tq::cmd::install::azureprovider::Register},
  };
  Value real = cfg.value("real_clouds", Value::array());
  for (const auto& [cloud, register_real] : kClouds) {
    // A "real_clouds" that is not an array counts as naming none. With ["aws"], aws gets its
    // shipped provider while gcp and azure get scripted ones.
    bool wanted = real.is_array() && std::find(real.begin(), real.end(), cloud) != real.end();
    if (wanted && register_real != nullptr) {
      register_real();
      continue;
    }
    // Reached only for a table entry whose function is null, which would mean that the cloud has
    // no shipped provider to use.
    if (wanted) {
      std::cerr << "Error: no real infrastructure provider for " << cloud << "\n";
      return false;
    }
    // Each call makes a new provider, but all of them share the one script, so state and recorded
    // calls carry over between providers and clouds.
    tq::cmd::install::infra::RegisterProvider(cloud, [](tq::cmd::utils::CliProgressReporter&) {
      return std::make_unique<tq::testing::ScriptedInfraProvider>(script);
    });
  }
  // The Azure fake's CA, trusted besides the system's by every Azure client.
  if (std::string ca = cfg.value("azure_ca", std::string()); !ca.empty()) {
    tq::http::ClientOptions o;
    o.timeout = std::chrono::seconds(60);
    o.follow_redirects = false;
    o.extra_ca_pem = ca;
    tq::azure::SetDefaultTransport(std::make_shared<const tq::http::Client>(o));
  }
  if (cfg.contains("release_line")) {
    // Copied into the accessor, which is called after cfg is gone. It has to be set before the
    // default feed below, which asks for the release line.
    std::string line = cfg["release_line"];
    tq::apiserver::types::SetTQMajorMinorVersionAccessor([line] { return line; });
  }
  Value feed = cfg.value("feed", Value());
  if (feed.is_null()) {
    // The default feed offers one version, 1.29.4, under the key "*" and marks it as the default
    // for the current release line, so a script file needs no feed of its own.
    feed = {
        {"*",
         {{{"Version", "1.29.4"}, {"Default", {tq::apiserver::types::TQMajorMinorVersion()}}}}}};
  }
  // The feed goes back to text and through the shipped parser on each read, so the parsing is
  // exercised too. The requested name is ignored.
  tq::cmd::install::plans::SetFeedReader([feed](const tq::Context&, std::string_view) {
    return tq::metadata::cloudstorage::ParseKubernetesVersionsFile(feed.dump());
  });
  // Static because SetResolver is given a pointer to it, which is used while the command runs.
  // Without "dns" each host is not found.
  static FileResolver resolver(cfg.value("dns", Value::object()));
  tq::cmd::install::SetResolver(&resolver);
  // "real_deployment": the shipped platform deployment (charts into the
  // cluster of "api", the post-install steps against the new platform).
  if (cfg.value("real_deployment", false)) {
    // Returns early, so "password", "platform" and "real_kube_deps" have no effect in this mode.
    // The providers, feed and resolver set above stay in place.
    tq::cmd::install::tessary::RegisterDeployment();
    return true;
  }
  std::string password = cfg.value("password", std::string());
  Value platform = cfg.value("platform", Value());
  const bool real_kube_deps = cfg.value("real_kube_deps", false);
  // The settings are captured by value because the factory runs after this function has returned.
  // The script is static and needs no capture.
  tq::cmd::install::SetDeploymentFactory(
      [password, platform, real_kube_deps](const tq::cmd::install::DeploymentInputs& in) {
        auto d = std::make_unique<FakeDeployment>(script, password, platform);
        if (real_kube_deps) {
          // The shipped manager gets the same inputs as the factory, but only its dependency step
          // is reached, through the fake that owns it.
          d->UseRealKubeDependencies(std::make_unique<tq::cmd::install::tessary::Manager>(in));
        }
        return d;
      });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tq::cmd::utils::SetUpConsole();
  tq::server::cloudinfra::networks::clusternetwork::RegisterNetworkProviders();
  tq::server::cloudinfra::clusters::providers::RegisterClusterProviders();
  // Declared before the command tree, so it is destroyed after it and also lists calls made while
  // the tree is torn down.
  CallsWriter writer;
  if (!SetUpFakes(writer)) return 1;
  try {
    auto root = tq::cmd::NewTessaryCommand(std::cin, std::cout, std::cerr);
    if (!root) {
      std::cerr << "Error: " << root.error().Text();
      return 1;
    }
    // Waits of the scripted clouds pass at once.
    static tq::FakeClock clock;
    (*root)->SetContext(tq::WithClock(tq::Context(), clock));
    std::vector<std::string> args(argv + 1, argv + argc);
    auto result = (*root)->Execute(args);
    // A failed command gives exit code 1, and no error text is printed at this point.
    return result ? 0 : 1;
  } catch (const tq::cmd::utils::ExitRequest& exit) {
    std::cout.flush();
    // Commands that end early throw ExitRequest. Returning its code from main still runs the
    // CallsWriter, so those runs record their calls as well.
    return exit.code;
  }
}
