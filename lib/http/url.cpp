/*
 * Percent-escapes text for URL path segments and query parts, reverses that, and converts whole
 * query strings to and from lists of values by key. Both decoders share one loop that differs only
 * in whether "+" means a space. The encoders escape names and values before joining them, and the
 * parser splits before decoding, so a separator inside a value survives the trip.
 */
#include "lib/http/url.h"

namespace tq::http {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned byte so that both nibbles index kHex within range: 0xC3 gives 12 and 3,
// written "%C3".
void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length test must come first, since it keeps the digit lookups inside the view: for
      // "%4", i + 2 equals the size and the escape is refused.
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return Errorf("invalid URL escape \"{}\"", bad);
      }
      // For "%2F" this is 2 * 16 + 15 = 47, the byte for "/".
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    bool keep =
        Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }

Result<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  // A key with an empty list leaves no trace in the output.
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

Result<QueryValues> ParseQuery(std::string_view query) {
  QueryValues out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would never end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // With no "=", eq is npos and the whole pair becomes the key, with an empty value. Only the
    // first "=" splits, so "a=b=c" yields the value "b=c".
    TQ_ASSIGN_OR_RETURN(std::string key, QueryUnescape(pair.substr(0, eq)));
    std::string value;
    if (eq != std::string_view::npos) {
      TQ_ASSIGN_OR_RETURN(value, QueryUnescape(pair.substr(eq + 1)));
    }
    out[key].push_back(std::move(value));
  }
  return out;
}

}  // namespace tq::http
