/*
 * Searches a Terraform module registry over its v1 HTTP protocol and maps the answers to module
 * records. New accepts a bare registry address or one that ends in a namespace, and keeps that
 * namespace as the default for searches. Find asks for page after page through SearchPage;
 * Versions and ResolveSource each send one request for a module, built from its namespace, name
 * and provider. ResolveSource also needs Version set, as it is part of the path.
 */
#include "loamstack-controller/pkg/cmd/search/terraform/terraform.h"

#include <fmt/format.h>

#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "loamstack-controller/pkg/cmd/factory.h"
#include "loamstack-controller/pkg/cmd/search/client.h"

namespace tq::loamstack::search::terraform {
namespace {

// Searches from the start after each removal, so a match formed by the joined ends goes too. The
// text to remove must not be empty: an empty one is found every time and the loop would not end.
std::string RemoveAll(std::string s, std::string_view what) {
  size_t k;
  while ((k = s.find(what)) != std::string::npos) s.erase(k, what.size());
  return s;
}

http::Headers RequestHeaders() {
  return http::Headers{{"Accept", "application/json"},
                       {"Accept-Language", "en-US,en;q=0.9"},
                       {"Content-Type", "application/json"},
                       {"User-Agent", "loamstack-controller/" + std::string(cmd::kVersion)}};
}

std::string Text(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}
// A missing, null or non-numeric value reads as 0, which Find takes as the end of the pages.
int64_t Integer(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_number() ? it->get<int64_t>() : 0;
}

class Registry : public Interface {
 public:
  Registry(std::string endpoint, std::string base, std::string ns)
      : hc_(ClientOptions()),
        endpoint_(std::move(endpoint)),
        base_url_(std::move(base)),
        namespace_(std::move(ns)) {}

  std::string Source() const override { return endpoint_; }

  Result<std::vector<Module>> Find(const Context& ctx, const Query& q) override {
    // The query's namespace replaces the one in the source address. If both are empty, the search
    // is not limited to a namespace.
    std::string ns = q.Namespace.empty() ? namespace_ : q.Namespace;
    std::vector<Module> out;
    int64_t offset = 0;
    while (true) {
      // A failure on any page ends the search with that error, and the modules of earlier pages
      // are dropped. Seventy modules are read at offsets 0, 20, 40 and 60.
      TQ_ASSIGN_OR_RETURN(json::Value page, SearchPage(ctx, ns, q.Provider, q.Query, offset));
      if (page.contains("modules") && page["modules"].is_array()) {
        for (const auto& m : page["modules"]) {
          if (!m.is_object())
            return Errorf("json: cannot unmarshal a module that is not an object");
          Module mod;
          mod.ID = Text(m, "id");
          if (std::string t = Text(m, "published_at"); !t.empty()) {
            TQ_ASSIGN_OR_RETURN(mod.CreatedAt, ParseRFC3339Nano(t));
          }
          mod.Description = Text(m, "description");
          mod.Downloads = Integer(m, "downloads");
          mod.Name = Text(m, "name");
          mod.Namespace = Text(m, "namespace");
          mod.Provider = Text(m, "provider");
          mod.Version = Text(m, "version");
          mod.Source = RemoveAll(Text(m, "source"), "git::");
          mod.Registry = endpoint_;
          mod.RegistryType = "TF";
          out.push_back(std::move(mod));
        }
      }
      // Starts at 0 so that a page without a meta object ends the search.
      int64_t next = 0;
      if (page.contains("meta") && page["meta"].is_object())
        next = Integer(page["meta"], "next_offset");
      // A registry that repeats its own offset would be asked forever.
      if (next == 0 || next <= offset) return out;
      offset = next;
    }
  }

