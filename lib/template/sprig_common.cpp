#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "lib/template/gofmt.h"
#include "lib/template/gotime.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

std::string TrimZeroDecimal(const std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0) return s;
  for (size_t i = dot + 1; i < s.size(); ++i) {
    if (s[i] != '0') return s;
  }
  return s.substr(0, dot);
}

}  // namespace

std::int64_t Int(const Value& v) {
  return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>())
                                : v.get<std::int64_t>();
}

// fmt's %v, with strings as they are (Sprig's strval).
std::string StrVal(const Value& v) { return v.is_string() ? Str(v) : FormatValue(v); }

// cast.ToInt64: numbers truncated, strings parsed (base prefixes allowed),
// bools 1/0, anything else 0.
std::int64_t ToInt64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return v.get<std::int64_t>();
    case Value::value_t::number_unsigned:
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    case Value::value_t::number_float: {
      double f = v.get<double>();
      if (!std::isfinite(f) || f > 9.2e18 || f < -9.2e18) return f < 0 ? INT64_MIN : INT64_MIN;
      return static_cast<std::int64_t>(f);
    }
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::string: {
      std::string s = TrimZeroDecimal(Str(v));
      if (s.empty()) return 0;
      std::string body = s;
      bool neg = false;
      if (body[0] == '+' || body[0] == '-') {
        neg = body[0] == '-';
        body = body.substr(1);
      }
      int base = 10;
      if (body.size() > 1 && body[0] == '0') {
        char b = body[1];
        if (b == 'x' || b == 'X') {
          base = 16;
          body = body.substr(2);
        } else if (b == 'o' || b == 'O') {
          base = 8;
          body = body.substr(2);
        } else if (b == 'b' || b == 'B') {
          base = 2;
          body = body.substr(2);
        } else {
          base = 8;
          body = body.substr(1);
        }
      }
      if (body.empty() || body[0] == '+' || body[0] == '-') return 0;
      errno = 0;
      char* end = nullptr;
      unsigned long long u = std::strtoull(body.c_str(), &end, base);
      if (errno != 0 || end != body.c_str() + body.size()) return 0;
      if (!neg && u > 9223372036854775807ULL) return 0;
      if (neg && u > 9223372036854775808ULL) return 0;
      return neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
    }
    default:
      return 0;
  }
}

double ToFloat64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return v.get<double>();
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::string: {
      const std::string& s = Str(v);
      if (s.empty()) return 0;
      char* end = nullptr;
      double f = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size()) return 0;
      return f;
    }
    default:
      return 0;
  }
}

bool Empty(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return true;
    case Value::value_t::string:
      return Str(v).empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return v.empty();
    case Value::value_t::boolean:
      return !v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() == 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() == 0;
    case Value::value_t::number_float:
      return v.get<double>() == 0;
    case Value::value_t::binary:
      return false;
  }
  return false;
}

// The Go kind name of a value ("slice", "map", "string", ...).
std::string KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "invalid";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
      return "int";
    case Value::value_t::number_unsigned:
      return "uint64";
    case Value::value_t::number_float:
      return "float64";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "slice";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return AsTime(v) ? "struct" : "slice";
  }
  return "invalid";
}

std::vector<std::string> Split(const std::string& s, const std::string& sep, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // Go splits into UTF-8 sequences.
    size_t i = 0;
    while (i < s.size()) {
      if (n > 0 && static_cast<int>(out.size()) == n - 1) {
        out.push_back(s.substr(i));
        return out;
      }
      size_t len;
      DecodeRune(s, i, &len);
      out.push_back(s.substr(i, len));
      i += len;
    }
    return out;
  }
  size_t start = 0;
  while (true) {
    if (n > 0 && static_cast<int>(out.size()) == n - 1) break;
    size_t at = s.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace tq::tmpl::sprig
