// The record codec: a record lists its JSON fields once, in the order Go
// would write them, and one generic codec applies Go's encoding/json rules:
//
//   struct Condition {
//     std::string type;
//     std::optional<int64_t> observed_generation;
//     static constexpr auto kJsonFields = json::Fields{
//         json::Req("type", &Condition::type),
//         json::Opt("observedGeneration", &Condition::observed_generation)};
//   };
//
// Req: always written (empty lists and maps as null, like Go's nil).
// Opt: Go's omitempty: left out when "", 0, false, empty or absent.
// Inline: the member's own fields are written into the enclosing object.
// Fields not listed are not serialised.
//
// Keep-unknown mode: decoding with DecodeOptions::keep_unknown stores the
// members no field takes (at any depth) in an UnknownFields store, and
// encoding with that store writes them back after the known fields, so an
// object read, changed and written back loses nothing the sender had.
// A record holding its own store (a JsonUnknown() member) gets it used
// whenever it is read or written.
//
// Instantiating the codec once: TQ_JSON_EXTERN(T) after a record in its
// header declares its encoder and decoder; TQ_JSON_INSTANTIATE(T) in one
// .cpp defines them. Every other file then calls them instead of
// instantiating the codec of T and all its members again.
//
// Member types: bool, integers, double, std::string (and types derived from
// it), std::optional<T> (absent or present; written whenever present),
// std::vector<T>, std::map<std::string, T>, Nullable<C> (a list or map where
// nil and empty differ), RawJson, Value, records, and types with
// WriteJson/ReadJson members.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/json.h"
#include "lib/json/reader.h"
#include "lib/json/value.h"

namespace tq::json {

enum class Presence : uint8_t { kRequired, kOmitEmpty, kInline };

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  Presence presence;
};

template <class C, class M>
constexpr Field<C, M> Req(std::string_view key, M C::*m) {
  return {key, m, Presence::kRequired};
}
template <class C, class M>
constexpr Field<C, M> Opt(std::string_view key, M C::*m) {
  return {key, m, Presence::kOmitEmpty};
}
template <class C, class M>
constexpr Field<C, M> Inline(M C::*m) {
  return {"", m, Presence::kInline};
}

// A record's field list. A flat list of slots: std::tuple's recursive
// bases and constructor constraints made every header that declares
// records cost seconds of template instantiation to parse.
template <size_t I, class F>
struct FieldSlot {
  F field;
};

template <class Seq, class... F>
struct FieldList;

template <size_t... I, class... F>
struct FieldList<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  constexpr explicit FieldList(F... f) : FieldSlot<I, F>{f}... {}
};

template <class... F>
struct Fields : FieldList<std::index_sequence_for<F...>, F...> {
  static constexpr size_t kSize = sizeof...(F);
  constexpr explicit Fields(F... f) : FieldList<std::index_sequence_for<F...>, F...>(f...) {}
};
template <class... F>
Fields(F...) -> Fields<F...>;

template <size_t I, class F>
constexpr const F& FieldAt(const FieldSlot<I, F>& slot) {
  return slot.field;
}
// Records may still list their fields in a std::tuple.
template <size_t I, class... F>
constexpr const auto& FieldAt(const std::tuple<F...>& fields) {
  return std::get<I>(fields);
}

template <class L>
inline constexpr size_t kFieldCount = L::kSize;
template <class... F>
inline constexpr size_t kFieldCount<std::tuple<F...>> = sizeof...(F);

// Raw JSON kept as received and written back compacted, as Go's
// json.RawMessage is. Empty means absent (written as null).
struct RawJson {
  std::string bytes;
  bool empty() const { return bytes.empty(); }
  bool operator==(const RawJson&) const = default;
};

// A list or map where absent (nil: null) and empty ([] or {}) differ.
template <class C>
struct Nullable {
  std::optional<C> value;
  bool IsNil() const { return !value.has_value(); }
  C& Get() {
    if (!value) value.emplace();
    return *value;
  }
  bool operator==(const Nullable&) const = default;
};

