#include "pkg/charts/thirdparty.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include "lib/helm/chart.h"
#include "lib/http/client.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/yaml/yaml.h"

namespace tq::charts::thirdparty {
namespace {

constexpr size_t kMaxArchive = 64u << 20;

// Published charts may spell a version with a leading "v" ("v1.12.0").
bool SameVersion(const json::Value& published, const std::string& version) {
  return published == version || published == "v" + version;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

Result<std::string> Get(const Context& ctx, const http::Client& client, const std::string& url) {
  http::Request req;
  req.url = url;
  req.context = ctx;
  TQ_ASSIGN_OR_RETURN(http::Response resp, client.Do(req));
  if (resp.status != 200) return Errorf("GET {}: {}", url, resp.status_line);
  return std::move(resp.body);
}

// The archive from the repository, when its index lists the version with a
// digest and the bytes match it.
Result<std::string> FromRepository(const Context& ctx, const Source& source,
                                   const std::string& version, const Fetch& fetch) {
  std::string repo(source.repository);
  while (repo.ends_with('/')) repo.pop_back();
  if (!repo.starts_with("https://")) return Errorf("repository {} is not HTTPS", repo);
  std::optional<http::Client> own;
  const http::Client* client = fetch.client;
  if (!client) client = &own.emplace();
  TQ_ASSIGN_OR_RETURN(std::string index_text, Get(ctx, *client, repo + "/index.yaml"));
  auto index = yaml::ToValue(index_text);
  if (!index) return index.error().Wrap("reading " + repo + "/index.yaml");
  const json::Value* entry = nullptr;
  const json::Value& entries = (*index)["entries"][std::string(source.name)];
  if (entries.is_array()) {
    for (const auto& e : entries)
      if (SameVersion(e["version"], version)) entry = &e;
  }
  if (!entry) return Errorf("{}/index.yaml does not list version {}", repo, version);
  const json::Value& digest = (*entry)["digest"];
  const json::Value& urls = (*entry)["urls"];
  if (!digest.is_string() || digest.get<std::string>().empty() || !urls.is_array() ||
      urls.empty() || !urls[0].is_string())
    return Errorf("{}/index.yaml gives no digest or address for version {}", repo, version);
  std::string url = urls[0].get<std::string>();
  if (url.find("://") == std::string::npos) url = repo + "/" + url;
  if (!url.starts_with("https://")) return Errorf("chart address {} is not HTTPS", url);
  TQ_ASSIGN_OR_RETURN(std::string archive, Get(ctx, *client, url));
  std::string want = digest.get<std::string>();
  std::transform(want.begin(), want.end(), want.begin(), ::tolower);
  if (Sha256Hex(archive) != want)
    return Errorf("{} does not match the digest of {}/index.yaml", url, repo);
  return archive;
}

}  // namespace

Result<std::vector<BufferedFile>> GetFiles(const Context& ctx, const Source& source,
                                           const std::string& version, const Fetch& fetch) {
  if (version.empty()) return Error("version is empty");
  if (std::find(source.versions.begin(), source.versions.end(), version) == source.versions.end())
    return Error("no data found");
  const std::string file = std::string(source.name) + "-" + version + ".tgz";
  std::string dir = fetch.chart_dir.empty() ? os::Getenv(kChartDirVariable) : fetch.chart_dir;
  std::string archive;
  std::string local_problem =
      dir.empty() ? std::string(kChartDirVariable) + " is not set" : "not in " + dir;
  if (!dir.empty()) {
    const std::string v_file = std::string(source.name) + "-v" + version + ".tgz";
    for (const std::string& name : {file, v_file}) {
      bool exists = false;
      auto data =
          os::ReadRegularFile((std::filesystem::path(dir) / name).string(), kMaxArchive, exists);
      if (!data) return data.error().Wrap("reading the chart " + name);
      if (!exists) continue;
      archive = std::move(*data);
      break;
    }
  }
  if (archive.empty()) {
    auto remote = FromRepository(ctx, source, version, fetch);
    if (!remote) {
      return Errorf("chart {} version {} is not available: {} ({}), and {} did not serve it ({})",
                    source.name, version, file, local_problem, source.repository,
                    remote.error().Text());
    }
    archive = std::move(*remote);
  }
  TQ_ASSIGN_OR_RETURN(auto chart, helm::LoadArchiveData(archive));
  const json::Value& meta = chart->metadata;
  if (meta["name"] != std::string(source.name) || !SameVersion(meta["version"], version))
    return Errorf("{} holds chart {} version {}", file, meta["name"].dump(),
                  meta["version"].dump());
  std::vector<BufferedFile> out;
  for (auto& f : chart->raw) out.push_back({f.name, f.data});
  return out;
}

}  // namespace tq::charts::thirdparty
