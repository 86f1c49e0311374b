/*
 * Writes and reads JSON text in the forms Go's encoding/json uses. Marshalling walks a document
 * with its own stack and hands scalars to the Append functions, which add to a caller's string.
 * Indent and Compact work on text instead: they first check it with a Reader, then copy it
 * character by character, leaving string literals untouched. Parsing pulls tokens from a Reader
 * into a document, also with an explicit stack, and then requires the input to end. Since output
 * is appended as it is produced, a failed append can leave a partial result in the string.
 */
#include "lib/json/json.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/json/reader.h"

namespace tq::json {

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes from run up to i are accepted but not yet copied. Each escape must flush them first and
  // then set run past the escaped input, or bytes would be lost or written twice.
  size_t run = 0;
  size_t i = 0;
  auto flush = [&] { out.append(s.substr(run, i - run)); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool safe = c >= 0x20 && c != '"' && c != '\\' &&
                  !(escape_html && (c == '<' || c == '>' || c == '&'));
      if (safe) {
        ++i;
        continue;
      }
      flush();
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
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      run = i;
      continue;
    }
    uint32_t r;
    size_t n = utf8::DecodeRune(s, i, &r);
    // Only one byte is skipped after a failed decode, so a bad three-byte sequence can produce
    // three replacements.
    if (n == 0) {
      flush();
      out += "\\ufffd";
      ++i;
      run = i;
      continue;
    }
    // These two separators are legal inside JSON strings but ended a line in older JavaScript,
    // hence the escape.
    if (r == 0x2028 || r == 0x2029) {
      flush();
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
      run = i;
      continue;
    }
    i += n;
  }
  flush();
  out += '"';
}

void AppendInt(std::string& out, int64_t v) {
  // The longest int64_t text, "-9223372036854775808", has 20 characters, so the conversion cannot
  // run out of room and ec needs no check.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

Result<void> AppendFloat(std::string& out, double v) {
  if (std::isnan(v) || std::isinf(v)) {
    // The library's spellings are mapped to Go's, so the error text reads "+Inf", "-Inf" or "NaN".
    // Nothing has been appended to out at this point.
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, p);
    if (text == "inf") text = "+Inf";
    if (text == "-inf") text = "-Inf";
    if (text == "nan" || text == "-nan") text = "NaN";
    return Error("json: unsupported value: " + text);
  }
  double a = std::fabs(v);
  // Zero is excluded because it is below 1e-6 and would otherwise take the exponent form.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Shortest round-trip digits first; Go then lays them out in fixed or
  // exponent form, padding with zeros rather than printing exact digits.
  char buf[40];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(p - buf));
  size_t e_pos = sci.find('e');
  std::string_view mant = sci.substr(0, e_pos);
  // Going through an integer drops the padding to_chars puts in the exponent: "1e-07" gives -7,
  // later written as "e-7".
  int e10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  if (exp) {
    if (neg) out += '-';
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += e10 < 0 ? '-' : '+';
    int ae = e10 < 0 ? -e10 : e10;
    out += std::to_string(ae);
    return Ok();
  }
  if (neg) out += '-';
  // Negative zero also compares equal to 0, but its sign was already written from the mantissa, so
  // it comes out as "-0".
  if (v == 0) {
    out += '0';
    return Ok();
  }
  // digits d1 d2 ... dn with the decimal point after position e10+1.
  int point = e10 + 1;
  int n = static_cast<int>(digits.size());
  // For 0.000123 the digits are "123" and e10 is -4, so point is -3 and three zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return Ok();
}

