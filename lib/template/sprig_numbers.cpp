// Sprig's functions on integers and floats.
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>

#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

// Registers the template functions for integer and float arithmetic, ranges, random integers and
// rounding. Loosely typed arguments are converted by ToInt64 or ToFloat64, so numeric strings work
// too, while parameters declared as whole numbers are read with Int. Names ending in "f" compute
// in doubles; their integer counterparts drop fractions before calculating. The handlers share no
// state, and division by zero is returned as an error.
void AddNumberFuncs(const Registry& add) {
  auto alias = [&add](const char* name, const char* of) { add.Alias(name, of); };
  // Integers and floats.
  auto until_step = [](std::int64_t start, std::int64_t stop, std::int64_t step) -> Result<Value> {
    Value v = Value::array();
    // Checked before any element is added, so a huge range fails without first filling memory. The
    // quotient rounds down and can be one below the real count: 0 to 10 by 3 gives 3, but the list
    // is 0, 3, 6, 9.
    auto count = [&](std::int64_t n) -> Result<void> {
      if (n > 10000000) return Error("untilStep: too many elements");
      return Ok();
    };
    if (stop < start) {
      // A step of zero, or one that leads away from stop, gives an empty list; the loops below
      // therefore always move towards stop.
      if (step >= 0) return v;
      TQ_TRY(count((start - stop) / -step));
      for (std::int64_t i = start; i > stop; i += step) v.push_back(i);
      return v;
    }
    if (step <= 0) return v;
    TQ_TRY(count((stop - start) / step));
    for (std::int64_t i = start; i < stop; i += step) v.push_back(i);
    return v;
  };
  add("until", "i", [until_step](Args& a) -> Result<Value> {
    std::int64_t c = Int(a[0]);
    // A negative count runs downwards: -3 gives 0, -1, -2. Zero gives an empty list.
    return until_step(0, c, c < 0 ? -1 : 1);
  });
  add("untilStep", "iii", [until_step](Args& a) -> Result<Value> {
    return until_step(Int(a[0]), Int(a[1]), Int(a[2]));
  });
  add("add1", "a", [](Args& a) -> Result<Value> { return ToInt64(a[0]) + 1; });
  add("add", "a*", [](Args& a) -> Result<Value> {
    std::int64_t s = 0;
    for (const auto& v : a) s += ToInt64(v);
    return s;
  });
  add("sub", "aa", [](Args& a) -> Result<Value> { return ToInt64(a[0]) - ToInt64(a[1]); });
  add("div", "aa", [](Args& a) -> Result<Value> {
    std::int64_t d = ToInt64(a[1]);
    if (d == 0) return Error("runtime error: integer divide by zero");
    // Truncates towards zero, so -7 by 2 gives -3, and mod gives the matching remainder -1.
    return ToInt64(a[0]) / d;
  });
  add("mod", "aa", [](Args& a) -> Result<Value> {
    std::int64_t d = ToInt64(a[1]);
    if (d == 0) return Error("runtime error: integer divide by zero");
    return ToInt64(a[0]) % d;
  });
  add("mul", "aa*", [](Args& a) -> Result<Value> {
    std::int64_t v = ToInt64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v *= ToInt64(a[i]);
    return v;
  });
  add("randInt", "ii", [](Args& a) -> Result<Value> {
    std::int64_t lo = Int(a[0]), hi = Int(a[1]);
    // The upper bound is exclusive, so it must exceed the lower one; this also keeps the modulus
    // below from being zero.
    if (hi <= lo) return Error("invalid argument to Intn");
    std::uint64_t x;
    RAND_bytes(reinterpret_cast<unsigned char*>(&x), sizeof x);
    // The remainder lies between 0 and hi - lo - 1. With 5 and 8, a random x of 10 gives 10 % 3 =
    // 1 and the result 6.
    return lo + static_cast<std::int64_t>(x % static_cast<std::uint64_t>(hi - lo));
  });
  add("add1f", "a", [](Args& a) -> Result<Value> { return ToFloat64(a[0]) + 1; });
  add("addf", "a*", [](Args& a) -> Result<Value> {
    double s = 0;
    for (const auto& v : a) s += ToFloat64(v);
    return s;
  });
  add("subf", "aa*", [](Args& a) -> Result<Value> {
    double s = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) s -= ToFloat64(a[i]);
    return s;
  });
  add("mulf", "aa*", [](Args& a) -> Result<Value> {
    double s = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) s *= ToFloat64(a[i]);
    return s;
  });
  add("divf", "aa*", [](Args& a) -> Result<Value> {
    double s = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) {
      // Divides from left to right and checks each divisor first: 100, 5, 2 gives 20, then 10.
      double d = ToFloat64(a[i]);
      if (d == 0) return Error("decimal division by 0");
      s /= d;
    }
    return s;
  });
  add("max", "aa*", [](Args& a) -> Result<Value> {
    std::int64_t v = ToInt64(a[0]);
    // Fractions are cut before comparing, so the larger of 1 and 2.9 is 2; maxf keeps them.
    for (size_t i = 1; i < a.size(); ++i) v = std::max(v, ToInt64(a[i]));
    return v;
  });
  alias("biggest", "max");
  add("min", "aa*", [](Args& a) -> Result<Value> {
    std::int64_t v = ToInt64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v = std::min(v, ToInt64(a[i]));
    return v;
  });
  add("maxf", "aa*", [](Args& a) -> Result<Value> {
    double v = ToFloat64(a[0]);
    // fmax and fmin return the other operand when one is NaN, so a NaN does not displace a number.
    for (size_t i = 1; i < a.size(); ++i) v = std::fmax(v, ToFloat64(a[i]));
    return v;
  });
  add("minf", "aa*", [](Args& a) -> Result<Value> {
    double v = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v = std::fmin(v, ToFloat64(a[i]));
    return v;
  });
  add("floor", "a", [](Args& a) -> Result<Value> { return std::floor(ToFloat64(a[0])); });
  add("ceil", "a", [](Args& a) -> Result<Value> { return std::ceil(ToFloat64(a[0])); });
  add("round", "aif*", [](Args& a) -> Result<Value> {
    // The optional third argument is the fraction from which the last kept digit goes up.
    double on = a.size() > 2 ? a[2].get<double>() : 0.5;
    double val = ToFloat64(a[0]);
    double pow = std::pow(10.0, static_cast<double>(Int(a[1])));
    double digit = pow * val;
    double ip;
    double frac = std::modf(digit, &ip);
    // For 2.75 to one place, digit is 27.5 and frac 0.5, which reaches the default threshold; ceil
    // gives 28 and the result is 2.8. With a threshold of 0.6 it would be 2.7.
    double r = frac >= on ? std::ceil(digit) : std::floor(digit);
    return r / pow;
  });
}

}  // namespace tq::tmpl::sprig
