/*
 * Turns the repositories of one GitHub account into module records through the REST API. New takes
 * the account name from the source address; Find asks what kind of account it is, lists its
 * repositories and filters them by name and terms; Versions lists the tags of one module. Listings
 * go through AllPages, which follows the Link headers, and requests go through Call, which handles
 * redirects and the token. ResolveSource sends nothing: it works from the module's own fields, so
 * the caller must fill in Version first.
 */
#include "loamstack-controller/pkg/cmd/search/github/github.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "lib/base/strings.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "lib/os/env.h"
#include "loamstack-controller/pkg/cmd/search/client.h"

namespace tq::loamstack::search::github {
namespace {

// The cast matters: tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Splits at every single space and keeps empty pieces, so two spaces in a row give an empty word
// between them and an empty string gives one empty word.
std::vector<std::string> SplitSpace(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t k = s.find(' ', start);
    out.push_back(s.substr(start, k == std::string::npos ? std::string::npos : k - start));
    if (k == std::string::npos) return out;
    start = k + 1;
  }
}
std::string Replace(std::string s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
  return s;
}
// A missing key and a value of another type, such as a null description, both read as empty, so
// they do not fail a listing.
std::string Text(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// "scheme://host" of an address, for telling hosts apart.
std::string Origin(const std::string& url) {
  auto u = ParseURL(url);
  if (!u) return "";
  // The host includes the port, so one name on two ports counts as two origins. Lower-casing makes
  // the comparison ignore case.
  return Lower(u->scheme + "://" + u->host);
}

// The address of rel="next" in a Link header, or empty.
std::string NextLink(const std::string& link) {
  // Goes through the comma-separated entries and returns the first that has both an address in
  // angle brackets and the next relation. A header listing prev, next and last, in that order,
  // gives the address of the second entry.
  size_t pos = 0;
  while (pos < link.size()) {
    size_t end = link.find(',', pos);
    std::string part = link.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t lt = part.find('<'), gt = part.find('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt &&
        part.find("rel=\"next\"") != std::string::npos)
      return part.substr(lt + 1, gt - lt - 1);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return "";
}

// Anchored at the start only, so extra parts are allowed: terraform-aws-eks-cluster matches, while
// terraform-aws lacks the third part and docs-terraform-aws-vpc starts wrongly. The expression is
// compiled once, on first use.
const RE2& ModulePattern() {
  static const RE2 re(R"(^terraform\-[\w]+\-[\w]+)");
  return re;
}

// The fields are set in the constructor and not reassigned, so a later change of GITHUB_API_URL
// affects only sources built after it.
class GitHub : public Interface {
 public:
  GitHub(std::string endpoint, std::string token, std::string ns)
      : hc_(Options()),
        api_(APIBase()),
        endpoint_(std::move(endpoint)),
        token_(std::move(token)),
        namespace_(std::move(ns)) {}

  std::string Source() const override { return endpoint_; }

  Result<std::vector<Module>> Find(const Context& ctx, const Query& q) override {
    TQ_ASSIGN_OR_RETURN(auto user, Call(ctx, fmt::format("{}/users/{}", api_, Seg(namespace_))));
    // Handled before the general status check so that the error names the account.
    if (user.status == 404) return Errorf("{:?} not found", namespace_);
    TQ_TRY(CheckStatus(user));
    TQ_ASSIGN_OR_RETURN(json::Value u, json::Parse(user.body));
    // Organisations and users have separate listing routes. A type that is missing or unknown
    // takes the user route.
    std::string list =
        u.is_object() && Text(u, "type") == "Organization"
            ? fmt::format("{}/orgs/{}/repos?per_page=100&type=all", api_, Seg(namespace_))
            : fmt::format("{}/users/{}/repos?per_page=100", api_, Seg(namespace_));
    TQ_ASSIGN_OR_RETURN(std::vector<json::Value> repos, AllPages(ctx, list));
    std::vector<Module> out;
    for (const auto& r : repos) {
      if (!r.is_object()) continue;
      std::string owner =
          r.contains("owner") && r["owner"].is_object() ? Text(r["owner"], "login") : "";
      std::string name = Text(r, "name");
      // The owner is compared exactly, case included: a query for Acme drops repositories of acme.
      if (!q.Namespace.empty() && owner != q.Namespace) continue;
      if (!RE2::PartialMatch(name, ModulePattern())) continue;
      std::vector<std::string> topics;
      if (r.contains("topics") && r["topics"].is_array()) {
        for (const auto& t : r["topics"]) {
          if (t.is_string()) topics.push_back(t.get<std::string>());
        }
      }
      if (!q.Query.empty() && !ContainsTerms(q.Query, Text(r, "description"), topics, name))
        continue;
      // Provider, Downloads and Version keep their defaults, as nothing is read for them here.
      Module m;
      if (r.contains("id") && r["id"].is_number()) m.ID = std::to_string(r["id"].get<int64_t>());
      if (std::string t = Text(r, "created_at"); !t.empty()) {
        // A date that cannot be parsed fails the whole search, while a missing one leaves the
        // default time.
        TQ_ASSIGN_OR_RETURN(m.CreatedAt, ParseRFC3339Nano(t));
      }
      m.Description = Text(r, "description");
      m.Name = name;
      m.Namespace = owner;
      m.Private = r.value("private", false);
      m.Registry = endpoint_;
      m.RegistryType = "GH";
      m.Source = Text(r, "html_url");
      if (r.contains("stargazers_count") && r["stargazers_count"].is_number())
        m.Stars = r["stargazers_count"].get<int64_t>();
      out.push_back(std::move(m));
    }
    return out;
  }

  Result<std::vector<std::string>> Versions(const Context& ctx, const Module& m) override {
    TQ_ASSIGN_OR_RETURN(auto tags, AllPages(ctx, fmt::format("{}/repos/{}/{}/tags?per_page=100",
                                                             api_, Seg(m.Namespace), Seg(m.Name))));
    std::vector<std::string> out;
    for (const auto& t : tags) {
      if (t.is_object()) out.push_back(Text(t, "name"));
    }
    // Callers therefore get either at least one tag, in the order the API listed them, or an
    // error.
    if (out.empty()) return Errorf("no tags found in source repository");
    return out;
  }

  Result<std::string> ResolveSource(const Context&, const Module& m) override {
    std::string source = m.Source;
    if (m.Private) {
      if (source.starts_with("https://")) source.erase(0, 8);
      source = fmt::format("git::ssh://git@{}", source);
    }
    return fmt::format("{}?ref={}", source, m.Version);
  }

 private:
  static http::ClientOptions Options() {
    http::ClientOptions o = ClientOptions();
    // Redirects are followed here, so the token never leaves the API host.
    o.follow_redirects = false;
    return o;
  }
  static std::string Seg(const std::string& s) { return http::PathEscape(s); }

  // Sends a request and follows redirects by hand, up to ten requests in all. The origin is
  // compared again on each hop, so another host is asked without the token. Any other status is
  // returned as a normal response, and the callers decide what counts as failure.
  Result<http::Response> Call(const Context& ctx, std::string url) const {
    for (int hops = 0; hops < 10; ++hops) {
      http::Request req;
      req.url = url;
      req.context = ctx;
      req.headers.Add("Accept", "application/vnd.github.v3+json");
      req.headers.Add("User-Agent", "go-github");
      if (!token_.empty() && Origin(url) == Origin(api_))
        req.headers.Add("Authorization", "Bearer " + token_);
      TQ_ASSIGN_OR_RETURN(auto resp, hc_.Do(req));
      bool redirect =
          resp.status == 301 || resp.status == 302 || resp.status == 307 || resp.status == 308;
      std::string location = resp.headers.Value("Location");
      if (!redirect || location.empty()) return resp;
      // A Location holding only a path needs the scheme and host of the address just asked.
      if (location.starts_with("/")) location = Origin(url) + location;
      url = location;
    }
    return Errorf("stopped after 10 redirects");
  }

  static Result<void> CheckStatus(const http::Response& resp) {
    if (resp.status >= 200 && resp.status < 300) return Ok();
    std::string message;
    if (auto v = json::Parse(resp.body); v.ok() && v->is_object()) message = Text(*v, "message");
    return Errorf("{}: {} {}",
                  resp.status_line.empty() ? std::to_string(resp.status) : resp.status_line,
                  resp.status, message);
  }

  // Joins the arrays of all pages in order, until a response names no next page. The page counter
  // ends a chain of links that loops. An error on a later page discards what was gathered before
  // it.
  Result<std::vector<json::Value>> AllPages(const Context& ctx, std::string url) const {
    std::vector<json::Value> out;
    for (int page = 0; !url.empty(); ++page) {
      if (page > 1000) return Errorf("too many pages at {}", url);
      TQ_ASSIGN_OR_RETURN(auto resp, Call(ctx, url));
      if (resp.status < 200 || resp.status >= 300)
        return Errorf("GET {}: {} {}", url, resp.status, ErrorMessage(resp.body));
      TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(resp.body));
      if (!v.is_array()) return Errorf("json: cannot unmarshal a listing that is not a list");
      for (auto& item : v) out.push_back(std::move(item));
      url = NextLink(resp.headers.Value("Link"));
    }
    return out;
  }

  static std::string ErrorMessage(const std::string& body) {
    if (auto v = json::Parse(body); v.ok() && v->is_object()) return Text(*v, "message");
    return "";
  }

  http::Client hc_;
  std::string api_;
  std::string endpoint_;
  std::string token_;
  std::string namespace_;
};

}  // namespace

std::string APIBase() {
  std::string base = os::Getenv("GITHUB_API_URL");
  // Callers append paths that begin with a slash, so trailing ones are dropped to avoid doubling
  // them.
  if (base.empty()) base = "https://api.github.com";
  while (base.ends_with("/")) base.pop_back();
  return base;
}

// One matching term is enough, and words are compared whole: "Storage Bucket" matches "S3 bucket,
// versioned" through bucket, but "buck" does not. Commas in the description and hyphens in the
// name become spaces first; topics keep their hyphens, so a hyphenated topic stays one word.
bool ContainsTerms(const std::string& terms, const std::string& description,
                   const std::vector<std::string>& topics, const std::string& name) {
  std::string joined;
  for (size_t i = 0; i < topics.size(); ++i) joined += (i ? " " : "") + topics[i];
  std::string text = Lower(Replace(description, ',', ' ')) + " " + Lower(joined) + " " +
                     Lower(Replace(name, '-', ' '));
  auto words = SplitSpace(text);
  for (const auto& term : SplitSpace(Lower(terms))) {
    for (const auto& w : words) {
      if (term == w) return true;
    }
  }
  return false;
}

Result<std::unique_ptr<Interface>> New(const std::string& source, const std::string& token) {
  if (source.empty()) return Errorf("missing required argument: {:?}", "endpoint");
  // ParseURL needs a scheme to split host from path. Only this local copy gets one; Source still
  // returns the text as it was given.
  std::string address = source.find("://") != std::string::npos ? source : "https://" + source;
  TQ_ASSIGN_OR_RETURN(URL u, ParseURL(address));
  if (u.path.empty()) return Errorf("must must a user or organizations /user or /org");
  std::string ns = u.path.substr(1);
  return std::unique_ptr<Interface>(new GitHub(source, token, ns));
}

}  // namespace tq::loamstack::search::github