namespace {

// The open lambda writes a scalar at once, or writes an opening bracket and pushes a frame. The
// loop then advances the innermost frame by one child at a time and writes the closing bracket
// when its iterator reaches the end.
Result<void> AppendValue(std::string& out, const Value& v) {
  // Explicit stack: documents can nest deeply.
  struct Frame {
    const Value* v;
    Value::const_iterator it;
    bool first;
  };
  auto scalar = [&](const Value& x) -> Result<void> {
    switch (x.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        out += "null";
        return Ok();
      case Value::value_t::boolean:
        out += x.get<bool>() ? "true" : "false";
        return Ok();
      case Value::value_t::number_integer:
        AppendInt(out, x.get<int64_t>());
        return Ok();
      case Value::value_t::number_unsigned:
        AppendUint(out, x.get<uint64_t>());
        return Ok();
      case Value::value_t::number_float:
        return AppendFloat(out, x.get<double>());
      case Value::value_t::string:
        AppendString(out, x.get_ref<const std::string&>());
        return Ok();
      case Value::value_t::binary:
        // Binary values have no JSON form here and are written as null, as are discarded ones.
        out += "null";
        return Ok();
      default:
        return Ok();
    }
  };
  std::vector<Frame> stack;
  auto open = [&](const Value& x) -> Result<void> {
    if (x.is_object()) {
      out += '{';
      stack.push_back({&x, x.begin(), true});
    } else if (x.is_array()) {
      out += '[';
      stack.push_back({&x, x.begin(), true});
    } else {
      TQ_TRY(scalar(x));
    }
    return Ok();
  };
  TQ_TRY(open(v));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->end()) {
      out += f.v->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    const Value& child = *f.it;
    if (f.v->is_object()) {
      AppendString(out, f.it.key());
      out += ':';
    }
    // The iterator must move before open runs: open may push a frame and reallocate the stack,
    // which leaves f dangling. The child reference stays good because it points into the document,
    // not the stack.
    ++f.it;
    TQ_TRY(open(child));
  }
  return Ok();
}

// Copies the string literal that opens at src[i] to `out` as it is, and
// returns the index of its closing quote.
size_t CopyStringLiteral(std::string_view src, size_t i, std::string& out) {
  size_t j = i + 1;
  while (j < src.size() && src[j] != '"') {
    // Skipping the character after a backslash keeps an escaped quote from ending the literal. The
    // callers have already validated the text, so a closing quote exists.
    if (src[j] == '\\') ++j;
    ++j;
  }
  out.append(src.substr(i, j - i + 1));
  return j;
}

}  // namespace

