// Requests sent to GcpFake checked against what gcloud's generated clients
// say of the API (lib/gcp/testdata/methods.json, written by
// gen_methods.py): HTTP method and path template, query parameter names,
// body field names of the request message and of the nested messages, and
// enum values. Header-only: TQ_SOURCE_DIR is a test program's definition.
#pragma once

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fake_server.h"

namespace tq::testing::gcp {

// A file that cannot be opened leaves the text empty, and parse then throws, so a missing table
// fails the test instead of passing with nothing checked.
inline nlohmann::json LoadWireTable() {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/lib/gcp/testdata/methods.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

namespace wire_internal {

// Puts a backslash before each regex metacharacter, so "v1.x" becomes "v1\.x" and its dot matches
// only a dot. In the replacement, $& stands for the matched character.
inline std::string RegexEscape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]*+?\\-])");
  return std::regex_replace(s, special, R"(\$&)");
}

// "/compute/v1/" + "projects/{project}/global/networks/{network}" as a regex.
inline std::regex PathPattern(const nlohmann::json& m) {
  std::string base = m["base_url"];
  base = base.substr(base.find('/', base.find("//") + 2));
  std::string tpl = m.contains("flat_path") ? m["flat_path"] : m["relative_path"];
  std::string out = "^" + RegexEscape(base);
  // The optional plus is captured because it decides the match below: {+name} may span several
  // segments and becomes ".+", while {project} is one segment and becomes "[^/]+".
  static const std::regex param(R"(\{(\+?)[A-Za-z_]+\})");
  size_t last = 0;
  for (std::sregex_iterator it(tpl.begin(), tpl.end(), param), end; it != end; ++it) {
    out += RegexEscape(tpl.substr(last, static_cast<size_t>(it->position()) - last));
    out += (*it)[1].length() ? ".+" : "[^/]+";
    last = static_cast<size_t>(it->position() + it->length());
  }
  // Adds the text after the last parameter, such as a ":getIamPolicy" suffix, or the whole
  // template when it has no parameters.
  out += RegexEscape(tpl.substr(last)) + "$";
  return std::regex(out);
}

// `pointer` is a JSON pointer into the request body and `message` a key of the table's "messages".
// A pointer ending in /0 covers only the first element of an array.
struct Nested {
  const char* method;
  const char* pointer;
  const char* message;
};
// Nested parts of request bodies and the message each must fit.
inline constexpr Nested kNested[] = {
    {"cloudresourcemanager.projects.getIamPolicy", "/options",
     "cloudresourcemanager.GetPolicyOptions"},
    {"cloudresourcemanager.projects.setIamPolicy", "/policy", "cloudresourcemanager.Policy"},
    {"cloudresourcemanager.projects.setIamPolicy", "/policy/bindings/0",
     "cloudresourcemanager.Binding"},
    {"cloudresourcemanager.projects.setIamPolicy", "/policy/bindings/0/condition",
     "cloudresourcemanager.Expr"},
    {"cloudresourcemanager.organizations.setIamPolicy", "/policy", "cloudresourcemanager.Policy"},
    {"cloudresourcemanager.organizations.setIamPolicy", "/policy/bindings/0",
     "cloudresourcemanager.Binding"},
    {"iam.projects.serviceAccounts.setIamPolicy", "/policy", "iam.Policy"},
    {"iam.projects.serviceAccounts.setIamPolicy", "/policy/bindings/0", "iam.Binding"},
    {"iam.projects.serviceAccounts.create", "/serviceAccount", "iam.ServiceAccount"},
    {"iam.projects.serviceAccounts.patch", "/serviceAccount", "iam.ServiceAccount"},
    {"compute.firewalls.insert", "/allowed/0", "compute.Firewall.AllowedValueListEntry"},
    {"compute.firewalls.insert", "/logConfig", "compute.FirewallLogConfig"},
    {"compute.firewalls.update", "/allowed/0", "compute.Firewall.AllowedValueListEntry"},
    {"container.projects.locations.clusters.create", "/cluster", "container.Cluster"},
    {"container.projects.locations.clusters.create", "/cluster/nodePools/0", "container.NodePool"},
    {"container.projects.locations.clusters.update", "/update", "container.ClusterUpdate"},
    {"container.projects.locations.clusters.nodePools.create", "/nodePool", "container.NodePool"},
};
struct EnumField {
  const char* method;
  const char* pointer;
  const char* message;
  const char* field;
};
// Unlike the nested parts, these fields are required: a request of the method without the field is
// reported too.
inline constexpr EnumField kEnums[] = {
    {"iam.projects.serviceAccounts.keys.create", "/keyAlgorithm",
     "iam.CreateServiceAccountKeyRequest", "keyAlgorithm"},
    {"iam.projects.serviceAccounts.keys.create", "/privateKeyType",
     "iam.CreateServiceAccountKeyRequest", "privateKeyType"},
    {"compute.firewalls.insert", "/direction", "compute.Firewall", "direction"},
};

}  // namespace wire_internal

