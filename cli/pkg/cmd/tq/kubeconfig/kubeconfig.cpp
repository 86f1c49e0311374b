/*
 * Fetches a workspace's clusters from the API server and merges them into the local kubectl files
 * as cluster, user and context entries. Run validates nothing itself: it fetches one cluster or
 * the list, has WriteConfig merge them under the file lock, and then switches the current context
 * directly for a named cluster or through ChooseKubeContext for a list. ContextName gives the key
 * used in both the merge and the switch, which is what makes the switch land on an entry just
 * written. The switch takes the lock a second time, after the merge has succeeded.
 */
#include "cli/pkg/cmd/tq/kubeconfig/kubeconfig.h"

#include <ostream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/login/questions.h"
#include "lib/base/encoding.h"
#include "lib/base/gofmt.h"
#include "lib/kube/kubeconfig.h"
#include "lib/os/env.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/utils/cert/cert.h"

namespace tq::cmd::kubeconfig {
namespace {

// Parallel runs hold the lock for milliseconds; a lock still there after
// this long was left by a killed run, and the error names it.
constexpr std::chrono::seconds kLockWait{5};

// The callback keeps a reference to the stream, so the stream must outlive the lock attempt. The
// flush makes the notice visible while the command is still waiting.
kube::KubeConfigLock::WaitNotice LockNotice(std::ostream& err) {
  return [&err](const std::string& lock_file) {
    err << fmt::format("Waiting for the kubeconfig lock {} (held by another process?)\n", lock_file)
        << std::flush;
  };
}

// Reads the string at v[a][b] without throwing on a partial object: a missing key, a non-object at
// a or a non-string at b all give "". Callers therefore treat an absent field and an empty one
// alike, such as a cluster that has no authProxyEndpoint yet.
std::string Str(const json::Value& v, const char* a, const char* b) {
  auto x = v.find(a);
  if (x == v.end() || !x->is_object()) return "";
  auto y = x->find(b);
  return y != x->end() && y->is_string() ? y->get<std::string>() : "";
}

// The host of "host:port", "[v6]:port" or a bare host.
std::string HostOf(std::string endpoint) {
  // A path after the host is cut first, so that a colon in the path cannot be taken for the port
  // separator.
  size_t slash = endpoint.find('/');
  if (slash != std::string::npos) endpoint.resize(slash);
  if (!endpoint.empty() && endpoint.front() == '[') {
    // For "[::1]:443" the bracket closes at index 4, and substr(1, 3) gives "::1". Without a
    // closing bracket the text is returned as it is.
    size_t close = endpoint.find(']');
    return close == std::string::npos ? endpoint : endpoint.substr(1, close - 1);
  }
  // The port is cut only when the text has a single colon: "proxy.example:443" becomes
  // "proxy.example", while a bare IPv6 address such as "fe80::1" has several and is kept whole.
  size_t colon = endpoint.rfind(':');
  if (colon != std::string::npos && endpoint.find(':') == colon) endpoint.resize(colon);
  return endpoint;
}

// The workspace's clusters, as listed.
Result<std::vector<json::Value>> ListClusters(client::Interface& c, const std::string& workspace) {
  // A failed request is returned as an error, but a reply whose items field is missing or not an
  // array counts as an empty list.
  json::Value list;
  TQ_TRY(c.Request().Workspace(workspace).Resource("clusters").Result(&list).Get().Error());
  std::vector<json::Value> out;
  auto items = list.find("items");
  if (items != list.end() && items->is_array()) {
    for (const auto& i : *items) out.push_back(i);
  }
  return out;
}

}  // namespace

// The server URL is always set; the CA data is added only when the certificate parses and covers
// the host without its port. The whole PEM text is encoded, not just the block that was checked,
// so a chain of leaf and CA reaches kubectl intact.
json::Value ClusterEntry(const std::string& endpoint, const std::string& certificate_pem) {
  json::Value entry{{"server", "https://" + endpoint}};
  auto next = ::tq::utils::cert::LoadNextCertificateData(certificate_pem);
  // Only a certificate that passed the check is trusted; anything else
  // leaves kubectl on the system roots.
  if (next.ok() && next->cert && next->cert->VerifyHostname(HostOf(endpoint)).ok()) {
    entry["certificate-authority-data"] = encoding::Base64Encode(certificate_pem);
  }
  return entry;
}

// A custom name wins over everything read from the cluster. Otherwise the workspace is derived
// from the cluster's metadata.namespace, not from the Workspace option, and joined to the name
// with a dot, as in "other.dev".
std::string KubeConfigOptions::ContextName(const json::Value& cluster) const {
  if (!KubeContext.empty()) return KubeContext;
  return std::string(apis::core::v1alpha1::ToWorkspace(Str(cluster, "metadata", "namespace"))) +
         "." + Str(cluster, "metadata", "name");
}

// The workspace is checked first, so its error wins when both rules are broken. A namespace
// applies to the context of one named cluster, hence the second rule.
Result<void> KubeConfigOptions::Validate() {
  if (Workspace.empty()) return Error("no workspace defined");
  if (!Namespace.empty() && ClusterUniqueName.empty()) {
    return Error("namespace cannot be set when cluster is unset");
  }
  return Ok();
}

// An empty workspace listing is a success with a message and leaves the kubectl files alone. An
// unknown cluster name instead fails in the request, because a single cluster is fetched by name.
Result<void> KubeConfigOptions::Run() {
  // An exec user entry stores this path as the command kubectl runs, so it has to be known before
  // WriteConfig. A path set by the caller is kept.
  if (TessaryPath.empty()) {
    TQ_ASSIGN_OR_RETURN(TessaryPath, utils::ExecutablePath());
  }
  std::vector<json::Value> clusters;
  if (!ClusterUniqueName.empty()) {
    json::Value one;
    TQ_TRY(factory->Client()
               .Request()
               .Workspace(Workspace)
               .Resource("clusters")
               .Name(ClusterUniqueName)
               .Result(&one)
               .Get()
               .Error());
    clusters.push_back(std::move(one));
  } else {
    TQ_ASSIGN_OR_RETURN(clusters, ListClusters(factory->Client(), Workspace));
  }
  if (clusters.empty()) {
    factory->Println("No clusters provisioned in workspace: {}", Quote(Workspace));
    return Ok();
  }
  // The paths are resolved once and passed on, so the merge and the later context switch work on
  // the same files.
  const std::vector<std::string> paths = kube::KubeConfigPaths();
  TQ_TRY(WriteConfig(clusters, paths));
  // A named cluster needs no question: its context becomes current unless the caller asked to keep
  // the old one. Either way the interactive choice below is not reached.
  if (!ClusterUniqueName.empty()) {
    if (SkipContextSwitch) return Ok();
    std::string name = ContextName(clusters.front());
    TQ_TRY(kube::ModifyKubeConfig(
        paths,
        [&](kube::KubeConfig& c) -> Result<void> {
          c.SetCurrentContext(name);
          return Ok();
        },
        kLockWait, LockNotice(factory->Stderr())));
    factory->Println("Current kubectl context set to {}", name);
    return Ok();
  }
  if (!NonInteractive) return ChooseKubeContext(paths);
  return Ok();
}

// Gives one user entry to all the clusters of the run and one cluster and context pair to each
// cluster that is ready. The entries are changed inside the callback; the count and the merged
// document are copied out of it for use after the lock is released.
Result<json::Value> KubeConfigOptions::WriteConfig(const std::vector<json::Value>& clusters,
                                                   const std::vector<std::string>& paths) {
  const std::string profile = factory->Client().CurrentProfile();
  const auto auth = factory->Config().GetAuthInfo(profile);
  json::Value written;
  int imported = 0;
  // The lock is held from the read to the write, so parallel runs never
  // drop each other's entries; nothing is written when a step fails.
  TQ_TRY(kube::ModifyKubeConfig(
      paths,
      [&](kube::KubeConfig& files) -> Result<void> {
        std::string user;
        if (auth.oidc) {
          // kubectl's oidc provider reads these from the file, so they are
          // kept there in clear, as it requires.
          user = "tessary";
          const auto& o = *auth.oidc;
          files.SetEntry(kube::KubeConfig::kUsers, user,
                         json::Value{{"auth-provider",
                                      {{"name", "oidc"},
                                       {"config",
                                        {{"access-token", o.access_token},
                                         {"client-id", o.client_id},
                                         {"client-secret", o.client_secret},
                                         {"id-token", o.id_token},
                                         {"idp-issuer-url", o.authorize_url},
                                         {"refresh-token", o.refresh_token}}}}}});
        } else if (auth.identity) {
          // With an identity login the entry holds no token. kubectl runs the tq binary with the
          // profile's name to obtain a credential, and TESSARY_CONFIG points that child process at
          // the same client configuration as this run.
          user = profile;
          json::Value env = json::Value::array();
          env.push_back({{"name", "TESSARY_CONFIG"},
                         {"value", client::config::GetClientConfigurationPath()}});
          files.SetEntry(kube::KubeConfig::kUsers, user,
                         json::Value{{"exec",
                                      {{"apiVersion", "client.authentication.k8s.io/v1beta1"},
                                       {"command", TessaryPath},
                                       {"args", {"--profile=" + profile, "alpha", "authorize"}},
                                       {"env", std::move(env)}}}});
        } else {
          // Returning an error from the callback abandons the merge, so a profile without a
          // supported login adds no clusters that would lack a user.
          return errors::ErrProfileInvalid{.custom = {"authentication method not supported"},
                                           .profile = profile}
              .ToError();
        }
        int count = 0;
        for (const auto& c : clusters) {
          if (FilterDeleting && Str(c, "status", "status") == "Deleting") continue;
          std::string endpoint = Str(c, "status", "authProxyEndpoint");
          // A cluster without a proxy endpoint has no server address to write. It is reported and
          // left out of the count, and the other clusters still go in.
          if (endpoint.empty()) {
            factory->Println("Cluster: {} is still pending, ignoring for now",
                             Str(c, "metadata", "name"));
            continue;
          }
          std::string name = ContextName(c);
          files.SetEntry(kube::KubeConfig::kClusters, name,
                         ClusterEntry(endpoint, Str(c, "status", "authProxyCertificate")));
          json::Value context{{"cluster", name}, {"user", user}};
          // An explicit namespace wins. Otherwise the one already stored in a context of the same
          // name is carried over, because the context object is built anew and a repeated import
          // would lose the user's default namespace.
          if (!Namespace.empty()) {
            context["namespace"] = Namespace;
          } else if (const json::Value* old = files.Entry(kube::KubeConfig::kContexts, name)) {
            if (old->contains("namespace")) context["namespace"] = (*old)["namespace"];
          }
          files.SetEntry(kube::KubeConfig::kContexts, name, std::move(context));
          ++count;
        }
        imported = count;
        written = files.Doc();
        return Ok();
      },
      kLockWait, LockNotice(factory->Stderr())));
  // Only once the file is written.
  factory->Println("Imported {} clusters into your kubeconfig: {}, (format: <workspace>.<cluster>)",
                   imported, Quote(paths.front()));
  factory->Println("View the provisioned contexts using: $ kubectl config get-contexts");
  return written;
}

// Lists the clusters again and offers those that pass the same two filters as WriteConfig, so a
// cluster that was skipped there is not offered here. The picked pointers refer into the clusters
// vector, which must not change while they are in use.
Result<void> KubeConfigOptions::ChooseKubeContext(const std::vector<std::string>& paths) {
  TQ_ASSIGN_OR_RETURN(auto clusters, ListClusters(factory->Client(), Workspace));
  if (clusters.empty()) return Ok();
  std::vector<std::string> options{"No change - leave current context"};
  std::vector<const json::Value*> picked;
  for (const auto& c : clusters) {
    if (Str(c, "status", "authProxyEndpoint").empty()) continue;
    if (FilterDeleting && Str(c, "status", "status") == "Deleting") continue;
    options.push_back(Str(c, "metadata", "name"));
    picked.push_back(&c);
  }
  TQ_ASSIGN_OR_RETURN(
      std::string answer,
      login::AskChoice(*factory, "Do you want to switch your kubectl context (or ctrl-c)",
                       options));
  // The answer comes back as the option's text, so the choice is found by comparing strings; the
  // first option means the files stay untouched.
  if (answer == options.front()) return Ok();
  for (const auto* c : picked) {
    if (Str(*c, "metadata", "name") != answer) continue;
    std::string name = ContextName(*c);
    return kube::ModifyKubeConfig(
        paths,
        [&](kube::KubeConfig& files) -> Result<void> {
          files.SetCurrentContext(name);
          return Ok();
        },
        kLockWait, LockNotice(factory->Stderr()));
  }
  return Ok();
}

// The flags write straight into the fields of the shared options object, so it has to live as long
// as the command does. Workspace and TessaryPath have no flag here: the first must be filled in
// before Validate, the second is resolved by Run.
std::unique_ptr<cli::Command> NewCmdKubeConfig(utils::Factory& f) {
  auto o = std::make_shared<KubeConfigOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>(
      "kubeconfig", "Adds your workspace provisioned clusters to your kubeconfig");
  cmd->SetLong(
      "Provisions your local kubectl configuration with the clusters available to the "
      "workspace, adding a context for each to the kubeconfig in your home directory. A single "
      "--cluster also switches the current kubectl context to that cluster, and --namespace "
      "sets its default namespace. Contexts are named <workspace>.<cluster>.");
  cmd->SetExample(
      "# Update the kubeconfig with all the clusters of the workspace\n$ tq kubeconfig\n\n"
      "# The clusters of another workspace\n$ tq kubeconfig -w other\n\n"
      "# Add one cluster and switch to it\n$ tq kubeconfig --cluster dev");
  auto& fl = cmd->Flags();
  fl.BoolVar(&o->NonInteractive, "non-interactive", "p", false,
             "Disables prompting for kube context switch");
  fl.BoolVar(&o->FilterDeleting, "ignore-deleting", "", true,
             "Filter out clusters that are deleting");
  fl.StringVar(&o->ClusterUniqueName, "cluster", "c", "",
               "Add context for specified cluster and set current kubectl context to it");
  fl.StringVar(&o->Namespace, "namespace", "n", "", "Set the namespace on the generated context");
  fl.StringVar(&o->KubeContext, "kubecontext", "k", "",
               "Use a custom name for the generated context");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::kubeconfig
