// resource.Quantity: fixed-point amounts such as "100m", "1Gi", "1.5" or
// "2e3", held exactly (any size) and written in the canonical form the
// Kubernetes API server writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/json/record.h"

namespace tq::kube {

class Quantity {
 public:
  // How the amount is written: the form it was parsed in.
  enum class Format : uint8_t { kDecimalSI, kBinarySI, kDecimalExponent };

  // Zero, written "0".
  Quantity() = default;
  static Result<Quantity> Parse(std::string_view text);
  // An integer amount in the given form (as resource.NewQuantity).
  static Quantity FromInt(int64_t value, Format format = Format::kDecimalSI);
  // value × 10^-3 (as resource.NewMilliQuantity).
  static Quantity FromMilli(int64_t milli, Format format = Format::kDecimalSI);

  // The canonical text ("1500m", "1Gi", "2e3", "0").
  std::string String() const;
  Format GetFormat() const { return format_; }
  bool IsZero() const { return digits_ == "0"; }
  int Sign() const { return IsZero() ? 0 : (negative_ ? -1 : 1); }
  // -1, 0 or 1 as this amount is less than, equal to or greater than `o`.
  int Cmp(const Quantity& o) const;
  // The amount rounded up to an integer (saturating at the int64 limits).
  int64_t Value() const { return ScaledValue(0); }
  // The amount in thousandths, rounded up.
  int64_t MilliValue() const { return ScaledValue(-3); }
  // The amount as a multiple of 10^scale, rounded up (saturating).
  int64_t ScaledValue(int32_t scale) const;

  bool operator==(const Quantity& o) const { return Cmp(o) == 0; }

  void WriteJson(json::Encoder& e) const;
  Result<void> ReadJson(json::Decoder& d);

 private:
  // Amount = (negative_ ? -1 : 1) × digits_ × 10^scale_, scale_ >= -9.
  bool negative_ = false;
  std::string digits_ = "0";  // decimal, no leading zeros
  int32_t scale_ = 0;
  Format format_ = Format::kDecimalSI;
  std::string text_;  // the parsed text when it was already canonical
};

// Parses like Parse and stops the program on failure; for constants in code.
Quantity MustParseQuantity(std::string_view text);

}  // namespace tq::kube
