#include "lib/http/redact.h"

#include <nlohmann/json.hpp>

#include "lib/base/strings.h"
#include "lib/http/url.h"

namespace tq::http {
namespace {

std::string Normalise(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') continue;
    out += strings::AsciiLower(c);
  }
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Replaces every PEM block of a private key with the marker.
std::string ScrubPrivateKeys(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t begin = text.find("-----BEGIN ", pos);
    if (begin == std::string_view::npos) break;
    size_t label_end = text.find("-----", begin + 11);
    if (label_end == std::string_view::npos) break;
    std::string_view label = text.substr(begin + 11, label_end - (begin + 11));
    if (!label.ends_with("PRIVATE KEY")) {
      out.append(text.substr(pos, label_end + 5 - pos));
      pos = label_end + 5;
      continue;
    }
    std::string end_marker = "-----END " + std::string(label) + "-----";
    size_t end = text.find(end_marker, label_end);
    out.append(text.substr(pos, begin - pos));
    out += kRedacted;
    if (end == std::string_view::npos) return out;  // truncated key: drop the rest
    pos = end + end_marker.size();
  }
  out.append(text.substr(pos));
  return out;
}

void RedactJson(nlohmann::json& v) {
  if (v.is_object()) {
    bool is_secret_object =
        v.contains("kind") && v["kind"].is_string() && v["kind"].get<std::string>() == "Secret";
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string norm = Normalise(it.key());
      // Fields whose whole content is secret, whatever its shape.
      bool whole = norm == "credentialsinputdata" || norm == "secretdata" ||
                   (is_secret_object && (it.key() == "data" || it.key() == "stringData"));
      nlohmann::json& val = it.value();
      if (!whole && IsSecretName(it.key()) && (val.is_object() || val.is_array())) {
        // A record named like a secret ("IssuedToken"): its own fields decide.
        RedactJson(val);
      } else if (whole || IsSecretName(it.key())) {
        if (val.is_object()) {
          for (auto& [k, inner] : val.items()) {
            (void)k;
            if (!inner.is_null()) inner = kRedacted;
          }
        } else if (!val.is_null() &&
                   !(val.is_string() && val.get_ref<const std::string&>().empty())) {
          val = kRedacted;
        }
      } else {
        RedactJson(it.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& item : v) RedactJson(item);
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.find("PRIVATE KEY-----") != std::string::npos) v = ScrubPrivateKeys(s);
  }
}

bool LooksLikeForm(std::string_view body) {
  if (body.find('=') == std::string_view::npos) return false;
  for (char c : body) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '{' || c == '"') return false;
  }
  return true;
}

std::string RedactForm(std::string_view form) {
  std::string out;
  while (true) {
    auto amp = form.find('&');
    std::string_view pair = form.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    auto name = QueryUnescape(key);
    if (eq != std::string_view::npos && name && IsSecretName(*name)) {
      out.append(key);
      out += '=';
      out += kRedacted;
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    form.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  std::string n = Normalise(name);
  if (n.empty()) return false;
  static constexpr std::string_view kExact[] = {"authorization",
                                                "proxyauthorization",
                                                "cookie",
                                                "setcookie",
                                                "credentialsinputdata",
                                                "apikey",
                                                "xapikey",
                                                "secretdata"};
  for (auto e : kExact) {
    if (n == e) return true;
  }
  return EndsWith(n, "token") || EndsWith(n, "password") || EndsWith(n, "passwd") ||
         EndsWith(n, "secret") || n.find("privatekey") != std::string::npos ||
         n.find("secretkey") != std::string::npos || n.find("secretaccesskey") != std::string::npos;
}

Headers RedactHeaders(const Headers& headers) {
  Headers out;
  for (const auto& f : headers.Fields()) {
    if (!IsSecretName(f.name) || f.value.empty()) {
      out.Add(f.name, f.value);
      continue;
    }
    // Keep the scheme of credentials ("Bearer", "Basic"): useful and harmless.
    std::string_view v = f.value;
    auto space = v.find(' ');
    if ((EqualFold(f.name, "Authorization") || EqualFold(f.name, "Proxy-Authorization")) &&
        space != std::string_view::npos) {
      out.Add(f.name, std::string(v.substr(0, space + 1)) + std::string(kRedacted));
    } else {
      out.Add(f.name, std::string(kRedacted));
    }
  }
  return out;
}

std::string RedactBody(std::string_view body) {
  if (body.empty()) return std::string();
  auto first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) {
    nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!doc.is_discarded()) {
      RedactJson(doc);
      return doc.dump();
    }
  }
  if (LooksLikeForm(body)) return RedactForm(body);
  return ScrubPrivateKeys(body);
}

std::string RedactUrl(std::string_view url) {
  std::string out;
  // user:password@ in the authority
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    size_t auth_start = scheme + 3;
    size_t auth_end = url.find_first_of("/?#", auth_start);
    std::string_view authority =
        url.substr(auth_start, auth_end == std::string_view::npos ? std::string_view::npos
                                                                  : auth_end - auth_start);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.append(url.substr(0, auth_start));
      out += kRedacted;
      out += '@';
      url.remove_prefix(auth_start + at + 1);
    }
  }
  auto q = url.find('?');
  if (q == std::string_view::npos) {
    out.append(url);
    return out;
  }
  auto hash = url.find('#', q);
  std::string_view query = url.substr(q + 1, hash == std::string_view::npos ? hash : hash - q - 1);
  out.append(url.substr(0, q + 1));
  out += RedactForm(query);
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

}  // namespace tq::http