struct DecodeOptions {
  // Unknown fields are an error instead of being ignored.
  bool strict = false;
  // Unknown fields are kept (see UnknownFields) instead of being ignored.
  bool keep_unknown = false;
};

// Members of an object that no field of its record takes, each with where
// it was found (the keys and list indexes leading to its object, from the
// store's owner) and its JSON text as received, in the order received.
struct UnknownFields {
  struct Member {
    std::vector<std::string> at;
    std::string key;
    std::string value;
    bool operator==(const Member&) const = default;
  };
  std::vector<Member> members;

  bool empty() const { return members.empty(); }
  void clear() { members.clear(); }
  // Records a member; a key met twice at one place keeps its last value.
  void Add(const std::vector<std::string>& at, std::string_view key, std::string_view value);
  bool operator==(const UnknownFields&) const = default;
};

class Encoder {
 public:
  std::string out;
  void Fail(Error e) {
    if (!err) err = std::move(e);
  }
  std::optional<Error> err;

  // Set while writing an object whose unknown members are written back;
  // `at` then follows the place being written.
  const UnknownFields* unknown = nullptr;
  std::vector<std::string> at;
  // Writes the unknown members found at the current place.
  void WriteUnknown(bool& first);
};

class Decoder {
 public:
  Decoder(Reader& reader, DecodeOptions options) : r(reader), opts(options) {}
  Reader& r;
  DecodeOptions opts;
  std::vector<std::string_view> path;
  // Where unknown members go in keep-unknown mode, and the place being read.
  UnknownFields* unknown = nullptr;
  std::vector<std::string> at;

  std::string Path() const;
  Error TypeError(Token got, std::string_view want) const;
  Error UnknownField(std::string_view key) const;
  Error NumberError(std::string_view num, std::string_view want) const;
};

template <class T>
struct Codec;

template <class T>
concept Record = requires {
  T::kJsonFields;
};

template <class T>
concept CustomJson = requires(const T& c, T& m, Encoder& e, Decoder& d) {
  c.WriteJson(e);
  { m.ReadJson(d) } -> std::same_as<Result<void>>;
};

template <class T>
concept StringLike = std::derived_from<T, std::string>;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// Go's omitempty test.
template <class T>
bool IsEmpty(const T& v) {
  return Codec<T>::IsEmpty(v);
}

template <>
struct Codec<bool> {
  static bool IsEmpty(bool v) { return !v; }
  static void Write(Encoder& e, bool v) { e.out += v ? "true" : "false"; }
  static Result<void> Read(Decoder& d, bool& v) {
    Token t = d.r.Peek();
    if (t == Token::kNull) return d.r.ReadNull();
    if (t != Token::kTrue && t != Token::kFalse) return d.TypeError(t, "bool");
    TQ_ASSIGN_OR_RETURN(v, d.r.ReadBool());
    return Ok();
  }
};

template <Integer T>
struct Codec<T> {
  static bool IsEmpty(T v) { return v == 0; }
  static void Write(Encoder& e, T v) {
    if constexpr (std::is_signed_v<T>) {
      AppendInt(e.out, static_cast<int64_t>(v));
    } else {
      AppendUint(e.out, static_cast<uint64_t>(v));
    }
  }
  static Result<void> Read(Decoder& d, T& v) {
    Token t = d.r.Peek();
    if (t == Token::kNull) return d.r.ReadNull();
    if (t != Token::kNumber) return d.TypeError(t, std::is_signed_v<T> ? "int" : "uint");
    TQ_ASSIGN_OR_RETURN(std::string_view num, d.r.ReadNumber());
    T out{};
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
    if (ec != std::errc() || p != num.data() + num.size()) {
      return d.NumberError(num, std::is_signed_v<T> ? "int" : "uint");
    }
    v = out;
    return Ok();
  }
};

