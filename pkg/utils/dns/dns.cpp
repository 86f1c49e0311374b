/*
 * Turns a host name into address texts and compares them with an expected set. ResolveDNS asks
 * whichever Resolver it is given; the system one runs getaddrinfo on a detached thread and polls
 * the context while it waits, so a caller can give up before the lookup ends. A missing name
 * travels as ErrNotFound and becomes a plain false, while other failures stay errors. The
 * domain-name validator stands apart and does no lookup.
 */
#include "pkg/utils/dns/dns.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "lib/base/log.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace tq::utils::dns {
namespace {

std::string AddressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  // An address of another family leaves the buffer empty, and GetAddrInfo drops the empty text.
  return buf;
}

Result<std::vector<std::string>> GetAddrInfo(const std::string& host) {
#ifdef _WIN32
  // Winsock must be started before getaddrinfo; the static runs this once, even when several
  // lookup threads arrive together.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
#endif
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    bool missing = rc == EAI_NONAME;
#ifdef EAI_NODATA
    missing = missing || rc == EAI_NODATA;
#endif
    if (missing) return Error(ErrNotFound).Wrap("lookup " + host);
    return Errorf("lookup {}: {}", host, gai_strerror(rc));
  }
  std::vector<std::string> out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    std::string text = AddressText(a->ai_addr);
    // Repeats are dropped because ResolveDNS compares counts: one address listed twice would
    // otherwise pass for two.
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  freeaddrinfo(list);
  return out;
}

class System : public Resolver {
 public:
  Result<std::vector<std::string>> LookupHost(const Context& ctx,
                                              const std::string& host) override {
    TQ_TRY(ctx.Err());
    // getaddrinfo cannot be interrupted: the lookup runs on its own thread,
    // which finishes on its own time when the context ends first.
    auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
    auto future = promise->get_future();
    // The thread owns a share of the promise and its own copy of the name, so both outlive a
    // caller that returns early.
    std::thread([promise, host] { promise->set_value(GetAddrInfo(host)); }).detach();
    // A ready answer ends the wait at once; an ended context is noticed within about 20 ms.
    while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      TQ_TRY(ctx.Err());
    }
    return future.get();
  }
};

}  // namespace

Resolver& SystemResolver() {
  static System* system = new System();
  return *system;
}

Result<bool> ResolveDNS(const Context& ctx, Resolver& resolver, const std::string& host,
                        const std::vector<std::string>& expected) {
  auto addrs = resolver.LookupHost(ctx, host);
  if (!addrs) {
    if (Is(addrs.error(), ErrNotFound)) return false;
    BaseLogger().Debugf("error resolving name {} - {}", host, addrs.error().Text());
    return addrs.error();
  }
  BaseLogger().Debugf("look up name {} OK", host);
  // This also catches repeats in `expected`: {A, A} against {A} fails here, though the loop below
  // would find both.
  if (addrs->size() < expected.size()) return false;
  for (const auto& want : expected) {
    if (std::find(addrs->begin(), addrs->end(), want) == addrs->end()) return false;
  }
  return true;
}

Result<void> ValidateDomainName(const std::any& value) {
  const auto* s = std::any_cast<std::string>(&value);
  if (s == nullptr) return Error("unexpected type provided to ValidateDomainName");
  static const re2::RE2* re = new re2::RE2(
      R"(^(?:[_a-z0-9](?:[_a-z0-9-]{0,61}[a-z0-9])?\.)+(?:[a-z](?:[a-z0-9-]{0,61}[a-z0-9])?)?$)");
  if (!re2::RE2::FullMatch(*s, *re)) return Errorf("invalid domain {}", *s);
  return Ok();
}

}  // namespace tq::utils::dns
