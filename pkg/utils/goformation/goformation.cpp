/*
 * Reads an AWS CloudFormation template and hands out IAM roles and managed policies with their
 * functions already evaluated. Convert turns the YAML tree into JSON and rewrites short function
 * tags to their long form, so that Resolver has one form to deal with. Resolver then replaces
 * references by parameter defaults, and functions it cannot evaluate by null. The typed getters
 * read the finished document through Resource, which checks that a resource exists and has the
 * wanted type.
 */
#include "pkg/utils/goformation/goformation.h"

#include <fmt/format.h>

#include <map>

#include "lib/yaml/yaml.h"

namespace tq::utils::goformation {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// The long-form name of a short-form function tag ("!Ref", "!GetAtt").
std::string FunctionName(std::string_view tag) {
  tag.remove_prefix(1);
  if (tag == "Ref" || tag == "Condition") return std::string(tag);
  return "Fn::" + std::string(tag);
}

Result<json::Value> Scalar(const yaml::RawNode& n) {
  bool core = n.tag.starts_with(kCoreTagPrefix);
  // Implicit scalars and those with a core tag other than str are parsed as values; everything
  // else, such as an explicit str, stays text.
  if (n.implicit || (core && n.tag != "tag:yaml.org,2002:str")) {
    if (n.implicit && yaml::PlainReadsAsString(n.value)) return json::Value(std::string(n.value));
    if (n.IsNull()) return json::Value(nullptr);
    auto v = yaml::ToValue(n.value);
    // Text that does not parse as a value is kept as a string instead of failing the template.
    if (!v) return json::Value(std::string(n.value));
    return std::move(*v);
  }
  return json::Value(std::string(n.value));
}

Result<json::Value> Convert(const yaml::RawNode& raw, int depth) {
  // Limits the recursion; the depth also grows when an alias leads to another node.
  if (depth > yaml::kMaxDepth) return Error("template nests too deeply");
  const yaml::RawNode& n = raw.Resolved();
  json::Value out;
  switch (n.kind) {
    case yaml::RawNode::Kind::kScalar: {
      TQ_ASSIGN_OR_RETURN(out, Scalar(n));
      break;
    }
    case yaml::RawNode::Kind::kSeq: {
      out = json::Value::array();
      for (const auto* c : n.children) {
        TQ_ASSIGN_OR_RETURN(json::Value v, Convert(*c, depth + 1));
        out.push_back(std::move(v));
      }
      break;
    }
    case yaml::RawNode::Kind::kMap: {
      out = json::Value::object();
      // Children alternate between key and value, so `i` is a key and `i + 1` its value. A
      // repeated key overwrites the earlier value.
      for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
        const yaml::RawNode& k = n.children[i]->Resolved();
        if (k.kind != yaml::RawNode::Kind::kScalar) {
          return Error(fmt::format("line {}: a mapping key must be a scalar", k.line + 1));
        }
        TQ_ASSIGN_OR_RETURN(json::Value v, Convert(*n.children[i + 1], depth + 1));
        out[std::string(k.value)] = std::move(v);
      }
      break;
    }
    case yaml::RawNode::Kind::kAlias:
      return Error("unresolved alias");
  }
  // "!Sub text" becomes {"Fn::Sub": "text"}. The children were converted first, so functions
  // nested in the argument are already in long form.
  if (!n.tag.empty() && n.tag.front() == '!' && !n.tag.starts_with("!!")) {
    std::string fn = FunctionName(n.tag);
    // "!GetAtt a.b" is the list form of Fn::GetAtt.
    if (fn == "Fn::GetAtt" && out.is_string()) {
      std::string s = out.get<std::string>();
      // Only the first dot splits: "a.b.c" gives ["a", "b.c"].
      auto dot = s.find('.');
      out = dot == std::string::npos ? json::Value::array({s})
                                     : json::Value::array({s.substr(0, dot), s.substr(dot + 1)});
    }
    json::Value wrapped = json::Value::object();
    wrapped[fn] = std::move(out);
    return wrapped;
  }
  return out;
}

// Evaluates functions against the parameter defaults alone, as no actual parameter values are
// supplied. The defaults are copied on construction, and Resolve builds a new value, leaving its
// input unchanged.
class Resolver {
 public:
  explicit Resolver(const json::Value& doc) {
    if (auto p = doc.find("Parameters"); p != doc.end() && p->is_object()) {
      for (const auto& [name, param] : p->items()) {
        // A parameter without a default is left out, so a Ref to it gives null.
        if (param.is_object() && param.contains("Default")) defaults_[name] = param["Default"];
      }
    }
  }

  json::Value Resolve(const json::Value& v) const {
    if (v.is_array()) {
      json::Value out = json::Value::array();
      for (const auto& e : v) out.push_back(Resolve(e));
      return out;
    }
    if (!v.is_object()) return v;
    // A function call is a mapping with exactly one key; "Ref" beside other keys is ordinary data.
    // A lone "Condition" key matches no branch and is copied like any mapping.
    if (v.size() == 1) {
      auto first = v.begin();
      const std::string& key = first.key();
      const json::Value& arg = first.value();
      if (key == "Ref") return Ref(arg);
      if (key == "Fn::Sub") return Sub(arg);
      if (key == "Fn::Join") return Join(arg);
      // Functions not handled above, Fn::GetAtt among them, become null, which the getters later
      // read as an empty or absent field.
      if (key.starts_with("Fn::")) return nullptr;
    }
    json::Value out = json::Value::object();
    for (const auto& [key, e] : v.items()) out[key] = Resolve(e);
    return out;
  }

