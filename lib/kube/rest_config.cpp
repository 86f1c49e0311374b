/*
 * Works out how to reach a cluster and with which credentials, in two stages. The first picks a
 * context from the merged kubeconfig and copies its cluster and user settings into a RestConfig,
 * decoding inline data and making paths absolute to the file they came from, but reading none of
 * the files they name. The second, ResolveCredentials, reads those files and, when no token or
 * certificate turned up, runs the configured exec plugin. Files and plugin are consulted on each
 * call of the second stage, so calling it again picks up renewed credentials.
 */
#include "lib/kube/rest_config.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/kube/kubeconfig.h"
#include "lib/os/process.h"

namespace tq::kube {
namespace {

// A missing key, a value of another type and an obj that is no object all read as "", so callers
// cannot tell unset from empty.
std::string Str(const json::Value& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Only a JSON true counts; the string "true" reads as false.
bool Bool(const json::Value& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::string Resolve(const std::string& dir, const std::string& path) {
  // An empty path stays empty, because callers test for that to see whether a file was configured.
  // A relative "ca.crt" with dir "/etc/kube" becomes "/etc/kube/ca.crt".
  if (path.empty() || path.front() == '/' || dir.empty()) return path;
#ifdef _WIN32
  if (path.size() > 1 && path[1] == ':') return path;
#endif
  return dir + "/" + path;
}

// Base64 text of a *-data field, decoded.
Result<std::string> Data(const json::Value& obj, const char* key) {
  std::string text = Str(obj, key);
  // Empty means not configured, so nothing is decoded and no error arises.
  if (text.empty()) return text;
  auto d = encoding::Base64Decode(text);
  if (!d) return d.error().Wrap(fmt::format("{} is not valid base64", key));
  return d;
}

Result<std::string> ReadFile(const std::string& path, std::string_view what) {
  // Binary mode keeps the bytes as they are on platforms that translate line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("unable to read {} file {}: {}", what, path, std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Result<RestConfig> RestConfigFromKubeConfig(const MergedKubeConfig& merged,
                                            const std::string& context) {
  const KubeConfig& c = merged.config;
  // An explicit context wins over the current one of the file.
  std::string name = context.empty() ? c.CurrentContext() : context;
  if (name.empty()) {
    return Error("invalid configuration: no configuration has been provided");
  }
  const json::Value* ctx = c.Entry(KubeConfig::kContexts, name);
  if (ctx == nullptr) return Errorf("context \"{}\" does not exist", name);
  std::string cluster_name = Str(*ctx, "cluster");
  std::string user_name = Str(*ctx, "user");
  const json::Value* cluster =
      cluster_name.empty() ? nullptr : c.Entry(KubeConfig::kClusters, cluster_name);
  // Covers both a context that names no cluster and one that names an unknown cluster.
  if (cluster == nullptr) {
    return Errorf("invalid configuration: context \"{}\": cluster \"{}\" not found", name,
                  cluster_name);
  }
  RestConfig r;
  r.namespace_ = Str(*ctx, "namespace");
  r.host = Str(*cluster, "server");
  if (r.host.empty())
    return Errorf("invalid configuration: no server found for cluster \"{}\"", cluster_name);
  // Merged entries may come from files in different directories, so the base is looked up for each
  // entry, here for the cluster and below for the user.
  std::string cdir = merged.BaseDir(KubeConfig::kClusters, cluster_name);
  TQ_ASSIGN_OR_RETURN(r.ca_data, Data(*cluster, "certificate-authority-data"));
  r.ca_file = Resolve(cdir, Str(*cluster, "certificate-authority"));
  r.tls_server_name = Str(*cluster, "tls-server-name");
  r.insecure = Bool(*cluster, "insecure-skip-tls-verify");
  // Checked after both CA sources are read, since either one contradicts the insecure flag.
  if (r.insecure && (!r.ca_data.empty() || !r.ca_file.empty())) {
    return Error(
        "invalid configuration: specifying a root certificates file with the insecure flag is "
        "not allowed");
  }
  // A context without a user is valid and yields the cluster settings alone.
  if (user_name.empty()) return r;
  const json::Value* user = c.Entry(KubeConfig::kUsers, user_name);
  if (user == nullptr) return r;  // kubectl goes on without credentials
  std::string udir = merged.BaseDir(KubeConfig::kUsers, user_name);
  TQ_ASSIGN_OR_RETURN(r.cert_data, Data(*user, "client-certificate-data"));
  TQ_ASSIGN_OR_RETURN(r.key_data, Data(*user, "client-key-data"));
  r.cert_file = Resolve(udir, Str(*user, "client-certificate"));
  r.key_file = Resolve(udir, Str(*user, "client-key"));
  r.bearer_token = Str(*user, "token");
  r.bearer_token_file = Resolve(udir, Str(*user, "tokenFile"));
  r.username = Str(*user, "username");
  r.password = Str(*user, "password");
  if (auto it = user->find("exec"); it != user->end() && it->is_object()) {
    ExecConfig e;
    e.api_version = Str(*it, "apiVersion");
    e.command = Str(*it, "command");
    e.install_hint = Str(*it, "installHint");
    // Remembered so that RunExec can resolve a relative command later.
    e.dir = udir;
    if (e.command.empty()) return Error("invalid configuration: exec plugin: command is missing");
    if (auto a = it->find("args"); a != it->end() && a->is_array()) {
      for (const auto& x : *a) {
        // Arguments that are not strings are left out.
        if (x.is_string()) e.args.push_back(x.get<std::string>());
      }
    }
    if (auto a = it->find("env"); a != it->end() && a->is_array()) {
      for (const auto& x : *a) e.env.emplace_back(Str(x, "name"), Str(x, "value"));
    }
    r.exec = std::move(e);
  }
  if (auto it = user->find("auth-provider"); it != user->end() && it->is_object()) {
    std::string provider = Str(*it, "name");
    // "oidc" is the one provider handled; any other name fails here and not at the first request.
    if (provider != "oidc") {
      return Errorf("no Auth Provider found for name \"{}\"", provider);
    }
    // The id-token is sent as it is; refreshing it is the provider's job.
    auto cfg = it->find("config");
    std::string id = cfg == it->end() ? "" : Str(*cfg, "id-token");
    // A static token takes precedence over the id-token.
    if (r.bearer_token.empty()) r.bearer_token = id;
  }
  return r;
}

Result<RestConfig> LoadRestConfig(const std::string& context) {
  auto merged = LoadMergedKubeConfig(KubeConfigPaths());
  if (!merged) return merged.error();
  return RestConfigFromKubeConfig(*merged, context);
}

namespace {

// Runs the plugin and adds what it returns to out. All checks on the reply come before the first
// write, so a failure leaves out as it was.
Result<void> RunExec(const ExecConfig& e, Credentials& out) {
  os::Command cmd;
  std::string command = e.command;
  // Only a command with a slash is a path: "./login" is resolved against the kubeconfig directory,
  // while a bare "login" is passed on unchanged.
  if (command.find('/') != std::string::npos) command = Resolve(e.dir, command);
  cmd.argv.push_back(command);
  cmd.argv.insert(cmd.argv.end(), e.args.begin(), e.args.end());
  for (const auto& [k, v] : e.env) cmd.extra_env.push_back(k + "=" + v);
  // Tells the plugin which API version to answer in and that it cannot prompt the user, which
  // matches the empty stdin below.
  json::Value info = {{"kind", "ExecCredential"},
                      {"apiVersion", e.api_version},
                      {"spec", {{"interactive", false}}}};
  cmd.extra_env.push_back("KUBERNETES_EXEC_INFO=" + info.dump());
  cmd.capture_stdout = true;
  cmd.stdin_data = "";
  auto run = os::Run(cmd);
  // Failing to run at all is told apart from a bad exit status, and only here is the install hint
  // of use.
  if (!run) {
    std::string hint = e.install_hint.empty() ? "" : "\n\n" + e.install_hint;
    return run.error().Wrap(fmt::format("exec: executable {} failed{}", e.command, hint));
  }
  if (!run->Success()) {
    return Errorf("exec: executable {} failed with {}", e.command, os::StatusText(*run));
  }
  auto v = json::Parse(run->out);
  if (!v || !v->is_object()) return Errorf("exec: decoding stdout of {}: not JSON", e.command);
  if (Str(*v, "kind") != "ExecCredential") {
    return Errorf("exec plugin is configured to use API version {}, plugin returned version {}",
                  e.api_version, Str(*v, "apiVersion"));
  }
  // Without a configured version, whatever version the plugin reports is accepted.
  if (!e.api_version.empty() && Str(*v, "apiVersion") != e.api_version) {
    return Errorf("exec plugin is configured to use API version {}, plugin returned version {}",
                  e.api_version, Str(*v, "apiVersion"));
  }
  auto st = v->find("status");
  if (st == v->end() || !st->is_object()) return Error("exec plugin didn't return a status field");
  std::string token = Str(*st, "token");
  // Used as returned, without decoding: plugins send plain PEM, unlike the base64 *-data fields of
  // the kubeconfig.
  std::string cert = Str(*st, "clientCertificateData"), key = Str(*st, "clientKeyData");
  // A certificate without its key, or a key without its certificate, cannot authenticate, so one
  // alone does not count.
  if (token.empty() && (cert.empty() || key.empty())) {
    return Error("exec plugin didn't return a token or cert/key pair");
  }
  if (!token.empty()) out.bearer_token = token;
  if (!cert.empty()) {
    out.cert_pem = cert;
    out.key_pem = key;
  }
  return Ok();
}

}  // namespace

Result<Credentials> ResolveCredentials(const RestConfig& c) {
  Credentials out;
  // Inline data comes before the file of the same purpose, here and for the certificate and key,
  // and the file is then not read at all.
  out.ca_pem = c.ca_data;
  if (out.ca_pem.empty() && !c.ca_file.empty()) {
    TQ_ASSIGN_OR_RETURN(out.ca_pem, ReadFile(c.ca_file, "certificate-authority"));
  }
  out.cert_pem = c.cert_data;
  out.key_pem = c.key_data;
  if (out.cert_pem.empty() && !c.cert_file.empty()) {
    TQ_ASSIGN_OR_RETURN(out.cert_pem, ReadFile(c.cert_file, "client-certificate"));
  }
  if (out.key_pem.empty() && !c.key_file.empty()) {
    TQ_ASSIGN_OR_RETURN(out.key_pem, ReadFile(c.key_file, "client-key"));
  }
  out.bearer_token = c.bearer_token;
  if (out.bearer_token.empty() && !c.bearer_token_file.empty()) {
    TQ_ASSIGN_OR_RETURN(std::string t, ReadFile(c.bearer_token_file, "token"));
    // Token files often end in a newline, which would not be valid inside an HTTP header: "abc\n"
    // becomes "abc".
    out.bearer_token = std::string(strings::TrimSpace(t));
  }
  out.basic_user = c.username;
  out.basic_password = c.password;
  // Runs last, because it starts a process and is needed only when neither a token nor a
  // certificate has been found. A username and password do not prevent it.
  if (c.exec && out.bearer_token.empty() && out.cert_pem.empty()) {
    TQ_TRY(RunExec(*c.exec, out));
  }
  return out;
}

}  // namespace tq::kube
