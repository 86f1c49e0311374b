// The contract between the module search and its sources: what a source
// offers and the records that pass between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace tq::loamstack::search {

struct Module {
  std::string ID{};
  SysNanos CreatedAt{};
  std::string Description{};
  int64_t Downloads = 0;
  std::string Name{};
  std::string Namespace{};
  bool Private = false;
  std::string Provider{};
  std::string Registry{};
  std::string RegistryType{};
  std::string Source{};
  int64_t Stars = 0;
  std::string Version{};
};

struct Query {
  std::string Namespace;
  std::string Provider;
  std::string Query;
};

struct Response {
  // The source's text, to name a failed source.
  std::string Source;
  std::optional<Error> error;
  std::vector<Module> Modules;
  std::chrono::nanoseconds Time{0};
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual Result<std::vector<Module>> Find(const Context& ctx, const Query& q) = 0;
  virtual Result<std::string> ResolveSource(const Context& ctx, const Module& m) = 0;
  virtual std::string Source() const = 0;
  virtual Result<std::vector<std::string>> Versions(const Context& ctx, const Module& m) = 0;
};

// The host of the public module registry and its address.
inline constexpr std::string_view kPublicRegistryHost = "registry.terraform.io";
inline constexpr std::string_view kPublicRegistry = "https://registry.terraform.io";
inline constexpr std::string_view kGitHubHost = "github.com";

// "scheme://host/path?query" split the way the sources need it.
struct URL {
  std::string scheme;
  std::string host;  // with the port
  std::string path;
  std::string query;
};
// Fails on a bad scheme or a control character, like a URL parser would.
Result<URL> ParseURL(std::string_view text);

}  // namespace tq::loamstack::search
