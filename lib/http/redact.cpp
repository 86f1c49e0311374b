#include "lib/http/redact.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "lib/base/encoding.h"
#include "lib/base/utf8.h"
#include "lib/http/url.h"

namespace tq::http {
namespace {

// A name without case, "-", "_", "." and blanks, in a buffer that lives on
// the stack for all but absurd names: redaction asks this of every key.
class Normalised {
 public:
  explicit Normalised(std::string_view name) {
    if (name.size() > sizeof small_) big_.reserve(name.size());
    for (char c : name) {
      if (c == '-' || c == '_' || c == '.' || c == ' ') continue;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (name.size() > sizeof small_) {
        big_ += c;
      } else {
        small_[len_++] = c;
      }
    }
  }
  std::string_view view() const {
    return big_.empty() ? std::string_view(small_, len_) : std::string_view(big_);
  }

 private:
  char small_[96];
  size_t len_ = 0;
  std::string big_;
};

// Names whose whole content is secret, whatever its shape.
bool IsWholeSecretName(std::string_view name) {
  Normalised norm(name);
  std::string_view n = norm.view();
  return n == "credentialsinputdata" || n == "secretdata" || n == "privatekeydata" ||
         n.ends_with("credentials") || n.ends_with("credential") || n.ends_with("kubeconfig");
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
  return !(IsAsciiSpace(c) || c == '>' || c == '/' || c == '=' || c == '<' || c == '"' ||
           c == '\'');
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithFold(std::string_view s, size_t i, std::string_view prefix) {
  if (s.size() - i < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (Lower(s[i + k]) != prefix[k]) return false;
  }
  return true;
}

std::string SizeNote(size_t n, std::string_view what) {
  return fmt::format("[{} bytes not shown: {}]", n, what);
}

// ---- The text scan: no structure needed ----

// Replaces every PEM block of a private key with the marker; a block cut
// short loses everything after its start.
std::string ScrubPrivateKeys(std::string_view text) {
  if (text.find("-----BEGIN ") == std::string_view::npos) return std::string(text);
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
    if (end == std::string_view::npos) return out;
    pos = end + end_marker.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || IsAsciiSpace(c) || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '\\' || c == '`';
}

// scheme://user:password@host becomes scheme://[REDACTED]@host.
std::string ScrubUserInfo(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    size_t start = sep + 3;
    size_t end = start;
    size_t at = std::string_view::npos;
    while (end < text.size() && !EndsAuthority(text[end])) {
      if (text[end] == '@') at = end;
      ++end;
    }
    out.append(text.substr(pos, start - pos));
    if (at != std::string_view::npos) {
      out += kRedacted;
      out.append(text.substr(at, end - at));
    } else {
      out.append(text.substr(start, end - start));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ' ';
}

bool EndsValue(char c) {
  return c == ';' || c == '&' || c == ',' || IsAsciiSpace(c) || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '\\';
}

// "Password=pw;" in connection strings and the like. The name is read
// backwards a bounded way, so the scan stays linear.
std::string ScrubPairs(std::string_view text) {
  if (text.find('=') == std::string_view::npos) return std::string(text);
  constexpr size_t kMaxName = 64;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) break;
    size_t k = eq;
    while (k > 0 && eq - k < kMaxName && IsKeyChar(text[k - 1])) --k;
    std::string_view name = text.substr(k, eq - k);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    size_t v = eq + 1;
    if (name.empty() || !IsSecretName(name)) {
      out.append(text.substr(pos, v - pos));
      pos = v;
      continue;
    }
    size_t end = v;
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
      size_t close = text.find(text[v], v + 1);
      end = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      while (end < text.size() && !EndsValue(text[end])) ++end;
    }
    out.append(text.substr(pos, v - pos));
    if (end > v) out += kRedacted;
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Credentials after "Bearer " or "Basic ", and anything shaped like a JWT.
std::string ScrubTokens(std::string_view text) {
  std::string out;
  size_t pos = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = std::string_view::npos;
    size_t from = i;
    if ((text[i] == 'b' || text[i] == 'B') &&
        (StartsWithFold(text, i, "bearer ") || StartsWithFold(text, i, "basic "))) {
      from = text.find(' ', i) + 1;
      while (from < text.size() && text[from] == ' ') ++from;
      // Credentials are long; prose ("basic example") is left alone.
      size_t end = from;
      while (end < text.size() && IsTokenChar(text[end])) ++end;
      if (end - from >= 12) start = from;
    } else if (text[i] == 'e' && text.substr(i, 3) == "eyJ" &&
               (i == 0 || !IsTokenChar(text[i - 1]))) {
      size_t end = i;
      int dots = 0;
      while (end < text.size() && IsTokenChar(text[end])) dots += text[end++] == '.';
      if (dots >= 2) start = i;
    }
    if (start == std::string_view::npos) {
      ++i;
      continue;
    }
    size_t end = start;
    while (end < text.size() && IsTokenChar(text[end])) ++end;
    out.append(text.substr(pos, start - pos));
    out += kRedacted;
    pos = i = end;
  }
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

// "name": "value" pairs and <Name>value</Name> elements with secret names in
// text that is not (or no longer) a document: an error message quoting a
// body, a JSON text inside a string, markup inside CDATA.
std::string ScrubEmbedded(std::string_view text) {
  if (text.find_first_of(":<") == std::string_view::npos) return std::string(text);
  constexpr size_t kMaxName = 64;
  std::string out;
  size_t pos = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    size_t value = std::string_view::npos;  // where a secret value starts
    size_t end = 0;
    if (c == ':') {
      // The name is read back from the text as given (it may lie in a value
      // already replaced), a bounded way so the scan stays linear.
      size_t floor = i > 2 * kMaxName ? i - 2 * kMaxName : 0;
      size_t k = i;
      while (k > floor && IsAsciiSpace(text[k - 1])) --k;
      if (k > floor && text[k - 1] == '"') {
        size_t close = k - 1;
        size_t open = close;
        while (open > floor && close - open < kMaxName && text[open - 1] != '"') --open;
        if (open > floor && text[open - 1] == '"' &&
            IsSecretName(text.substr(open, close - open))) {
          size_t v = i + 1;
          while (v < text.size() && IsAsciiSpace(text[v])) ++v;
          if (v < text.size() && text[v] == '"') {
            value = v + 1;
            end = value;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            end = std::min(end, text.size());
          }
        }
      }
    } else if (c == '<') {
      size_t k = i + 1;
      while (k < text.size() && k - i <= kMaxName && IsNameChar(text[k])) ++k;
      std::string_view name = text.substr(i + 1, k - i - 1);
      auto colon = name.rfind(':');
      std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      size_t gt = std::string_view::npos;
      if (!name.empty() && k < text.size() && (IsSecretName(local) || IsWholeSecretName(local))) {
        // Attributes are looked at a bounded way, so the scan stays linear.
        gt = text.substr(k, 256).find('>');
        if (gt != std::string_view::npos) gt += k;
      }
      // Not a tag when another "<" comes first.
      if (gt != std::string_view::npos &&
          text.substr(k, gt - k).find('<') != std::string_view::npos) {
        gt = std::string_view::npos;
      }
      if (gt != std::string_view::npos && text[gt - 1] != '/') {
        value = gt + 1;
        end = text.find('<', value);
        if (end == std::string_view::npos) end = text.size();
        if (end > value) {
          // The tag itself may quote a secret ("name": "value" in an
          // attribute); it holds no "<", so this goes one level only.
          out.append(text.substr(pos, k - pos));
          out += ScrubEmbedded(text.substr(k, value - k));
          out += kRedacted;
          pos = i = end;
          continue;
        }
      }
    }
    if (value == std::string_view::npos || end <= value) {
      ++i;
      continue;
    }
    out.append(text.substr(pos, value - pos));
    out += kRedacted;
    pos = i = end;
  }
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

bool ContainsFold(std::string_view s, std::string_view lower) {
  for (size_t i = 0; i + lower.size() <= s.size(); ++i) {
    if (Lower(s[i]) == lower[0] && StartsWithFold(s, i, lower)) return true;
  }
  return false;
}

// A quick look for anything the text scan acts on: most values hold none.
bool MayHoldSecrets(std::string_view t) {
  return t.find_first_of("=:<\\") != std::string_view::npos ||
         t.find("-----BEGIN ") != std::string_view::npos ||
         t.find("eyJ") != std::string_view::npos || ContainsFold(t, "bearer ") ||
         ContainsFold(t, "basic ");
}

// ---- JSON, by structure, without recursion ----

// Events of one validating pass over a JSON text. Spans are offsets in it.
struct JsonEvents {
  virtual ~JsonEvents() = default;
  virtual void Open(bool object, size_t at) = 0;
  virtual void Close(size_t at) = 0;
  virtual void Key(size_t begin, size_t end) = 0;
  // kind: 's' string, 'n' number, 't'/'f' booleans, 'z' null.
  virtual void Scalar(char kind, size_t begin, size_t end) = 0;
};

// End of the string starting at s[i] == '"', or npos when it is not a valid
// JSON string (bad escapes, control characters, invalid UTF-8, no end).
size_t ScanString(std::string_view s, size_t i) {
  ++i;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return std::string_view::npos;
    if (c == '\\') {
      if (i + 1 >= s.size()) return std::string_view::npos;
      char e = s[i + 1];
      if (e == 'u') {
        if (s.size() - i < 6) return std::string_view::npos;
        for (size_t k = i + 2; k < i + 6; ++k) {
          if (!isxdigit(static_cast<unsigned char>(s[k]))) return std::string_view::npos;
        }
        i += 6;
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        i += 2;
      } else {
        return std::string_view::npos;
      }
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    uint32_t rune = 0;
    size_t n = utf8::DecodeRune(s, i, &rune);
    if (n == 0) return std::string_view::npos;
    i += n;
  }
  return std::string_view::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t ScanNumber(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '0') {
    ++i;
  } else if (IsDigit(s[i])) {
    while (i < s.size() && IsDigit(s[i])) ++i;
  } else {
    return std::string_view::npos;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !IsDigit(s[i])) return std::string_view::npos;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return std::string_view::npos;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  return i;
}

// Deeper than any real answer (the decoders stop far sooner); bounds the
// walker's memory.
constexpr size_t kMaxJsonDepth = 10000;

// One pass over the whole text: false unless it is exactly one JSON value
// nested at most kMaxJsonDepth deep. The nesting lives in a vector, never on
// the call stack.
bool WalkJson(std::string_view s, JsonEvents& ev, bool* too_deep = nullptr) {
  std::vector<bool> stack;  // true: object
  size_t i = SkipSpace(s, 0);
  // Where the walker is: expecting a value, or after one inside a container.
  bool want_value = true;
  // A member's key and colon from `at`: where its value starts, or npos.
  auto member_key = [&](size_t at) -> size_t {
    if (at >= s.size() || s[at] != '"') return std::string_view::npos;
    size_t end = ScanString(s, at);
    if (end == std::string_view::npos) return end;
    ev.Key(at, end);
    at = SkipSpace(s, end);
    if (at >= s.size() || s[at] != ':') return std::string_view::npos;
    return SkipSpace(s, at + 1);
  };
  while (true) {
    if (want_value) {
      if (i >= s.size()) return false;
      char c = s[i];
      if (c == '{' || c == '[') {
        bool object = c == '{';
        if (stack.size() >= kMaxJsonDepth) {
          if (too_deep != nullptr) *too_deep = true;
          return false;
        }
        ev.Open(object, i);
        stack.push_back(object);
        i = SkipSpace(s, i + 1);
        char close = object ? '}' : ']';
        if (i < s.size() && s[i] == close) {
          stack.pop_back();
          ev.Close(i);
          i = SkipSpace(s, i + 1);
          want_value = false;
          continue;
        }
        if (object) {
          i = member_key(i);
          if (i == std::string_view::npos) return false;
        }
        continue;
      }
      size_t end;
      char kind;
      if (c == '"') {
        end = ScanString(s, i);
        kind = 's';
      } else if (c == '-' || IsDigit(c)) {
        end = ScanNumber(s, i);
        kind = 'n';
      } else if (s.substr(i, 4) == "true") {
        end = i + 4;
        kind = 't';
      } else if (s.substr(i, 5) == "false") {
        end = i + 5;
        kind = 'f';
      } else if (s.substr(i, 4) == "null") {
        end = i + 4;
        kind = 'z';
      } else {
        return false;
      }
      if (end == std::string_view::npos) return false;
      ev.Scalar(kind, i, end);
      i = SkipSpace(s, end);
      want_value = false;
      continue;
    }
    // After a value.
    if (stack.empty()) return i == s.size();
    if (i >= s.size()) return false;
    bool object = stack.back();
    if (s[i] == (object ? '}' : ']')) {
      stack.pop_back();
      ev.Close(i);
      i = SkipSpace(s, i + 1);
      continue;
    }
    if (s[i] != ',') return false;
    i = SkipSpace(s, i + 1);
    if (object) {
      i = member_key(i);
      if (i == std::string_view::npos) return false;
    }
    want_value = true;
  }
}

// The text of a valid JSON string token (quotes included).
std::string DecodeJsonString(std::string_view token) {
  std::string_view s = token.substr(1, token.size() - 2);
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  encoding::AppendJsonUnescaped(out, s);
  return out;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// What the first pass learns of an object from its "kind".
enum ObjectKind : uint8_t { kOtherKind, kSecretKind, kSecretListKind };

// First pass: the kind of every object, by the order objects open.
struct KindCollector : JsonEvents {
  std::string_view s;
  std::vector<uint8_t> kinds;  // per object, in opening order
  // Per open container: its object index (or npos for an array) and whether
  // the last key was "kind".
  std::vector<std::pair<size_t, bool>> open;
  void Open(bool object, size_t) override {
    if (!open.empty()) open.back().second = false;
    open.emplace_back(object ? kinds.size() : std::string_view::npos, false);
    if (object) kinds.push_back(kOtherKind);
  }
  void Close(size_t) override { open.pop_back(); }
  void Key(size_t b, size_t e) override {
    std::string_view key = s.substr(b, e - b);
    open.back().second = key == "\"kind\"" || (key.find('\\') != std::string_view::npos &&
                                               DecodeJsonString(key) == "kind");
  }
  void Scalar(char kind, size_t b, size_t e) override {
    if (open.empty() || !open.back().second) return;
    open.back().second = false;
    if (kind != 's' || e - b > 64) return;
    std::string k = DecodeJsonString(s.substr(b, e - b));
    if (k == "Secret") kinds[open.back().first] = kSecretKind;
    if (k == "SecretList") kinds[open.back().first] = kSecretListKind;
  }
};

// Second pass: the text again, with secret values replaced.
struct JsonRedactor : JsonEvents {
  enum class Mode : uint8_t { kNormal, kSecret, kWhole };
  struct Frame {
    bool object = false;
    Mode mode = Mode::kNormal;   // of the container's own members
    bool secret_object = false;  // a Secret: its data goes
    bool secret_scope = false;   // every object below is a Secret
    bool secret_list = false;    // a SecretList: its items are Secrets
    Mode next = Mode::kNormal;   // of the value after the last key
    bool next_scope = false;
  };
  std::string_view s;
  const std::vector<uint8_t>* kinds = nullptr;
  size_t next_object = 0;
  bool global_scope = false;
  std::vector<Frame> stack;
  std::string out;
  size_t copied = 0;

  void CopyTo(size_t at) {
    out.append(s.substr(copied, at - copied));
    copied = at;
  }
  // The mode and scope of the value about to start.
  std::pair<Mode, bool> Incoming() const {
    if (stack.empty()) return {Mode::kNormal, global_scope};
    const Frame& f = stack.back();
    if (f.object) return {f.next, f.next_scope};
    return {f.mode == Mode::kSecret ? Mode::kWhole : f.mode, f.secret_scope};
  }
  void Open(bool object, size_t) override {
    auto [mode, scope] = Incoming();
    uint8_t kind = object ? (*kinds)[next_object++] : uint8_t{kOtherKind};
    Frame f;
    f.object = object;
    // A record named like a secret ("IssuedToken") lets its own fields
    // decide; a list of secret values loses them all.
    f.mode = mode == Mode::kSecret && !object ? Mode::kWhole : mode;
    f.secret_scope = scope;
    f.secret_object = object && (scope || kind == kSecretKind);
    f.secret_list = object && kind == kSecretListKind;
    stack.push_back(f);
  }
  void Close(size_t) override { stack.pop_back(); }
  void Key(size_t b, size_t e) override {
    Frame& f = stack.back();
    f.next_scope = f.secret_scope;
    if (f.mode == Mode::kWhole) {
      f.next = Mode::kWhole;
      return;
    }
    std::string_view raw = s.substr(b, e - b);
    std::string decoded;
    std::string_view key = raw.substr(1, raw.size() - 2);
    if (key.find('\\') != std::string_view::npos) key = decoded = DecodeJsonString(raw);
    // A key can quote a secret too ("password=x" as a map key).
    if (MayHoldSecrets(key)) {
      std::string scrubbed = RedactText(key);
      if (scrubbed != key) {
        CopyTo(b);
        AppendJsonString(out, scrubbed);
        copied = e;
      }
    }
    if (IsWholeSecretName(key) || (f.secret_object && (key == "data" || key == "stringData"))) {
      f.next = Mode::kWhole;
    } else if (IsSecretName(key)) {
      f.next = Mode::kSecret;
    } else {
      f.next = Mode::kNormal;
      if (f.secret_list && key == "items") f.next_scope = true;
    }
  }
  void Scalar(char kind, size_t b, size_t e) override {
    auto [mode, scope] = Incoming();
    (void)scope;
    std::string_view token = s.substr(b, e - b);
    bool empty_string = kind == 's' && token.size() == 2;
    // A bare string answer is a token endpoint's way to answer.
    bool bare_string = stack.empty() && kind == 's';
    if (((mode != Mode::kNormal) && kind != 'z' && !empty_string) || bare_string) {
      CopyTo(b);
      out += '"';
      out += kRedacted;
      out += '"';
      copied = e;
      return;
    }
    if (kind != 's' || !MayHoldSecrets(token.substr(1, token.size() - 2))) return;
    std::string text = DecodeJsonString(token);
    std::string scrubbed = RedactText(text);
    if (scrubbed == text) return;
    CopyTo(b);
    AppendJsonString(out, scrubbed);
    copied = e;
  }
};

bool HasSecretPath(std::string_view url) {
  auto q = url.find_first_of("?#");
  return url.substr(0, q).find("/secretsdata") != std::string_view::npos;
}

std::string RedactJsonBody(std::string_view body, std::string_view url) {
  KindCollector kinds;
  kinds.s = body;
  bool too_deep = false;
  if (!WalkJson(body, kinds, &too_deep)) {
    return SizeNote(body.size(), too_deep ? "JSON nested too deep" : "not valid JSON");
  }
  JsonRedactor r;
  r.s = body;
  r.kinds = &kinds.kinds;
  r.global_scope = HasSecretPath(url);
  r.out.reserve(body.size());
  WalkJson(body, r);
  r.CopyTo(body.size());
  return std::move(r.out);
}

// ---- Forms ----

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
    if (eq != std::string_view::npos && IsSecretName(name ? std::string_view(*name) : key)) {
      out += RedactText(key);
      out += '=';
      out += kRedacted;
    } else if (eq != std::string_view::npos) {
      std::string_view raw = pair.substr(eq + 1);
      auto value = QueryUnescape(raw);
      std::string text = value ? *value : std::string(raw);
      std::string scrubbed = RedactText(text);
      // Even a name can quote a secret in a body that is not a form at all.
      out += RedactText(key);
      out += '=';
      if (scrubbed == text) {
        out.append(raw);
      } else {
        out += scrubbed;
      }
    } else {
      out += RedactText(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    form.remove_prefix(amp + 1);
  }
  return out;
}

// ---- XML ----

std::string_view LocalName(std::string_view name) {
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Elements and attributes named like secrets lose their text; other text is
// scanned. The document must be well formed (one root, balanced tags).
std::string RedactXmlBody(std::string_view s) {
  const std::string note = SizeNote(s.size(), "not well-formed XML");
  if (!utf8::Valid(s)) return note;
  std::string out;
  out.reserve(s.size());
  std::vector<std::string_view> open;
  size_t secret_depth = 0;  // open elements named like secrets
  std::vector<bool> secret;
  bool root_seen = false;
  size_t i = 0;
  auto text_run = [&](std::string_view text) {
    bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank) {
      out.append(text);
    } else if (secret_depth > 0) {
      out += kRedacted;
    } else {
      out += RedactText(text);
    }
    return blank;
  };
  while (i < s.size()) {
    if (s[i] != '<') {
      size_t lt = s.find('<', i);
      if (lt == std::string_view::npos) lt = s.size();
      bool blank = text_run(s.substr(i, lt - i));
      if (!blank && open.empty()) return note;
      i = lt;
      continue;
    }
    std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--")) {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return note;
      out += "<!---->";
      i = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      size_t end = s.find("]]>", i + 9);
      if (end == std::string_view::npos || open.empty()) return note;
      out += "<![CDATA[";
      text_run(s.substr(i + 9, end - i - 9));
      out += "]]>";
      i = end + 3;
    } else if (rest.starts_with("<?")) {
      size_t end = s.find("?>", i + 2);
      if (end == std::string_view::npos) return note;
      out += RedactText(s.substr(i, end + 2 - i));
      i = end + 2;
    } else if (rest.starts_with("<!")) {
      // A declaration (DOCTYPE) comes before the root.
      size_t end = s.find('>', i + 2);
      if (end == std::string_view::npos || root_seen) return note;
      out.append(s.substr(i, end + 1 - i));
      i = end + 1;
    } else if (rest.starts_with("</")) {
      size_t end = s.find('>', i + 2);
      if (end == std::string_view::npos || open.empty()) return note;
      std::string_view name = s.substr(i + 2, end - i - 2);
      while (!name.empty() && IsAsciiSpace(name.back())) name.remove_suffix(1);
      if (name != open.back()) return note;
      if (secret.back()) --secret_depth;
      open.pop_back();
      secret.pop_back();
      out.append(s.substr(i, end + 1 - i));
      i = end + 1;
    } else {
      // A start tag with its attributes.
      size_t j = i + 1;
      while (j < s.size() && IsNameChar(s[j])) ++j;
      std::string_view name = s.substr(i + 1, j - i - 1);
      if (name.empty() || (open.empty() && root_seen)) return note;
      bool is_secret = IsSecretName(LocalName(name)) || IsWholeSecretName(LocalName(name));
      out.append(s.substr(i, j - i));
      bool closed = false;
      while (true) {
        size_t k = SkipSpace(s, j);
        out.append(s.substr(j, k - j));
        j = k;
        if (j >= s.size()) return note;
        if (s[j] == '>') {
          out += '>';
          ++j;
          break;
        }
        if (s.substr(j, 2) == "/>") {
          out += "/>";
          j += 2;
          closed = true;
          break;
        }
        size_t a = j;
        while (j < s.size() && IsNameChar(s[j])) ++j;
        std::string_view attr = s.substr(a, j - a);
        if (attr.empty()) return note;
        j = SkipSpace(s, j);
        if (j >= s.size() || s[j] != '=') return note;
        j = SkipSpace(s, j + 1);
        if (j >= s.size() || (s[j] != '"' && s[j] != '\'')) return note;
        size_t close = s.find(s[j], j + 1);
        if (close == std::string_view::npos) return note;
        std::string_view value = s.substr(j + 1, close - j - 1);
        out.append(attr);
        out += '=';
        out += s[j];
        if (!value.empty() && (secret_depth > 0 || is_secret || IsSecretName(LocalName(attr)))) {
          out += kRedacted;
        } else {
          out += RedactText(value);
        }
        out += s[j];
        j = close + 1;
      }
      root_seen = true;
      if (!closed) {
        open.push_back(name);
        secret.push_back(is_secret);
        if (is_secret) ++secret_depth;
      }
      i = j;
    }
  }
  if (!open.empty() || !root_seen) return note;
  return out;
}

std::string MediaType(std::string_view content_type) {
  auto semi = content_type.find(';');
  std::string m(content_type.substr(0, semi));
  while (!m.empty() && IsAsciiSpace(m.back())) m.pop_back();
  size_t b = 0;
  while (b < m.size() && IsAsciiSpace(m[b])) ++b;
  m.erase(0, b);
  for (char& c : m) c = Lower(c);
  return m;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  Normalised norm(name);
  std::string_view n = norm.view();
  if (n.empty()) return false;
  static constexpr std::string_view kExact[] = {
      "authorization",        "proxyauthorization", "cookie",         "setcookie",
      "credentialsinputdata", "secretdata",         "privatekeydata", "kubeconfigs"};
  for (auto e : kExact) {
    if (n == e) return true;
  }
  if (n.ends_with("publickey")) return false;
  static constexpr std::string_view kSuffixes[] = {
      "token", "password", "passwd",      "passphrase", "secret",     "key",
      "auth",  "bearer",   "credentials", "credential", "kubeconfig", "signature"};
  for (auto suffix : kSuffixes) {
    if (n.ends_with(suffix)) return true;
  }
  return n.find("privatekey") != std::string_view::npos ||
         n.find("secretkey") != std::string_view::npos;
}

Headers RedactHeaders(const Headers& headers) {
  Headers out;
  for (const auto& f : headers.Fields()) {
    if (!IsSecretName(f.name) || f.value.empty()) {
      out.Add(f.name, RedactText(f.value));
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

std::string RedactText(std::string_view text) {
  if (!MayHoldSecrets(text)) return std::string(text);
  // Quoted names first: a "name=value" replaced before would hide the quote
  // that marks a name.
  return ScrubTokens(ScrubPairs(ScrubEmbedded(ScrubUserInfo(ScrubPrivateKeys(text)))));
}

std::string RedactBody(std::string_view body, const BodyInfo& info) {
  if (body.empty()) return std::string();
  std::string media = MediaType(info.content_type);
  if (media.find("json") != std::string::npos) return RedactJsonBody(body, info.url);
  if (media == "application/x-www-form-urlencoded") {
    if (!utf8::Valid(body)) return SizeNote(body.size(), "not UTF-8 text");
    return RedactForm(body);
  }
  if (media.ends_with("/xml") || media.ends_with("+xml")) return RedactXmlBody(body);
  size_t first = SkipSpace(body, 0);
  if (first < body.size()) {
    char c = body[first];
    if (c == '{' || c == '[' || c == '"') return RedactJsonBody(body, info.url);
    if (c == '<') return RedactXmlBody(body);
  }
  if (!utf8::Valid(body)) return SizeNote(body.size(), "not UTF-8 text");
  if (LooksLikeForm(body)) return RedactForm(body);
  return RedactText(body);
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
