// tq-platform-server: the in-memory platform server on 127.0.0.1.
//   --port N            0 (default) takes a free port
//   --tls               serve HTTPS with a certificate of a CA made at start
//   --ca-file FILE      with --tls, where to write that CA certificate
//   --seed FILE         objects to start with (JSON or YAML)
//   --token TOKEN       a bearer token to accept (repeatable)
//   --user NAME:PASS    a user for password logins (repeatable)
//   --login-methods A,B the answer of the login-methods endpoint
//   --no-auth           accept requests without a token
// The first line on standard output is "listening on URL". Runs until
// SIGINT or SIGTERM. What a command creates moves on to "Success" as the
// platform would move it (Options::provision).
#include "testing/platform/platform_server.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using tq::testing::platform::Options;
using tq::testing::platform::PlatformServer;

int Fail(const std::string& message) {
  std::cerr << "tq-platform-server: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.provision = true;
  std::string seed, ca_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    auto eq = arg.find('=');
    bool has_inline = arg.starts_with("--") && eq != std::string::npos;
    if (has_inline) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto next = [&](std::string& out) -> bool {
      if (has_inline) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--no-auth") {
      options.require_auth = false;
    } else if (arg == "--port" || arg == "--ca-file" || arg == "--seed" || arg == "--token" ||
               arg == "--user" || arg == "--login-methods") {
      if (!next(v)) return Fail("flag needs an argument: " + arg);
      if (arg == "--port") {
        try {
          size_t used = 0;
          options.port = std::stoi(v, &used);
          if (used != v.size() || options.port < 0 || options.port > 65535) throw 0;
        } catch (...) {
          return Fail("invalid port: " + v);
        }
      } else if (arg == "--ca-file") {
        ca_file = v;
      } else if (arg == "--seed") {
        seed = v;
      } else if (arg == "--token") {
        options.tokens.push_back(v);
      } else if (arg == "--user") {
        auto colon = v.find(':');
        if (colon == std::string::npos || colon == 0) return Fail("--user needs NAME:PASSWORD");
        options.users.push_back({v.substr(0, colon), v.substr(colon + 1), {}});
      } else {
        options.login_methods.clear();
        size_t start = 0;
        while (start <= v.size()) {
          size_t comma = v.find(',', start);
          if (comma == std::string::npos) comma = v.size();
          if (comma > start) options.login_methods.push_back(v.substr(start, comma - start));
          start = comma + 1;
        }
      }
    } else {
      return Fail("unknown flag: " + arg);
    }
  }
  if (!ca_file.empty() && !options.tls) return Fail("--ca-file needs --tls");

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto server = PlatformServer::Start(options);
  if (!server.ok()) return Fail(server.error().Text());
  if (!seed.empty()) {
    auto ok = (*server)->SeedFile(seed);
    if (!ok.ok()) return Fail(ok.error().Text());
  }
  if (!ca_file.empty()) {
    std::ofstream out(ca_file, std::ios::trunc);
    out << (*server)->Fake().Certificates().ca_pem;
    out.close();
    if (!out) return Fail("cannot write " + ca_file);
  }
  std::cout << "listening on " << (*server)->Url() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
