#include "lib/http/client.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "lib/base/gofmt.h"
#include "lib/base/os_error.h"
#include "lib/base/strings.h"
#include "lib/http/redact.h"
#include "lib/http/roots.h"

namespace tq::http {
namespace {

// libcurl's global state must be set up once, before any handle, and not in
// a static initialiser.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view TrimCrLf(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Go names methods this way in its transport errors: Get "url": ...
std::string MethodTitle(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

struct Transfer {
  Response response;
  const Request* request = nullptr;
  // The answer's body may not grow past this (decompressed; zero: no bound).
  size_t max_body = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The status line and the blank line after the headers of the last
  // answer were seen.
  bool headers_complete = false;
  bool body_too_large = false;
  bool deadline_passed = false;
  bool cancelled = false;
};

bool IsCancelled(const Request& r) {
  return r.context.IsDone() || r.stop.stop_requested() || (r.cancelled && r.cancelled());
}

// Curl checks its limits between reads from the socket, but a few
// compressed bytes can inflate to gigabytes within one read: the bounds of
// size, time and cancellation hold here too.
size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->max_body > 0 && t->response.body.size() + len > t->max_body) {
    t->body_too_large = true;
    return 0;
  }
  if (t->deadline && std::chrono::steady_clock::now() >= *t->deadline) {
    t->deadline_passed = true;
    return 0;
  }
  if (IsCancelled(*t->request)) {
    t->cancelled = true;
    return 0;
  }
  std::string& body = t->response.body;
  BodyWatcher* watcher = t->request->body_watcher;
  if (watcher != nullptr && body.size() + len > body.capacity()) watcher->Reset();
  body.append(data, len);
  if (watcher != nullptr) watcher->Grow(body);
  return len;
}

// Room for the body the headers announce, so a large answer is received
// without being copied as it grows; never more than its bound or 256 MiB
// on a server's word alone.
void ReserveBody(Transfer* t) {
  const std::string length = t->response.headers.Value("Content-Length");
  size_t want = 0;
  for (char c : length) {
    if (c < '0' || c > '9' || want > (size_t{1} << 40)) return;
    want = want * 10 + static_cast<size_t>(c - '0');
  }
  want = std::min(want, size_t{256} << 20);
  if (t->max_body > 0) want = std::min(want, t->max_body);
  if (want > t->response.body.capacity()) t->response.body.reserve(want);
#if defined(__linux__)
  // A large answer in huge pages is received with a few page faults rather
  // than one per 4 KiB (the advice only asks; nothing else changes).
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (want >= 2 * kHuge) {
    auto begin = reinterpret_cast<uintptr_t>(t->response.body.data());
    uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
    uintptr_t hi = (begin + t->response.body.capacity()) & ~(kHuge - 1);
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  }
#endif
}

size_t WriteHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line = TrimCrLf(std::string_view(data, size * n));
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or an interim 1xx) replaces the last.
    t->response.headers = Headers();
    t->response.status_line = std::string(line);
    t->headers_complete = false;
    return size * n;
  }
  if (line.empty()) {
    if (!t->response.status_line.empty()) t->headers_complete = true;
    ReserveBody(t);
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  t->response.headers.Add(std::string(TrimSpace(line.substr(0, colon))),
                          std::string(TrimSpace(line.substr(colon + 1))));
  return size * n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const Request& r = *t->request;
  if (r.context.IsDone()) return 1;
  if (r.stop.stop_requested()) return 1;
  if (r.cancelled && r.cancelled()) return 1;
  return 0;
}

std::vector<std::string> CertChain(CURL* h) {
  std::vector<std::string> out;
  struct curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr) {
    return out;
  }
  for (int i = 0; i < info->num_of_certs; ++i) {
    for (curl_slist* s = info->certinfo[i]; s != nullptr; s = s->next) {
      std::string_view item(s->data);
      if (item.starts_with("Cert:")) {
        std::string pem(item.substr(5));
        if (!pem.empty() && pem.back() != '\n') pem += '\n';
        out.push_back(std::move(pem));
      }
    }
  }
  return out;
}