// What one look at the requests found: the methods they matched and each
// mismatch as a sentence naming the request. The token endpoint is the
// OAuth server's, not an API's, and is passed over.
struct WireReport {
  // Holds every method whose path fits, so one request can add several ids.
  std::set<std::string> methods;
  std::vector<std::string> problems;
};

// Collects all mismatches instead of stopping at the first. Without a table argument the file is
// read and parsed again on each call; a table passed in needs "methods" and "messages" in the same
// layout.
inline WireReport CheckWire(const std::vector<RecordedRequest>& requests,
                            const nlohmann::json& table = LoadWireTable()) {
  using wire_internal::kEnums;
  using wire_internal::kNested;
  WireReport out;
  for (const auto& r : requests) {
    if (r.path == "/token") continue;
    const std::string where = r.method + " " + r.path;
    std::vector<std::string> candidates;
    for (const auto& [id, m] : table["methods"].items()) {
      // The HTTP method is compared first, which spares building a regex for methods that cannot
      // match. The regex must cover the entire path.
      if (m["http_method"] == r.method && std::regex_match(r.path, wire_internal::PathPattern(m))) {
        candidates.push_back(id);
      }
    }
    if (candidates.empty()) {
      out.problems.push_back(where + ": no generated method has this path");
      continue;
    }
    for (const std::string& id : candidates) out.methods.insert(id);
    // When several methods fit, the checks below use the first. JSON objects iterate in key order,
    // so that is the alphabetically smallest id, whatever the order in the file.
    const nlohmann::json& m = table["methods"][candidates.front()];
    std::set<std::string> allowed;
    for (std::string p : m["query_params"]) {
      std::replace(p.begin(), p.end(), '_', '.');  // apitools spells "options.x" "options_x"
      allowed.insert(p);
    }
    for (const auto& [name, value] : r.params) {
      // "alt" is accepted for every method without being in its list.
      if (name != "alt" && !allowed.count(name)) {
        out.problems.push_back(where + ": query parameter " + name);
      }
    }
    // A null list means the method takes no body. The nested and enum checks need a parsed body,
    // so the request ends here either way.
    if (m["body_fields"].is_null()) {
      if (!r.body.empty()) out.problems.push_back(where + ": a body where none goes");
      continue;
    }
    // An empty or malformed body gives a discarded value instead of an exception, and is reported
    // as not being an object.
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) {
      out.problems.push_back(where + ": the body is not a JSON object");
      continue;
    }
    std::set<std::string> fields(m["body_fields"].begin(), m["body_fields"].end());
    for (const auto& [k, v] : body.items()) {
      if (!fields.count(k)) out.problems.push_back(where + ": body field " + k);
    }
    // Nested parts that the body leaves out are passed over; those present may only use field
    // names the message has.
    for (const auto& n : kNested) {
      if (candidates.front() != n.method ||
          !body.contains(nlohmann::json::json_pointer(n.pointer))) {
        continue;
      }
      for (const auto& [k, v] : body.at(nlohmann::json::json_pointer(n.pointer)).items()) {
        if (!table["messages"][n.message].contains(k)) {
          out.problems.push_back(where + ": " + n.message + " field " + k);
        }
      }
    }
    for (const auto& e : kEnums) {
      if (candidates.front() != e.method) continue;
      const nlohmann::json& values = table["messages"][e.message][e.field]["enum"];
      nlohmann::json::json_pointer at(e.pointer);
      // The presence test must come first, because at() throws on a pointer that leads nowhere.
      if (!body.contains(at) ||
          std::find(values.begin(), values.end(), body.at(at)) == values.end()) {
        out.problems.push_back(where + ": enum value at " + e.pointer);
      }
    }
  }
  return out;
}

}  // namespace tq::testing::gcp