 private:
  json::Value Ref(const json::Value& arg) const {
    if (!arg.is_string()) return nullptr;
    auto it = defaults_.find(arg.get<std::string>());
    return it == defaults_.end() ? json::Value(nullptr) : it->second;
  }

  // Null becomes empty text so that an unknown reference leaves a gap, not the word "null".
  // Numbers and booleans use their JSON spelling.
  static std::string Text(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
  }

  json::Value Sub(const json::Value& arg) const {
    std::string text;
    json::Value vars = json::Value::object();
    if (arg.is_string()) {
      text = arg.get<std::string>();
    } else if (arg.is_array() && !arg.empty() && arg[0].is_string()) {
      text = arg[0].get<std::string>();
      // The variable values may be functions themselves, so they are resolved before use.
      if (arg.size() > 1 && arg[1].is_object()) vars = Resolve(arg[1]);
    } else {
      return nullptr;
    }
    std::string out;
    size_t i = 0;
    // With P defaulting to "aws", "arn:${P}:x" has `open` 4 and `close` 7, which gives "arn:aws"
    // and moves `i` to 8; the tail ":x" is added after the loop. Inserted text is not scanned
    // again, and a "${" without a closing brace is copied as it stands.
    while (i < text.size()) {
      size_t open = text.find("${", i);
      if (open == std::string::npos) break;
      size_t close = text.find('}', open);
      if (close == std::string::npos) break;
      out.append(text, i, open - i);
      std::string name = text.substr(open + 2, close - open - 2);
      if (name.starts_with("!")) {
        out += "${" + name.substr(1) + "}";  // ${!Literal}
      } else if (vars.contains(name)) {
        out += Text(vars[name]);
      } else {
        out += Text(Ref(json::Value(name)));
      }
      i = close + 1;
    }
    out.append(text, i);
    return out;
  }

  json::Value Join(const json::Value& arg) const {
    if (!arg.is_array() || arg.size() != 2 || !arg[0].is_string()) return nullptr;
    json::Value items = Resolve(arg[1]);
    if (!items.is_array()) return nullptr;
    std::string out;
    std::string sep = arg[0].get<std::string>();
    // A null item still gets its separator: "-" with ["a", null, "b"] gives "a--b".
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += sep;
      out += Text(items[i]);
    }
    return out;
  }

  std::map<std::string, json::Value> defaults_;
};

// A missing field and one that is not a string, such as a function resolved to null, both give "".
std::string StringField(const json::Value& props, const char* key) {
  auto it = props.find(key);
  return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json::Value Field(const json::Value& props, const char* key) {
  auto it = props.find(key);
  return it == props.end() ? json::Value(nullptr) : *it;
}

}  // namespace

Result<Template> Template::ParseYAML(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(auto raw, yaml::RawDocument::Parse(text));
  Template t;
  // An empty text is a valid template without resources, so later lookups report "not found".
  if (raw.root() == nullptr) {
    t.doc_ = json::Value::object();
    return t;
  }
  TQ_ASSIGN_OR_RETURN(json::Value doc, Convert(*raw.root(), 0));
  if (!doc.is_object()) return Error("a template must be a mapping");
  t.doc_ = Resolver(doc).Resolve(doc);
  return t;
}

// The pointer leads into this template's document or to the shared empty mapping, so it must not
// be used after the template is gone or changed.
Result<const json::Value*> Template::Resource(std::string_view logical_name,
                                              std::string_view type) const {
  auto res = doc_.find("Resources");
  if (res == doc_.end() || !res->is_object()) {
    return Error(fmt::format("resource \"{}\" not found", logical_name));
  }
  auto it = res->find(std::string(logical_name));
  if (it == res->end()) return Error(fmt::format("resource \"{}\" not found", logical_name));
  if (!it->is_object() || StringField(*it, "Type") != type) {
    return Error(fmt::format("resource \"{}\" is not of type {}", logical_name, type));
  }
  // Stands in for missing properties, so callers get empty fields and need no null check.
  static const json::Value kEmpty = json::Value::object();
  auto props = it->find("Properties");
  return props != it->end() && props->is_object() ? &*props : &kEmpty;
}

Result<IAMRole> Template::GetIAMRoleWithName(std::string_view logical_name) const {
  TQ_ASSIGN_OR_RETURN(const json::Value* props, Resource(logical_name, "AWS::IAM::Role"));
  IAMRole role;
  role.role_name = StringField(*props, "RoleName");
  role.path = StringField(*props, "Path");
  role.assume_role_policy_document = Field(*props, "AssumeRolePolicyDocument");
  if (auto arns = props->find("ManagedPolicyArns"); arns != props->end() && arns->is_array()) {
    for (const auto& a : *arns) {
      // Entries that resolved to null are dropped here, so the list can be shorter than the one in
      // the template.
      if (a.is_string()) role.managed_policy_arns.push_back(a.get<std::string>());
    }
  }
  if (auto ps = props->find("Policies"); ps != props->end() && ps->is_array()) {
    for (const auto& p : *ps) {
      if (!p.is_object()) continue;
      role.policies.push_back({StringField(p, "PolicyName"), Field(p, "PolicyDocument")});
    }
  }
  return role;
}

Result<IAMManagedPolicy> Template::GetIAMManagedPolicyWithName(
    std::string_view logical_name) const {
  TQ_ASSIGN_OR_RETURN(const json::Value* props, Resource(logical_name, "AWS::IAM::ManagedPolicy"));
  return IAMManagedPolicy{StringField(*props, "ManagedPolicyName"),
                          Field(*props, "PolicyDocument")};
}

}  // namespace tq::utils::goformation