Result<std::string> Marshal(const Value& v) {
  std::string out;
  TQ_TRY(AppendValue(out, v));
  return out;
}

Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent) {
  // On invalid text the reader runs again just to obtain the error to return.
  if (!Valid(src)) {
    Reader r(src);
    auto s = r.SkipValue();
    if (!s) return s.error();
    TQ_TRY(r.End());
  }
  std::string out;
  out.reserve(src.size() * 2);
  int depth = 0;
  bool need_indent = false;
  auto newline = [&] {
    out += '\n';
    out += prefix;
    for (int i = 0; i < depth; ++i) out += indent;
  };
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // Depth grows only once a container proves to have content. With "[1,2]", the "[" sets the
    // flag, "1" raises depth to 1 and starts a line, "," starts another, and "]" lowers depth to 0
    // before its own line.
    if (need_indent && c != ']' && c != '}') {
      need_indent = false;
      ++depth;
      newline();
    }
    if (c == '"') {
      i = CopyStringLiteral(src, i, out);
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        need_indent = true;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // empty container stays compact
        } else {
          --depth;
          newline();
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::string> Compact(std::string_view src) {
  // Validating the whole text first lets the copy loop below drop white space without tracking
  // syntax.
  Reader r(src);
  auto s = r.SkipValue();
  if (!s) return s.error();
  TQ_TRY(r.End());
  std::string out;
  out.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '"') {
      i = CopyStringLiteral(src, i, out);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
  }
  return out;
}

// The prefix follows each line break, so the first line does not carry it.
Result<std::string> MarshalIndent(const Value& v, std::string_view prefix,
                                  std::string_view indent) {
  TQ_ASSIGN_OR_RETURN(std::string compact, Marshal(v));
  return Indent(compact, prefix, indent);
}

bool Valid(std::string_view text) {
  Reader r(text);
  return r.SkipValue().ok() && r.End().ok();
}

// Here slot is where the next value goes and stack holds the containers still open, innermost
// last. Input after the value is left in the reader for the caller to judge.
Result<Value> ReadValue(Reader& r) {
  Value root;
  std::vector<Value*> stack;
  Value* slot = &root;
  std::string key;
  while (true) {
    switch (r.Peek()) {
      case Token::kObject:
        TQ_TRY(r.BeginObject());
        *slot = Value::object();
        stack.push_back(slot);
        break;
      case Token::kArray:
        TQ_TRY(r.BeginArray());
        *slot = Value::array();
        stack.push_back(slot);
        break;
      case Token::kString: {
        TQ_ASSIGN_OR_RETURN(*slot, r.ReadString());
        break;
      }
      case Token::kNumber: {
        TQ_ASSIGN_OR_RETURN(std::string_view num, r.ReadNumber());
        TQ_ASSIGN_OR_RETURN(*slot, NumberValue(num));
        break;
      }
      case Token::kTrue:
      case Token::kFalse: {
        TQ_ASSIGN_OR_RETURN(bool b, r.ReadBool());
        *slot = b;
        break;
      }
      case Token::kNull:
        TQ_TRY(r.ReadNull());
        *slot = nullptr;
        break;
      default: {
        auto s = r.SkipValue();  // words the error
        if (!s) return s.error();
        return Error("unexpected end of JSON input");
      }
    }
    // Find where the next value goes, closing finished containers.
    slot = nullptr;
    while (!stack.empty()) {
      Value* top = stack.back();
      if (top->is_object()) {
        TQ_ASSIGN_OR_RETURN(bool more, r.NextKey(key));
        if (more) {
          // A repeated key finds the same member again, so its last value replaces the earlier
          // one.
          slot = &(*top)[key];
          break;
        }
      } else {
        TQ_ASSIGN_OR_RETURN(bool more, r.NextElement());
        if (more) {
          // A null placeholder gives the element an address to fill. Growing the array may move
          // earlier elements, but those are finished and no pointer on the stack refers to them.
          top->push_back(nullptr);
          slot = &top->back();
          break;
        }
      }
      stack.pop_back();
    }
    if (slot == nullptr) return root;
  }
}

// Tries int64_t, then uint64_t, then double. 12345678901234567890 is too big for the first but
// fits the second, while 99999999999999999999 falls through to a double and may lose digits. A
// number with a dot or exponent goes straight to double, so 1e999 is an error.
Result<Value> NumberValue(std::string_view num) {
  bool is_float = num.find_first_of(".eE") != std::string_view::npos;
  if (!is_float) {
    int64_t i;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), i);
    if (ec == std::errc() && p == num.data() + num.size()) return Value(i);
    uint64_t u;
    auto [p2, ec2] = std::from_chars(num.data(), num.data() + num.size(), u);
    if (ec2 == std::errc() && p2 == num.data() + num.size()) return Value(u);
  }
  double d;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
  if (ec != std::errc() || std::isinf(d)) {
    return Error("json: cannot unmarshal number " + std::string(num) +
                 " into Go value of type float64");
  }
  return Value(d);
}

Result<Value> Parse(std::string_view text) {
  Reader r(text);
  TQ_ASSIGN_OR_RETURN(Value v, ReadValue(r));
  TQ_TRY(r.End());
  return v;
}

// Walks by pointer without copying subtrees. With an empty path the result is v itself, if it is a
// string.
std::string StringAt(const Value& v, std::initializer_list<std::string_view> path) {
  const Value* at = &v;
  for (std::string_view key : path) {
    if (!at->is_object()) return "";
    auto it = at->find(key);
    if (it == at->end()) return "";
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace tq::json
