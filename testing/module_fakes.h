// Fakes of the module sources: a Terraform module registry and the GitHub
// REST API, each a real HTTPS server on 127.0.0.1 speaking the real wire
// format over a small in-memory catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "testing/fake_server.h"

namespace tq::testing {

struct RegistryModule {
  std::string ns, name, provider;
  std::string description{};
  std::string source{};  // the module's source address
  std::string published_at = "2024-01-02T03:04:05Z";
  int64_t downloads = 0;
  std::vector<std::string> versions;
  // X-Terraform-Get of every version ("" answers 204 without it).
  std::string download{};
};

class RegistryFake {
 public:
  // Pages of `page_size` modules; the registry's protocol says 20.
  // Sharing `certificates` between fakes lets one CA file trust both.
  static Result<std::unique_ptr<RegistryFake>> Start(
      std::vector<RegistryModule> modules, int page_size = 20,
      std::optional<TestCertificates> certificates = std::nullopt);
  // "terraform://127.0.0.1:PORT".
  std::string Source() const;
  FakeServer& Server() { return *server_; }

 private:
  std::unique_ptr<FakeServer> server_;
};

struct GitHubRepo {
  int64_t id = 0;
  std::string owner, name, description;
  std::vector<std::string> topics{};
  std::string created_at = "2023-05-06T07:08:09Z";
  bool is_private = false;
  int64_t stars = 0;
  std::vector<std::string> tags{};
};

class GitHubFake {
 public:
  // `organizations` are users of type "Organization"; listings come in
  // pages of `page_size` with Link headers.
  static Result<std::unique_ptr<GitHubFake>> Start(
      std::vector<GitHubRepo> repos, std::vector<std::string> organizations, int page_size = 100,
      std::optional<TestCertificates> certificates = std::nullopt);
  // The API base for GITHUB_API_URL.
  std::string Url() const { return server_->Url(); }
  FakeServer& Server() { return *server_; }

 private:
  std::unique_ptr<FakeServer> server_;
};

// Serves the bare repositories below `root` over git's smart HTTP protocol
// (git http-backend as a CGI program) at "<server>/git/<path>".
void ServeGitRepositories(FakeServer& server, std::string root);

}  // namespace tq::testing
