// The local platform server with a profile logged in to it, for runs of the
// built tq's onboarding commands (plain or on a terminal).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/temp_dir.h"

namespace tq::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

struct OnboardingPlatform {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<platform::PlatformServer> server;
  std::string config;

  // The server, and a configuration whose profile "local" (workspace dev)
  // holds its token. The platform's identities read "Success" from their
  // second read on, as its controllers would make them.
  Result<void> Start(const std::string& name) {
    TQ_ASSIGN_OR_RETURN(auto d, TempDir::Create(name));
    dir = std::make_unique<TempDir>(std::move(d));
    platform::Options opts;
    opts.tokens = {"good-token"};
    TQ_ASSIGN_OR_RETURN(server, platform::PlatformServer::Start(opts));
    platform::StatusProgression done;
    done.resource = "cloudidentities";
    done.workspace = "admin";
    done.values = {"Success"};
    server->AddProgression(done);
    config = dir->Path() + "/config";
    std::ofstream out(config);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server->Url() << "\nversion: v2.3.2\n";
    if (!out.flush()) return Error("cannot write " + config);
    return Ok();
  }

  RunResult Run(std::vector<std::string> args, Env env, std::vector<std::string> unset = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config;
    o.home = dir->Path();
    o.env = std::move(env);
    o.unset_env = std::move(unset);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  std::unique_ptr<PtyProcess> StartOnPty(std::vector<std::string> args, Env env) {
    PtyOptions o;
    o.argv = {TqBinaryPath()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::move(env);
    o.env.push_back({"HOME", dir->Path()});
    o.env.push_back({"TESSARY_CONFIG", config});
    o.env.push_back({"TERM", "xterm"});
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    return p.ok() ? std::move(*p) : nullptr;
  }
};

}  // namespace tq::testing
