#include "pkg/client/config/yaml_writer.h"

#include <cstdint>
#include <string>

namespace tq::client::config {
namespace {

constexpr int kBestIndent = 2;
constexpr int kBestWidth = 80;

int Width(unsigned char c) {
  if ((c & 0x80) == 0) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int w = Width(c);
    if (w == 0 || i + w > s.size()) return false;
    uint32_t cp = w == 1 ? c : (c & (0x7F >> w));
    for (int k = 1; k < w; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((w == 2 && cp < 0x80) || (w == 3 && cp < 0x800) || (w == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += w;
  }
  return true;
}

// Byte tests of the YAML emitter, over valid UTF-8.
struct Text {
  std::string_view s;
  unsigned char At(size_t i) const { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }
  bool IsSpace(size_t i) const { return At(i) == ' '; }
  bool IsBlank(size_t i) const { return At(i) == ' ' || At(i) == '\t'; }
  bool IsBreak(size_t i) const {
    unsigned char c = At(i);
    return c == '\r' || c == '\n' || (c == 0xC2 && At(i + 1) == 0x85) ||
           (c == 0xE2 && At(i + 1) == 0x80 && (At(i + 2) == 0xA8 || At(i + 2) == 0xA9));
  }
  bool IsBlankz(size_t i) const { return IsBlank(i) || IsBreak(i) || i >= s.size(); }
  bool IsBom(size_t i) const { return At(i) == 0xEF && At(i + 1) == 0xBB && At(i + 2) == 0xBF; }
  bool IsPrintable(size_t i) const {
    unsigned char c = At(i), d = At(i + 1), e = At(i + 2);
    return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && d >= 0xA0) ||
           (c > 0xC2 && c < 0xED) || (c == 0xED && d < 0xA0) || c == 0xEE ||
           (c == 0xEF && !(d == 0xBB && e == 0xBF) && !(d == 0xBF && (e == 0xBE || e == 0xBF)));
  }
};

struct Analysis {
  bool multiline = false;
  bool flow_plain_allowed = false;
  bool block_plain_allowed = false;
  bool single_quoted_allowed = false;
  bool block_allowed = false;
};

Analysis Analyze(std::string_view value) {
  Analysis a;
  if (value.empty()) {
    a.block_plain_allowed = true;
    a.single_quoted_allowed = true;
    return a;
  }
  Text t{value};
  bool block_indicators = false, flow_indicators = false, line_breaks = false,
       special_characters = false, leading_space = false, leading_break = false,
       trailing_space = false, trailing_break = false, break_space = false, space_break = false,
       preceded_by_whitespace = true, previous_space = false, previous_break = false;
  if (value.starts_with("---") || value.starts_with("...")) {
    block_indicators = true;
    flow_indicators = true;
  }
  for (size_t i = 0; i < value.size();) {
    size_t w = Width(t.At(i));
    bool followed_by_whitespace = i + w >= value.size() || t.IsBlank(i + w);
    char c = value[i];
    if (i == 0) {
      switch (c) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          flow_indicators = true;
          block_indicators = true;
          break;
        case '?':
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default:
          break;
      }
    } else {
      switch (c) {
        case ',':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
          flow_indicators = true;
          break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '#':
          if (preceded_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default:
          break;
      }
    }
    if (!t.IsPrintable(i)) special_characters = true;
    if (t.IsSpace(i)) {
      if (i == 0) leading_space = true;
      if (i + w == value.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (t.IsBreak(i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == value.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    preceded_by_whitespace = t.IsBlankz(i);
    i += w;
  }
  a.multiline = line_breaks;
  a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed = true;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.flow_plain_allowed = a.block_plain_allowed = false;
  }
  if (trailing_space) a.block_allowed = false;
  if (break_space) a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special_characters) {
    a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed =
        false;
  }
  if (line_breaks) a.flow_plain_allowed = a.block_plain_allowed = false;
  if (flow_indicators) a.flow_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
  return a;
}

// A tiny cursor for the hand-written matchers below (std::regex costs
// compile time and trips false warnings).
struct Scan {
  std::string_view s;
  size_t i = 0;
  bool Done() const { return i >= s.size(); }
  bool Eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool EatOneOf(std::string_view set) {
    if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  }
  // Digits (and underscores when allowed); how many were read.
  size_t Digits(bool underscore = false, size_t max = SIZE_MAX) {
    size_t n = 0;
    while (i < s.size() && n < max &&
           ((s[i] >= '0' && s[i] <= '9') || (underscore && s[i] == '_'))) {
      ++i;
      ++n;
    }
    return n;
  }
};

// [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?
bool IsBase60Float(std::string_view s) {
  Scan c{s};
  c.EatOneOf("+-");
  if (c.Done() || s[c.i] < '0' || s[c.i] > '9') return false;
  c.Digits(true);
  int groups = 0;
  while (c.Eat(':')) {
    size_t start = c.i;
    size_t n = c.Digits(false, 2);
    if (n == 0) return false;
    if (n == 2 && s[start] > '5') return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (c.Eat('.')) c.Digits(true);
  return c.Done();
}

// Timestamps a YAML 1.1 reader takes: a date, optionally with a time
// ("T"/"t" and a zone, or a blank and no zone).
bool IsTimestamp(std::string_view s) {
  Scan c{s};
  if (c.Digits(false, 4) != 4 || !c.Eat('-')) return false;
  size_t ms = c.i;
  size_t mn = c.Digits(false, 2);
  if (mn == 0 || !c.Eat('-')) return false;
  size_t ds = c.i;
  size_t dn = c.Digits(false, 2);
  if (dn == 0) return false;
  int month = std::stoi(std::string(s.substr(ms, mn)));
  int day = std::stoi(std::string(s.substr(ds, dn)));
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (c.Done()) return true;
  bool zoned = c.EatOneOf("Tt");
  if (!zoned && !c.Eat(' ')) return false;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !c.Eat(':')) return false;
    if (c.Digits(false, 2) == 0) return false;
  }
  if (c.Eat('.') && c.Digits() == 0) return false;
  if (!zoned) return c.Done();
  if (c.Eat('Z')) return c.Done();
  if (!c.EatOneOf("+-") || c.Digits(false, 2) != 2 || !c.Eat(':') || c.Digits(false, 2) != 2) {
    return false;
  }
  return c.Done();
}

bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : 99;
    if (v >= base) return false;
  }
  return true;
}

// strconv.ParseInt(s, 0, 64) syntax (range not checked: large values read
// back as floats, which are not strings either).
bool GoIntSyntax(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.size() > 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') return AllDigits(s.substr(2), 16);
    if (p == 'o' || p == 'O') return AllDigits(s.substr(2), 8);
    if (p == 'b' || p == 'B') return AllDigits(s.substr(2), 2);
  }
  if (s.size() > 1 && s[0] == '0') return AllDigits(s.substr(1), 8);
  return AllDigits(s, 10);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool YamlStyleFloat(std::string_view s) {
  Scan c{s};
  c.EatOneOf("+-");
  if (c.Eat('.')) {
    if (c.Digits() == 0) return false;
  } else {
    if (c.Digits() == 0) return false;
    if (c.Eat('.')) c.Digits();
  }
  if (c.EatOneOf("eE")) {
    c.EatOneOf("+-");
    if (c.Digits() == 0) return false;
  }
  return c.Done();
}

class Emitter {
 public:
  Result<std::string> Document(const YamlNode& root) {
    if (root.entries.empty()) {
      out_ = "{}\n";
      return out_;
    }
    TQ_TRY(Mapping(root, 0));
    WriteIndent(0);
    return out_;
  }

