// Small value types of the Kubernetes API: metav1.Duration,
// intstr.IntOrString and runtime.RawExtension.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/base/result.h"
#include "lib/json/record.h"

namespace tq::kube {

// metav1.Duration: written as Go's duration text ("1m30s").
struct Duration {
  std::chrono::nanoseconds duration{0};

  Duration() = default;
  explicit Duration(std::chrono::nanoseconds d) : duration(d) {}
  std::string String() const;
  bool operator==(const Duration&) const = default;

  void WriteJson(json::Encoder& e) const;
  Result<void> ReadJson(json::Decoder& d);
};

// intstr.IntOrString: a JSON number or a JSON string.
struct IntOrString {
  enum class Type : uint8_t { kInt, kString };
  Type type = Type::kInt;
  int32_t int_val = 0;
  std::string str_val;

  static IntOrString FromInt(int32_t v) { return {Type::kInt, v, {}}; }
  static IntOrString FromString(std::string v) { return {Type::kString, 0, std::move(v)}; }
  // The number as text, or the string.
  std::string String() const;
  // The number, or the string parsed as a decimal integer (0 when it is not).
  int32_t IntValue() const;
  bool operator==(const IntOrString&) const = default;

  void WriteJson(json::Encoder& e) const;
  Result<void> ReadJson(json::Decoder& d);
};

// runtime.RawExtension: an embedded object kept as its JSON bytes; written
// as null when empty.
struct RawExtension {
  std::string raw;
  bool operator==(const RawExtension&) const = default;

  void WriteJson(json::Encoder& e) const;
  Result<void> ReadJson(json::Decoder& d);
};

}  // namespace tq::kube
