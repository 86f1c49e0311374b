// One fixture for in-process command tests: the local platform server (or
// a scripted fake), a configuration whose one profile ("p", token "t"
// unless the test brings its own sign-in) points at it, the client and a
// Factory over captured streams.
//
//   class ListTest : public testing::CommandHarness {
//     void SetUp() override { StartHarness({.server = testing::NoAuth()}); }
//   };
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "cli/pkg/cmd/tq/root.h"
#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"
#include "pkg/client/client.h"
#include "pkg/client/config/config.h"
#include "testing/fake_server.h"
#include "testing/platform/platform_server.h"

namespace tq::testing {

// A server that asks for no sign-in.
inline platform::Options NoAuth() {
  platform::Options o;
  o.require_auth = false;
  return o;
}

struct HarnessOptions {
  platform::Options server = {};
  // A scripted fake (fake_) in place of the platform server.
  std::optional<FakeServer::Options> fake = std::nullopt;
  // No server at all: the profile points at this address.
  std::string endpoint = "";
  // The profile's sign-in; token "t" when absent.
  std::optional<client::config::AuthInfo> auth = std::nullopt;
  std::string workspace = "";  // the profile's workspace
  bool process_wide = false;   // made with Init, forgotten at TearDown
  bool errors_to_out = false;  // the factory's stderr is out_
};

class CommandHarness : public ::testing::Test {
 protected:
  void SetUp() override { StartHarness({}); }
  void TearDown() override {
    if (process_wide_) cmd::utils::ResetDefaultFactory();
  }

  void StartHarness(HarnessOptions o) {
    server_.reset();
    fake_.reset();
    std::string url = o.endpoint;
    if (o.fake) {
      auto fake = FakeServer::Start(std::move(*o.fake));
      ASSERT_TRUE(fake.ok()) << fake.error().Text();
      fake_ = std::move(*fake);
      url = fake_->Url();
    } else if (url.empty()) {
      auto server = platform::PlatformServer::Start(std::move(o.server));
      ASSERT_TRUE(server.ok()) << server.error().Text();
      server_ = std::move(*server);
      url = server_->Url();
    }
    config_ = std::make_shared<client::config::Config>();
    config_->AddServer("p", {url, ""});
    if (!o.auth) {
      o.auth.emplace();
      o.auth->token = "t";
    }
    config_->AddAuthInfo("p", *o.auth);
    config_->AddProfile("p", {"p", "p", o.workspace});
    config_->current_profile = "p";
    auto c = client::New(config_);
    ASSERT_TRUE(c.ok()) << c.error().Text();
    client_ = *c;
    cmd::utils::Streams streams{&in_, &out_, o.errors_to_out ? &out_ : &err_};
    process_wide_ = o.process_wide;
    auto f = process_wide_ ? cmd::utils::Init(client_, streams, config_)
                           : cmd::utils::NewFactory(client_, streams, config_);
    ASSERT_TRUE(f.ok()) << f.error().Text();
    factory_ = *f;
  }

  // Runs `cmd` under a root with the root command's global flags; a
  // command that ends the process comes back as the error it printed.
  Result<void> RunCommand(std::unique_ptr<cli::Command> cmd, cli::Args args,
                          const std::string& workspace = "") {
    if (server_) server_->ClearRequests();
    if (fake_) fake_->ClearRequests();
    out_.str("");
    err_.str("");
    cli::Command root("tq", "");
    cmd::AddGlobalFlags(root, workspace, config_->current_profile);
    args.insert(args.begin(), cmd->Name());
    root.AddCommand(std::move(cmd));
    try {
      return root.Execute(args);
    } catch (const cmd::utils::ExitRequest&) {
      std::string text = err_.str();
      if (text.starts_with("Error: ")) text = text.substr(7);
      if (text.ends_with("\n")) text.pop_back();
      return Error(text);
    }
  }

  std::unique_ptr<platform::PlatformServer> server_;
  std::unique_ptr<FakeServer> fake_;  // with HarnessOptions::fake
  std::shared_ptr<client::config::Config> config_;
  std::shared_ptr<client::Interface> client_;
  std::shared_ptr<cmd::utils::Factory> factory_;
  std::stringstream in_, out_, err_;

 private:
  bool process_wide_ = false;
};

// The harness as a member or base of another fixture: its parts in reach
// and no test body of its own.
struct CommandPlatform : CommandHarness {
  void TestBody() override {}
  using CommandHarness::client_;
  using CommandHarness::config_;
  using CommandHarness::err_;
  using CommandHarness::factory_;
  using CommandHarness::fake_;
  using CommandHarness::in_;
  using CommandHarness::out_;
  using CommandHarness::RunCommand;
  using CommandHarness::server_;
  using CommandHarness::StartHarness;
  using CommandHarness::TearDown;
};

}  // namespace tq::testing