class SList {
 public:
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl_slist_free_all(list_); }
  void Append(const std::string& s) {
    curl_slist* next = curl_slist_append(list_, s.c_str());
    if (next != nullptr) list_ = next;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

long Millis(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// Get "url": context canceled (the context's error as cause), or
// Get "url": request cancelled.
Error CancelledError(const Request& r, const std::string& title) {
  std::string where = fmt::format("{} \"{}\"", title, RedactUrl(r.url));
  auto ctx = r.context.Err();
  if (!ctx.ok()) return ctx.error().WrapAs(kErrCancelled, where);
  return Error(kErrCancelled).Within(fmt::format("{}: {}", where, kErrCancelled.Text()));
}

// "256 MiB", "1 KiB" or "100 bytes".
std::string FormatSize(size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n >= (1u << 10) && n % (1u << 10) == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} bytes", n);
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> ParseOrigin(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
      char* v = nullptr;
      if (curl_url_get(u, which, &v, flags) != CURLUE_OK || v == nullptr) return std::nullopt;
      std::string text(v);
      curl_free(v);
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme && host && port) out = Origin{*scheme, *host, *port};
  }
  curl_url_cleanup(u);
  return out;
}

// Whether a request carries credentials that must not reach another origin:
// a secret header, or a body that redaction would change.
bool CarriesCredentials(const Request& r) {
  for (const auto& f : r.headers.Fields()) {
    if (IsSecretName(f.name)) return true;
  }
  if (r.body.empty()) return false;
  return RedactBody(r.body, {r.headers.Value("Content-Type"), r.url}) != r.body;
}

// Why a redirect from `from` to `to` is refused; empty when it may be
// followed.
std::string RedirectRefusal(const Request& r, const std::string& from, const std::string& to) {
  auto a = ParseOrigin(from);
  auto b = ParseOrigin(to);
  if (!a || !b) return "the location is not a valid URL";
  if (b->scheme != "http" && b->scheme != "https") return "unsupported protocol scheme";
  if (a->scheme == "https" && b->scheme != "https") return "it leaves https for http";
  if (!(*a == *b) && CarriesCredentials(r)) {
    return "it changes the scheme, host or port of a request that carries credentials";
  }
  return "";
}

// SSL_CERT_FILE and SSL_CERT_DIR as one text, empty when neither is set:
// OpenSSL's default locations follow them, libcurl's own bundle does not.
std::string RootsFromEnvironment() {
  std::string out;
  for (const char* name : {X509_get_default_cert_file_env(), X509_get_default_cert_dir_env()}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') out += std::string(name) + "=" + v + "\n";
  }
  return out;
}

// The roots of TLS connections with extra certificates: the system's and
// those (system_roots), or those alone. nullptr when out of memory.
X509_STORE* NewRoots(const ClientOptions& o) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // As libcurl sets them: a root may be an intermediate, and trusted
  // certificates are tried first.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  if (o.system_roots) internal::AddSystemRoots(store);
  BIO* bio = BIO_new_mem_buf(o.extra_ca_pem.data(), static_cast<int>(o.extra_ca_pem.size()));
  if (bio == nullptr) {
    X509_STORE_free(store);
    return nullptr;
  }
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  return store;
}

// The roots for a trust (the system's or not, and the extra certificates'
// text), with a reference for the caller; nullptr when out of memory. The
// few trusts last used are kept, so that clients made one after another for
// the same cluster read the system bundle once: a store is only read once
// it is built, and one trust's store is never given out for another.
X509_STORE* SharedRoots(const ClientOptions& o) {
  struct Entry {
    bool system_roots;
    std::string extra_ca_pem;
    std::string roots_env;
    X509_STORE* store;
  };
  const std::string env = o.system_roots ? RootsFromEnvironment() : std::string();
  constexpr std::size_t kKept = 8;
  static std::mutex mu;
  static std::vector<Entry>* kept = new std::vector<Entry>();  // newest last; never freed
  std::lock_guard lock(mu);
  for (auto it = kept->begin(); it != kept->end(); ++it) {
    if (it->system_roots == o.system_roots && it->extra_ca_pem == o.extra_ca_pem &&
        it->roots_env == env) {
      Entry e = std::move(*it);
      kept->erase(it);
      X509_STORE_up_ref(e.store);
      kept->push_back(std::move(e));
      return kept->back().store;
    }
  }
  X509_STORE* store = NewRoots(o);
  if (store == nullptr) return nullptr;
  if (kept->size() == kKept) {
    X509_STORE_free(kept->front().store);
    kept->erase(kept->begin());
  }
  X509_STORE_up_ref(store);
  kept->push_back({o.system_roots, o.extra_ca_pem, env, store});
  return store;
}

}  // namespace

