#include "testing/fake_server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "lib/base/strings.h"
#include "lib/os/file_lock.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

bool Matches(const std::string& pattern_method, const std::string& pattern_path,
             const RecordedRequest& r) {
  if (pattern_method != "*" && pattern_method != r.method) return false;
  if (!pattern_path.empty() && pattern_path.back() == '*') {
    return std::string_view(r.path).starts_with(
        std::string_view(pattern_path).substr(0, pattern_path.size() - 1));
  }
  return pattern_path == r.path;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strings::EqualFold(k, name)) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strings::EqualFold(k, name)) return true;
  }
  return false;
}

std::string RecordedRequest::Param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? "" : it->second;
}

bool RecordedRequest::HasParam(std::string_view name) const {
  return params.count(std::string(name)) > 0;
}

struct FakeServer::Impl {
  // Test processes run side by side; those that need one fixed port take
  // turns on it rather than share it. Released after the server has
  // stopped: the last member to go.
  std::unique_ptr<os::LockedFile> port_turn;
  Options options;
  TestCertificates certs;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::optional<TempDir> dir;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::vector<RecordedRequest> log;
  struct Queue {
    std::string method, path;
    std::deque<Answer> answers;
  };
  std::vector<Queue> queues;
  struct Route {
    std::string method, path;
    Handler handler;
  };
  std::vector<Route> routes;
  Handler fallback;

  Answer Dispatch(const RecordedRequest& r) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      for (auto& q : queues) {
        if (!q.answers.empty() && Matches(q.method, q.path, r)) {
          Answer a = std::move(q.answers.front());
          q.answers.pop_front();
          return a;
        }
      }
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (Matches(it->method, it->path, r)) {
          handler = it->handler;
          break;
        }
      }
      if (!handler) handler = fallback;
    }
    if (!handler) {
      return Answer::Json(404, R"({"message":"no route for this request"})");
    }
    try {
      return handler(r);
    } catch (const std::exception& e) {
      return Answer::Json(500, nlohmann::json({{"message", e.what()}}).dump());
    }
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    if (req.ssl != nullptr) {
      if (X509* peer = SSL_get_peer_certificate(const_cast<SSL*>(req.ssl))) {
        if (SSL_get_verify_result(req.ssl) == X509_V_OK) {
          char cn[256] = {0};
          X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof(cn));
          r.client_cn = cn;
        }
        X509_free(peer);
      }
    }
    bool logged = options.unlogged_prefix.empty() ||
                  !std::string_view(r.path).starts_with(options.unlogged_prefix);
    if (logged) {
      std::lock_guard lock(mu);
      log.push_back(r);
    }
    cv.notify_all();
    Answer a = Dispatch(r);
    if (a.delay.count() > 0) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, a.delay, [&] { return stopping; });
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k.c_str(), v);
    // One request per connection: a client never reuses a connection the
    // server is about to drop, and Stop() has no idle connection to wait on.
    if (!res.has_header("Connection")) res.set_header("Connection", "close");
    if (!a.body.empty() || !a.content_type.empty()) {
      res.set_content(a.body, a.content_type.c_str());
    }
  }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {}

FakeServer::~FakeServer() { Stop(); }

