// The IAM OIDC identity provider of a cluster's issuer, carrying the
// thumbprint of the certificate nearest the root that the issuer presents.
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>

#include "lib/aws/iam.h"
#include "lib/base/encoding.h"
#include "lib/http/client.h"
#include "pkg/utils/cloud/aws/session.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

// The audience EKS service-account tokens carry for AWS.
constexpr std::string_view kStsAudience = "sts.amazonaws.com";
// Update trims the provider's list to this length, dropping entries from the front.
constexpr size_t kMaxThumbprints = 5;

// The issuer URL in parts, since two forms of the host are needed: the one with a port to connect
// to, the one without to name the provider in IAM. The path is empty or starts with a slash.
struct Issuer {
  std::string host;      // with the port, ":443" added when none was given
  std::string hostname;  // without any port
  std::string path;
  std::string Text() const { return "https://" + host + path; }
};

// Hashes the certificate's DER bytes rather than the PEM text, so line breaks in the PEM do not
// alter the result. The 20-byte digest comes back as 40 hex characters.
Result<std::string> Sha1OfPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return Error("unreadable peer certificate");
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, so it must be released with OPENSSL_free
  // after hashing. A result of zero or less means that no encoding was made.
  int n = i2d_X509(cert, &der);
  X509_free(cert);
  if (n <= 0) return Error("unreadable peer certificate");
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(der, static_cast<size_t>(n), digest);
  OPENSSL_free(der);
  return encoding::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH));
}

bool IsHttps(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// Holds no record of what IAM contains: each operation asks IAM again under the ARN, which is
// built from fields set at construction. The client is shared with whoever made the connector.
class oidcImpl : public OIDCConnector {  // NOLINT: the spec's name
 public:
  oidcImpl(std::string account_id, Issuer issuer, std::map<std::string, std::string> tags,
           std::shared_ptr<awslib::IAM> client, std::string extra_ca_pem)
      : accountID(std::move(account_id)),
        audience(kStsAudience),
        issuerURL(std::move(issuer)),
        tags(std::move(tags)),
        client(std::move(client)),
        extra_ca_pem(std::move(extra_ca_pem)) {}

  // IAM derives a provider's ARN from its URL, so the name can be worked out without a listing.
  // Account 123456789012, hostname "oidc.example.com" and path "/id/A1" give
  // "arn:aws:iam::123456789012:oidc-provider/oidc.example.com/id/A1".
  std::string ARN() const override {
    return fmt::format("arn:{}:iam::{}:oidc-provider/{}{}", "aws", accountID, issuerURL.hostname,
                       issuerURL.path);
  }

  Result<bool> Exists(const Context& ctx) override {
    auto got = client->GetOpenIDConnectProvider(ctx, ARN());
    if (got) return true;
    // Only this code means absent. Other failures, such as denied access, are returned, so that
    // Create does not take them for a missing provider.
    if (utils::cloud::aws::IsAWSErr(got.error(), "NoSuchEntity")) return false;
    return std::move(got).error();
  }

  // Can be repeated: an existing provider is left as it is, and the issuer is contacted only when
  // one has to be made.
  Result<void> Create(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(bool exists, Exists(ctx));
    if (exists) return Ok();
    TQ_ASSIGN_OR_RETURN(std::string thumbprint, Thumbprint(ctx));
    awslib::OpenIDConnectProvider in;
    // Registered without a port, so that the ARN IAM makes from the URL is
    // the one looked up; the port is only for fetching the certificate.
    in.Url = "https://" + issuerURL.hostname + issuerURL.path;
    in.ClientIDList = {audience};
    in.ThumbprintList = {thumbprint};
    for (const auto& [k, v] : tags) in.Tags.push_back({k, v});
    return awslib::Done(client->CreateOpenIDConnectProvider(ctx, in));
  }

  // True when the provider is missing or does not list the issuer's present thumbprint. The issuer
  // is contacted on each check that finds a provider, so an unreachable issuer makes the check
  // fail.
  Result<bool> IsChanged(const Context& ctx) override {
    auto got = client->GetOpenIDConnectProvider(ctx, ARN());
    if (!got) {
      if (utils::cloud::aws::IsAWSErr(got.error(), "NoSuchEntity")) return true;
      return std::move(got).error();
    }
    TQ_ASSIGN_OR_RETURN(std::string thumbprint, Thumbprint(ctx));
    const auto& list = got->ThumbprintList;
    return std::find(list.begin(), list.end(), thumbprint) == list.end();
  }

  Result<void> Update(const Context& ctx) override {
    auto got = client->GetOpenIDConnectProvider(ctx, ARN());
    if (!got) {
      if (utils::cloud::aws::IsAWSErr(got.error(), "NoSuchEntity")) {
        return WrapDash(got.error(), "no oidc provider - must create before update");
      }
      return std::move(got).error();
    }
    TQ_ASSIGN_OR_RETURN(std::string thumbprint, Thumbprint(ctx));
    // The new thumbprint joins the old ones instead of replacing them, so those stay valid while
    // room remains. With a, b, c, d, e listed and f presented, the list becomes b, c, d, e, f.
    std::vector<std::string> list = got->ThumbprintList;
    if (std::find(list.begin(), list.end(), thumbprint) != list.end()) return Ok();
    list.push_back(thumbprint);
    while (list.size() > kMaxThumbprints) list.erase(list.begin());
    return client->UpdateOpenIDConnectProviderThumbprint(ctx, ARN(), list);
  }

  Result<void> Delete(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(bool exists, Exists(ctx));
    // A provider that is already gone counts as deleted, so the call can be repeated.
    if (!exists) return Ok();
    return client->DeleteOpenIDConnectProvider(ctx, ARN());
  }

 private:
  // Uses the form with the port, unlike the URL registered in Create.
  Result<std::string> Thumbprint(const Context& ctx) {
    return findPeerCertificate(ctx, issuerURL.Text(), extra_ca_pem);
  }

  std::string accountID;
  std::string audience;
  Issuer issuerURL;
  std::map<std::string, std::string> tags;
  std::shared_ptr<awslib::IAM> client;
  std::string extra_ca_pem;
};

}  // namespace

