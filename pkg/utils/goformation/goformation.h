// CloudFormation templates read from YAML: short-form tags become their
// long-form functions, intrinsic functions are resolved, and IAM roles and
// managed policies are found by logical name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::utils::goformation {

struct IAMPolicy {
  std::string policy_name;
  json::Value policy_document;
};

struct IAMRole {
  std::string role_name;
  std::string path;
  json::Value assume_role_policy_document;
  std::vector<std::string> managed_policy_arns;
  std::vector<IAMPolicy> policies;  // inline, in template order
};

struct IAMManagedPolicy {
  std::string managed_policy_name;
  json::Value policy_document;
};

class Template {
 public:
  // Parses a YAML template and resolves its intrinsic functions: a Ref to
  // a parameter gives its Default (null without one; a Ref to anything
  // else is null too), Fn::Sub fills ${Name} from those values and drops
  // what resolves to nothing, Fn::Join joins; any other function is null.
  static Result<Template> ParseYAML(std::string_view text);

  // The resolved template.
  const json::Value& Value() const { return doc_; }

  // "resource %q not found", "resource %q is not of type %s".
  Result<IAMRole> GetIAMRoleWithName(std::string_view logical_name) const;
  Result<IAMManagedPolicy> GetIAMManagedPolicyWithName(std::string_view logical_name) const;

 private:
  Result<const json::Value*> Resource(std::string_view logical_name, std::string_view type) const;
  json::Value doc_;
};

}  // namespace tq::utils::goformation