 private:
  enum class Style { kPlain, kSingle, kDouble, kLiteral };

  Result<void> Mapping(const YamlNode& map, int indent) {
    for (const auto& [key, value] : map.entries) {
      WriteIndent(indent);
      // Long or multi-line keys cannot be simple keys: "? key" then ": value".
      if (key.size() <= 128 && !Analyze(key).multiline) {
        TQ_TRY(Scalar(key, indent + kBestIndent, true));
        WriteIndicator(":", false, false, false);
      } else {
        WriteIndicator("?", true, false, true);
        TQ_TRY(Scalar(key, indent + kBestIndent, false));
        WriteIndent(indent);
        WriteIndicator(":", true, false, true);
      }
      TQ_TRY(Value(value, indent));
    }
    return Ok();
  }

  // The value of an entry of a block mapping at `indent`.
  Result<void> Value(const YamlNode& v, int indent) {
    switch (v.kind) {
      case YamlNode::Kind::kString:
        return Scalar(v.text, indent + kBestIndent, false);
      case YamlNode::Kind::kBool:
        WritePlain(v.boolean ? "true" : "false", indent + kBestIndent, true);
        return Ok();
      case YamlNode::Kind::kMap:
        if (v.entries.empty()) {
          WriteIndicator("{", true, true, false);
          WriteIndicator("}", false, false, false);
          return Ok();
        }
        return Mapping(v, indent + kBestIndent);
      case YamlNode::Kind::kSeq: {
        if (v.items.empty()) {
          WriteIndicator("[", true, true, false);
          WriteIndicator("]", false, false, false);
          return Ok();
        }
        // A sequence right after a simple key is not indented.
        int seq_indent = indention_ ? indent + kBestIndent : indent;
        for (const auto& item : v.items) {
          WriteIndent(seq_indent);
          WriteIndicator("-", true, false, true);
          if (item.kind != YamlNode::Kind::kString) return Error("yaml: only texts in lists");
          TQ_TRY(Scalar(item.text, seq_indent + kBestIndent, false));
        }
        return Ok();
      }
    }
    return Ok();
  }

