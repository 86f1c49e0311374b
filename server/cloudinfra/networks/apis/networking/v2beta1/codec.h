// JSON codec glue for list types that carry operations of their own.
#pragma once

#include <vector>

#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::apis::networking::v2beta1 {

// A list with operations, written and read exactly as a plain list.
template <class T>
struct JsonList : std::vector<T> {
  using std::vector<T>::vector;
  bool IsJsonEmpty() const { return this->empty(); }
  void WriteJson(json::Encoder& e) const {
    json::Codec<std::vector<T>>::Write(e, *this);
  }
  Result<void> ReadJson(json::Decoder& d) { return json::Codec<std::vector<T>>::Read(d, *this); }
};

// A record without fields: always written as {}.
struct EmptyRecord {
  void WriteJson(json::Encoder& e) const { e.out += "{}"; }
  Result<void> ReadJson(json::Decoder& d);
  bool operator==(const EmptyRecord&) const = default;
};

}  // namespace tq::apis::networking::v2beta1

// Workspace key lists are plain lists of strings on the wire.
template <>
struct tq::json::Codec<tq::apis::core::v1alpha1::WorkspaceKeys>
    : tq::json::Codec<std::vector<tq::apis::core::v1alpha1::WorkspaceKey>> {};
