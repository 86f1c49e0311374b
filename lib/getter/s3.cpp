// The S3 getter ("s3::" sources, as the module fetcher reads them):
//   s3::https://s3.amazonaws.com/bucket/key, s3-<region>.amazonaws.com/...,
//   s3.<region>.amazonaws.com/bucket/key, bucket.s3.<region>.amazonaws.com/key,
//   or any other host as a path-style endpoint (an emulator).
// Keys from ?aws_access_key_id=, ?aws_access_key_secret=, ?aws_access_token=,
// else the AWS credential chain (?aws_profile= picks the profile); ?region=
// beats the host's region. An archive key is downloaded and unpacked; any
// other key is a folder whose objects are fetched one by one. Requests are
// signed, and the HTTP client never carries a signed request across a
// redirect to another host.
#include <fmt/format.h>

#include <filesystem>
#include <pugixml.hpp>

#include "lib/aws/credentials.h"
#include "lib/aws/signer.h"
#include "lib/base/clock.h"
#include "lib/base/strings.h"
#include "lib/getter/internal.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/os/file.h"

namespace tq::getter::internal {

Result<S3Source> ParseS3(const std::string& url, const http::QueryValues& q) {
  S3Source s;
  size_t k = url.find("://");
  std::string scheme = url.substr(0, k);
  std::string rest = url.substr(k + 3);
  std::string host(strings::Cut(rest, "/").before);
  std::string path(strings::Cut(rest, "/").after);
  s.endpoint = scheme + "://" + host;
  std::vector<std::string> hp = strings::Split(host, ".");
  auto path_style = [&]() -> Result<void> {
    auto c = strings::Cut(path, "/");
    s.bucket = std::string(c.before);
    s.key = std::string(c.after);
    if (s.bucket.empty()) return Errorf("URL is not a valid S3 URL: {}", url);
    return Ok();
  };
  if (host.ends_with(".amazonaws.com")) {
    if (hp.size() == 3) {  // s3.amazonaws.com, s3-<region>.amazonaws.com
      s.region = hp[0].starts_with("s3-") ? hp[0].substr(3) : "us-east-1";
      TQ_TRY(path_style());
    } else if (hp.size() == 4) {  // s3.<region>.amazonaws.com
      s.region = hp[1];
      TQ_TRY(path_style());
    } else if (hp.size() == 5 && hp[1] == "s3") {  // bucket.s3.<region>.amazonaws.com
      s.bucket = hp[0];
      s.region = hp[2];
      s.key = path;
      s.virtual_host = true;
    } else {
      return Errorf("URL is not a valid S3 URL: {}", url);
    }
  } else {
    s.region = "us-east-1";
    TQ_TRY(path_style());
  }
  if (auto r = q.find("region"); r != q.end() && !r->second.empty()) s.region = r->second[0];
  return s;
}

namespace {

std::string First(const http::QueryValues& q, const char* name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? "" : it->second[0];
}

struct S3Client {
  S3Source src;
  aws::Credentials creds;
  const Context& ctx;

  // GET of the bucket (empty key: a listing with `query`) or of one object.
  Result<http::Response> Call(const std::string& key, const std::string& query) const {
    http::Request r;
    // Appended piece by piece: GCC 12 warns falsely (-Wstringop-overflow) on
    // a literal joined to a temporary string.
    std::string path = "/";
    if (!src.virtual_host) path.append(aws::UriEncode(src.bucket)).append("/");
    path += aws::UriEncode(key, true);
    r.url = src.endpoint + path;
    if (!query.empty()) r.url.append("?").append(query);
    r.context = ctx;
    r.headers.Set("x-amz-content-sha256", aws::Sha256Hex(""));
    aws::SignV4(r, creds, "s3", src.region, ctx.GetClock().Now());
    auto resp = DownloadClient().Do(r);
    if (!resp) return resp.error().Wrap(fmt::format("fetching s3://{}/{}", src.bucket, key));
    if (resp->status != 200) {
      pugi::xml_document doc;
      std::string why;
      if (doc.load_string(resp->body.c_str())) {
        why = fmt::format(": {}: {}", doc.child("Error").child_value("Code"),
                          doc.child("Error").child_value("Message"));
      }
      return Errorf("fetching s3://{}/{}: status {}{}", src.bucket, key, resp->status, why);
    }
    return resp;
  }

  // Every object key under the prefix, following continuation tokens.
  Result<std::vector<std::string>> List(const std::string& prefix) const {
    std::vector<std::string> keys;
    std::string token;
    do {
      std::string q = "list-type=2&prefix=" + aws::UriEncode(prefix);
      if (!token.empty()) q += "&continuation-token=" + aws::UriEncode(token);
      TQ_ASSIGN_OR_RETURN(auto resp, Call("", q));
      pugi::xml_document doc;
      if (!doc.load_string(resp.body.c_str())) return Errorf("S3 listing is not XML");
      pugi::xml_node root = doc.child("ListBucketResult");
      for (pugi::xml_node c : root.children("Contents")) keys.push_back(c.child_value("Key"));
      token = std::string(root.child_value("IsTruncated")) == "true"
                  ? root.child_value("NextContinuationToken")
                  : "";
    } while (!token.empty());
    return keys;
  }
};

}  // namespace

Result<void> GetS3(const Request& req, const std::string& src) {
  auto [url, query] = SplitQuery(src);
  http::QueryValues q;
  if (!query.empty()) {
    TQ_ASSIGN_OR_RETURN(q, http::ParseQuery(std::string_view(query).substr(1)));
  }
  TQ_ASSIGN_OR_RETURN(S3Source s, ParseS3(url, q));
  aws::Credentials creds;
  creds.access_key_id = First(q, "aws_access_key_id");
  creds.secret_access_key = First(q, "aws_access_key_secret");
  creds.session_token = First(q, "aws_access_token");
  if (!creds.HasKeys()) {
    aws::ChainOptions o;
    o.profile = First(q, "aws_profile");
    TQ_ASSIGN_OR_RETURN(auto shared, aws::LoadSharedConfig(o));
    TQ_ASSIGN_OR_RETURN(creds, shared.credentials->Retrieve(req.ctx));
  }
  S3Client client{s, creds, req.ctx};
  std::string archive = ArchiveKind(s.key, First(q, "archive"));
  if (!archive.empty()) {
    TQ_ASSIGN_OR_RETURN(auto resp, client.Call(s.key, ""));
    return UnpackDownload(req, resp.body, archive);
  }
  std::string prefix(strings::TrimRight(s.key, "/"));
  TQ_ASSIGN_OR_RETURN(auto keys, client.List(prefix.empty() ? "" : prefix + "/"));
  if (keys.empty()) return Errorf("no objects under s3://{}/{}", s.bucket, prefix);
  for (const std::string& key : keys) {
    if (key.ends_with("/")) continue;  // a folder marker
    TQ_ASSIGN_OR_RETURN(auto resp, client.Call(key, ""));
    TQ_TRY(WriteFolderObject(req, prefix, key, resp.body));
  }
  return Ok();
}

}  // namespace tq::getter::internal