Result<std::unique_ptr<FakeServer>> FakeServer::Start(Options options) {
  std::unique_ptr<FakeServer> s(new FakeServer());
  Impl& impl = *s->impl_;
  impl.options = std::move(options);
  if (impl.options.tls) {
    if (impl.options.certificates) {
      impl.certs = *impl.options.certificates;
    } else {
      TQ_ASSIGN_OR_RETURN(impl.certs, TestCertificates::Generate());
    }
    BIO* cb =
        BIO_new_mem_buf(impl.certs.cert_pem.data(), static_cast<int>(impl.certs.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb =
        BIO_new_mem_buf(impl.certs.key_pem.data(), static_cast<int>(impl.certs.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    if (cert == nullptr || key == nullptr) {
      X509_free(cert);
      EVP_PKEY_free(key);
      return Error("fake server: cannot read the server certificate");
    }
    std::unique_ptr<httplib::SSLServer> ssl;
    if (impl.options.client_ca_pem.empty() && !impl.options.send_ca_in_chain) {
      ssl = std::make_unique<httplib::SSLServer>(cert, key);
    } else {
      std::string ca = impl.options.client_ca_pem;
      std::string chain = impl.options.send_ca_in_chain ? impl.certs.ca_pem : "";
      ssl = std::make_unique<httplib::SSLServer>([cert, key, ca, chain](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate(&ctx, cert) != 1) return false;
        if (SSL_CTX_use_PrivateKey(&ctx, key) != 1) return false;
        if (!chain.empty()) {
          BIO* cb = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
          X509* c = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
          BIO_free(cb);
          bool added = c != nullptr && SSL_CTX_add1_chain_cert(&ctx, c) == 1;
          X509_free(c);
          if (!added) return false;
        }
        if (ca.empty()) return true;
        X509_STORE* store = SSL_CTX_get_cert_store(&ctx);
        BIO* b = BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size()));
        while (X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
          X509_STORE_add_cert(store, c);
          SSL_CTX_add_client_CA(&ctx, c);
          X509_free(c);
        }
        BIO_free(b);
        // Ask, verify what is sent, but serve clients without a certificate.
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, nullptr);
        // Resumed sessions need an id context once peers are verified.
        static const unsigned char kId[] = "tq-fake";
        SSL_CTX_set_session_id_context(&ctx, kId, sizeof kId - 1);
        return true;
      });
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ssl->is_valid()) return Error("fake server: TLS set-up failed");
    impl.server = std::move(ssl);
  } else {
    impl.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& srv = *impl.server;
  auto handler = [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.Serve(req, res);
  };
  srv.Get(".*", handler);
  srv.Post(".*", handler);
  srv.Put(".*", handler);
  srv.Patch(".*", handler);
  srv.Delete(".*", handler);
  srv.Options(".*", handler);
  // Idle keep-alive connections hold up Stop(); clients reconnect instead.
  srv.set_keep_alive_timeout(impl.options.keep_alive_seconds);
  // An answer goes out in several writes; without this each waits for the
  // client's delayed acknowledgement (some 40 ms a request).
  srv.set_tcp_nodelay(true);
  if (impl.options.port > 0) {
    TQ_ASSIGN_OR_RETURN(
        impl.port_turn,
        os::LockFile(Background(),
                     (std::filesystem::temp_directory_path() /
                      ("tq-test-port-" + std::to_string(impl.options.port) + ".lock"))
                         .string(),
                     {.limit = std::chrono::minutes(5), .create = true}));
#ifndef _WIN32
    // Without SO_REUSEPORT (httplib's default): a second listener on the
    // port is refused instead of being handed half the connections.
    srv.set_socket_options([](int sock) {
      int one = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    });
#endif
    if (!srv.bind_to_port("127.0.0.1", impl.options.port)) {
      return Errorf("fake server: cannot listen on 127.0.0.1:{}", impl.options.port);
    }
    impl.port = impl.options.port;
  } else {
    impl.port = srv.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) return Error("fake server: cannot listen on 127.0.0.1");
  }
  impl.thread = std::thread([&srv] { srv.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  for (int i = 0; i < 5000 && !srv.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!srv.is_running()) return Error("fake server: the accept loop did not start");
  return s;
}

int FakeServer::Port() const { return impl_->port; }

bool FakeServer::Tls() const { return impl_->options.tls; }

std::string FakeServer::Url() const {
  return fmt::format("{}://127.0.0.1:{}", Tls() ? "https" : "http", impl_->port);
}

const TestCertificates& FakeServer::Certificates() const { return impl_->certs; }

Result<std::string> FakeServer::CaFile() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->dir) {
    TQ_ASSIGN_OR_RETURN(TempDir dir, TempDir::Create("tq-fake-ca"));
    impl_->dir.emplace(std::move(dir));
    std::ofstream out(impl_->dir->Path() + "/ca.pem");
    out << impl_->certs.ca_pem;
    if (!out) return Error("fake server: cannot write the CA file");
  }
  return impl_->dir->Path() + "/ca.pem";
}

void FakeServer::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeServer::Enqueue(std::string method, std::string path, Answer answer, int times) {
  std::lock_guard lock(impl_->mu);
  Impl::Queue* q = nullptr;
  for (auto& existing : impl_->queues) {
    if (existing.method == method && existing.path == path) q = &existing;
  }
  if (q == nullptr) {
    impl_->queues.push_back({method, path, {}});
    q = &impl_->queues.back();
  }
  for (int i = 0; i < times; ++i) q->answers.push_back(answer);
}

void FakeServer::SetFallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void FakeServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

bool FakeServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

void FakeServer::Sleep(std::chrono::milliseconds d) const {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, d, [&] { return impl_->stopping; });
}

void FakeServer::Stop() {
  if (!impl_ || !impl_->server) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

}  // namespace tq::testing