template <std::floating_point T>
struct Codec<T> {
  static bool IsEmpty(T v) { return v == 0; }
  static void Write(Encoder& e, T v) {
    auto r = AppendFloat(e.out, static_cast<double>(v));
    if (!r) e.Fail(std::move(r).error());
  }
  static Result<void> Read(Decoder& d, T& v) {
    Token t = d.r.Peek();
    if (t == Token::kNull) return d.r.ReadNull();
    if (t != Token::kNumber) return d.TypeError(t, "float64");
    TQ_ASSIGN_OR_RETURN(std::string_view num, d.r.ReadNumber());
    double out = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
    if (ec != std::errc() || p != num.data() + num.size()) return d.NumberError(num, "float64");
    v = static_cast<T>(out);
    return Ok();
  }
};

template <StringLike T>
struct Codec<T> {
  static bool IsEmpty(const T& v) { return v.empty(); }
  static void Write(Encoder& e, const T& v) { AppendString(e.out, v); }
  static Result<void> Read(Decoder& d, T& v) {
    Token t = d.r.Peek();
    if (t == Token::kNull) return d.r.ReadNull();
    if (t != Token::kString) return d.TypeError(t, "string");
    TQ_ASSIGN_OR_RETURN(static_cast<std::string&>(v), d.r.ReadString());
    return Ok();
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool IsEmpty(const std::optional<T>& v) { return !v.has_value(); }
  static void Write(Encoder& e, const std::optional<T>& v) {
    if (!v) {
      e.out += "null";
    } else {
      Codec<T>::Write(e, *v);
    }
  }
  static Result<void> Read(Decoder& d, std::optional<T>& v) {
    if (d.r.Peek() == Token::kNull) {
      v.reset();
      return d.r.ReadNull();
    }
    if (!v) v.emplace();
    return Codec<T>::Read(d, *v);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
  static void Write(Encoder& e, const std::vector<T>& v) { WriteList(e, v, true); }
  static void WriteList(Encoder& e, const std::vector<T>& v, bool nil_when_empty) {
    if (v.empty() && nil_when_empty) {
      e.out += "null";
      return;
    }
    e.out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) e.out += ',';
      if (e.unknown) {
        e.at.push_back(std::to_string(i));
        Codec<T>::Write(e, v[i]);
        e.at.pop_back();
      } else {
        Codec<T>::Write(e, v[i]);
      }
    }
    e.out += ']';
  }
  static Result<void> Read(Decoder& d, std::vector<T>& v) {
    Token t = d.r.Peek();
    if (t == Token::kNull) {
      v.clear();
      return d.r.ReadNull();
    }
    if (t != Token::kArray) return d.TypeError(t, "array");
    v.clear();
    TQ_TRY(d.r.BeginArray());
    while (true) {
      TQ_ASSIGN_OR_RETURN(bool more, d.r.NextElement());
      if (!more) return Ok();
      v.emplace_back();
      if (d.unknown) {
        d.at.push_back(std::to_string(v.size() - 1));
        auto r = Codec<T>::Read(d, v.back());
        d.at.pop_back();
        TQ_TRY(r);
      } else {
        TQ_TRY(Codec<T>::Read(d, v.back()));
      }
    }
  }
};

// Types derived from a list or map (with operations of their own) encode
// as the container.
template <class T>
requires(requires { typename T::value_type; } &&
         std::derived_from<T, std::vector<typename T::value_type>> &&
         !std::same_as<T, std::vector<typename T::value_type>>) struct Codec<T>
    : Codec<std::vector<typename T::value_type>> {
};