  Result<std::vector<std::string>> Versions(const Context& ctx, const Module& m) override {
    TQ_ASSIGN_OR_RETURN(auto resp,
                        Get(ctx, fmt::format("{}/v1/modules/{}/{}/{}/versions", base_url_,
                                             Seg(m.Namespace), Seg(m.Name), Seg(m.Provider))));
    TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(resp.body));
    std::vector<std::string> out;
    // An answer without a modules list gives an empty list, as for an unknown module. Only a
    // failed request or a body that is not JSON is an error.
    if (!v.is_object() || !v.contains("modules") || !v["modules"].is_array()) return out;
    for (const auto& mod : v["modules"]) {
      if (!mod.is_object() || !mod.contains("versions") || !mod["versions"].is_array()) continue;
      for (const auto& ver : mod["versions"]) {
        if (ver.is_object()) out.push_back(Text(ver, "version"));
      }
    }
    return out;
  }

  Result<std::string> ResolveSource(const Context& ctx, const Module& m) override {
    TQ_ASSIGN_OR_RETURN(auto resp, Get(ctx, fmt::format("{}/v1/modules/{}/{}/{}/{}/download",
                                                        base_url_, Seg(m.Namespace), Seg(m.Name),
                                                        Seg(m.Provider), Seg(m.Version))));
    // The protocol answers a download with 204 and no body, and puts the address in the
    // X-Terraform-Get header.
    if (resp.status != 204) return Errorf("unexpected status code {}", resp.status);
    std::string location = resp.headers.Value("X-Terraform-Get");
    if (location.empty()) return Errorf("unexpected response, no X-Terraform-Get header");
    return RemoveAll(location, "git::");
  }

 private:
  // Names from a server or a user go into the path escaped.
  static std::string Seg(const std::string& s) { return http::PathEscape(s); }

  // Returns the response whatever its status, because a search expects 200 and a download 204.
  Result<http::Response> Get(const Context& ctx, std::string url) const {
    http::Request req;
    req.url = std::move(url);
    req.headers = RequestHeaders();
    req.context = ctx;
    return hc_.Do(req);
  }

  Result<json::Value> SearchPage(const Context& ctx, const std::string& ns,
                                 const std::string& provider, const std::string& terms,
                                 int64_t offset) const {
    // Terms select the search route, and without them the plain listing is used. Optional values
    // are sent only when set: provider aws and term vpc at offset 0 give
    // limit=20&offset=0&provider=aws&q=vpc.
    std::string url = base_url_ + "/v1/modules";
    if (!terms.empty()) url += "/search";
    http::QueryValues values{{"offset", {std::to_string(offset)}}, {"limit", {"20"}}};
    if (!terms.empty()) values["q"] = {terms};
    if (!provider.empty()) values["provider"] = {provider};
    if (!ns.empty()) values["namespace"] = {ns};
    TQ_ASSIGN_OR_RETURN(auto resp, Get(ctx, url + "?" + http::EncodeQuery(values)));
    if (resp.status != 200) return Errorf("unexpected status code: {}", resp.status);
    return json::Parse(resp.body);
  }

  http::Client hc_;
  std::string endpoint_;
  std::string base_url_;
  std::string namespace_;
};

}  // namespace

Result<std::unique_ptr<Interface>> New(const std::string& source) {
  TQ_ASSIGN_OR_RETURN(URL u, ParseURL(source));
  std::string ns;
  if (!u.path.empty()) {
    std::string path = u.path;
    // A trailing slash would otherwise add an empty fourth part and fail the check below.
    if (path.ends_with("/")) path.pop_back();
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      size_t k = path.find('/', start);
      parts.push_back(path.substr(start, k == std::string::npos ? std::string::npos : k - start));
      if (k == std::string::npos) break;
      start = k + 1;
    }
    // The path starts with a slash, so the first part is empty: /namespaces/acme splits into an
    // empty part, namespaces and acme. Hence three parts, with the name at index 2.
    if (parts.size() != 3 || parts[1] != "namespaces")
      return Errorf("invalid endpoint, supports only one path i.e. {}/namespaces/NAME",
                    kPublicRegistry);
    ns = parts[2];
  }
  return std::unique_ptr<Interface>(new Registry(source, "https://" + u.host, ns));
}

}  // namespace tq::loamstack::search::terraform
