/*
 * Turns a chart name and version into the chart's files, asking its sources in a fixed order.
 * Known first vets the request against the published table and fills in the index address; then
 * come the built-in archives, the folder and the repository. Whichever of them supplies the bytes,
 * FilesOf unpacks them and compares the archive's own name and version with the request. A refused
 * built-in or folder archive ends the search, and only an absent one moves it on.
 * CheckThirdPartyCharts runs the same fetch over a list and gathers the failures into one error.
 */
#include "pkg/utils/charts/thirdparty.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "lib/helm/chart.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/yaml/yaml.h"

namespace tq::charts {

// For SHA-256, EVP_Digest sets n to 32, so the result has 64 characters. The "02x" format keeps
// the leading zero of a small byte: 0x0a becomes "0a", not "a".
std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

namespace {

// The chart's files from its archive, the archive checked as a chart.
// Repositories publish some versions with a leading "v" ("v1.12.0").
bool SameVersion(std::string_view published, std::string_view version) {
  // The extra "v" is accepted only on the published side: "v1.12.0" answers a request for
  // "1.12.0", but "1.12.0" does not answer one for "v1.12.0".
  return published == version || (published.starts_with('v') && published.substr(1) == version);
}

// The archive's own metadata decides, so a file or download with the right name but another chart
// or version inside is refused. The errors do not say where the archive came from; the callers add
// that.
Result<std::vector<BufferedFile>> FilesOf(std::string_view archive, const ThirdPartyChart& c) {
  TQ_ASSIGN_OR_RETURN(auto chart, helm::LoadArchiveData(archive));
  if (chart->name != c.name || !SameVersion(chart->version, c.version)) {
    return Errorf("the archive holds {} {}", chart->name, chart->version);
  }
  std::vector<BufferedFile> out;
  out.reserve(chart->raw.size());
  for (const auto& f : chart->raw) out.push_back(BufferedFile{f.name, f.data});
  return out;
}

// Archives far above any chart's size are refused unread.
constexpr size_t kMaxArchive = 64u << 20;

// The folder's archive of the chart: absent when the folder has no file for
// it (`why` says so), an error when it has one and that is refused.
Result<std::optional<std::vector<BufferedFile>>> FromFolder(const std::string& folder,
                                                            const ThirdPartyChart& c,
                                                            std::string& why) {
  if (folder.empty()) {
    why = "TQ_CHART_FOLDER is not set";
    return std::nullopt;
  }
  // Repositories publish some versions with a leading "v", some without.
  const std::string other = c.version.starts_with('v') ? c.version.substr(1) : "v" + c.version;
  // The requested spelling goes first, and the first file found settles the result even if the
  // other one exists too. For cert-manager "1.12.0" this looks for cert-manager-1.12.0.tgz, then
  // cert-manager-v1.12.0.tgz.
  for (const std::string& spelling : {c.version, other}) {
    auto path = std::filesystem::path(folder) / fmt::format("{}-{}.tgz", c.name, spelling);
    bool exists = false;
    auto data = os::ReadRegularFile(path.string(), kMaxArchive, exists);
    // Tested before `exists`, so that a failed read is reported as an error and does not pass for
    // an absent file, which would send the caller on to the repository.
    if (!data) return data.error().Wrap(path.string());
    if (!exists) continue;
    auto files = FilesOf(*data, c);
    if (!files) return files.error().Wrap(path.string());
    return std::optional(std::move(*files));
  }
  why = fmt::format("it holds no {}-{}.tgz", c.name, c.version);
  return std::nullopt;
}

// A text field; other types (YAML reads an unquoted 1.0 as a number) are
// not it.
std::string Text(const json::Value& v, const char* key) {
  // A missing key and a value of another type both give an empty string, so a caller that must
  // tell them apart has to look at the value itself, as FromRepository does for the digest.
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The archive's address: absolute, or relative to the index's folder.
std::string Resolve(const std::string& index_url, const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return index_url.substr(0, index_url.rfind('/') + 1) + url;
}

Result<std::string> Get(const Context& ctx, const http::Client& client, const std::string& url) {
  // The index and the archive are both fetched through here, so an https index that lists a plain
  // http archive address is refused too.
  if (!url.starts_with("https://")) return Errorf("{} is not an https address", url);
  http::Request r;
  r.url = url;
  r.context = ctx;
  TQ_ASSIGN_OR_RETURN(auto got, client.Do(r));
  if (got.status != 200) return Errorf("GET {}: status {}", url, got.status);
  return std::move(got.body);
}

Result<std::vector<BufferedFile>> FromRepository(const Context& ctx, const http::Client& client,
                                                 const ThirdPartyChart& c) {
  TQ_ASSIGN_OR_RETURN(auto text, Get(ctx, client, c.index_url));
  TQ_ASSIGN_OR_RETURN(auto index, yaml::ToValue(text));
  const json::Value* entry = nullptr;
  // Each level's type is tested before the next lookup, so an index of another shape ends in the
  // "does not list" error below.
  if (index.is_object() && index.contains("entries") && index["entries"].is_object() &&
      index["entries"].contains(c.name) && index["entries"][c.name].is_array()) {
    for (const auto& e : index["entries"][c.name]) {
      // There is no break, so the last matching entry wins. The pointer stays valid because
      // `index` lives until the function returns and is not changed after this loop.
      if (e.is_object() && SameVersion(Text(e, "version"), c.version)) entry = &e;
    }
  }
  if (entry == nullptr) return Errorf("the index does not list version {}", c.version);
  std::string digest = Text(*entry, "digest");
  // Sha256Hex writes lower case, so an index that gives its digest in upper case would otherwise
  // never match.
  for (auto& ch : digest) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (digest.empty() && entry->contains("digest") && (*entry)["digest"].is_number()) {
    // An unquoted digest of digits only reads as a number, whose digits
    // are lost.
    return Error("the index gives its digest as a number, not as a text (a digest must be quoted)");
  }
  if (digest.empty()) return Error("the index gives no digest for it");
  // Only the first address is used; later ones in the list are not tried as mirrors.
  if (!entry->contains("urls") || !(*entry)["urls"].is_array() || (*entry)["urls"].empty() ||
      !(*entry)["urls"][0].is_string()) {
    return Error("the index gives no address for it");
  }
  const std::string url = Resolve(c.index_url, (*entry)["urls"][0].get<std::string>());
  TQ_ASSIGN_OR_RETURN(auto archive, Get(ctx, client, url));
  // The digest covers the archive's bytes as downloaded, so it is compared before FilesOf unpacks
  // them.
  if (auto got = Sha256Hex(archive); got != digest) {
    return Errorf("{} has digest {}, the index says {}", url, got, digest);
  }
  return FilesOf(archive, c);
}

const EmbeddedArchive* FindEmbedded(std::span<const EmbeddedArchive> archives,
                                    const ThirdPartyChart& c) {
  for (const auto& a : archives) {
    // Versions are compared exactly here, without the allowance for a leading "v" that SameVersion
    // makes.
    if (a.name == c.name && a.version == c.version) return &a;
  }
  return nullptr;
}

// The chart as the program knows it: "version is empty" and "no data
// found" as the chart getters give them.
Result<ThirdPartyChart> Known(const ThirdPartyChart& chart) {
  if (chart.version.empty()) return Error("version is empty");
  const PublishedChart* p = FindPublished(chart.name);
  if (p == nullptr ||
      std::find(p->versions.begin(), p->versions.end(), chart.version) == p->versions.end()) {
    return Error("no data found");
  }
  ThirdPartyChart c = chart;
  // An index address given by the caller wins over the table's, but the name and version must be
  // in the table either way.
  if (c.index_url.empty()) c.index_url = std::string(p->index_url);
  return c;
}

}  // namespace

const PublishedChart* FindPublished(std::string_view name) {
  for (const auto& p : PublishedCharts()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::string ThirdPartyChartFolder() {
  if (auto v = os::LookupEnv("TQ_CHART_FOLDER"); v && !v->empty()) return *v;
  return "";
}

Result<std::vector<BufferedFile>> FetchThirdPartyChart(const Context& ctx,
                                                       const ThirdPartyChart& chart,
                                                       const FetchOptions& options) {
  TQ_ASSIGN_OR_RETURN(ThirdPartyChart c, Known(chart));
  // An absent option means the program's own archives, while a present but empty span means none
  // at all.
  const auto* built = FindEmbedded(options.embedded.value_or(EmbeddedArchives()), c);
  if (built != nullptr) {
    auto files = FilesOf(built->data, c);
    if (!files) {
      return files.error().Wrap(
          fmt::format("chart {} version {} built into tq is refused", c.name, c.version));
    }
    return files;
  }
  // An explicit "" switches the folder off even when TQ_CHART_FOLDER is set; only an absent option
  // falls back to the environment.
  const std::string folder = options.folder.value_or(ThirdPartyChartFolder());
  std::string absent;
  auto local = FromFolder(folder, c, absent);
  if (!local) {
    return local.error().Wrap(
        fmt::format("chart {} version {} in the chart folder is refused", c.name, c.version));
  }
  // `local` has three outcomes: an error, handled above; a value holding files, returned here; and
  // an empty value, for which `absent` now holds the reason used in the final message.
  if (*local) return std::move(**local);
  std::shared_ptr<const http::Client> client = options.client;
  if (!client) client = std::make_shared<const http::Client>();
  auto remote = FromRepository(ctx, *client, c);
  if (remote) return remote;
  return Errorf(
      "chart {} version {} is not available: not built into tq (its build named no chart folder "
      "holding {}-{}.tgz), not in the chart folder {} ({}; set TQ_CHART_FOLDER to a folder "
      "holding {}-{}.tgz), and not from {} ({})",
      c.name, c.version, c.name, c.version, folder.empty() ? "(none set)" : folder, absent, c.name,
      c.version, c.index_url, remote.error().Text());
}

Result<void> CheckThirdPartyCharts(const Context& ctx, std::span<const ThirdPartyChart> charts,
                                   const FetchOptions& options) {
  std::vector<std::string> missing;
  for (const auto& c : charts) {
    // This is a complete fetch, download included, whose files are dropped; only the error text is
    // kept.
    auto files = FetchThirdPartyChart(ctx, c, options);
    if (files) continue;
    std::string text = files.error().Text();
    // Errors from Known, such as "no data found", do not name the chart, so the prefix is added
    // here. The other fetch errors already begin with "chart ".
    if (!text.starts_with("chart "))
      text = fmt::format("chart {} version {}: {}", c.name, c.version, text);
    missing.push_back(std::move(text));
  }
  if (missing.empty()) return Ok();
  if (missing.size() == 1) return Error(missing.front());
  std::string text = fmt::format("{} charts this run needs are not available:", missing.size());
  for (const auto& m : missing) text += "\n- " + m;
  return Error(std::move(text));
}

}  // namespace tq::charts