  Result<void> Scalar(const std::string& s, int indent, bool key) {
    if (!ValidUtf8(s)) return Error("configuration text is not valid UTF-8");
    bool plain_ok = PlainReadsAsString(s) && !IsBase60Float(s);
    Style style = s.find('\n') != std::string::npos ? Style::kLiteral
                  : plain_ok                        ? Style::kPlain
                                                    : Style::kDouble;
    Analysis a = Analyze(s);
    if (key && a.multiline) style = Style::kDouble;
    if (style == Style::kPlain && (!a.block_plain_allowed || (s.empty() && key))) {
      style = Style::kSingle;
    }
    if (style == Style::kSingle && !a.single_quoted_allowed) style = Style::kDouble;
    if (style == Style::kLiteral && (!a.block_allowed || key)) style = Style::kDouble;
    switch (style) {
      case Style::kPlain:
        WritePlain(s, indent, !key);
        break;
      case Style::kSingle:
        WriteSingle(s, indent, !key);
        break;
      case Style::kDouble:
        WriteDouble(s, indent, !key);
        break;
      case Style::kLiteral:
        WriteLiteral(s, indent);
        break;
    }
    return Ok();
  }

  void Put(char c) {
    out_ += c;
    ++column_;
  }
  void PutBreak() {
    out_ += '\n';
    column_ = 0;
  }
  void Write(std::string_view s, size_t& i) {
    size_t w = Width(static_cast<unsigned char>(s[i]));
    out_.append(s.substr(i, w));
    ++column_;
    i += w;
  }
  void WriteBreak(std::string_view s, size_t& i) {
    if (s[i] == '\n') {
      PutBreak();
      ++i;
    } else {
      size_t w = Width(static_cast<unsigned char>(s[i]));
      out_.append(s.substr(i, w));
      column_ = 0;
      i += w;
    }
  }
  void WriteIndent(int indent) {
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) PutBreak();
    while (column_ < indent) Put(' ');
    whitespace_ = true;
    indention_ = true;
  }
  void WriteIndicator(std::string_view ind, bool need_ws, bool is_ws, bool is_indention) {
    if (need_ws && !whitespace_) Put(' ');
    for (size_t i = 0; i < ind.size();) Write(ind, i);
    whitespace_ = is_ws;
    indention_ = indention_ && is_indention;
  }

  void WritePlain(std::string_view s, int indent, bool allow_breaks) {
    Text t{s};
    if (!s.empty() && !whitespace_) Put(' ');
    bool spaces = false;
    for (size_t i = 0; i < s.size();) {
      if (t.IsSpace(i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && !t.IsSpace(i + 1)) {
          WriteIndent(indent);
          ++i;
        } else {
          Write(s, i);
        }
        spaces = true;
      } else {
        Write(s, i);
        indention_ = false;
        spaces = false;
      }
    }
    whitespace_ = false;
    indention_ = false;
  }

  void WriteSingle(std::string_view s, int indent, bool allow_breaks) {
    Text t{s};
    WriteIndicator("'", true, false, false);
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < s.size();) {
      if (t.IsSpace(i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < s.size() - 1 &&
            !t.IsSpace(i + 1)) {
          WriteIndent(indent);
          ++i;
        } else {
          Write(s, i);
        }
        spaces = true;
      } else if (t.IsBreak(i)) {
        if (!breaks && s[i] == '\n') PutBreak();
        WriteBreak(s, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent(indent);
        if (s[i] == '\'') Put('\'');
        Write(s, i);
        indention_ = false;
        spaces = false;
        breaks = false;
      }
    }
    WriteIndicator("'", false, false, false);
  }

