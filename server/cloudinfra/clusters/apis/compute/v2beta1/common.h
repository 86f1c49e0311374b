// Shared pieces of the compute group's records.
#pragma once

#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/codec.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/references.h"

namespace tq::apis::compute::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

using CloudAccessConfigReference = networking::v2beta1::CloudAccessConfigReference;
using EmptyRecord = networking::v2beta1::EmptyRecord;

// A list or map where absent and empty differ, also on the wire: absent is
// left out, empty is written as [] or {}.
template <class C>
struct NilOrEmpty : json::Nullable<C> {
  bool IsJsonEmpty() const { return this->IsNil(); }
  void WriteJson(json::Encoder& e) const { json::EncodeInto<json::Nullable<C>>(e, *this); }
  Result<void> ReadJson(json::Decoder& d) { return json::DecodeFrom<json::Nullable<C>>(d, *this); }
  bool operator==(const NilOrEmpty&) const = default;
};

// The readiness rule of pools and updates: the first "Ready" condition
// decides; "True" is healthy, or "False" under negative polarity.
bool ReadyConditionHolds(const core::CommonStatus& status);

}  // namespace tq::apis::compute::v2beta1
