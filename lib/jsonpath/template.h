// Kubernetes-style JSONPath templates ("{.status.clusterID}", text around
// expressions, several expressions) evaluated over a JSON document model.
//
// Supported inside braces: "." and "$"/"@" for the current value, ".key",
// "['key']" / ["key"], ".*" and "[*]", "[n]" and negative indexes,
// "[start:end:step]" slices, "..key" recursive descent, filters
// "[?(@.a.b == 'x')]" with ==, !=, <, <=, >, >= against a quoted text, a
// number, true/false or another "@" path, existence filters "[?(@.a)]",
// quoted literals ({"text"}), unions ("[0,2]", "['a','b']": each
// alternative over all current values, one after the other) and
// "{range PATH}...{end}" blocks (the parts inside run once per value, each
// giving its result sets). Functions are parse errors.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::jsonpath {

// The values of one part of a template: an expression gives the values it
// matched, literal text (outside braces or quoted) gives one string with
// `literal` set.
struct ResultSet {
  std::vector<nlohmann::json> values;
  bool literal = false;
};

class Template {
 public:
  Template(const Template&);
  Template(Template&&) noexcept;
  Template& operator=(const Template&);
  Template& operator=(Template&&) noexcept;
  ~Template();

  // Parses `text`; `name` only labels errors.
  static Result<Template> Parse(std::string_view name, std::string_view text);

  // With missing keys allowed, a key or index that is not there gives no
  // values instead of an error.
  Template& AllowMissingKeys(bool allow);

  // One result set per part of the template, in order.
  Result<std::vector<ResultSet>> FindResults(const nlohmann::json& data) const;
  // The parts' values in text form (ValueText), values of one part joined
  // by a blank.
  Result<std::string> Execute(const nlohmann::json& data) const;

 private:
  struct Impl;
  explicit Template(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A value's default text: strings as they are, numbers in decimal (whole
// numbers without a fraction), true/false, null as the empty text, objects
// and arrays as compact JSON.
std::string ValueText(const nlohmann::json& v);

}  // namespace tq::jsonpath
