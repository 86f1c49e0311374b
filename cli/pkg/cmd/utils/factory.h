// The command factory: what every command needs at run time (the platform
// client and request builders, the configuration, the streams, progress
// lines, the session calls). One factory is made at start-up and kept as
// the process-wide factory.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/client/config/config.h"
#include "pkg/client/tqclient.h"

namespace tq::cmd::utils {

using apis::core::v1alpha1::WorkspaceKey;

// Named only; resources.h, progress.h and wait.h have them.
struct Resource;
class Resources;
class CliProgressReporter;
struct WaitOpts;
using WaitOptions = std::vector<std::function<void(WaitOpts&)>>;

struct Streams {
  std::istream* Stdin = nullptr;
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
};

class Factory {
 public:
  virtual ~Factory() = default;

  // Returns when `err` is empty; otherwise ends the process (CheckError).
  virtual void CheckError(const Result<void>& result) = 0;
  virtual client::Interface& Client() = 0;
  virtual std::shared_ptr<client::Interface> ClientPtr() = 0;
  virtual client::RestInterface ClientWithEndpoint(std::string path) = 0;
  virtual client::RestInterface ClientWithResource(const Resource& resource) = 0;
  virtual client::RestInterface ClientWithWorkspaceResource(const WorkspaceKey& ws,
                                                            const Resource& resource) = 0;
  // Shared with the client, not a copy.
  virtual client::config::Config& Config() = 0;
  // A reporter over the current writer.
  virtual CliProgressReporter Progress() = 0;
  // The registry service, made once with the factory.
  virtual ::tq::cmd::utils::Resources& Resources() = 0;
  // GET "/serverinfo"; the failure is wrapped with advice to log in.
  virtual Result<apiserver::types::ServerInfo> ServerInfo() = 0;
  virtual Factory& SetStdin(std::istream* in) = 0;
  // Later Writer, Progress, Printf and Println use `out`.
  virtual Factory& SetWriter(std::ostream* out) = 0;
  virtual std::ostream& Stderr() = 0;
  virtual std::istream& Stdin() = 0;
  // Writes the whole configuration file; nothing in the in-memory mode.
  virtual Result<void> UpdateConfig() = 0;
  virtual std::unique_ptr<client::TQClient> TQClient() = 0;
  // Sends the request's object and waits for it (utils::WaitForCreation).
  virtual Result<void> WaitForCreation(client::RestInterface& req, const WaitOptions& opts) = 0;
  // GET "/whoami": the record together with the request's outcome.
  virtual std::pair<apiserver::types::WhoAmI, Result<void>> Whoami() = 0;
  virtual std::ostream& Writer() = 0;

  // Progress().Printf and Progress().Println.
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... a) {
    PrintText(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Println(fmt::format_string<A...> f, A&&... a) {
    PrintLine(fmt::string_view(f), fmt::make_format_args(a...));
  }

 private:
  void PrintText(std::string_view text);
  void PrintLine(fmt::string_view format, fmt::format_args args);
};

// "no client provided" without a client.
Result<std::shared_ptr<Factory>> NewFactory(std::shared_ptr<client::Interface> client,
                                            Streams streams,
                                            std::shared_ptr<client::config::Config> config);
// NewFactory, kept as the process-wide factory on success.
Result<std::shared_ptr<Factory>> Init(std::shared_ptr<client::Interface> client, Streams streams,
                                      std::shared_ptr<client::config::Config> config);
// The process-wide factory, or nullptr before Init.
Factory* DefaultFactory();
// Forgets the process-wide factory (tests only).
void ResetDefaultFactory();

}  // namespace tq::cmd::utils