// ---- Headers ----

bool EqualFold(std::string_view a, std::string_view b) { return strings::EqualFold(a, b); }

void Headers::Add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::Set(std::string name, std::string value) {
  Remove(name);
  Add(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.name, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::string Headers::Value(std::string_view name) const { return Get(name).value_or(""); }

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

bool Headers::Has(std::string_view name) const { return Get(name).has_value(); }

// ---- Trace ----

std::string FormatTrace(const TraceEvent& e) {
  std::string out;
  switch (e.kind) {
    case TraceEvent::Kind::kRequest:
      out = fmt::format("> {} {}\n", e.method, e.url);
      break;
    case TraceEvent::Kind::kResponse:
      out = fmt::format("< {} {} {} ({}ms)\n", e.status, e.method, e.url, e.elapsed.count() / 1000);
      break;
    case TraceEvent::Kind::kError:
      return fmt::format("! {} {}: {}\n", e.method, e.url, e.error);
  }
  const char* mark = e.kind == TraceEvent::Kind::kRequest ? "> " : "< ";
  for (const auto& f : e.headers.Fields()) {
    out += fmt::format("{}{}: {}\n", mark, f.name, f.value);
  }
  if (!e.body.empty()) {
    out += e.body;
    if (e.body.back() != '\n') out += '\n';
  }
  return out;
}

// ---- Client ----

struct Client::Impl {
  ClientOptions options;
  mutable std::mutex mu;
  // Idle easy handles; each keeps its connections for the next request.
  mutable std::vector<CURL*> idle;
  // The roots with extra certificates, read once and shared by every new
  // connection (and by clients of the same trust): reading the system
  // bundle again for each was most of a fresh connection's cost.
  mutable std::once_flag roots_once;
  mutable X509_STORE* roots = nullptr;
  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (roots != nullptr) X509_STORE_free(roots);
  }
  static CURLcode SetRoots(CURL*, void* ssl_ctx, void* user) {
    const auto* impl = static_cast<const Impl*>(user);
    std::call_once(impl->roots_once, [impl] { impl->roots = SharedRoots(impl->options); });
    if (impl->roots == nullptr) return CURLE_OUT_OF_MEMORY;
    // The peer is verified against these roots alone (the context takes a
    // reference of its own). libcurl fills the context's own store after
    // this call, for every connection; that store is not used to verify.
    SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(ssl_ctx), impl->roots);
    return CURLE_OK;
  }
  CURL* Take() const {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* h) const {
    std::lock_guard lock(mu);
    idle.push_back(h);
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const ClientOptions& Client::Options() const { return impl_->options; }

Result<Response> Client::Do(const Request& request) const {
  GlobalInit();
  const ClientOptions& o = impl_->options;
  if (request.url.empty()) {
    return Errorf("{} \"\": unsupported protocol scheme \"\"", MethodTitle(request.method));
  }
  if (IsCancelled(request)) return CancelledError(request, MethodTitle(request.method));

  CURL* h = impl_->Take();
  if (h == nullptr) return Error("http: cannot create a transfer handle");
  struct Returner {
    const Impl* impl;
    CURL* h;
    ~Returner() { impl->Give(h); }
  } returner{impl_.get(), h};

  for (const auto& f : request.headers.Fields()) {
    if (f.name.find_first_of("\r\n:") != std::string::npos ||
        f.value.find_first_of("\r\n") != std::string::npos) {
      return Errorf("net/http: invalid header field {:?}", f.name);
    }
  }

  // One limit for the whole request, redirects included.
  auto started = std::chrono::steady_clock::now();
  auto timeout = request.timeout.value_or(o.timeout);
  auto connect_timeout = request.connect_timeout.value_or(o.connect_timeout);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout.count() > 0) deadline = started + timeout;

  // Redirects are followed here rather than by curl, so that credentials
  // never go to another origin and https never falls back to http.
  Request hop = request;
  for (int redirects = 0;; ++redirects) {
    const std::string title = MethodTitle(hop.method);
    if (redirects > 0) curl_easy_reset(h);
    Transfer t;
    // Declared after the transfer, so it runs before the body goes: only a
    // body handed back stays readable to the watcher.
    struct WatcherReset {
      BodyWatcher* watcher;
      bool handed = false;
      ~WatcherReset() {
        if (watcher != nullptr && !handed) watcher->Reset();
      }
    } watcher_reset{hop.body_watcher};
    t.request = &hop;
    t.max_body = o.max_body_bytes;
    t.deadline = deadline;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    // The path is sent as given: folding "/x/.." would change the target.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A large answer in a few reads rather than one per 16 KiB (the
    // default): 350 reads and polls fewer for a 6 MB listing.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L << 10);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // gzip only: servers that pick brotli at its default level spend seconds
    // compressing a large list.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");

    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, Millis(left)));
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Millis(connect_timeout));
    if (o.stall_timeout.count() > 0) {
      long secs = std::max<long>(1, static_cast<long>(o.stall_timeout.count() / 1000));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, secs);
    }
    if (!o.proxy_from_environment) curl_easy_setopt(h, CURLOPT_PROXY, "");

    if (o.insecure_skip_verify) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (internal::NeedsNativeRoots() && o.system_roots) {
      curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    curl_blob blob{};
    bool extra = !o.extra_ca_pem.empty() && CountPemCertificates(o.extra_ca_pem) > 0;
    if (extra) {
      // The blob keeps connections of other trust apart; the store itself
      // is set up by SetRoots, since whether libcurl keeps its default
      // roots beside a blob depends on how it was built.
      blob.data = const_cast<char*>(o.extra_ca_pem.data());
      blob.len = o.extra_ca_pem.size();
      blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    // Roots named by the environment are the system's roots too, as for
    // clients with extra certificates: a libcurl built with a bundle of its
    // own would read only that one, so a private CA is trusted the same way
    // in every build.
    if (extra || (o.system_roots && !RootsFromEnvironment().empty())) {
      // SetRoots sets the roots the peer is verified against: the bundle
      // libcurl would read for every connection is left out. A folder is
      // looked into only when a certificate is sought there (never: that
      // store verifies nothing), and without one libcurl reads the system
      // defaults instead.
      curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_CAPATH, X509_get_default_cert_dir());
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Impl::SetRoots);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, impl_.get());
    }
    curl_blob cert_blob{}, key_blob{};
    if (!o.client_cert_pem.empty() && !o.client_key_pem.empty()) {
      cert_blob = {const_cast<char*>(o.client_cert_pem.data()), o.client_cert_pem.size(),
                   CURL_BLOB_NOCOPY};
      key_blob = {const_cast<char*>(o.client_key_pem.data()), o.client_key_pem.size(),
                  CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert_blob);
      curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
      curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key_blob);
    }
    if (o.capture_peer_chain) {
      curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
      // The chain is only seen on a new connection.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }

    const std::string& m = hop.method;
    if (m == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (m != "GET" && m != "HEAD" &&
        (!hop.body.empty() || m == "POST" || m == "PUT" || m == "PATCH")) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    } else if (m == "GET" && !hop.body.empty()) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    }

    SList headers;
    bool has_content_type = false;
    for (const auto& f : hop.headers.Fields()) {
      if (EqualFold(f.name, "Content-Type")) has_content_type = true;
      // "Name;" is curl's way to send a header with an empty value.
      headers.Append(f.value.empty() ? f.name + ";" : f.name + ": " + f.value);
    }
    if (!has_content_type) {
      // Curl would otherwise label every body as form data.
      headers.Append("Content-Type:");
    }
    headers.Append("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const std::string content_type = hop.headers.Value("Content-Type");
    if (o.trace) {
      TraceEvent ev;
      ev.kind = TraceEvent::Kind::kRequest;
      ev.method = m;
      ev.url = RedactUrl(hop.url);
      ev.headers = RedactHeaders(hop.headers);
      ev.body = RedactBody(hop.body, {content_type, hop.url});
      o.trace(ev);
    }

    auto hop_start = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(h);
    t.response.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - hop_start);

    auto fail = [&](Error err) -> Result<Response> {
      if (o.trace) {
        TraceEvent ev;
        ev.kind = TraceEvent::Kind::kError;
        ev.method = m;
        ev.url = RedactUrl(hop.url);
        ev.error = err.Text();
        ev.elapsed = t.response.elapsed;
        o.trace(ev);
      }
      return err;
    };
    const std::string where = fmt::format("{} \"{}\"", title, RedactUrl(hop.url));
    if (rc != CURLE_OK) {
      std::string detail =
          errbuf[0] != '\0' ? std::string(TrimCrLf(errbuf)) : std::string(curl_easy_strerror(rc));
      std::string text = fmt::format("{}: {}", where, detail);
      Error err(text);
      long os_errno = 0;  // NOLINT(google-runtime-int): curl's type
      if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
        // The number stays on the innermost cause for callers that tell a
        // refused connection from other failures.
        err = Error::WithPayload(detail, OSErrorNumber{static_cast<int>(os_errno)}).Within(text);
      }
      if (rc == CURLE_ABORTED_BY_CALLBACK || t.cancelled) {
        err = CancelledError(hop, title);
      } else if (t.body_too_large) {
        err = Error(fmt::format("{}: the answer's body exceeds the limit of {}", where,
                                FormatSize(t.max_body)));
      } else if (rc == CURLE_OPERATION_TIMEDOUT || t.deadline_passed) {
        if (t.deadline_passed) {
          text =
              fmt::format("{}: operation timed out after {} milliseconds", where, Millis(timeout));
        }
        err = Error(kErrTimeout).Within(text);
      }
      return fail(std::move(err));
    }
    if (!t.headers_complete) {
      return fail(Error(fmt::format(
          "{}: unexpected EOF: the answer ended before its status line and headers were complete",
          where)));
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    if (o.capture_peer_chain) t.response.peer_certificates = CertChain(h);

    if (o.trace) {
      TraceEvent ev;
      ev.kind = TraceEvent::Kind::kResponse;
      ev.method = m;
      ev.url = RedactUrl(hop.url);
      ev.status = t.response.status;
      ev.headers = RedactHeaders(t.response.headers);
      ev.body = RedactBody(t.response.body, {t.response.headers.Value("Content-Type"), hop.url});
      ev.elapsed = t.response.elapsed;
      o.trace(ev);
    }

    bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    if (redirect) curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!o.follow_redirects || !redirect || location == nullptr) {
      t.response.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - started);
      watcher_reset.handed = true;
      return std::move(t.response);
    }
    std::string next(location);
    if (redirects >= 10) return fail(Error(fmt::format("{}: stopped after 10 redirects", where)));
    if (std::string why = RedirectRefusal(hop, hop.url, next); !why.empty()) {
      return fail(Error(fmt::format("{}: refused to follow the redirect to {}: {}", where,
                                    Quote(RedactUrl(next)), why)));
    }
    // As browsers and Go do: 301, 302 and 303 turn into a GET without a body
    // (HEAD stays HEAD); 307 and 308 repeat the request as it was.
    if ((status == 303 && m != "HEAD") || ((status == 301 || status == 302) && m == "POST")) {
      hop.method = "GET";
      hop.body.clear();
      hop.headers.Remove("Content-Type");
      hop.headers.Remove("Content-Length");
    }
    hop.url = std::move(next);
  }
}

Result<std::vector<std::string>> FetchPeerCertificates(std::string_view host, int port,
                                                       std::chrono::milliseconds timeout) {
  GlobalInit();
  CURL* h = curl_easy_init();
  if (h == nullptr) return Error("http: cannot create a transfer handle");
  std::string url = fmt::format("https://{}:{}/", host, port);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Millis(timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Millis(timeout));
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    curl_easy_cleanup(h);
    return Errorf("{}:{}: {}", host, port, detail);
  }
  auto chain = CertChain(h);
  curl_easy_cleanup(h);
  return chain;
}

int CountPemCertificates(std::string_view pem) {
  if (pem.empty()) return 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  ERR_clear_error();  // the end of the text leaves a "no start line" error
  BIO_free(bio);
  return n;
}

}  // namespace tq::http