  void WriteDouble(std::string_view s, int indent, bool allow_breaks) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Text t{s};
    WriteIndicator("\"", true, false, false);
    bool spaces = false;
    for (size_t i = 0; i < s.size();) {
      if (!t.IsPrintable(i) || t.IsBom(i) || t.IsBreak(i) || s[i] == '"' || s[i] == '\\') {
        unsigned char c = t.At(i);
        int w = Width(c);
        uint32_t v = w == 1 ? c : (c & (0x7F >> w));
        for (int k = 1; k < w; ++k) v = (v << 6) | (t.At(i + k) & 0x3F);
        i += w;
        Put('\\');
        switch (v) {
          case 0x00:
            Put('0');
            break;
          case 0x07:
            Put('a');
            break;
          case 0x08:
            Put('b');
            break;
          case 0x09:
            Put('t');
            break;
          case 0x0A:
            Put('n');
            break;
          case 0x0B:
            Put('v');
            break;
          case 0x0C:
            Put('f');
            break;
          case 0x0D:
            Put('r');
            break;
          case 0x1B:
            Put('e');
            break;
          case 0x22:
            Put('"');
            break;
          case 0x5C:
            Put('\\');
            break;
          case 0x85:
            Put('N');
            break;
          case 0xA0:
            Put('_');
            break;
          case 0x2028:
            Put('L');
            break;
          case 0x2029:
            Put('P');
            break;
          default: {
            int digits = v <= 0xFF ? 2 : v <= 0xFFFF ? 4 : 8;
            Put(digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
            for (int k = (digits - 1) * 4; k >= 0; k -= 4) Put(kHex[(v >> k) & 0xF]);
          }
        }
        spaces = false;
      } else if (t.IsSpace(i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < s.size() - 1) {
          WriteIndent(indent);
          if (t.IsSpace(i + 1)) Put('\\');
          ++i;
        } else {
          Write(s, i);
        }
        spaces = true;
      } else {
        Write(s, i);
        spaces = false;
      }
    }
    WriteIndicator("\"", false, false, false);
  }

  void WriteLiteral(std::string_view s, int indent) {
    Text t{s};
    WriteIndicator("|", true, false, false);
    if (t.IsSpace(0) || t.IsBreak(0)) {
      char hint[2] = {static_cast<char>('0' + kBestIndent), 0};
      WriteIndicator(hint, false, false, false);
    }
    std::string_view chomp;
    if (s.empty()) {
      chomp = "-";
    } else {
      size_t i = s.size() - 1;
      while ((t.At(i) & 0xC0) == 0x80) --i;
      if (!t.IsBreak(i)) {
        chomp = "-";
      } else if (i == 0) {
        chomp = "+";
      } else {
        --i;
        while ((t.At(i) & 0xC0) == 0x80) --i;
        if (t.IsBreak(i)) chomp = "+";
      }
    }
    if (!chomp.empty()) WriteIndicator(chomp, false, false, false);
    PutBreak();
    indention_ = true;
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < s.size();) {
      if (t.IsBreak(i)) {
        WriteBreak(s, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent(indent);
        Write(s, i);
        indention_ = false;
        breaks = false;
      }
    }
  }

  std::string out_;
  int column_ = 0;
  bool whitespace_ = true;
  bool indention_ = true;
};

}  // namespace

bool PlainReadsAsString(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view kSpecial[] = {
      "y",    "Y",    "yes",   "Yes",   "YES",   "n",     "N",     "no",   "No",   "NO",
      "true", "True", "TRUE",  "false", "False", "FALSE", "on",    "On",   "ON",   "off",
      "Off",  "OFF",  "~",     "null",  "Null",  "NULL",  ".nan",  ".NaN", ".NAN", ".inf",
      ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF"};
  for (auto k : kSpecial) {
    if (s == k) return false;
  }
  char c = s[0];
  if (c == '.') return !YamlStyleFloat(s);
  if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
    if (IsTimestamp(s)) return false;
    std::string plain;
    for (char ch : s) {
      if (ch != '_') plain += ch;
    }
    if (GoIntSyntax(plain) || YamlStyleFloat(plain)) return false;
    std::string_view p = plain;
    if (p.starts_with("0b") && AllDigits(p.substr(2), 2)) return false;
    if (p.starts_with("-0b") && AllDigits(p.substr(3), 2)) return false;
  }
  return true;
}

Result<std::string> EmitYaml(const YamlNode& root) {
  if (root.kind != YamlNode::Kind::kMap) return Error("yaml: document root must be a mapping");
  Emitter e;
  return e.Document(root);
}

}  // namespace tq::client::config