// Makes a real GET for the sake of the TLS handshake; the response's status and body are not
// looked at. extra_ca_pem goes to the client for issuers whose certificates need a further CA.
Result<std::string> findPeerCertificate(const Context& ctx, const std::string& url,
                                        const std::string& extra_ca_pem) {
  http::ClientOptions o;
  o.extra_ca_pem = extra_ca_pem;
  o.capture_peer_chain = true;
  http::Client client(o);
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.context = ctx;
  TQ_ASSIGN_OR_RETURN(http::Response resp, client.Do(req));
  // Only an answer over TLS has a TLS state.
  if (!IsHttps(url)) return Error("no tls certificate returned");
  if (resp.peer_certificates.empty()) return Error("endpoint with not have peer certificate");
  // The chain runs from the server's own certificate towards the root, so the last entry is the
  // one nearest the root.
  return Sha1OfPem(resp.peer_certificates.back());
}

// Splits the issuer URL by hand and makes no network call, so an unreachable issuer first shows
// when a thumbprint is needed.
Result<std::unique_ptr<OIDCConnector>> NewOIDCConnector(std::shared_ptr<awslib::IAM> client,
                                                        std::string account_id,
                                                        std::string_view issuer_url,
                                                        std::map<std::string, std::string> tags,
                                                        std::string extra_ca_pem) {
  if (std::any_of(issuer_url.begin(), issuer_url.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Error("parsing issuer: invalid control character in URL");
  }
  std::string_view scheme;
  std::string_view rest = issuer_url;
  if (auto at = issuer_url.find("://"); at != std::string_view::npos) {
    scheme = issuer_url.substr(0, at);
    rest = issuer_url.substr(at + 3);
  }
  // The comparison is exact, so "HTTPS" is refused too; a URL without "://" leaves the scheme
  // empty and fails here as well.
  if (scheme != "https") return Errorf("unsupported URL scheme \"{}\"", scheme);
  Issuer issuer;
  size_t slash = rest.find_first_of("/?#");
  std::string host(rest.substr(0, slash));
  issuer.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  if (auto q = issuer.path.find_first_of("?#"); q != std::string::npos) issuer.path.resize(q);
  // The last colon marks a port unless the host ends in "]", where it belongs to a bare IPv6
  // address. "[::1]:8443" gives hostname "[::1]" and keeps its host; "[::1]" gets the host
  // "[::1]:443".
  size_t colon = host.rfind(':');
  bool has_port = colon != std::string::npos && host.back() != ']';
  issuer.hostname = has_port ? host.substr(0, colon) : host;
  issuer.host = has_port ? host : host + ":443";
  return std::unique_ptr<OIDCConnector>(
      std::make_unique<oidcImpl>(std::move(account_id), std::move(issuer), std::move(tags),
                                 std::move(client), std::move(extra_ca_pem)));
}

}  // namespace tq::server::cloudinfra::clusters::providers::eks