template <class T>
struct Codec<std::map<std::string, T>> {
  using M = std::map<std::string, T>;
  static bool IsEmpty(const M& v) { return v.empty(); }
  static void Write(Encoder& e, const M& v) { WriteMap(e, v, true); }
  static void WriteMap(Encoder& e, const M& v, bool nil_when_empty) {
    if (v.empty() && nil_when_empty) {
      e.out += "null";
      return;
    }
    e.out += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) e.out += ',';
      first = false;
      AppendString(e.out, k);
      e.out += ':';
      if (e.unknown) {
        e.at.push_back(k);
        Codec<T>::Write(e, x);
        e.at.pop_back();
      } else {
        Codec<T>::Write(e, x);
      }
    }
    e.out += '}';
  }
  static Result<void> Read(Decoder& d, M& v) {
    Token t = d.r.Peek();
    if (t == Token::kNull) {
      v.clear();
      return d.r.ReadNull();
    }
    if (t != Token::kObject) return d.TypeError(t, "map");
    TQ_TRY(d.r.BeginObject());
    std::string key;
    while (true) {
      TQ_ASSIGN_OR_RETURN(bool more, d.r.NextKey(key));
      if (!more) return Ok();
      d.path.push_back(key);
      if (d.unknown) d.at.push_back(key);
      auto r = Codec<T>::Read(d, v[key]);
      if (d.unknown) d.at.pop_back();
      d.path.pop_back();
      TQ_TRY(r);
    }
  }
};

template <class T>
requires(requires { typename T::mapped_type; } &&
         std::derived_from<T, std::map<std::string, typename T::mapped_type>> &&
         !std::same_as<T, std::map<std::string, typename T::mapped_type>>) struct Codec<T>
    : Codec<std::map<std::string, typename T::mapped_type>> {
};

template <class C>
struct Codec<Nullable<C>> {
  static bool IsEmpty(const Nullable<C>& v) { return !v.value || v.value->empty(); }
  static void Write(Encoder& e, const Nullable<C>& v) {
    if (!v.value) {
      e.out += "null";
    } else if constexpr (requires { Codec<C>::WriteList(e, *v.value, false); }) {
      Codec<C>::WriteList(e, *v.value, false);
    } else {
      Codec<C>::WriteMap(e, *v.value, false);
    }
  }
  static Result<void> Read(Decoder& d, Nullable<C>& v) {
    if (d.r.Peek() == Token::kNull) {
      v.value.reset();
      return d.r.ReadNull();
    }
    return Codec<C>::Read(d, v.Get());
  }
};

template <>
struct Codec<RawJson> {
  static bool IsEmpty(const RawJson& v) { return v.bytes.empty(); }
  static void Write(Encoder& e, const RawJson& v);
  static Result<void> Read(Decoder& d, RawJson& v);
};

template <>
struct Codec<Value> {
  static bool IsEmpty(const Value& v) { return v.is_null(); }
  static void Write(Encoder& e, const Value& v);
  static Result<void> Read(Decoder& d, Value& v);
};

template <CustomJson T>
struct Codec<T> {
  static bool IsEmpty(const T& v) {
    if constexpr (requires { v.IsJsonEmpty(); }) {
      return v.IsJsonEmpty();
    } else {
      return false;
    }
  }
  static void Write(Encoder& e, const T& v) { v.WriteJson(e); }
  static Result<void> Read(Decoder& d, T& v) { return v.ReadJson(d); }
};

