// Connection settings of one API server, and how a kubeconfig context
// turns into them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/http/client.h"

namespace tq::kube {

struct MergedKubeConfig;

// A credential plug-in the client runs for a token or a client certificate
// (client.authentication.k8s.io ExecCredential).
struct ExecConfig {
  std::string api_version;
  std::string command;  // resolved against `dir` when it holds a "/"
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string install_hint;
  std::string dir;  // directory of the kubeconfig file that named it
};

struct RestConfig {
  // The server address, "https://host:port" (a path prefix is allowed).
  std::string host;
  // Trusted CA certificates: PEM data, or a file holding them.
  std::string ca_data;
  std::string ca_file;
  // The name the server certificate must carry, when not the host's.
  std::string tls_server_name;
  // Written as insecure-skip-tls-verify in the kubeconfig only.
  bool insecure = false;
  // Client certificate and key: PEM data or files.
  std::string cert_data, key_data, cert_file, key_file;
  // A bearer token, or a file read at each client build.
  std::string bearer_token, bearer_token_file;
  // Asked for a bearer token before every request (an OAuth 2.0 source
  // that refreshes its own tokens); wins over the fields above.
  std::function<Result<std::string>(const Context&)> token_source;
  std::string username, password;
  std::optional<ExecConfig> exec;
  // The context's namespace (empty: none written).
  std::string namespace_;
  // Total limit of one request; zero: the transport's default.
  std::chrono::milliseconds timeout{0};
  // Client-side request rate settings (requests per second and burst);
  // zero: the client library's defaults. Kept for callers that tune them.
  float qps = 0;
  int burst = 0;
  // Sees each request and answer, secrets (Secret data too) redacted.
  http::TraceFunc trace;
  // Receives warnings (an insecure connection); standard error when unset.
  std::function<void(const std::string&)> warn;
};

// The REST settings of context `context` (the current context when empty)
// of a merged kubeconfig. Relative file names are taken from the directory
// of the file that holds the entry. Errors name what is missing, in
// kubectl's words.
Result<RestConfig> RestConfigFromKubeConfig(const MergedKubeConfig& config,
                                            const std::string& context = "");
// Reads the files the KUBECONFIG rules name (see kubeconfig.h) and builds
// the context's settings.
Result<RestConfig> LoadRestConfig(const std::string& context = "");

// Credentials made ready for requests: files read, the plug-in run.
struct Credentials {
  std::string ca_pem;
  std::string cert_pem, key_pem;
  std::string bearer_token;
  std::string basic_user, basic_password;
};
// Reads every file the settings name and runs the exec plug-in.
Result<Credentials> ResolveCredentials(const RestConfig& config);

}  // namespace tq::kube
