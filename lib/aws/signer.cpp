/*
 * Computes AWS request signatures with OpenSSL. Both entry points reduce the request to a
 * canonical text, hash it into a string to sign, and key that with a secret derived from date,
 * region and service. SignV4 writes the result into the request's headers, while PresignV4 leaves
 * the request alone and returns a URL. The date, scope and header list that are sent must be the
 * very ones that were signed, so each is computed from the same values in both places. There is no
 * shared state; the time comes in as an argument.
 */
#include "lib/aws/signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <map>
#include <vector>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/http/url.h"

namespace tq::aws {
using namespace ::tq::strings;
using ::tq::encoding::HexEncode;
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Returns the 32 raw bytes, not hex, because Signature feeds each result back in as the next key.
std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Spelled out by ASCII range so that the locale has no say; bytes from 0x80 up are never
// unreserved.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

struct UrlParts {
  std::string scheme;
  std::string host;  // with the port when given
  std::string path;
  std::string query;
};

UrlParts SplitUrl(std::string_view url) {
  UrlParts p;
  if (auto pos = url.find("://"); pos != std::string_view::npos) {
    p.scheme = std::string(url.substr(0, pos));
    url.remove_prefix(pos + 3);
  }
  // The fragment goes first, so a slash or question mark inside it cannot be taken for the path or
  // query.
  if (auto frag = url.find('#'); frag != std::string_view::npos) url = url.substr(0, frag);
  size_t end = url.find_first_of("/?");
  p.host = std::string(url.substr(0, end));
  if (end == std::string_view::npos) return p;
  url.remove_prefix(end);
  size_t q = url.find('?');
  p.path = std::string(url.substr(0, q));
  if (q != std::string_view::npos) p.query = std::string(url.substr(q + 1));
  return p;
}

// The host as a client sends it in the Host header: the default port of
// the scheme is left out.
std::string HostHeader(const UrlParts& p) {
  std::string host = p.host;
  // User info is not part of a Host header.
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  auto colon = host.rfind(':');
  // A "]" after the last colon means the colon belongs to an IPv6 address, as in "[::1]", and
  // there is no port. In "[::1]:443" the last colon follows the bracket, so the port is seen.
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    std::string_view port = std::string_view(host).substr(colon + 1);
    if ((p.scheme == "https" && port == "443") || (p.scheme == "http" && port == "80")) {
      host = host.substr(0, colon);
    }
  }
  return host;
}

// Dot segments and repeated slashes removed, as AWS services compare paths.
std::string NormalizePath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> out;
  size_t start = 0;
  // The bound includes path.size() so that the empty piece after a trailing slash is visited too.
  // "/a/./b//../c/" keeps a and b, drops b at "..", then adds c, giving "/a/c/".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!out.empty()) out.pop_back();
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    start = slash + 1;
  }
  std::string r = path.front() == '/' ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) r += '/';
    r += out[i];
  }
  // Without segments the result is already "/", and a second slash would change the signature.
  if (path.back() == '/' && !out.empty()) r += '/';
  return r;
}

std::string TrimAll(std::string_view v) { return Join(Fields(v), " "); }

bool Unsigned(std::string_view lname) {
  return lname == "user-agent" || lname == "expect" || lname == "x-amzn-trace-id" ||
         lname == "authorization";
}

// The first eight characters of the timestamp are the day; the scope sent in the credential must
// equal the one inside the string to sign.
std::string Scope(std::string_view date, std::string_view region, std::string_view service) {
  return fmt::format("{}/{}/{}/aws4_request", date.substr(0, 8), region, service);
}

