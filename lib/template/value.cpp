/*
 * Carries Go's notions of time, number and type over to JSON values. A time travels through
 * templates as a tagged binary value: MakeTime packs it and AsTime unpacks it, so the two must
 * agree on the layout byte for byte.
 */
#include "lib/template/value.h"

#include <cstring>

namespace tq::tmpl {

// Seconds take bytes 0 to 7, nanos 8 to 11, offset 12 to 15, and the zone name the rest without a
// terminator, all in the machine's own byte order.
Value MakeTime(const Time& t) {
  std::vector<std::uint8_t> bytes(16 + t.zone.size());
  std::memcpy(bytes.data(), &t.unix_seconds, 8);
  std::memcpy(bytes.data() + 8, &t.nanos, 4);
  std::memcpy(bytes.data() + 12, &t.offset, 4);
  std::memcpy(bytes.data() + 16, t.zone.data(), t.zone.size());
  return Value::binary(std::move(bytes), kTimeSubtype);
}

std::optional<Time> AsTime(const Value& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  // The size check guards the fixed reads below; exactly 16 bytes means an empty zone name.
  if (!b.has_subtype() || b.subtype() != kTimeSubtype || b.size() < 16) return std::nullopt;
  Time t;
  std::memcpy(&t.unix_seconds, b.data(), 8);
  std::memcpy(&t.nanos, b.data() + 8, 4);
  std::memcpy(&t.offset, b.data() + 12, 4);
  t.zone.assign(reinterpret_cast<const char*>(b.data()) + 16, b.size() - 16);
  return t;
}

// Builds a converted copy, going down through arrays and objects. Integers beyond 2^53 may be
// rounded: 9007199254740993 becomes 9007199254740992.
Value GoDecoded(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return Value(static_cast<double>(v.get<std::int64_t>()));
    case Value::value_t::number_unsigned:
      return Value(static_cast<double>(v.get<std::uint64_t>()));
    case Value::value_t::array: {
      Value out = Value::array();
      for (const auto& e : v) out.push_back(GoDecoded(e));
      return out;
    }
    case Value::value_t::object: {
      Value out = Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = GoDecoded(it.value());
      return out;
    }
    default:
      return v;
  }
}

std::string GoTypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "<nil>";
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
      return "[]interface {}";
    case Value::value_t::object:
      return "map[string]interface {}";
    case Value::value_t::binary:
      return AsTime(v) ? "time.Time" : "[]uint8";
  }
  return "interface {}";
}

}  // namespace tq::tmpl
