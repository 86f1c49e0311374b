// A structural diff of two YAML documents, printed one line per map entry
// or list item with a mark column ("-" only in the old document, "+" only
// in the new one, a blank for equal values):
//
//   TQ_ASSIGN_OR_RETURN(auto results, yaml::Diff(old_text, new_text));
//   for (const auto& r : results) {
//     if (r.status != yaml::DiffStatus::kIdentical) std::cout << r.text;
//   }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::yaml {

enum class DiffStatus {
  kIdentical,  // both documents hold the same values
  kDifferent,  // some value differs, or is only on one side
};

struct DiffResult {
  DiffStatus status = DiffStatus::kIdentical;
  // Every line of the comparison, the equal ones too, each ended by "\n".
  std::string text;
};

// Compares the first document of each text. Map entries follow the old
// side's order (keys sorted, as the document model keeps them), then the
// entries only the new side has; list items are matched by a longest
// common run of equal items, and unmatched items pair up in order. Texts
// are written between double quotes as they are, except that line breaks
// and other control characters are escaped (\n, \t, \x01), so each entry
// keeps one line. A text that does not read as YAML gives "could not load
// yaml".
Result<std::vector<DiffResult>> Diff(std::string_view old_yaml, std::string_view new_yaml);

// The line form of comparing two values.
DiffResult DiffValues(const json::Value& old_value, const json::Value& new_value);

}  // namespace tq::yaml
