/*
 * Reads and writes JSON objects by walking a table of fields through untyped pointers, so one copy
 * of the code serves all records. When reading, each key is matched to a field, whose read
 * operation takes the value from the shared Reader and may come back here for a nested record. The
 * place being handled is pushed before a member's operation and popped after it; error messages
 * and kept unknown members both depend on that balance. Encoding errors are stored in the Encoder
 * and do not stop the walk.
 */
#include "lib/json/record.h"

#include <fmt/format.h>

#include "lib/base/strings.h"

namespace tq::json {

std::string Decoder::Path() const {
  std::string out;
  for (auto p : path) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

Error Decoder::TypeError(Token got, std::string_view want) const {
  if (got == Token::kInvalid || got == Token::kEnd) {
    // Neither token starts a value, so skipping one is bound to fail and gives the syntax error to
    // report instead of a type mismatch. Working on a copy leaves the real reader's cursor in
    // place.
    Reader copy = r;
    auto s = copy.SkipValue();
    if (!s) return s.error();
  }
  std::string p = Path();
  if (p.empty()) {
    return Error(
        fmt::format("json: cannot unmarshal {} into Go value of type {}", TokenName(got), want));
  }
  return Error(fmt::format("json: cannot unmarshal {} into Go struct field {} of type {}",
                           TokenName(got), p, want));
}

Error Decoder::NumberError(std::string_view num, std::string_view want) const {
  std::string p = Path();
  if (p.empty()) {
    return Error(
        fmt::format("json: cannot unmarshal number {} into Go value of type {}", num, want));
  }
  return Error(fmt::format("json: cannot unmarshal number {} into Go struct field {} of type {}",
                           num, p, want));
}

Error Decoder::UnknownField(std::string_view key) const {
  std::string p = Path();
  if (!p.empty()) p += '.';
  p += key;
  return Error(fmt::format("unknown field \"{}\"", p));
}

// A repeated key gets the new value but keeps its first position. The search is linear in the
// number of members stored.
void UnknownFields::Add(const std::vector<std::string>& at, std::string_view key,
                        std::string_view value) {
  for (Member& m : members) {
    if (m.key == key && m.at == at) {
      m.value = std::string(value);
      return;
    }
  }
  members.push_back({at, std::string(key), std::string(value)});
}

void Encoder::WriteUnknown(bool& first) {
  for (const UnknownFields::Member& m : unknown->members) {
    // The store is one flat list for all depths, so members of other objects are passed over here
    // and written when their own object closes.
    if (m.at != at) continue;
    if (!first) out += ',';
    first = false;
    AppendString(out, m.key);
    out += ':';
    // Going through the raw codec checks the stored text and compacts it, so white space inside
    // the value is not reproduced.
    Codec<RawJson>::Write(*this, RawJson{m.value});
  }
}

namespace internal {

bool KeyEqualFold(std::string_view a, std::string_view b) { return strings::EqualFold(a, b); }

void WriteTableFields(Encoder& e, const RecordTable& t, const void* v, bool& first) {
  for (size_t i = 0; i < t.size; ++i) {
    const FieldEntry& f = t.fields[i];
    // The table only reads through the pointer when writing.
    const void* m = f.member(const_cast<void*>(v));
    // Must come before any use of ops, which is null for inline entries. The inlined fields share
    // first, so commas come out right across the boundary, and no place is pushed because they
    // belong to the same JSON object.
    if (f.presence == Presence::kInline) {
      if (f.inlined) WriteTableFields(e, *f.inlined, m, first);
      continue;
    }
    if (f.presence == Presence::kOmitEmpty && f.ops->is_empty(m)) continue;
    if (!first) e.out += ',';
    first = false;
    e.out += '"';
    // The key is copied without escaping, so keys in a table must not contain quotes, backslashes
    // or control characters.
    e.out += f.key;
    e.out += "\":";
    if (e.unknown) {
      e.at.emplace_back(f.key);
      f.ops->write(e, m);
      e.at.pop_back();
    } else {
      f.ops->write(e, m);
    }
  }
}

void WriteTableObject(Encoder& e, const RecordTable& t, const void* v) {
  e.out += '{';
  bool first = true;
  WriteTableFields(e, t, v, first);
  if (e.unknown) e.WriteUnknown(first);
  e.out += '}';
}

// Stops at the first field that takes the key or fails.
Result<bool> ReadTableField(Decoder& d, const RecordTable& t, void* v, std::string_view key,
                            bool fold) {
  for (size_t i = 0; i < t.size; ++i) {
    const FieldEntry& f = t.fields[i];
    void* m = f.member(v);
    if (f.presence == Presence::kInline) {
      if (!f.inlined) continue;
      auto found = ReadTableField(d, *f.inlined, m, key, fold);
      // Passes on a failure or a match; a plain "not found" goes on to the next field.
      if (!found || *found) return found;
      continue;
    }
    if (fold ? !KeyEqualFold(f.key, key) : f.key != key) continue;
    d.path.push_back(f.key);
    if (d.unknown) d.at.emplace_back(f.key);
    // The result is held until both places are popped, so the stacks are balanced on failure too.
    auto r = f.ops->read(d, m);
    if (d.unknown) d.at.pop_back();
    d.path.pop_back();
    if (!r) return std::move(r).error();
    return true;
  }
  return false;
}

Result<void> ReadTableObject(Decoder& d, const RecordTable& t, void* v) {
  Token tok = d.r.Peek();
  // A null leaves the record's fields as they were.
  if (tok == Token::kNull) return d.r.ReadNull();
  if (tok != Token::kObject) return d.TypeError(tok, "object");
  TQ_TRY(d.r.BeginObject());
  std::string key;
  while (true) {
    TQ_ASSIGN_OR_RETURN(bool more, d.r.NextKey(key));
    if (!more) return Ok();
    // The exact pass covers the whole table, inlined records included, before case is ignored.
    // With fields "name" and "Name", a single case-blind pass would give the key "Name" to the
    // first. A pass without a match consumes nothing, so the value is still there for the next
    // step.
    TQ_ASSIGN_OR_RETURN(bool found, ReadTableField(d, t, v, key, false));
    if (!found) {
      // Go matches keys without regard to case when no exact match exists.
      TQ_ASSIGN_OR_RETURN(found, ReadTableField(d, t, v, key, true));
    }
    if (!found) {
      // Strict is tested first, so it wins over keeping unknown members.
      if (d.opts.strict) return d.UnknownField(key);
      auto s = d.r.SkipValue();
      if (!s) return std::move(s).error();
      if (d.unknown) d.unknown->Add(d.at, key, *s);
    }
  }
}

}  // namespace internal

namespace {

// Go compacts raw messages when writing them, escaping HTML characters.
void AppendCompactHTML(std::string& out, std::string_view src) {
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '"') {
      out += c;
      for (++i; i < src.size(); ++i) {
        char s = src[i];
        // An escape is copied as a pair, so the quote in \" does not end the string.
        if (s == '\\' && i + 1 < src.size()) {
          out += s;
          out += src[++i];
          continue;
        }
        if (s == '<' || s == '>' || s == '&') {
          out += s == '<' ? "\\u003c" : s == '>' ? "\\u003e" : "\\u0026";
          continue;
        }
        // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; the two extra bytes are skipped
        // once the escape is written.
        if (s == '\xe2' && i + 2 < src.size() && src[i + 1] == '\x80' &&
            (src[i + 2] == '\xa8' || src[i + 2] == '\xa9')) {
          out += src[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
          continue;
        }
        out += s;
        if (s == '"') break;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
  }
}

}  // namespace

void Codec<RawJson>::Write(Encoder& e, const RawJson& v) {
  if (v.bytes.empty()) {
    e.out += "null";
    return;
  }
  if (!Valid(v.bytes)) {
    // Nothing is appended for this value, so the output is incomplete; Encode returns the stored
    // error instead of it.
    e.Fail(Error("json: error calling MarshalJSON for type json.RawMessage: invalid JSON"));
    return;
  }
  AppendCompactHTML(e.out, v.bytes);
}

// The text is copied out of the reader's buffer. A JSON null is stored as the four bytes "null",
// so it does not count as empty and an omitempty field still writes it back.
Result<void> Codec<RawJson>::Read(Decoder& d, RawJson& v) {
  TQ_ASSIGN_OR_RETURN(std::string_view raw, d.r.SkipValue());
  v.bytes.assign(raw);
  return Ok();
}

void Codec<Value>::Write(Encoder& e, const Value& v) {
  auto s = Marshal(v);
  if (!s) {
    e.Fail(std::move(s).error());
    return;
  }
  e.out += *s;
}

// Null gets no special case here, unlike in the record codec: it goes to ReadValue like other
// input.
Result<void> Codec<Value>::Read(Decoder& d, Value& v) {
  TQ_ASSIGN_OR_RETURN(v, ReadValue(d.r));
  return Ok();
}

}  // namespace tq::json
