#include <fmt/format.h>

#include "loamstack-controller/pkg/cmd/search/search.h"

namespace tq::loamstack::search {

Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Errorf("parse {:?}: net/url: invalid control character in URL", text);
  }
  URL u;
  std::string_view rest = text;
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  // A colon after the first slash belongs to the path, so a/b:c has no scheme, while a:b/c has
  // scheme a.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    bool ok = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0]));
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
        ok = false;
    }
    if (!ok) {
      if (colon == 0) return Errorf("parse {:?}: missing protocol scheme", text);
      return Errorf("parse {:?}: first path segment in URL cannot contain colon", text);
    }
    u.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (size_t h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The path keeps its leading slash; //h without a further slash gives host h and an empty
    // path.
    size_t end = rest.find('/');
    u.host = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  u.path = std::string(rest);
  return u;
}

}  // namespace tq::loamstack::search
