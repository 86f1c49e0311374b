// The http(s) getter: an archive URL (by its extension or "?archive=") is
// downloaded, checked against "?checksum=" before anything is unpacked, and
// extracted with the archive checks; any other URL is asked with
// "terraform-get=1" for the real source (the X-Terraform-Get header or a
// <meta name="terraform-get"> tag, a full address), which is then fetched in
// turn.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "lib/base/strings.h"
#include "lib/getter/internal.h"
#include "lib/http/client.h"
#include "lib/os/env.h"
#include "lib/os/file.h"

namespace tq::getter::internal {
namespace {

// Source lookups that lead to another lookup, at most.
constexpr int kMaxLookups = 10;

struct RemoveDir {
  std::string path;
  ~RemoveDir() {
    if (!path.empty()) (void)os::RemoveAll(path);
  }
};

// The query without the getter's own parameters, "?" included when left.
std::string StripParams(std::string_view query) {
  if (query.starts_with("?")) query.remove_prefix(1);
  std::vector<std::string> kept;
  for (const std::string& part : strings::Split(query, "&")) {
    std::string key(strings::Cut(part, "=").before);
    if (part.empty() || key == "archive" || key == "checksum") continue;
    kept.push_back(part);
  }
  return kept.empty() ? "" : "?" + strings::Join(kept, "&");
}

std::string HexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

// "type:hex", or bare hex whose length names the type, as the module
// fetcher reads "?checksum=".
Result<void> VerifyChecksum(std::string_view spec, std::string_view data, std::string_view url) {
  std::string type, want;
  if (auto c = strings::Cut(spec, ":"); c.found) {
    type = strings::ToLower(c.before);
    want = strings::ToLower(c.after);
  } else {
    want = strings::ToLower(spec);
    switch (want.size()) {
      case 32:
        type = "md5";
        break;
      case 40:
        type = "sha1";
        break;
      case 64:
        type = "sha256";
        break;
      case 128:
        type = "sha512";
        break;
      default:
        return Errorf("invalid checksum: couldn't guess checksum type for {:?}", std::string(spec));
    }
  }
  const EVP_MD* md = type == "md5"      ? EVP_md5()
                     : type == "sha1"   ? EVP_sha1()
                     : type == "sha256" ? EVP_sha256()
                     : type == "sha512" ? EVP_sha512()
                                        : nullptr;
  if (type == "file") {
    return Errorf("checksum files (checksum=file:...) are not supported: {}", url);
  }
  if (!md) return Errorf("unsupported checksum type: {}", type);
  std::string got = HexDigest(md, data);
  if (got != want) {
    return Errorf("Checksums did not match for {}.\nExpected: {}\nGot: {}", url, want, got);
  }
  return Ok();
}

// The source a page names: the X-Terraform-Get header, else the content of
// <meta name="terraform-get" content="...">.
std::string NamedSource(const http::Response& r) {
  if (std::string h = r.headers.Value("X-Terraform-Get"); !h.empty()) return h;
  static const std::regex meta(
      R"re(<meta\s+name\s*=\s*["']terraform-get["']\s+content\s*=\s*["']([^"']*)["'])re",
      std::regex::icase);
  std::smatch m;
  if (std::regex_search(r.body, m, meta)) return m[1].str();
  return "";
}

}  // namespace

Result<void> GetHttp(const Request& req, const std::string& src) {
  static thread_local int lookups = 0;
  auto [url, query] = SplitQuery(src);
  std::string path(strings::Cut(url.substr(url.find("://") + 3), "/").after);
  std::string kind = ArchiveKind("/" + path, QueryParam(query, "archive"));
  std::string target = url + StripParams(query);

  http::Request r;
  r.context = req.ctx;
  if (kind.empty()) {
    // Ask the page for the real source.
    if (lookups >= kMaxLookups) return Errorf("too many source lookups fetching {}", target);
    r.url = target + (target.find('?') == std::string::npos ? "?" : "&") + "terraform-get=1";
    auto resp = DownloadClient().Do(r);
    if (!resp) return resp.error().Wrap("fetching " + target);
    if (resp->status < 200 || resp->status > 299) {
      return Errorf("bad response code: {} fetching {}", resp->status, target);
    }
    std::string next = NamedSource(*resp);
    if (next.empty()) return Errorf("no source URL was returned fetching {}", target);
    // As the tool does, the named source is a source of its own: a relative
    // one is not taken against the page.
    auto [forced, rest] = ForcedGetter(next);
    if (forced.empty() && !HasScheme(next)) {
      return Errorf("{} names the source {:?}, which is not an absolute address", target, next);
    }
    Request again = req;
    again.src = next;
    ++lookups;
    auto got = Get(again);
    --lookups;
    return got;
  }

  r.url = target;
  auto resp = DownloadClient().Do(r);
  if (!resp) return resp.error().Wrap("fetching " + target);
  if (resp->status != 200) return Errorf("bad response code: {} fetching {}", resp->status, target);
  if (std::string sum = QueryParam(query, "checksum"); !sum.empty()) {
    TQ_TRY(VerifyChecksum(sum, resp->body, target));
  }
  return UnpackDownload(req, resp->body, kind);
}

const http::Client& DownloadClient() {
  static const http::Client client = [] {
    http::ClientOptions o;
    o.timeout = std::chrono::milliseconds(0);  // archives can be large
    o.max_body_bytes = size_t{1} << 30;
    // Trusted besides the system roots, as the Go runtime reads it.
    if (auto file = os::LookupEnv("SSL_CERT_FILE"); file && !file->empty()) {
      std::ifstream in(*file, std::ios::binary);
      o.extra_ca_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
    return http::Client(o);
  }();
  return client;
}

Result<void> UnpackDownload(const Request& req, const std::string& body, const std::string& kind) {
  TQ_ASSIGN_OR_RETURN(std::string dir, os::MakeTempDir("", "getter-download-*"));
  RemoveDir scratch{dir};
  std::string file = dir + "/archive." + kind;
  TQ_TRY(os::WriteFileAtomic(file, body));
  return Extract(file, req.dst, req.limits);
}

Result<void> WriteFolderObject(const Request& req, const std::string& prefix,
                               const std::string& key, const std::string& body) {
  namespace fs = std::filesystem;
  std::string rel = prefix.empty() ? key : key.substr(std::min(key.size(), prefix.size() + 1));
  fs::path p = fs::path(rel).lexically_normal();
  if (rel.empty() || p.is_absolute() || p.has_root_name() || *p.begin() == "..") {
    return Errorf("object {:?} is outside the folder fetched", key);
  }
  fs::path target = fs::path(req.dst) / p;
  TQ_TRY(os::MkdirAll(target.parent_path().string(), 0700));
  return os::WriteFileAtomic(target.string(), body, 0644);
}

}  // namespace tq::getter::internal