// The key is derived in a fixed chain of day, region, service and a closing literal, each step
// keyed by the one before. A signature therefore holds only for that day, region and service. Only
// the last HMAC, over the string to sign, is turned into hex.
std::string Signature(const Credentials& creds, std::string_view date, std::string_view region,
                      std::string_view service, std::string_view canonical) {
  std::string sts = fmt::format("{}\n{}\n{}\n{}", kAlgorithm, date, Scope(date, region, service),
                                Sha256Hex(canonical));
  std::string k = Hmac("AWS4" + creds.secret_access_key, date.substr(0, 8));
  k = Hmac(k, region);
  k = Hmac(k, service);
  k = Hmac(k, "aws4_request");
  return HexEncode(Hmac(k, sts));
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return HexEncode(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}

std::string AmzDate(TimePoint t) {
  // RFC 3339 less its separators: 20060102T150405Z.
  std::string s = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
  // Flooring to seconds leaves no fraction to strip, so "2006-01-02T15:04:05Z" loses just its
  // dashes and colons.
  std::erase_if(s, [](char c) { return c == '-' || c == ':'; });
  return s;
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works on bytes, so a two-byte UTF-8 character becomes two escapes. The unsigned type keeps the
  // shift and mask below within 0 to 15.
  for (unsigned char c : text) {
    if (Unreserved(c) || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

CanonicalForm Canonicalize(const http::Request& req, std::string_view payload_hash) {
  UrlParts url = SplitUrl(req.url);
  // The query as sent, sorted by name and then value, not encoded again.
  std::vector<std::pair<std::string, std::string>> query;
  if (!url.query.empty()) {
    // Names and values stay in their encoded form and are sorted as such. A parameter without "="
    // gets an empty value, so "acl" is signed as "acl=".
    for (const std::string& pair : Split(url.query, "&")) {
      auto cut = Cut(pair, "=");
      auto k = cut.before;
      auto v = cut.after;
      query.emplace_back(std::string(k), std::string(v));
    }
    std::sort(query.begin(), query.end());
  }
  std::string canonical_query;
  for (const auto& [k, v] : query) {
    if (!canonical_query.empty()) canonical_query += '&';
    canonical_query += k + "=" + v;
  }
  // The map sorts by lower-case name, the order the signature needs, and gathers repeated headers
  // into one line with their values in request order, joined by commas.
  std::map<std::string, std::vector<std::string>> headers;
  for (const auto& f : req.headers.Fields()) {
    std::string lname = ToLower(f.name);
    if (Unsigned(lname)) continue;
    headers[lname].push_back(TrimAll(f.value));
  }
  // A Host header set by the caller wins over the one derived from the URL.
  if (!headers.contains("host")) headers["host"].push_back(HostHeader(url));
  std::string canonical_headers, signed_headers;
  for (const auto& [name, values] : headers) {
    canonical_headers += name + ":" + Join(values, ",") + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  CanonicalForm form;
  // The path is encoded on top of any encoding it has, so "%20" is signed as "%2520". Each header
  // line ends in a newline and the format adds another, which gives the blank line required before
  // the signed header list.
  form.request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", ToUpper(req.method),
                             UriEncode(NormalizePath(url.path), true), canonical_query,
                             canonical_headers, signed_headers, payload_hash);
  form.signed_headers = std::move(signed_headers);
  return form;
}

void SignV4(http::Request& req, const Credentials& creds, std::string_view service,
            std::string_view region, TimePoint now) {
  std::string date = AmzDate(now);
  req.headers.Remove("Authorization");
  // The date and token headers must be in place before Canonicalize runs, since they are signed
  // like the others.
  req.headers.Set("X-Amz-Date", date);
  if (!creds.session_token.empty()) {
    req.headers.Set("X-Amz-Security-Token", creds.session_token);
  } else {
    // A token left from an earlier signing would otherwise be signed and sent with keys it does
    // not belong to.
    req.headers.Remove("X-Amz-Security-Token");
  }
  // A payload hash the caller has already set is used as it stands, and the body is not hashed.
  std::string payload = req.headers.Has("X-Amz-Content-Sha256")
                            ? req.headers.Value("X-Amz-Content-Sha256")
                            : Sha256Hex(req.body);
  CanonicalForm form = Canonicalize(req, payload);
  std::string sig = Signature(creds, date, region, service, form.request);
  req.headers.Set(
      "Authorization",
      fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                  creds.access_key_id, Scope(date, region, service), form.signed_headers, sig));
}

std::string PresignV4(const http::Request& req, const Credentials& creds, std::string_view service,
                      std::string_view region, TimePoint now, std::chrono::seconds expires) {
  std::string date = AmzDate(now);
  http::Request signed_req = req;
  UrlParts url = SplitUrl(req.url);
  // The request's own parameters, decoded and encoded again the AWS way.
  std::vector<std::pair<std::string, std::string>> params;
  if (!url.query.empty()) {
    for (const std::string& pair : Split(url.query, "&")) {
      auto cut = Cut(pair, "=");
      auto k = cut.before;
      auto v = cut.after;
      // Text that does not decode is kept as it is and then encoded. Decoding first avoids double
      // escapes: "a%2fb" becomes "a/b" and then "a%2Fb".
      params.emplace_back(http::QueryUnescape(k).value_or(std::string(k)),
                          http::QueryUnescape(v).value_or(std::string(v)));
    }
  }
  // The header names are needed before the query is complete, because the query has to list them.
  // They do not depend on the payload hash, so an empty one will do here.
  std::string signed_headers = Canonicalize(req, "").signed_headers;
  params.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
  params.emplace_back("X-Amz-Credential", creds.access_key_id + "/" + Scope(date, region, service));
  params.emplace_back("X-Amz-Date", date);
  params.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  params.emplace_back("X-Amz-SignedHeaders", signed_headers);
  if (!creds.session_token.empty())
    params.emplace_back("X-Amz-Security-Token", creds.session_token);
  std::string query;
  for (const auto& [k, v] : params) {
    if (!query.empty()) query += '&';
    query += UriEncode(k) + "=" + UriEncode(v);
  }
  std::string base = (url.scheme.empty() ? "" : url.scheme + "://") + url.host + url.path;
  signed_req.url = base + "?" + query;
  // The body's hash is signed, so the replayed request must carry the same body.
  CanonicalForm form = Canonicalize(signed_req, Sha256Hex(req.body));
  // The signature goes on after signing, as it cannot cover itself.
  return signed_req.url +
         "&X-Amz-Signature=" + Signature(creds, date, region, service, form.request);
}

}  // namespace tq::aws