namespace internal {

bool KeyEqualFold(std::string_view a, std::string_view b);

// The codec works from one table per record instead of code per field:
// each field has its key, its presence, where the member lies and the
// operations of the member's type, so the walk over fields (keys, commas,
// omitempty, case folding, error paths) is compiled once, in record.cpp.
struct TypeOps {
  void (*write)(Encoder& e, const void* m);
  Result<void> (*read)(Decoder& d, void* m);
  bool (*is_empty)(const void* m);
};

struct RecordTable;

struct FieldEntry {
  std::string_view key;
  Presence presence;
  void* (*member)(void* record);
  const TypeOps* ops;          // unless inline
  const RecordTable* inlined;  // inline records; null for other inline types
};

struct RecordTable {
  const FieldEntry* fields;
  size_t size;
};

template <class M>
void WriteAs(Encoder& e, const void* m) {
  Codec<M>::Write(e, *static_cast<const M*>(m));
}
template <class M>
Result<void> ReadAs(Decoder& d, void* m) {
  return Codec<M>::Read(d, *static_cast<M*>(m));
}
template <class M>
bool IsEmptyAs(const void* m) {
  return Codec<M>::IsEmpty(*static_cast<const M*>(m));
}
template <class M>
inline constexpr TypeOps kTypeOps{&WriteAs<M>, &ReadAs<M>, &IsEmptyAs<M>};

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(T::kJsonFields)>;

template <class T, size_t I>
void* MemberOf(void* record) {
  return &(static_cast<T*>(record)->*(FieldAt<I>(T::kJsonFields).member));
}

template <class T>
const RecordTable& TableOf();

template <class T, size_t I>
FieldEntry EntryOf() {
  constexpr auto& f = FieldAt<I>(T::kJsonFields);
  using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
  if constexpr (f.presence == Presence::kInline) {
    if constexpr (Record<M>) {
      return {f.key, f.presence, &MemberOf<T, I>, nullptr, &TableOf<M>()};
    } else {
      return {f.key, f.presence, &MemberOf<T, I>, nullptr, nullptr};
    }
  } else {
    return {f.key, f.presence, &MemberOf<T, I>, &kTypeOps<M>, nullptr};
  }
}

template <class T, size_t... I>
const RecordTable& MakeTable(std::index_sequence<I...>) {
  static const FieldEntry entries[sizeof...(I) + 1] = {EntryOf<T, I>()..., FieldEntry{}};
  static const RecordTable table{entries, sizeof...(I)};
  return table;
}

template <class T>
const RecordTable& TableOf() {
  return MakeTable<T>(std::make_index_sequence<kFieldCount<FieldsOf<T>>>());
}

// The table walks (record.cpp).
void WriteTableFields(Encoder& e, const RecordTable& t, const void* v, bool& first);
void WriteTableObject(Encoder& e, const RecordTable& t, const void* v);
Result<bool> ReadTableField(Decoder& d, const RecordTable& t, void* v, std::string_view key,
                            bool fold);
Result<void> ReadTableObject(Decoder& d, const RecordTable& t, void* v);

template <class T>
void WriteFields(Encoder& e, const T& v, bool& first) {
  WriteTableFields(e, TableOf<T>(), &v, first);
}

template <class T>
Result<bool> ReadField(Decoder& d, T& v, std::string_view key, bool fold) {
  return ReadTableField(d, TableOf<T>(), &v, key, fold);
}

// A record that holds the unknown members of its own JSON object.
template <class T>
concept OwnsUnknown = requires(T& m, const T& c) {
  { m.JsonUnknown() } -> std::same_as<UnknownFields&>;
  { c.JsonUnknown() } -> std::same_as<const UnknownFields&>;
};

template <class T>
void WriteObject(Encoder& e, const T& v) {
  WriteTableObject(e, TableOf<T>(), &v);
}

template <class T>
Result<void> ReadObject(Decoder& d, T& v) {
  return ReadTableObject(d, TableOf<T>(), &v);
}

// The generic codec of a record (what TQ_JSON_INSTANTIATE defines).
template <class T>
void WriteRecord(Encoder& e, const T& v) {
  if constexpr (OwnsUnknown<T>) {
    const UnknownFields* outer = e.unknown;
    std::vector<std::string> outer_at;
    outer_at.swap(e.at);
    e.unknown = v.JsonUnknown().empty() ? nullptr : &v.JsonUnknown();
    WriteObject(e, v);
    e.unknown = outer;
    e.at.swap(outer_at);
  } else {
    WriteObject(e, v);
  }
}

template <class T>
Result<void> ReadRecord(Decoder& d, T& v) {
  if constexpr (OwnsUnknown<T>) {
    if (d.opts.keep_unknown) {
      UnknownFields* outer = d.unknown;
      std::vector<std::string> outer_at;
      outer_at.swap(d.at);
      d.unknown = &v.JsonUnknown();
      d.unknown->clear();
      auto r = ReadObject(d, v);
      d.unknown = outer;
      d.at.swap(outer_at);
      return r;
    }
  }
  return ReadObject(d, v);
}

}  // namespace internal

