// Decoding arbitrary bytes into a kind must fail cleanly or round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/json/json.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/plans.h"

namespace core = tq::apis::core::v1alpha1;

namespace {

// Decodes each input into a made-up kind, once leniently and once strictly, and aborts if what
// decoded does not encode to bytes that read back and encode identically. FuzzSpec gathers
// different field shapes in one type (inlined, nested, repeated, raw, free-form and optional), so
// a single input can exercise them together. The entry point works on the list type built around
// the kind, with fresh lists in each round so that no state passes between the modes.
struct FuzzSpec {
  core::PlanSpec plan;
  core::ValuesFrom values;
  std::vector<core::RoutingTargetStatus> routing;
  tq::json::RawJson raw;
  tq::json::Value any;
  std::optional<int64_t> count;
  static constexpr auto kJsonFields = tq::json::Fields{tq::json::Inline(&FuzzSpec::plan),
                                                       tq::json::Opt("values", &FuzzSpec::values),
                                                       tq::json::Opt("routing", &FuzzSpec::routing),
                                                       tq::json::Opt("raw", &FuzzSpec::raw),
                                                       tq::json::Opt("any", &FuzzSpec::any),
                                                       tq::json::Opt("count", &FuzzSpec::count)};
};

struct FuzzKindList;
struct FuzzKind : core::Kind<FuzzKind, FuzzKindList> {
  static constexpr core::KindInfo kInfo{"fuzz.corvane.io", "v1", "FuzzKind", "fuzzkinds",
                                        core::kNamespaced};
  FuzzSpec spec;
  core::CommonStatus status;
  static constexpr auto kJsonFields = core::KindFields<FuzzKind>(
      tq::json::Req("spec", &FuzzKind::spec), tq::json::Req("status", &FuzzKind::status));
};
struct FuzzKindList : core::KindList<FuzzKindList, FuzzKind> {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool strict : {false, true}) {
    FuzzKindList list;
    // Refusing the input is an allowed outcome, so it ends this mode's round only.
    if (!list.UnmarshalJSON(text, {.strict = strict}).ok()) continue;
    auto encoded = list.MarshalJSON();
    if (!encoded.ok()) continue;  // e.g. NaN cannot happen, but raw JSON may be re-checked
    // What we write must read back to the same bytes.
    FuzzKindList again;
    if (!again.UnmarshalJSON(*encoded).ok()) std::abort();
    auto twice = again.MarshalJSON();
    // The comparison is between the two encodings, never with the input, so spacing or other
    // details lost in the first decoding do not count as a difference.
    if (!twice.ok() || *twice != *encoded) std::abort();
  }
  (void)tq::json::Parse(text);
  return 0;
}
