// Thin operations over the JSON path query language, the program's "sjoin"
// modifier, and the conversion of bracketed field paths to dotted ones.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/jsonpath/gjson.h"

namespace tq::utils::jsonpath {

using Value = ::tq::jsonpath::Value;

// Adds the program's modifiers ("sjoin") to the query language's table.
// Safe to call more than once; the queries below call it themselves.
void Init();

bool IsValid(std::string_view json);
Value Parse(std::string_view json);
Value GetBytes(std::string_view json, std::string_view path);
std::vector<Value> GetMany(std::string_view json, std::initializer_list<std::string_view> paths);
std::vector<Value> GetMany(std::string_view json, const std::vector<std::string>& paths);

// `a["corvane.io/x"][2].b` -> `a.corvane\.io/x.2.b`; dotted paths unchanged.
std::string ConvertPath(std::string_view path);

// The "sjoin" modifier itself: a JSON array joined into one JSON string
// with `arg` ("," when empty); anything else is returned unchanged.
std::string SJoin(std::string_view json, std::string_view arg);

}  // namespace tq::utils::jsonpath
