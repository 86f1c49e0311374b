/*
 * Answers path queries over JSON text, adds a modifier that joins an array into one string, and
 * rewrites bracketed field paths into dotted ones. The parsing and query wrappers register the
 * modifier before they reach the library, so a path can use it from the first call on. The
 * validity check evaluates no path and skips that step. Path rewriting stands apart: the caller
 * converts a path and passes the result to a query itself.
 */
#include "pkg/utils/jsonpath/jsonpath.h"

#include <mutex>

#include "lib/base/gofmt.h"
#include "lib/json/json.h"

namespace tq::utils::jsonpath {

namespace gj = ::tq::jsonpath;

namespace {

// fmt's %v of a decoded JSON value.
std::string DefaultText(const json::Value& v) {
  // Lists and objects recurse, with single spaces between entries: [1,"x"] gives [1 x] and {"k":1}
  // gives map[k:1]. Nested strings carry no quotes.
  switch (v.type()) {
    case json::Value::value_t::null:
      return "<nil>";
    case json::Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::Value::value_t::string:
      return v.get<std::string>();
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float:
      // Decoded into a float64, as the platform's decoder does.
      return FormatFloat(v.get<double>());
    case json::Value::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        out += DefaultText(e);
      }
      return out + "]";
    }
    case json::Value::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + DefaultText(e);
      }
      return out + "]";
    }
    default:
      return "";
  }
}

}  // namespace

std::string SJoin(std::string_view json, std::string_view arg) {
  // The size test comes first because front() and back() need a non-empty view. An array with
  // leading or trailing whitespace also fails here and is returned unchanged.
  if (json.size() < 2 || json.front() != '[' || json.back() != ']') return std::string(json);
  auto parsed = json::Parse(json);
  // Brackets alone prove little: "[1,]" passes the test above, fails to parse and is handed back
  // as it came.
  if (!parsed || !parsed->is_array()) return std::string(json);
  std::string_view sep = arg.empty() ? std::string_view(",") : arg;
  std::string joined;
  bool first = true;
  for (const auto& e : *parsed) {
    if (!first) joined += sep;
    first = false;
    joined += DefaultText(e);
  }
  // Quoted as a JSON string so that any element text keeps the result valid.
  std::string out;
  // HTML escaping is off so that the "<nil>" of a null element keeps its angle brackets. An empty
  // array leaves the joined text empty and yields a pair of quotes.
  json::AppendString(out, joined, /*escape_html=*/false);
  return out;
}

void Init() {
  static std::once_flag once;
  // The modifier table belongs to the library, so concurrent first queries must not both add to
  // it; call_once makes later callers wait until the entry is in place.
  std::call_once(once, [] { gj::AddModifier("sjoin", SJoin); });
}

bool IsValid(std::string_view json) { return gj::Valid(json); }

Value Parse(std::string_view json) {
  Init();
  return gj::Parse(json);
}

Value GetBytes(std::string_view json, std::string_view path) {
  Init();
  return gj::Get(json, path);
}

std::vector<Value> GetMany(std::string_view json, std::initializer_list<std::string_view> paths) {
  Init();
  return gj::GetMany(json, paths);
}

std::vector<Value> GetMany(std::string_view json, const std::vector<std::string>& paths) {
  Init();
  return gj::GetMany(json, paths);
}

std::string ConvertPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  std::size_t i = 0;
  while (i < path.size()) {
    char c = path[i];
    if (c != '[') {
      out += c;
      ++i;
      continue;
    }
    // A quoted key may itself hold "]": look for the closing quote first.
    bool quoted = i + 1 < path.size() && path[i + 1] == '"';
    std::size_t close = quoted ? path.find("\"]", i + 2) : path.find(']', i);
    // Moves from the quote to the bracket, so that from here on both forms have the closing
    // bracket's index in close.
    if (quoted && close != std::string_view::npos) ++close;
    if (close == std::string_view::npos) {
      // Without a closing bracket the rest is copied as it stands: "a[unclosed" comes out the
      // same.
      out.append(path.substr(i));
      break;
    }
    std::string_view inner = path.substr(i + 1, close - i - 1);
    if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
      inner = inner.substr(1, inner.size() - 2);
      out += '.';
      for (char k : inner) {
        // A dot inside a quoted key is part of the name, not a separator. For a["b.c"], close is
        // 7, the inner text is "b.c" with its quotes, and the output is a.b\.c.
        if (k == '.') out += '\\';
        out += k;
      }
    } else {
      out += '.';
      out.append(inner);
    }
    i = close + 1;
  }
  return out;
}

}  // namespace tq::utils::jsonpath