// True when TQ_JSON_EXTERN declared the codec of T (found by argument-
// dependent lookup in T's namespace; the tag keeps derived types apart).
template <class T>
concept ExternRecord = requires(Encoder& e, const T& c, Decoder& d, T& m) {
  TqJsonWrite(std::type_identity<T>{}, e, c);
  { TqJsonRead(std::type_identity<T>{}, d, m) } -> std::same_as<Result<void>>;
};

template <Record T>
requires(!CustomJson<T>) struct Codec<T> {
  static bool IsEmpty(const T&) { return false; }
  static void Write(Encoder& e, const T& v) {
    if constexpr (ExternRecord<T>) {
      TqJsonWrite(std::type_identity<T>{}, e, v);
    } else {
      internal::WriteRecord(e, v);
    }
  }
  static Result<void> Read(Decoder& d, T& v) {
    if constexpr (ExternRecord<T>) {
      return TqJsonRead(std::type_identity<T>{}, d, v);
    } else {
      return internal::ReadRecord(d, v);
    }
  }
};

// Writes `v` as Go's json.Marshal would.
template <class T>
Result<std::string> Encode(const T& v) {
  Encoder e;
  Codec<T>::Write(e, v);
  if (e.err) return *e.err;
  return std::move(e.out);
}

// Appends the encoding of `v` to an encoder (for custom WriteJson members).
template <class T>
void EncodeInto(Encoder& e, const T& v) {
  Codec<T>::Write(e, v);
}

// Reads one value from a decoder (for custom ReadJson members).
template <class T>
Result<void> DecodeFrom(Decoder& d, T& v) {
  return Codec<T>::Read(d, v);
}

// Decodes JSON text into `v` as Go's json.Unmarshal does: fields not in the
// text keep their values; unknown fields are skipped unless strict.
template <class T>
Result<void> Decode(std::string_view text, T& v, DecodeOptions opts = {}) {
  Reader r(text);
  Decoder d(r, opts);
  TQ_TRY(Codec<T>::Read(d, v));
  return r.End();
}

// Decoding in keep-unknown mode into `unknown` (for records without a
// store of their own), and encoding that writes those members back.
template <class T>
Result<void> Decode(std::string_view text, T& v, DecodeOptions opts, UnknownFields& unknown) {
  Reader r(text);
  Decoder d(r, opts);
  unknown.clear();
  if (opts.keep_unknown) d.unknown = &unknown;
  TQ_TRY(Codec<T>::Read(d, v));
  return r.End();
}

template <class T>
Result<std::string> Encode(const T& v, const UnknownFields& unknown) {
  Encoder e;
  if (!unknown.empty()) e.unknown = &unknown;
  Codec<T>::Write(e, v);
  if (e.err) return *e.err;
  return std::move(e.out);
}

template <class T>
Result<T> DecodeAs(std::string_view text, DecodeOptions opts = {}) {
  T v{};
  TQ_TRY(Decode(text, v, opts));
  return v;
}

}  // namespace tq::json

// Declares the codec of record T, in T's namespace, after T (see above).
#define TQ_JSON_EXTERN(T)                                                      \
  void TqJsonWrite(std::type_identity<T>, ::tq::json::Encoder& e, const T& v); \
  ::tq::Result<void> TqJsonRead(std::type_identity<T>, ::tq::json::Decoder& d, T& v)

// Defines the codec of record T, in T's namespace, in one .cpp file.
#define TQ_JSON_INSTANTIATE(T)                                                         \
  void TqJsonWrite(std::type_identity<T>, ::tq::json::Encoder& e, const T& v) {        \
    ::tq::json::internal::WriteRecord(e, v);                                           \
  }                                                                                    \
  ::tq::Result<void> TqJsonRead(std::type_identity<T>, ::tq::json::Decoder& d, T& v) { \
    return ::tq::json::internal::ReadRecord(d, v);                                     \
  }                                                                                    \
  static_assert(true)
