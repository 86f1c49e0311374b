/*
 * Binds a platform client, the streams and a configuration into the one object that commands work
 * through. Request building and waiting are forwarded to free functions of this namespace with the
 * client filled in, while text output goes through Progress to the current writer. Init makes a
 * factory and stores it in a process-wide slot, which DefaultFactory reads and ResetDefaultFactory
 * empties.
 */
#include "cli/pkg/cmd/utils/factory.h"

#include <iostream>

#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/wait.h"

namespace tq::cmd::utils {
namespace {

// Shares ownership of the client and the configuration, but only borrows the streams: a stream
// handed in must outlive its use here.
class FactoryImpl final : public Factory {
 public:
  // `resources_` is built from the member `client_`, because the parameter has been moved from by
  // then. This relies on `client_` being declared before `resources_`.
  FactoryImpl(std::shared_ptr<client::Interface> c, Streams streams,
              std::shared_ptr<client::config::Config> cfg)
      : client_(std::move(c)),
        streams_(streams),
        cfg_(std::move(cfg)),
        resources_(NewResources(client_)) {
    // The accessors dereference these pointers unchecked, so null ones are replaced here. The
    // setters have no such fallback and must be given a real stream.
    if (streams_.Stdin == nullptr) streams_.Stdin = &std::cin;
    if (streams_.Stdout == nullptr) streams_.Stdout = &std::cout;
    if (streams_.Stderr == nullptr) streams_.Stderr = &std::cerr;
  }

  // The qualification matters: a plain CheckError would find this member and call itself without
  // end. The same holds for the other forwarding methods.
  void CheckError(const Result<void>& result) override { utils::CheckError(result); }
  client::Interface& Client() override { return *client_; }
  std::shared_ptr<client::Interface> ClientPtr() override { return client_; }
  client::RestInterface ClientWithEndpoint(std::string path) override {
    return utils::ClientWithEndpoint(*client_, std::move(path));
  }
  client::RestInterface ClientWithResource(const Resource& resource) override {
    return utils::ClientWithResource(*client_, resource);
  }
  client::RestInterface ClientWithWorkspaceResource(const WorkspaceKey& ws,
                                                    const Resource& resource) override {
    return utils::ClientWithWorkspaceResource(*client_, ws, resource);
  }
  utils::Resources& Resources() override { return *resources_; }
  // Without a configuration of its own the factory uses the client's, and UpdateConfig then writes
  // that one.
  client::config::Config& Config() override { return cfg_ ? *cfg_ : client_->Config(); }
  // The reporter is built anew on each call, so it takes the writer as it is now.
  CliProgressReporter Progress() override { return utils::Progress({WithWriter(streams_.Stdout)}); }

  Result<apiserver::types::ServerInfo> ServerInfo() override {
    apiserver::types::ServerInfo info;
    auto req = ClientWithEndpoint("/serverinfo");
    auto r = req.Result(&info).Get().Error();
    if (!r) {
      // The cause is repeated inside the new message, so the advice to log in does not hide it.
      return r.error().Within("trying to retrieve serverinfo from api: " + r.error().Text() +
                              "; try `tq login` first");
    }
    return info;
  }

  Factory& SetStdin(std::istream* in) override {
    streams_.Stdin = in;
    return *this;
  }
  Factory& SetWriter(std::ostream* out) override {
    streams_.Stdout = out;
    return *this;
  }
  std::ostream& Stderr() override { return *streams_.Stderr; }
  std::istream& Stdin() override { return *streams_.Stdin; }

  Result<void> UpdateConfig() override {
    // Either sign is enough, the process-wide mode or the mark on this configuration; the call
    // then succeeds without touching the file.
    if (client::config::IsEphemeralConfig() || Config().ephemeral) return Ok();
    return client::config::UpdateConfig(Config(), client::config::GetClientConfigurationPath());
  }

  std::unique_ptr<client::TQClient> TQClient() override { return client::NewTQClient(client_); }

  Result<void> WaitForCreation(client::RestInterface& req, const WaitOptions& opts) override {
    return utils::WaitForCreation(req, opts);
  }

  // The record is returned on failure too, so callers must look at the second member before they
  // rely on the first.
  std::pair<apiserver::types::WhoAmI, Result<void>> Whoami() override {
    apiserver::types::WhoAmI who;
    auto req = ClientWithEndpoint("/whoami");
    Result<void> r = req.Result(&who).Get().Error();
    return {std::move(who), std::move(r)};
  }

  std::ostream& Writer() override { return *streams_.Stdout; }

 private:
  std::shared_ptr<client::Interface> client_;
  Streams streams_;
  std::shared_ptr<client::config::Config> cfg_;
  std::unique_ptr<utils::Resources> resources_;
};

// Built on first use, and returned by reference so that Init can assign to the slot.
std::shared_ptr<Factory>& ProcessFactory() {
  static std::shared_ptr<Factory> factory;
  return factory;
}

}  // namespace

void Factory::PrintText(std::string_view text) { Progress().Write(text); }

// The arguments only refer to the caller's values, so they have to be formatted before this call
// returns.
void Factory::PrintLine(fmt::string_view format, fmt::format_args args) {
  Progress().Line("", format, args);
}

Result<std::shared_ptr<Factory>> NewFactory(std::shared_ptr<client::Interface> client,
                                            Streams streams,
                                            std::shared_ptr<client::config::Config> config) {
  // Checked before construction, since the factory's constructor and Client rely on a client being
  // there.
  if (!client) return Error("no client provided");
  return std::shared_ptr<Factory>(
      std::make_shared<FactoryImpl>(std::move(client), streams, std::move(config)));
}

Result<std::shared_ptr<Factory>> Init(std::shared_ptr<client::Interface> client, Streams streams,
                                      std::shared_ptr<client::config::Config> config) {
  TQ_ASSIGN_OR_RETURN(auto f, NewFactory(std::move(client), streams, std::move(config)));
  // A failed NewFactory has already returned, so the factory kept before stays in place.
  ProcessFactory() = f;
  return f;
}

// The pointer is borrowed: a later Init or ResetDefaultFactory can destroy the factory behind it
// unless someone else holds a share.
Factory* DefaultFactory() { return ProcessFactory().get(); }
void ResetDefaultFactory() { ProcessFactory().reset(); }

}  // namespace tq::cmd::utils
